/*
 * Builds small meshes in memory and copies them into GPU buffers, for the avatar hit box and for
 * the edit handles. AddQuad is the building block: AddEdgeBar joins four quads into a bar, and
 * BuildHitBoxGeometry puts faces and bars together. Both upload paths go through CreateMeshBuffers
 * and set indexCount only after it succeeds, so a non-zero count means that both buffers exist.
 * The collision-volume matrices are independent of this and are computed once, then copied out.
 */
#include "session/hit_boxes.h"

#include <cmath>
#include <iostream>

#include <glm/geometric.hpp>

#include "render/vulkan_context.h"
#include "world/picking.h"

namespace kt::session {

void AddQuad(GeometryBuilder& builder, const glm::vec3& p0, const glm::vec3& p1,
             const glm::vec3& p2, const glm::vec3& p3, const glm::vec3& normal,
             const glm::vec4& colour) {
    // Indices count from the start of the whole builder, so the base is taken before the corners
    // are added. With 8 vertices present the quad gets 8, 9, 10 and 8, 10, 11. The corners must
    // run round the outline, counter-clockwise seen from the side the normal points to.
    const auto n = static_cast<uint32_t>(builder.vertices.size());
    const glm::vec3 corners[4] = {p0, p1, p2, p3};
    const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        MeshVertex v;
        v.position = corners[i];
        v.normal = normal;
        v.layerBlend = 0.0f;
        v.uv = uvs[i];
        v.color = colour;
        builder.vertices.push_back(v);
    }
    builder.indices.insert(builder.indices.end(), {n, n + 1, n + 2, n, n + 2, n + 3});
}

void AddEdgeBar(GeometryBuilder& builder, const glm::vec3& a, const glm::vec3& b, float halfWidth,
                const glm::vec4& colour) {
    glm::vec3 d = b - a;
    // Normalizing a zero-length direction would put NaN into every vertex of the bar.
    if (glm::length(d) < 0.0001f) return;
    d = glm::normalize(d);
    // The helper axis must not be parallel to the bar, or the cross product below vanishes. Steep
    // bars therefore use x: d = (0,0,1) gives u along y and v along x. A bar along x uses z and
    // gets u along -y and v along z.
    const glm::vec3 h = std::fabs(d.z) >= 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 0, 1);
    // u and v are perpendicular to the bar and to each other, each halfWidth long, so 0.012 makes
    // a bar 0.024 thick. halfWidth must be above zero, because v and the side normals are
    // normalized from these scaled vectors.
    const glm::vec3 u = glm::normalize(glm::cross(d, h)) * halfWidth;
    const glm::vec3 v = glm::normalize(glm::cross(u, d)) * halfWidth;
    // Each side wound counter-clockwise seen from outside.
    AddQuad(builder, a + u - v, b + u - v, b + u + v, a + u + v, glm::normalize(u), colour);
    AddQuad(builder, a - u + v, b - u + v, b - u - v, a - u - v, -glm::normalize(u), colour);
    AddQuad(builder, a + v + u, b + v + u, b + v - u, a + v - u, glm::normalize(v), colour);
    AddQuad(builder, a - v - u, b - v - u, b - v + u, a - v + u, -glm::normalize(v), colour);
}

// For a box with some extent on each axis this yields 70 quads: 6 faces, 48 sides of the twelve
// edge bars and 16 of the extra ring. That makes 280 vertices and 420 indices.
GeometryBuilder BuildHitBoxGeometry() {
    GeometryBuilder g;
    const glm::vec3 lo = kAvatarPickBoxMin;
    const glm::vec3 hi = kAvatarPickBoxMax;
    // The +x face gets its own, more opaque colour (alpha 0.32 against 0.2), which shows which way
    // the box faces.
    const glm::vec4 front(0.1f, 1.0f, 0.5f, 0.32f);
    const glm::vec4 side(0.0f, 0.65f, 1.0f, 0.2f);
    // +x, -x, +y, -y, top, bottom.
    AddQuad(g, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z},
            {1, 0, 0}, front);
    AddQuad(g, {lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z},
            {-1, 0, 0}, side);
    AddQuad(g, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z},
            {0, 1, 0}, side);
    AddQuad(g, {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z},
            {0, -1, 0}, side);
    AddQuad(g, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z},
            {0, 0, 1}, side);
    AddQuad(g, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z},
            {0, 0, -1}, side);

    const glm::vec4 edge(0.0f, 1.0f, 0.4f, 0.95f);
    // Four bars round the box outline at height z, the last one closing the loop. The calls at
    // lo.z and hi.z cover eight of the twelve edges; the loop after them adds the four upright
    // ones.
    const auto ring = [&](float z, float w, const glm::vec4& c) {
        AddEdgeBar(g, {lo.x, lo.y, z}, {hi.x, lo.y, z}, w, c);
        AddEdgeBar(g, {hi.x, lo.y, z}, {hi.x, hi.y, z}, w, c);
        AddEdgeBar(g, {hi.x, hi.y, z}, {lo.x, hi.y, z}, w, c);
        AddEdgeBar(g, {lo.x, hi.y, z}, {lo.x, lo.y, z}, w, c);
    };
    ring(lo.z, 0.012f, edge);
    ring(hi.z, 0.012f, edge);
    for (const glm::vec2 corner : {glm::vec2(lo.x, lo.y), glm::vec2(hi.x, lo.y),
                                   glm::vec2(hi.x, hi.y), glm::vec2(lo.x, hi.y)}) {
        AddEdgeBar(g, {corner, lo.z}, {corner, hi.z}, 0.012f, edge);
    }
    // This height is fixed in the avatar's frame and does not follow the pick box if its limits
    // change.
    ring(1.067f, 0.009f, glm::vec4(1.0f, 0.85f, 0.0f, 0.85f));
    return g;
}

