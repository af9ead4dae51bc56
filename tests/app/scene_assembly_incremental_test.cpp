// The world-object pass keeps what it assembled per object between frames, and the mesh list
// between frames. These tests drive two identical sessions through the same random adds (some in
// bursts the build budget paces over several frames), moves, kills, region removals, texture
// arrivals, camera moves, selections, attachments put on and taken off, minimised frames and
// fresh frame lists: one assembles each frame from what it remembers, the other forgets
// everything before each frame and walks every object afresh. Every frame both must give the same
// lists.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/scene_assembly.h"
#include "app/scene_assembly_internal.h"
#include "scene_builder.h"
#include "session/session_state.h"
#include "session/texture_anim.h"

namespace kt::app {
namespace {

VkDescriptorSet FakeSet(uintptr_t n) { return reinterpret_cast<VkDescriptorSet>(n); }

const Uuid kAgent = Uuid::FromString("aaaaaaaa-0000-0000-0000-000000000001");
const Uuid kOther = Uuid::FromString("bbbbbbbb-0000-0000-0000-000000000002");
const Uuid kRigidMesh = Uuid::FromString("3e000000-0000-0000-0000-0000000000cc");
constexpr uint32_t kWearer = 90;
constexpr uint32_t kWorn = 91;

Uuid TextureNumber(int n) {
    Uuid id = Uuid::FromString("7e000000-0000-0000-0000-000000000000");
    id.bytes[15] = static_cast<uint8_t>(n + 1);
    return id;
}

// A TextureEntry giving every face texture `id` and no other section.
std::vector<uint8_t> TextureEntryOf(const Uuid& id) {
    std::vector<uint8_t> bytes(std::begin(id.bytes), std::end(id.bytes));
    bytes.resize(22, 0);
    return bytes;
}

struct Session {
    Session() {
        state.scene.agentId = kAgent;
        ctx.drawableWidth = 1280;
        ctx.drawableHeight = 720;
        state.camera.position = {120, 128, 30};
        state.settings.graphics.renderDistance = 256.0f;
        // An avatar in view whose rigid attachment's items come before the world's.
        testing::PutAvatar(state.scene, kWearer, kOther, {140, 128, 25});
        session::GpuMeshEntry rigid;
        rigid.faces.resize(2);
        for (int f = 0; f < 2; ++f) {
            rigid.faces[f].indexCount = 3;
            rigid.faces[f].face = f;
        }
        caches.staticMeshCache[kRigidMesh] = std::move(rigid);
    }
    ~Session() { state.tasks.Shutdown(); }

    session::SessionState state;
    SceneGpuCaches caches;
    SceneAssemblyState persist;
    FrameLists lists;
    SceneAssemblyContext ctx{state, caches, persist};
};

// One random step, applied alike to both sessions.
class Driver {
public:
    explicit Driver(uint32_t seed) : random_(seed) {}

