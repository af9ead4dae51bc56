// The avatar body the build generates into its character folder, read through the real loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "world/avatar/avatar_mesh.h"
#include "tests/core/temp_folder.h"
#include "world/avatar/keyframe_animation.h"

namespace kt::avatar {
namespace {

using Triangle = std::array<uint32_t, 3>;

class BaseMeshFiles : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        LoadAvatarMeshes(mesh_, KT_BUILD_DIR);
        log_ = testing::internal::GetCapturedStdout();
    }

    std::vector<Triangle> Triangles(const AvatarMeshPart& part) const {
        std::vector<Triangle> out;
        for (int i = 0; i + 2 < part.indexCount; i += 3) {
            const size_t at = static_cast<size_t>(part.firstIndex + i);
            out.push_back({mesh_.indices[at], mesh_.indices[at + 1], mesh_.indices[at + 2]});
        }
        return out;
    }
    // The vertex numbers of a part.
    std::pair<uint32_t, uint32_t> Range(const AvatarMeshPart& part) const {
        uint32_t lo = UINT32_MAX, hi = 0;
        for (const Triangle& t : Triangles(part)) {
            for (uint32_t v : t) {
                lo = std::min(lo, v);
                hi = std::max(hi, v + 1);
            }
        }
        return {lo, hi};
    }
    const AvatarMeshPart& Part(int slot) const {
        return *std::find_if(mesh_.parts.begin(), mesh_.parts.end(),
                             [&](const AvatarMeshPart& p) { return p.slot == slot; });
    }

    // The loader's texture-coordinate dump goes into this test's own per-user folder.
    test::TempFolder scratch_;
    test::ScopedEnv appData_{"APPDATA", scratch_.path().string()};
    AvatarMesh mesh_;
    std::string log_;
};

// Vertices at the same position as one number: the files repeat positions along texture seams.
class Welded {
public:
    Welded(const AvatarMesh& mesh, const std::vector<Triangle>& triangles) {
        std::map<std::tuple<float, float, float>, uint32_t> ids;
        for (const Triangle& t : triangles) {
            Triangle w{};
            for (int k = 0; k < 3; ++k) {
                const glm::vec3& p = mesh.vertices[t[static_cast<size_t>(k)]].position;
                const auto found =
                    ids.emplace(std::make_tuple(p.x, p.y, p.z), static_cast<uint32_t>(ids.size()));
                if (found.second) positions.push_back(p);
                w[static_cast<size_t>(k)] = found.first->second;
            }
            triangles_.push_back(w);
        }
        parent_.resize(positions.size());
        std::iota(parent_.begin(), parent_.end(), 0u);
        for (const Triangle& t : triangles_) {
            Join(t[0], t[1]);
            Join(t[1], t[2]);
        }
    }
    const std::vector<Triangle>& Triangles() const { return triangles_; }
    // The connected surface a welded vertex belongs to.
    uint32_t Surface(uint32_t v) {
        while (parent_[v] != v) v = parent_[v] = parent_[parent_[v]];
        return v;
    }
    std::vector<glm::vec3> positions;

private:
    void Join(uint32_t a, uint32_t b) { parent_[Surface(a)] = Surface(b); }
    std::vector<Triangle> triangles_;
    std::vector<uint32_t> parent_;
};

// Whether `point` lies inside one of the closed surfaces: an odd number of crossings of a ray
// with that surface's triangles.
bool Inside(Welded& w, const glm::vec3& point) {
    const glm::vec3 dir = glm::normalize(glm::vec3(0.123f, 0.456f, 0.881f));
    std::map<uint32_t, int> crossings;
    for (const Triangle& t : w.Triangles()) {
        const glm::vec3& a = w.positions[t[0]];
        const glm::vec3 e1 = w.positions[t[1]] - a;
        const glm::vec3 e2 = w.positions[t[2]] - a;
        const glm::vec3 p = glm::cross(dir, e2);
        const float det = glm::dot(e1, p);
        if (std::abs(det) < 1e-12f) continue;
        const glm::vec3 s = point - a;
        const float u = glm::dot(s, p) / det;
        const glm::vec3 q = glm::cross(s, e1);
        const float v = glm::dot(dir, q) / det;
        const float along = glm::dot(e2, q) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && along > 0) ++crossings[w.Surface(t[0])];
    }
    return std::any_of(crossings.begin(), crossings.end(),
                       [](const auto& c) { return c.second % 2 == 1; });
}