void HitBoxMesh::Destroy(render::VulkanContext& vk) {
    vertexBuffer.Destroy(vk);
    indexBuffer.Destroy(vk);
    // Marks the mesh as not built, so the next BuildHitBoxMeshes uploads it again.
    indexCount = 0;
}

namespace {

// Both buffers of one mesh, or neither: a failed second buffer frees the first.
bool CreateMeshBuffers(render::VulkanContext& vk, const void* vertices, size_t vertexBytes,
                       const void* indices, size_t indexBytes, render::Buffer& vb,
                       render::Buffer& ib, const char* name) {
    // Vulkan does not allow buffers of size zero, so empty geometry counts as a failure.
    if (vertexBytes == 0 || indexBytes == 0) return false;
    if (!vb.Create(vk, vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, name)) return false;
    if (!ib.Create(vk, indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, name)) {
        vb.Destroy(vk);
        return false;
    }
    vb.Upload(vertices, vertexBytes, 0);
    ib.Upload(indices, indexBytes, 0);
    return true;
}

}  // namespace

bool BuildHitBoxMeshes(render::VulkanContext& vk, HitBoxMesh& mesh) {
    if (mesh.indexCount != 0) return true;
    // Built on the first call and kept for the life of the process; an upload after Destroy or
    // after a failure reuses it.
    static const GeometryBuilder geometry = BuildHitBoxGeometry();
    if (!CreateMeshBuffers(vk, geometry.vertices.data(),
                           geometry.vertices.size() * sizeof(MeshVertex), geometry.indices.data(),
                           geometry.indices.size() * sizeof(uint32_t), mesh.vertexBuffer,
                           mesh.indexBuffer, "HitBox")) {
        return false;
    }
    mesh.indexCount = static_cast<uint32_t>(geometry.indices.size());
    return true;
}

void BuildCollisionVolumeMatrices(glm::mat4 (&out)[avatar::kCollisionVolumeCount]) {
    // A function-local static is initialized once, even with several threads calling; later calls
    // only copy the matrices.
    static const std::array<glm::mat4, avatar::kCollisionVolumeCount> matrices = [] {
        std::array<glm::mat4, avatar::kCollisionVolumeCount> m{};
        for (int i = 0; i < avatar::kCollisionVolumeCount; ++i) {
            m[i] = avatar::CollisionVolumeMatrix(avatar::kCollisionVolumes[i]);
        }
        return m;
    }();
    for (int i = 0; i < avatar::kCollisionVolumeCount; ++i) out[i] = matrices[i];
}

bool BuildGizmoBuffers(render::VulkanContext& vk, const GizmoMesh& geometry,
                       std::vector<GizmoGpuMesh>& list, const std::string& name) {
    GizmoGpuMesh mesh;
    if (!CreateMeshBuffers(vk, geometry.vertices.data(),
                           geometry.vertices.size() * sizeof(MeshVertex), geometry.indices.data(),
                           geometry.indices.size() * sizeof(uint32_t), mesh.vertexBuffer,
                           mesh.indexBuffer, "Gizmo")) {
        std::cout << "[Gizmo] buffer allocation failed for " << name << "\n" << std::flush;
        return false;
    }
    mesh.indexCount = static_cast<uint32_t>(geometry.indices.size());
    // Appended only once both buffers exist, so the list holds no half-made entry. axis and
    // userData still have their defaults, -1 and 0, at this point.
    list.push_back(mesh);
    std::cout << "[Gizmo] built " << name << " (" << geometry.vertices.size() << " verts)\n"
              << std::flush;
    return true;
}

// Frees the buffers of each entry before dropping the entries, which hold the handles needed for
// that. The empty list can be filled again with BuildGizmoBuffers.
void DestroyGizmoMeshes(render::VulkanContext& vk, std::vector<GizmoGpuMesh>& list) {
    for (GizmoGpuMesh& mesh : list) {
        mesh.vertexBuffer.Destroy(vk);
        mesh.indexBuffer.Destroy(vk);
    }
    list.clear();
}

}  // namespace kt::session