    void Step(Session& a, Session& b) {
        const int what = Pick(0, 99);
        if (what < 26) {
            Add(a, b);
        } else if (what < 48) {
            Move(a, b);
        } else if (what < 55) {
            Kill(a, b);
        } else if (what < 57) {
            for (Session* s : {&a, &b}) s->state.scene.RemoveRegionObjects(1);
        } else if (what < 62) {
            // A burst of linksets: more prims than one frame's build budget.
            for (int n = Pick(14, 24); n > 0; --n) Add(a, b);
        } else if (what < 64) {
            for (Session* s : {&a, &b}) {
                Scene& scene = s->state.scene;
                if (scene.objects.contains(kWorn)) {
                    scene.RemoveObject(kWorn, 0);
                } else {
                    testing::Wear(scene, kWorn, kWearer, 6, kRigidMesh);
                }
            }
        } else if (what < 65) {
            for (Session* s : {&a, &b}) s->ctx.drawableWidth = 0;  // minimised for a frame
        } else if (what < 66) {
            for (Session* s : {&a, &b}) s->lists = FrameLists{};
        } else if (what < 74) {
            const int texture = Pick(0, 3);
            for (Session* s : {&a, &b}) {
                s->caches.textureCache[TextureNumber(texture)].textureSet =
                    FakeSet(0x100 + texture);
            }
        } else if (what < 82) {
            const glm::vec3 at(120.0f + Pick(-20, 20), 128.0f + Pick(-20, 20), 30.0f);
            const float yaw = static_cast<float>(Pick(-40, 40));
            for (Session* s : {&a, &b}) {
                s->state.camera.position = at;
                s->state.camera.yaw = yaw;
            }
        } else if (what < 86) {
            const uint32_t target = live_.empty() || Pick(0, 3) == 0 ? 0 : live_[Pick(0, Last())];
            for (Session* s : {&a, &b}) s->state.selection.pieTargetLocalId = target;
        } else if (what < 94) {
            Reshape(a, b);
        }
        // else: a frame in which nothing changes
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int Last() const { return static_cast<int>(live_.size()) - 1; }

    msg::ObjectUpdateEntry Entry(uint32_t localId, uint32_t parent) {
        msg::ObjectUpdateEntry e;
        e.localId = localId;
        e.fullId.bytes[0] = 0x0b;
        e.fullId.bytes[14] = static_cast<uint8_t>(localId >> 8);
        e.fullId.bytes[15] = static_cast<uint8_t>(localId);
        e.pcode = Pick(0, 9) == 0 ? kPcodeGrass : 9;
        e.parentId = parent;
        e.position = parent == 0 ? glm::vec3(static_cast<float>(Pick(60, 250)),
                                             static_cast<float>(Pick(30, 230)), 24.0f)
                                 : glm::vec3(0.0f, 0.0f, 0.8f);
        e.scale = glm::vec3(0.3f + 0.2f * static_cast<float>(Pick(0, 10)));
        e.textureEntry = TextureEntryOf(TextureNumber(Pick(0, 3)));
        if (Pick(0, 7) == 0) e.text = "hover " + std::to_string(localId);
        if (Pick(0, 7) == 0) {
            e.textureAnim.mode = session::kTextureAnimOn | session::kTextureAnimSmooth;
            e.textureAnim.face = 255;
            e.textureAnim.rate = 0.5f;
        }
        return e;
    }

    void Add(Session& a, Session& b) {
        msg::ObjectUpdateMsg update;
        const uint32_t root = next_++;
        update.objects.push_back(Entry(root, 0));
        const int children = Pick(0, 3);
        for (int c = 0; c < children; ++c) update.objects.push_back(Entry(next_++, root));
        const uint32_t region = Pick(0, 4) == 0 ? 1u : 0u;
        const glm::vec3 offset = region == 1 ? glm::vec3(256.0f, 0.0f, 0.0f) : glm::vec3(0.0f);
        for (Session* s : {&a, &b}) s->state.scene.ApplyObjectUpdate(update, region, offset);
        if (region == 0) {
            for (const auto& e : update.objects) live_.push_back(e.localId);
        }
    }

    void Move(Session& a, Session& b) {
        if (live_.empty()) return;
        msg::TerseUpdateMsg update;
        const int count = Pick(1, 4);
        for (int i = 0; i < count; ++i) {
            msg::TerseUpdateEntry e;
            e.localId = live_[Pick(0, Last())];
            const auto found = a.state.scene.objects.find(MakeObjectKey(0, e.localId));
            if (found == a.state.scene.objects.end()) continue;
            e.position = found->second.position + glm::vec3(0.0f, 0.5f * Pick(-4, 4), 0.0f);
            e.rotation = found->second.rotation;
            update.objects.push_back(e);
        }
        for (Session* s : {&a, &b}) s->state.scene.ApplyTerseUpdate(update, 0, glm::vec3(0.0f));
    }

    void Kill(Session& a, Session& b) {
        if (live_.empty()) return;
        const size_t at = static_cast<size_t>(Pick(0, Last()));
        const uint32_t id = live_[at];
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(at));
        for (Session* s : {&a, &b}) {
            s->state.scene.RemoveObject(id, 0);
            s->state.objectCaches.DestroyObject(nullptr, MakeObjectKey(0, id));
        }
    }

    // A full update of a known prim with another scale and texture: its geometry is rebuilt.
    void Reshape(Session& a, Session& b) {
        if (live_.empty()) return;
        const uint32_t id = live_[Pick(0, Last())];
        const auto found = a.state.scene.objects.find(MakeObjectKey(0, id));
        if (found == a.state.scene.objects.end()) return;
        msg::ObjectUpdateEntry e = Entry(id, found->second.parentLocalId);
        e.fullId = found->second.fullId;
        e.pcode = found->second.pcode;
        e.position = found->second.position;
        msg::ObjectUpdateMsg update;
        update.objects.push_back(e);
        for (Session* s : {&a, &b}) s->state.scene.ApplyObjectUpdate(update, 0, glm::vec3(0.0f));
    }