TEST_F(BaseMeshFiles, LoadAsTheFullBody) {
    EXPECT_EQ(log_.find("falling back"), std::string::npos) << log_.substr(0, 2000);
    EXPECT_EQ(log_.find("doesn't resolve"), std::string::npos);
    EXPECT_NE(log_.find("Loaded full high-poly humanoid avatar mesh (" +
                        std::to_string(mesh_.vertices.size()) + " vertices, " +
                        std::to_string(mesh_.indices.size()) + " indices)\n"),
              std::string::npos);
    std::vector<int> slots;
    for (const AvatarMeshPart& p : mesh_.parts) slots.push_back(p.slot);
    EXPECT_EQ(slots, (std::vector<int>{0, 1, 2, 3, 4, 4}));
    for (const AvatarMeshPart& part : mesh_.parts) {
        for (const Triangle& t : Triangles(part)) {
            for (uint32_t v : t) {
                ASSERT_LT(v, mesh_.vertices.size());
                EXPECT_EQ(mesh_.vertices[v].part, static_cast<float>(part.slot));
            }
        }
    }
    // Smooth surfaces: thousands of vertices in each body part.
    for (int slot = 0; slot < 3; ++slot) {
        const auto [lo, hi] = Range(Part(slot));
        EXPECT_GT(hi - lo, 2000u) << slot;
    }
    // A figure 1.8 to 1.95 m tall standing on the origin, arms out to the sides.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (const AvatarVertex& v : mesh_.vertices) {
        lo = glm::min(lo, v.position);
        hi = glm::max(hi, v.position);
    }
    EXPECT_NEAR(lo.z, 0.0f, 0.01f);
    EXPECT_GT(hi.z, 1.8f);
    EXPECT_LT(hi.z, 1.95f);
    EXPECT_GT(hi.y - lo.y, 1.4f);
    EXPECT_LT(hi.x - lo.x, 0.45f);
}

TEST_F(BaseMeshFiles, EachPartIsClosedWoundOutwardWithNormalsAlongItsFaces) {
    for (const AvatarMeshPart& part : mesh_.parts) {
        SCOPED_TRACE("slot " + std::to_string(part.slot));
        const std::vector<Triangle> triangles = Triangles(part);
        Welded w(mesh_, triangles);
        // Closed and consistently wound: every edge once each way.
        std::map<std::pair<uint32_t, uint32_t>, int> edges;
        for (const Triangle& t : w.Triangles()) {
            for (int k = 0; k < 3; ++k) ++edges[{t[static_cast<size_t>(k)], t[(k + 1) % 3]}];
        }
        size_t open = 0;
        for (const auto& [edge, count] : edges) {
            const auto back = edges.find({edge.second, edge.first});
            open += count != 1 || back == edges.end() || back->second != 1;
        }
        EXPECT_EQ(open, 0u);
        // Wound outward: the enclosed volume is positive.
        double volume = 0;
        for (const Triangle& t : w.Triangles()) {
            volume += glm::dot(w.positions[t[0]], glm::cross(w.positions[t[1]], w.positions[t[2]]));
        }
        EXPECT_GT(volume / 6.0, 0.0);
        // Unit normals that agree with the faces around them.
        size_t against = 0;
        for (const Triangle& t : triangles) {
            const glm::vec3& a = mesh_.vertices[t[0]].position;
            const glm::vec3 face =
                glm::cross(mesh_.vertices[t[1]].position - a, mesh_.vertices[t[2]].position - a);
            if (glm::length(face) < 1e-12f) continue;
            for (uint32_t v : t) {
                EXPECT_NEAR(glm::length(mesh_.vertices[v].normal), 1.0f, 1e-3f);
                against += glm::dot(glm::normalize(face), mesh_.vertices[v].normal) < 0.3f;
            }
        }
        EXPECT_EQ(against, 0u);
        // Texture coordinates inside the part's texture.
        for (const Triangle& t : triangles) {
            for (uint32_t v : t) {
                const glm::vec2& uv = mesh_.vertices[v].uv;
                EXPECT_TRUE(uv.x >= 0 && uv.x <= 1 && uv.y >= 0 && uv.y <= 1) << v;
            }
        }
    }
}

