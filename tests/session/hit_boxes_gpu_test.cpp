// The hit box and edit-handle meshes on the Vulkan device: built once, logged, and nothing left
// allocated once destroyed (the device fixture checks that at the end of each test).

#include "session/hit_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gpu_fixture.h"

namespace kt::session {
namespace {

class GizmoDevice : public render::testing::GpuTest {};

TEST_F(GizmoDevice, HitBoxIsBuiltOnceAndFreed) {
    // Without a device ctx cannot be used, so the test stops here.
    ASSERT_TRUE(ready);
    HitBoxMesh mesh;
    ASSERT_TRUE(BuildHitBoxMeshes(ctx, mesh));
    // 70 quads with 6 indices each, the same count that the geometry test finds without a device.
    EXPECT_EQ(mesh.indexCount, 420u);
    const VkBuffer first = mesh.vertexBuffer.buffer;
    // A mesh that is already built counts as success and keeps its buffer; a second buffer would
    // replace the only handle to the first, which could then not be freed.
    ASSERT_TRUE(BuildHitBoxMeshes(ctx, mesh));
    EXPECT_EQ(mesh.vertexBuffer.buffer, first) << "built again";
    mesh.Destroy(ctx);
    EXPECT_EQ(mesh.indexCount, 0u);
}

TEST_F(GizmoDevice, GizmoSetsAreUploadedAndLogged) {
    ASSERT_TRUE(ready);
    const GizmoMesh move = Gizmo::BuildMoveHandles();
    const GizmoMesh rotate = Gizmo::BuildRotateHandles();
    const GizmoMesh guides = Gizmo::BuildAxisGuides();
    std::vector<GizmoGpuMesh> moveList, rotateList, guideList, emptyList;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(BuildGizmoBuffers(ctx, move, moveList, "move handles"));
    EXPECT_TRUE(BuildGizmoBuffers(ctx, rotate, rotateList, "rotate handles"));
    EXPECT_TRUE(BuildGizmoBuffers(ctx, guides, guideList, "axis guides"));
    // An empty mesh gives false and a log line, and leaves the list empty, so there is nothing to
    // destroy for it.
    EXPECT_FALSE(BuildGizmoBuffers(ctx, GizmoMesh(), emptyList, "nothing"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The whole output is compared, so the order of the lines counts and any extra line fails.
    EXPECT_EQ(out, "[Gizmo] built move handles (" + std::to_string(move.vertices.size()) +
                       " verts)\n[Gizmo] built rotate handles (" +
                       std::to_string(rotate.vertices.size()) +
                       " verts)\n[Gizmo] built axis guides (" +
                       std::to_string(guides.vertices.size()) +
                       " verts)\n[Gizmo] buffer allocation failed for nothing\n");
    ASSERT_EQ(moveList.size(), 1u);
    // The single entry holds all the indices, so the move handles are not split into several
    // meshes.
    EXPECT_EQ(moveList[0].indexCount, move.indices.size());
    EXPECT_EQ(moveList[0].axis, -1);
    EXPECT_TRUE(emptyList.empty());
    // Frees the buffers and empties the list, so no entry is left that refers to a freed buffer.
    for (auto* list : {&moveList, &rotateList, &guideList}) DestroyGizmoMeshes(ctx, *list);
    EXPECT_TRUE(moveList.empty());
}

}  // namespace
}  // namespace kt::session