    std::mt19937 random_;
    uint32_t next_ = 100;
    std::vector<uint32_t> live_;
};

bool SameItem(const render::MeshDrawItem& x, const render::MeshDrawItem& y) {
    if (x.model != y.model || x.textureSet != y.textureSet || x.indexCount != y.indexCount ||
        x.transparent != y.transparent || x.uvTransform != y.uvTransform || x.tint != y.tint) {
        return false;
    }
    for (int i = 0; i < 5; ++i) {
        if (x.materialParams[i] != y.materialParams[i]) return false;
    }
    return true;
}

::testing::AssertionResult SameItems(const std::vector<render::MeshDrawItem>& kept,
                                     const std::vector<render::MeshDrawItem>& walked) {
    if (kept.size() != walked.size()) {
        return ::testing::AssertionFailure()
               << kept.size() << " items kept, " << walked.size() << " walked";
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!SameItem(kept[i], walked[i])) {
            return ::testing::AssertionFailure() << "item " << i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(IncrementalAssembly, DrawsExactlyWhatAFullWalkDraws) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        Session kept;
        Session walked;
        Driver driver(seed);
        size_t drawn = 0;
        bool paced = false;
        for (int frame = 0; frame < 150; ++frame) {
            // A few steps, or none, between frames.
            const int steps = frame % 5 == 4 ? 0 : 1 + frame % 3;
            for (int s = 0; s < steps; ++s) driver.Step(kept, walked);
            const float seconds = 0.05f * static_cast<float>(frame);
            kept.ctx.sessionSeconds = walked.ctx.sessionSeconds = seconds;
            *walked.persist.world = WorldMemory{};  // walks every object afresh
            AssembleScene(kept.ctx, kept.lists);
            AssembleScene(walked.ctx, walked.lists);
            kept.ctx.drawableWidth = walked.ctx.drawableWidth = 1280;
            paced |= !kept.persist.world->pending.empty();
            SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(frame));
            ASSERT_TRUE(SameItems(kept.lists.meshItems, walked.lists.meshItems));
            ASSERT_TRUE(SameItems(kept.lists.selectionItems, walked.lists.selectionItems));
            ASSERT_EQ(kept.lists.hoverTexts.size(), walked.lists.hoverTexts.size());
            for (size_t i = 0; i < kept.lists.hoverTexts.size(); ++i) {
                ASSERT_EQ(kept.lists.hoverTexts[i].text, walked.lists.hoverTexts[i].text);
                ASSERT_EQ(kept.lists.hoverTexts[i].anchor, walked.lists.hoverTexts[i].anchor);
            }
            ASSERT_EQ(kept.state.objectCaches.primMeshCache.size(),
                      walked.state.objectCaches.primMeshCache.size());
            drawn += kept.lists.meshItems.size();
        }
        // The walk drew something: the comparison is not between two empty lists. Prims waited
        // for build budget, and many frames looked only at what changed.
        EXPECT_GT(drawn, 1000u) << "seed " << seed;
        EXPECT_TRUE(paced) << "seed " << seed;
        EXPECT_GT(kept.persist.world->changedOnlyFrames, 20u) << "seed " << seed;
    }
}

// A frame in which nothing changed assembles no object again: the kept items stand.
TEST(IncrementalAssembly, AStillFrameAssemblesNothingAgain) {
    Session s;
    msg::ObjectUpdateMsg update;
    for (uint32_t i = 0; i < 40; ++i) {
        msg::ObjectUpdateEntry e;
        e.localId = 100 + i;
        e.fullId.bytes[15] = static_cast<uint8_t>(i + 1);
        e.pcode = 9;
        e.position = {150.0f, 100.0f + 1.5f * static_cast<float>(i), 24.0f};
        e.textureEntry = TextureEntryOf(TextureNumber(0));
        update.objects.push_back(e);
    }
    s.state.scene.ApplyObjectUpdate(update, 0, glm::vec3(0.0f));
    s.caches.textureCache[TextureNumber(0)].textureSet = FakeSet(0x100);
    AssembleScene(s.ctx, s.lists);  // 24 built
    AssembleScene(s.ctx, s.lists);  // the other 16
    const std::vector<render::MeshDrawItem> before = s.lists.meshItems;
    ASSERT_EQ(s.state.objectCaches.primMeshCache.size(), 40u);
    // Every kept object is fixed: its items stand until it or what they depend on changes.
    for (const auto& [key, memo] : s.persist.world->memos) {
        EXPECT_EQ(memo.kind, WorldMemo::Kind::Fixed) << key;
    }
    AssembleScene(s.ctx, s.lists);
    EXPECT_TRUE(SameItems(s.lists.meshItems, before));
    // Moving one prim changes that prim's items alone, in place.
    msg::TerseUpdateMsg move;
    msg::TerseUpdateEntry e;
    e.localId = 105;
    e.position = {150.0f, 100.0f + 7.5f, 25.0f};
    move.objects.push_back(e);
    s.state.scene.ApplyTerseUpdate(move, 0, glm::vec3(0.0f));
    AssembleScene(s.ctx, s.lists);
    ASSERT_EQ(s.lists.meshItems.size(), before.size());
    size_t moved = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (SameItem(s.lists.meshItems[i], before[i])) continue;
        EXPECT_EQ(s.lists.meshItems[i].model[3].z, 25.0f);
        ++moved;
    }
    EXPECT_EQ(moved, before.size() / 40);  // one prim's faces
}

}  // namespace
}  // namespace kt::app