TEST_F(BaseMeshFiles, VerticesBlendAcrossTheJointsOfTheirLimb) {
    std::set<std::pair<int, int>> blended;
    for (int slot = 0; slot < 3; ++slot) {
        const auto [lo, hi] = Range(Part(slot));
        for (uint32_t i = lo; i < hi; ++i) {
            const AvatarVertex& v = mesh_.vertices[i];
            ASSERT_TRUE(v.jointA >= 0 && v.jointA < kJointCount) << i;
            ASSERT_TRUE(v.jointB >= 0 && v.jointB < kJointCount) << i;
            // The two shares, 1 - blend and blend, are each a share: they sum to one.
            ASSERT_TRUE(v.blend >= 0.0f && v.blend < 1.0f) << i << " " << v.blend;
            if (v.blend > 0.0f) {
                // A blend passes from a joint to its child, across the joint between them.
                EXPECT_EQ(kSkeletonJoints[v.jointB].parent, v.jointA) << i;
                blended.insert({v.jointA, v.jointB});
            }
        }
    }
    // Neck, waist, shoulders, elbows, wrists, hips, knees and ankles all blend.
    for (const auto& pair : std::vector<std::pair<int, int>>{{6, 7},
                                                             {7, 8},
                                                             {0, 3},
                                                             {3, 6},
                                                             {58, 59},
                                                             {59, 60},
                                                             {60, 61},
                                                             {77, 78},
                                                             {78, 79},
                                                             {79, 80},
                                                             {0, 107},
                                                             {107, 108},
                                                             {108, 109},
                                                             {0, 112},
                                                             {112, 113},
                                                             {113, 114},
                                                             {114, 115}}) {
        EXPECT_TRUE(blended.count(pair)) << pair.first << " -> " << pair.second;
    }
    // Hair and eyes bring no weights: the loader binds them to the head.
    for (int slot : {3, 4}) {
        const auto [lo, hi] = Range(Part(slot));
        for (uint32_t i = lo; i < hi; ++i) {
            EXPECT_EQ(mesh_.vertices[i].jointA, kHeadJoint);
            EXPECT_EQ(mesh_.vertices[i].jointB, kHeadJoint);
        }
    }
}

TEST_F(BaseMeshFiles, TheSkeletonLiesInsideTheBodyAndTheEyesInTheirSockets) {
    std::vector<Welded> parts;
    for (int slot = 0; slot < 3; ++slot) parts.emplace_back(mesh_, Triangles(Part(slot)));
    const auto insideBody = [&](const glm::vec3& p) {
        return std::any_of(parts.begin(), parts.end(), [&](Welded& w) { return Inside(w, p); });
    };
    for (int joint :
         {0, 3, 6, 7, 8, 58, 59, 60, 61, 77, 78, 79, 80, 107, 108, 109, 110, 112, 113, 114, 115}) {
        EXPECT_TRUE(insideBody(mesh_.jointBindPositions[static_cast<size_t>(joint)]))
            << kSkeletonJoints[joint].name;
    }
    // Between the legs, beside the waist and above the shoulders is outside.
    for (const glm::vec3& p : {glm::vec3(0.03f, 0.0f, 0.4f), glm::vec3(0.0f, 0.3f, 1.1f),
                               glm::vec3(-0.03f, 0.25f, 1.65f)}) {
        EXPECT_FALSE(insideBody(p)) << p.x << "," << p.y << "," << p.z;
    }
    // Each eyeball's centre is inside the head, the front of it outside: it shows.
    Welded head(mesh_, Triangles(Part(0)));
    for (float side : {1.0f, -1.0f}) {
        const glm::vec3 eye(0.065f, 0.036f * side, 1.762f);
        EXPECT_TRUE(Inside(head, eye - glm::vec3(0.005f, 0, 0)));
        EXPECT_FALSE(Inside(head, eye + glm::vec3(0.013f, 0, 0)));
    }
}

