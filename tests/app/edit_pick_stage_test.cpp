// The edit-handle and picking stages against a real root circuit and the loopback test
// simulator: clicks are placed on the screen where the camera shows an object or a handle, and
// what the simulator receives is read back by the wire layout.
#include <gtest/gtest.h>

#include <glm/gtc/quaternion.hpp>

#include <cmath>
#include <cstring>
#include <sstream>

#include "app/gizmo_stage.h"
#include "app/picking_stage.h"
#include "session/session_state.h"
#include "tests/msg/circuit_fixture.h"
#include "ui/edit_floater.h"
#include "ui/pie_menu.h"
#include "world/gizmo.h"

namespace kt::app {
namespace {

using kt::msg::testing::kAgentId;
using kt::msg::testing::kSessionId;
using kt::test::SimFrequency;
using kt::test::SimMessage;
using kt::test::SimObjectGrab;
using kt::test::TestSimulator;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
const Uuid kObjectId = Uuid::FromString("00000007-0000-4000-8000-000000000007");

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutF32(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}
void PutId(std::vector<uint8_t>& out, const Uuid& id) {
    out.insert(out.end(), id.bytes, id.bytes + 16);
}

class EditPickTest : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        Attach(state.rootCircuit);
        Establish(state.rootCircuit, sim);
        Settle();
        sim.ClearReceived();
        state.loginResponse.agentId = kAgentId;
        loop.drawableWidth = kWidth;
        loop.drawableHeight = kHeight;
        // Looking north (+Y) at objects 20 m ahead.
        state.camera.position = glm::vec3(20.0f, -20.0f, 10.0f);
        state.camera.yaw = 90.0f;
        state.camera.pitch = 0.0f;
    }
    void TearDown() override {
        state.tasks.Shutdown();
        CircuitFixture::TearDown();
    }
    void AddObject(uint32_t region, uint32_t localId, const glm::vec3& position,
                   const Uuid& id = kObjectId) {
        SceneObject o;
        o.localId = localId;
        o.regionIndex = region;
        o.compoundId = MakeObjectKey(region, localId);
        o.fullId = id;
        o.pcode = 9;
        o.position = position;
        o.meshId = Uuid::FromString("0000000a-0000-4000-8000-00000000000a");  // picked by its box
        state.scene.objects[o.compoundId] = o;
        state.scene.dirty = true;
    }
    // A root object at `position` in edit, its handles built.
    void Edit(uint32_t localId, const glm::vec3& position) {
        AddObject(0, localId, position);
        state.selection.editLocalId = localId;
        state.selection.editObjectId = kObjectId;
        loop.moveHandlesBuilt = true;
    }
    // The window pixel where the camera shows a world point.
    glm::ivec2 Pixel(const glm::vec3& world) const {
        const Camera& c = state.camera;
        const glm::vec4 clip =
            c.GetProjection(float(kWidth) / float(kHeight)) * c.GetView() * glm::vec4(world, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return {static_cast<int>((ndc.x + 1.0f) * 0.5f * kWidth + 0.5f),
                static_cast<int>((ndc.y + 1.0f) * 0.5f * kHeight + 0.5f)};
    }
    void LeftClickAt(const glm::vec3& world) {
        const glm::ivec2 p = Pixel(world);
        loop.input.leftClick = true;
        loop.input.leftHeld = true;
        loop.input.clickX = loop.input.mouseX = p.x;
        loop.input.clickY = loop.input.mouseY = p.y;
    }
    // Everything the circuit sent before this call has been delivered or lost.
    std::vector<SimMessage> AfterMarker(SimFrequency frequency, uint32_t number) {
        state.rootCircuit.SendEconomyDataRequest();
        AwaitDelivered(SimFrequency::Low, 24, ++markers);
        return DeliveredOf(frequency, number);
    }
    std::string Run(const std::function<void()>& stage) {
        ::testing::internal::CaptureStdout();
        stage();
        return ::testing::internal::GetCapturedStdout();
    }

    session::SessionState state;
    LoopState loop{state};
    size_t markers = 0;
};

TEST_F(EditPickTest, LeftClickTouchesRootObjectsInReachOnly) {
    AddObject(0, 7, glm::vec3(20.0f, 0.0f, 10.0f));
    LeftClickAt(glm::vec3(20.0f, 0.0f, 10.0f));
    const std::string out = Run([&] { RunPickingStage(loop); });
    EXPECT_NE(out.find("[Pick] localId=7 isAvatar=0\n"), std::string::npos) << out;
    EXPECT_FALSE(loop.input.leftClick);
    const std::vector<SimMessage> grabs = AwaitDelivered(SimFrequency::Low, 117, 1);
    SimObjectGrab grab;
    ASSERT_TRUE(TestSimulator::ReadObjectGrab(grabs.front().body, grab));
    EXPECT_EQ(grab.localId, 7u);
    EXPECT_EQ(grab.agentId, kAgentId);
    ASSERT_EQ(grab.surfaces.size(), 1u);
    EXPECT_NEAR(grab.surfaces[0].position[1], -0.5f, 0.05f);  // the box's near side

    // A neighbour's object at the same place is only logged; 70 m away nothing is touched.
    state.scene.objects.clear();
    AddObject(1, 8, glm::vec3(20.0f, 0.0f, 10.0f));
    LeftClickAt(glm::vec3(20.0f, 0.0f, 10.0f));
    Run([&] { RunPickingStage(loop); });
    state.scene.objects.clear();
    AddObject(0, 9, glm::vec3(20.0f, 50.0f, 10.0f));
    LeftClickAt(glm::vec3(20.0f, 50.0f, 10.0f));
    const std::string far = Run([&] { RunPickingStage(loop); });
    EXPECT_NE(far.find("[Pick] localId=9 isAvatar=0\n"), std::string::npos) << far;
    EXPECT_EQ(AfterMarker(SimFrequency::Low, 117).size(), 1u);
}

TEST_F(EditPickTest, DraggingTheXArrowSendsPositionsUntilReleased) {
    const glm::vec3 p(20.0f, 0.0f, 10.0f);
    Edit(7, p);
    glm::vec3 mn, mx;
    GizmoHandleBounds(0, mn, mx);
    const float s = GizmoScale(state.camera.position, p);
    const glm::vec3 handle = p + s * (mn + mx) * 0.5f;
    LeftClickAt(handle);
    const std::string grabLog = Run([&] { RunGizmoStage(loop); });
    EXPECT_EQ(grabLog, "[Gizmo] grab move axis 0\n");
    EXPECT_FALSE(loop.input.leftClick);  // consumed: nothing is picked
    ASSERT_EQ(loop.gizmo.activeAxis, 0);

    // Drag 3 m along X.
    const glm::ivec2 to = Pixel(handle + glm::vec3(3.0f, 0.0f, 0.0f));
    loop.input.mouseX = to.x;
    loop.input.mouseY = to.y;
    Run([&] { RunGizmoStage(loop); });
    const std::vector<SimMessage> updates = AwaitDelivered(SimFrequency::Medium, 2, 1);
    const std::vector<uint8_t>& body = updates.front().body;
    ASSERT_EQ(body.size(), 16u + 16u + 1u + 4u + 1u + 1u + 12u);
    float sent[3];
    std::memcpy(sent, &body[39], 12);
    EXPECT_NEAR(sent[0], 23.0f, 0.1f);
    std::vector<uint8_t> expected;
    PutId(expected, kAgentId);
    PutId(expected, kSessionId);
    expected.push_back(1);
    PutU32(expected, 7);
    expected.push_back(1);   // position
    expected.push_back(12);  // data bytes
    PutF32(expected, sent[0]);
    PutF32(expected, 0.0f);
    PutF32(expected, 10.0f);
    EXPECT_EQ(body, expected);

    loop.input.leftHeld = false;
    EXPECT_EQ(Run([&] { RunGizmoStage(loop); }), "[Gizmo] release axis 0\n");
    EXPECT_EQ(Run([&] { RunGizmoStage(loop); }), "");
    EXPECT_EQ(AfterMarker(SimFrequency::Medium, 2).size(), 1u);
}

// Points the camera from `from` straight at `target`.
void LookAt(Camera& camera, const glm::vec3& from, const glm::vec3& target) {
    const glm::vec3 d = glm::normalize(target - from);
    camera.position = from;
    camera.yaw = glm::degrees(std::atan2(d.y, d.x));
    camera.pitch = glm::degrees(std::asin(d.z));
}

// Where move arrows overlap on the screen, a click grabs the one in front: the ray of each case
// passes through the middle of one arrow and then through another behind it. The camera stands
// ten handle units from the object, so the handles' scale is exactly the one chosen here.
TEST_F(EditPickTest, AClickOnOverlappingArrowsGrabsTheNearerOne) {
    const glm::vec3 p(20.0f, 20.0f, 30.0f);
    Edit(7, p);
    constexpr float kScale = 2.0f;
    struct Case {
        const char* what;
        glm::vec3 camera;  // in handle units from the object, 10 away
        glm::vec3 click;   // the point of the nearer arrow the ray passes through
        int nearer;
    };
    const Case cases[] = {
        {"X in front of Z", {7.316f, 0.0f, -6.816f}, {0.5f, 0.0f, 0.0f}, 0},
        {"Z in front of X", {-6.816f, 0.0f, 7.316f}, {0.0f, 0.0f, 0.5f}, 2},
        {"X in front of Y", {7.316f, -6.816f, 0.0f}, {0.5f, 0.0f, 0.0f}, 0},
        {"Y in front of X", {-6.816f, 7.316f, 0.0f}, {0.0f, 0.5f, 0.0f}, 1},
    };
    for (const Case& c : cases) {
        loop.gizmo.activeAxis = -1;
        const glm::vec3 click = p + kScale * c.click;
        LookAt(state.camera, p + kScale * c.camera, click);
        ASSERT_NEAR(GizmoScale(state.camera.position, p), kScale, 0.01f) << c.what;
        LeftClickAt(click);
        Run([&] { RunGizmoStage(loop); });
        EXPECT_EQ(loop.gizmo.activeAxis, c.nearer)
            << c.what << ": the click grabbed the arrow behind (axis " << loop.gizmo.activeAxis
            << ") instead of the one in front";
    }
}

// A rotate ring turns the object about the world axis it stands for, whatever the object's own
// rotation: an object lying on its side (its own Z along world -Y) dragged 30 degrees on the
// world-Z ring turns 30 degrees about world Z, not about its own Z.
TEST_F(EditPickTest, DraggingARotateRingTurnsAboutTheWorldAxis) {
    const glm::vec3 p(20.0f, 20.0f, 30.0f);
    Edit(7, p);
    const glm::quat start = glm::angleAxis(glm::radians(90.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    state.scene.objects[MakeObjectKey(0, 7)].rotation = start;
    state.floaters.edit = std::make_unique<ui::EditFloater>();
    state.floaters.edit->SetGizmoMode(1);
    constexpr float kScale = 2.0f;
    // From above and to one side, so the ray to the Z ring meets no other ring.
    const glm::vec3 from = p + kScale * glm::vec3(-1.97f, -2.95f, 9.35f);
    auto ringPoint = [&](float degrees) {
        const float a = glm::radians(degrees);
        return p + kScale * glm::vec3(std::cos(a), std::sin(a), 0.0f);
    };
    LookAt(state.camera, from, p);
    LeftClickAt(ringPoint(45.0f));
    EXPECT_EQ(Run([&] { RunGizmoStage(loop); }), "[Gizmo] grab rotate axis 2\n");
    ASSERT_EQ(loop.gizmo.activeAxis, 2);
    ASSERT_TRUE(loop.gizmo.rotating);

    const glm::ivec2 to = Pixel(ringPoint(75.0f));
    loop.input.mouseX = to.x;
    loop.input.mouseY = to.y;
    Run([&] { RunGizmoStage(loop); });
    const std::vector<SimMessage> updates = AwaitDelivered(SimFrequency::Medium, 2, 1);
    const std::vector<uint8_t>& body = updates.front().body;
    ASSERT_EQ(body.size(), 16u + 16u + 1u + 4u + 1u + 1u + 12u);
    EXPECT_EQ(body[37], 2u) << "not a rotation update";
    float xyz[3];
    std::memcpy(xyz, &body[39], 12);
    const float w =
        std::sqrt(std::max(0.0f, 1.0f - xyz[0] * xyz[0] - xyz[1] * xyz[1] - xyz[2] * xyz[2]));
    const glm::quat sent(w, xyz[0], xyz[1], xyz[2]);
    // The turn the drag added, in world terms.
    const glm::quat turn = sent * glm::conjugate(start);
    const glm::vec3 axis = glm::normalize(glm::vec3(turn.x, turn.y, turn.z));
    EXPECT_NEAR(std::fabs(axis.z), 1.0f, 0.01f)
        << "the object turned about (" << axis.x << ", " << axis.y << ", " << axis.z
        << ") instead of the world's Z axis the ring stands for";
    EXPECT_NEAR(glm::degrees(2.0f * std::acos(std::min(1.0f, std::fabs(turn.w)))), 30.0f, 2.0f)
        << "the object did not turn as far as the ring was dragged";
    state.floaters.edit.reset();
}

TEST_F(EditPickTest, AKillMidDragEndsEditAndSendsNothingMore) {
    const glm::vec3 p(20.0f, 0.0f, 10.0f);
    Edit(7, p);
    glm::vec3 mn, mx;
    GizmoHandleBounds(0, mn, mx);
    const glm::vec3 handle = p + GizmoScale(state.camera.position, p) * (mn + mx) * 0.5f;
    LeftClickAt(handle);
    Run([&] { RunGizmoStage(loop); });
    ASSERT_EQ(loop.gizmo.activeAxis, 0);
    state.scene.RemoveObject(7, 0);
    // Another object takes the local id after a teleport: still not the edited one.
    AddObject(0, 7, p, Uuid::FromString("00000008-0000-4000-8000-000000000008"));
    const std::string out = Run([&] { RunGizmoStage(loop); });
    EXPECT_EQ(out, "[Edit] leaving edit for localId=7\n");
    EXPECT_EQ(state.selection.editLocalId, 0u);
    EXPECT_EQ(loop.gizmo.activeAxis, -1);
    Run([&] { RunGizmoStage(loop); });
    EXPECT_TRUE(AfterMarker(SimFrequency::Medium, 2).empty());
}

TEST_F(EditPickTest, EscWithTheEditorHiddenDeselectsAndClearsTheSelection) {
    state.selection.editLocalId = 7;
    state.selection.selectedLocalId = 7;
    state.selection.pieTargetLocalId = 7;
    const std::string out = Run([&] { LeaveEdit(loop); });
    EXPECT_EQ(out, "[Edit] leaving edit for localId=7\n");
    EXPECT_EQ(state.selection.editLocalId, 0u);
    EXPECT_EQ(state.selection.selectedLocalId, 0u);
    EXPECT_EQ(state.selection.pieTargetLocalId, 0u);
    const std::vector<SimMessage> deselects = AwaitDelivered(SimFrequency::Low, 111, 1);
    std::vector<uint8_t> expected;
    PutId(expected, kAgentId);
    PutId(expected, kSessionId);
    expected.push_back(1);
    PutU32(expected, 7);
    EXPECT_EQ(deselects.front().body, expected);
}

// A right click in the world: what the simulator is told is selected, and whether the editor
// stays open. Object 7 and object 8 stand in the root region, object 9 in a neighbour's.
struct RightClickCase {
    const char* what;
    uint32_t selectedBefore;
    uint32_t editingBefore;
    glm::vec3 at;
    std::vector<uint32_t> selects, deselects;
    uint32_t selectedAfter, editingAfter;
};

void PrintTo(const RightClickCase& c, std::ostream* os) { *os << c.what; }

class RightClickTest : public EditPickTest, public ::testing::WithParamInterface<RightClickCase> {};

// The local ids in an ObjectSelect or ObjectDeselect body (agent, session, count, ids).
std::vector<uint32_t> SelectionIds(const std::vector<SimMessage>& messages) {
    std::vector<uint32_t> ids;
    for (const SimMessage& m : messages) {
        for (size_t at = 33; at + 4 <= m.body.size(); at += 4) {
            uint32_t id;
            std::memcpy(&id, m.body.data() + at, 4);
            ids.push_back(id);
        }
    }
    return ids;
}

TEST_P(RightClickTest, SelectsDeselectsAndClosesTheEditor) {
    const RightClickCase& c = GetParam();
    AddObject(0, 7, glm::vec3(20.0f, 0.0f, 10.0f));
    AddObject(0, 8, glm::vec3(16.0f, 0.0f, 10.0f),
              Uuid::FromString("00000008-0000-4000-8000-000000000008"));
    AddObject(1, 9, glm::vec3(24.0f, 0.0f, 10.0f),
              Uuid::FromString("00000009-0000-4000-8000-000000000009"));
    state.floaters.pieMenu = std::make_unique<ui::PieMenu>();
    session::SelectionState& sel = state.selection;
    sel.selectedLocalId = c.selectedBefore;
    sel.editLocalId = c.editingBefore;
    if (c.editingBefore != 0) sel.editObjectId = kObjectId;
    const glm::ivec2 p = Pixel(c.at);
    loop.input.rightClick = true;
    loop.input.clickX = loop.input.mouseX = p.x;
    loop.input.clickY = loop.input.mouseY = p.y;
    const std::string out = Run([&] { RunPickingStage(loop); });

    EXPECT_EQ(SelectionIds(AfterMarker(SimFrequency::Low, 110)), c.selects)
        << "objects the region was told are selected\n"
        << out;
    EXPECT_EQ(SelectionIds(DeliveredOf(SimFrequency::Low, 111)), c.deselects)
        << "objects the region was told are no longer selected\n"
        << out;
    EXPECT_EQ(sel.selectedLocalId, c.selectedAfter) << "the selection after the click\n" << out;
    EXPECT_EQ(sel.editLocalId, c.editingAfter) << "the object left in the editor\n" << out;
    EXPECT_EQ(sel.editObjectId.IsNull(), c.editingAfter == 0) << "the editor's object id";
}

const glm::vec3 kAt7(20.0f, 0.0f, 10.0f), kAt8(16.0f, 0.0f, 10.0f), kAt9(24.0f, 0.0f, 10.0f),
    kSky(20.0f, 0.0f, 30.0f);

INSTANTIATE_TEST_SUITE_P(
    Cases, RightClickTest,
    ::testing::Values(RightClickCase{"SelectsTheObject", 0, 0, kAt7, {7}, {}, 7, 0},
                      RightClickCase{"MovesTheSelection", 7, 0, kAt8, {8}, {7}, 8, 0},
                      RightClickCase{"KeepsTheSameSelection", 7, 0, kAt7, {}, {}, 7, 0},
                      RightClickCase{"ClosesTheEditorOnAnotherObject", 7, 7, kAt8, {8}, {7}, 8, 0},
                      RightClickCase{"KeepsTheEditorOnItsObject", 7, 7, kAt7, {}, {}, 7, 7},
                      RightClickCase{"LeavesAllOnTheSky", 7, 7, kSky, {}, {}, 7, 7},
                      RightClickCase{"LeavesAllOnANeighboursObject", 7, 7, kAt9, {}, {}, 7, 7}),
    [](const ::testing::TestParamInfo<RightClickCase>& info) { return info.param.what; });

// The pie menu's target from a pick: profile, rights, money and names.
TEST(PieTargetTest, TargetsFromPicks) {
    Scene scene;
    const Uuid owner = Uuid::FromString("000000aa-0000-4000-8000-0000000000aa");
    const Uuid rootId = Uuid::FromString("00000001-0000-4000-8000-000000000001");
    const Uuid childId = Uuid::FromString("00000002-0000-4000-8000-000000000002");
    SceneObject root;
    root.localId = 1;
    root.compoundId = MakeObjectKey(0, 1);
    root.fullId = rootId;
    root.pcode = 9;
    root.updateFlags = 0x200;
    SceneObject child = root;
    child.localId = 2;
    child.compoundId = MakeObjectKey(0, 2);
    child.fullId = childId;
    child.parentLocalId = 1;
    child.parentKey = root.compoundId;
    child.updateFlags = 0;
    scene.objects[root.compoundId] = root;
    scene.objects[child.compoundId] = child;
    scene.children[root.compoundId].push_back(child.compoundId);
    SceneObject avatar;
    avatar.localId = 5;
    avatar.compoundId = MakeObjectKey(0, 5);
    avatar.fullId = Uuid::FromString("000000bb-0000-4000-8000-0000000000bb");
    avatar.pcode = 47;
    avatar.firstName = "Ann";
    avatar.lastName = "Lee";
    scene.avatars[avatar.compoundId] = avatar;
    scene.RebuildRenderList();

    std::map<Uuid, msg::ObjectPropertiesMsg> properties;
    PickResult childHit;
    childHit.hit = true;
    childHit.localId = 2;
    childHit.key = child.compoundId;
    childHit.objectId = childId;
    childHit.ownerId = owner;
    std::ostringstream log;
    session::PieTarget t = MakePieTarget(scene, childHit, properties, kAgentId, "Me Self", log);
    EXPECT_EQ(t.rootLocalId, 1u);
    EXPECT_EQ(t.rootObjectId, rootId);
    EXPECT_FALSE(t.rootPropertiesCached);  // unknown rights: Edit offered
    EXPECT_EQ(t.profileId, owner);
    EXPECT_EQ(t.parentUpdateFlags & 0x200, 0x200u);
    EXPECT_EQ(t.payName, "this object");
    EXPECT_EQ(log.str(), "[Pay] localId=2 takesMoney=0 parent=1 parentTakesMoney=1\n");

    msg::ObjectPropertiesMsg rootProps;
    rootProps.objectId = rootId;
    rootProps.ownerMask = 0;  // no modify right
    properties[rootId] = rootProps;
    msg::ObjectPropertiesMsg childProps;
    childProps.objectId = childId;
    childProps.name = "Tip Jar";
    properties[childId] = childProps;
    t = MakePieTarget(scene, childHit, properties, kAgentId, "Me Self", log);
    EXPECT_TRUE(t.rootPropertiesCached);
    EXPECT_EQ(t.rootOwnerMask, 0u);
    EXPECT_EQ(t.payName, "Tip Jar");

    PickResult avatarHit;
    avatarHit.hit = true;
    avatarHit.isAvatar = true;
    avatarHit.localId = 5;
    avatarHit.key = avatar.compoundId;
    t = MakePieTarget(scene, avatarHit, properties, kAgentId, "Me Self", log);
    EXPECT_EQ(t.profileId, avatar.fullId);  // from the scene when the hit has no id
    EXPECT_EQ(t.profileName, "Ann Lee");
    EXPECT_EQ(t.payName, "Ann Lee");
    scene.avatars[avatar.compoundId].fullId = Uuid();
    scene.avatars[avatar.compoundId].firstName.clear();
    scene.avatars[avatar.compoundId].lastName.clear();
    t = MakePieTarget(scene, avatarHit, properties, kAgentId, "Me Self", log);
    EXPECT_EQ(t.profileId, kAgentId);  // the own avatar, named from the login
    EXPECT_EQ(t.profileName, "Me Self");
    EXPECT_EQ(t.payName, "this object");  // a lone space is no name
}

}  // namespace
}  // namespace kt::app