// A pose bending both elbows forward and both knees back by a right angle.
DecodedAnimation BentElbowsAndKnees() {
    const auto joint = [](const char* name, const glm::vec3& axis, float degrees) {
        AnimationJoint j;
        j.name = name;
        j.rotationKeys.push_back({0.0f, glm::angleAxis(glm::radians(degrees), axis)});
        return j;
    };
    DecodedAnimation a;
    a.valid = true;
    a.duration = 1.0f;
    a.joints = {joint("mElbowLeft", {0, 0, 1}, -90), joint("mElbowRight", {0, 0, 1}, 90),
                joint("mKneeLeft", {0, 1, 0}, 90), joint("mKneeRight", {0, 1, 0}, 90)};
    return a;
}

glm::vec3 Skin(const JointMatrices& m, const AvatarVertex& v, float blend) {
    const glm::vec4 p(v.position, 1.0f);
    return glm::vec3((1.0f - blend) * (m[static_cast<size_t>(v.jointA)] * p) +
                     blend * (m[static_cast<size_t>(v.jointB)] * p));
}

// The longest stretch (posed length over rest length) of an edge of the part within 0.2 m of
// the joint, the part skinned with the blends given.
float LongestStretch(const AvatarMesh& mesh, const std::vector<Triangle>& triangles,
                     const JointMatrices& m, const glm::vec3& joint,
                     const std::vector<float>& blends) {
    float longest = 0.0f;
    for (const Triangle& t : triangles) {
        for (int k = 0; k < 3; ++k) {
            const AvatarVertex& a = mesh.vertices[t[static_cast<size_t>(k)]];
            const AvatarVertex& b = mesh.vertices[t[(k + 1) % 3]];
            if (glm::distance(a.position, joint) > 0.2f) continue;
            const float rest = glm::distance(a.position, b.position);
            if (rest < 1e-4f) continue;
            const float posed = glm::distance(Skin(m, a, blends[t[static_cast<size_t>(k)]]),
                                              Skin(m, b, blends[t[(k + 1) % 3]]));
            longest = std::max(longest, posed / rest);
        }
    }
    return longest;
}

TEST_F(BaseMeshFiles, ElbowsAndKneesBendSmoothly) {
    const JointMatrices m =
        ComputeSkinningMatrices(BentElbowsAndKnees(), 0.0f, mesh_.jointBindPositions, {});
    std::vector<float> blends, rigid;
    for (const AvatarVertex& v : mesh_.vertices) {
        blends.push_back(v.blend);
        rigid.push_back(v.blend < 0.5f ? 0.0f : 1.0f);  // each vertex on its larger share
    }
    const struct {
        int slot;
        int joint;
        glm::vec3 limb;  // where the limb's far end pointed before the bend
        glm::vec3 bent;  // and after it
    } cases[] = {
        {1, 60, {0, 1, 0}, {1, 0, 0}},
        {1, 79, {0, -1, 0}, {1, 0, 0}},
        {2, 113, {0, 0, -1}, {-1, 0, 0}},
        {2, 108, {0, 0, -1}, {-1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kSkeletonJoints[c.joint].name);
        const glm::vec3 joint = mesh_.jointBindPositions[static_cast<size_t>(c.joint)];
        const std::vector<Triangle> triangles = Triangles(Part(c.slot));
        // The farthest point of the limb beyond the joint turned with it.
        const auto [lo, hi] = Range(Part(c.slot));
        uint32_t far = lo;
        for (uint32_t i = lo; i < hi; ++i) {
            if (glm::dot(mesh_.vertices[i].position - joint, c.limb) >
                glm::dot(mesh_.vertices[far].position - joint, c.limb)) {
                far = i;
            }
        }
        const glm::vec3 before = mesh_.vertices[far].position - joint;
        const glm::vec3 after = Skin(m, mesh_.vertices[far], mesh_.vertices[far].blend) - joint;
        EXPECT_NEAR(glm::dot(after, c.bent), glm::dot(before, c.limb), 0.02f);
        EXPECT_LT(std::abs(glm::dot(after, c.limb)), 0.08f);
        // Blended across the joint, no edge near it stretches to even twice its length; bound
        // rigidly to one joint or the other, the outside of the bend tears open.
        const float smooth = LongestStretch(mesh_, triangles, m, joint, blends);
        const float torn = LongestStretch(mesh_, triangles, m, joint, rigid);
        EXPECT_LT(smooth, 2.0f);
        EXPECT_GT(torn, 2.0f);
    }
}

}  // namespace
}  // namespace kt::avatar
