// The agent stage: flight by keys, the control flags, the draw distance, the body heading and
// the AgentUpdate every circuit sends, read back by a root and a neighbour test simulator from
// the wire layout.
#include "app/agent_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "session/session_state.h"
#include "tests/app/scene_builder.h"
#include "tests/msg/circuit_fixture.h"

namespace kt::app {
namespace {

using kt::msg::testing::kAgentId;
using kt::test::SimFrequency;
using kt::test::SimMessage;
using kt::test::TestSimulator;

// A run of equal frames: the same keys are held for the given number of frames, each dt seconds
// long.
struct FlightStep {
    bool up = false;
    bool down = false;
    bool toggle = false;
    float dt = 0.016f;
    int frames = 1;
};

struct FlightCase {
    const char* name;
    bool startFlying;
    std::vector<FlightStep> steps;
    bool flyingAfter;
    // Compared with everything the case logged, not only its last line, so a second switch of the
    // mode within one case would fail it.
    const char* lastLog;
};

// Held jump has to last long enough and over enough frames: 30 frames of 0.015 s make 0.45 s, too
// short; 6 of 0.1 s make 0.6 s and start flight; one frame of 0.6 s is long enough but a single
// hitch, so it must not. In the C case the key is down for 0.3 s and 0.2 s around a gap, and
// flight is over by the end.
TEST(FlightTest, KeysStartAndEndFlightAsHeldAndToggled) {
    const FlightCase cases[] = {
        {"space 0.45 s", false, {{true, false, false, 0.015f, 30}}, false, ""},
        {"space 0.5 s over 5+ frames",
         false,
         {{true, false, false, 0.1f, 6}},
         true,
         "Flight mode: ON (held jump)\n"},
        {"one 0.6 s frame", false, {{true, false, false, 0.6f, 1}}, false, ""},
        {"C 0.3 s, release, C 0.2 s",
         true,
         {{false, true, false, 0.1f, 3},
          {false, false, false, 0.1f, 2},
          {false, true, false, 0.1f, 2}},
         false,
         "Flight mode: OFF (held down)\n"},
        {"F while flying",
         true,
         {{false, false, true, 0.016f, 1}},
         false,
         "Flight mode: OFF (toggled)\n"},
        {"F while walking",
         false,
         {{false, false, true, 0.016f, 1}},
         true,
         "Flight mode: ON (toggled)\n"},
    };
    for (const FlightCase& c : cases) {
        SCOPED_TRACE(c.name);
        FlightState flight;
        flight.flying = c.startFlying;
        std::ostringstream log;
        for (const FlightStep& step : c.steps) {
            for (int i = 0; i < step.frames; ++i) {
                InputState input;
                input.up = step.up;
                input.down = step.down;
                input.toggleFly = step.toggle;
                UpdateFlight(flight, input, step.dt, log);
            }
        }
        EXPECT_EQ(flight.flying, c.flyingAfter);
        EXPECT_EQ(log.str(), c.lastLog);
    }
}

// Left and right become yaw bits only while seated; on foot they give no bit. The stand bit needs
// the seat too: of the two rows for d with stand set, the seated one gives yaw and stand-up, the
// other 0. Opposite keys do not cancel: up and down together set both bits.
TEST(ControlFlagsTest, MovementAlwaysYawAndStandOnlyWhileSeated) {
    struct Case {
        InputState input;
        bool flying, seated, stand;
        uint32_t flags;
    };
    InputState w, a, d, upDown;
    w.forward = true;
    a.left = true;
    d.right = true;
    upDown.up = true;
    upDown.down = true;
    upDown.back = true;
    const Case cases[] = {
        {w, false, false, false, kControlAtPositive},
        {w, true, false, false, kControlAtPositive | kControlFly},
        {a, false, false, false, 0},
        {a, false, true, false, kControlYawPositive},
        {d, false, true, true, kControlYawNegative | kControlStandUp},
        {d, false, false, true, 0},
        {upDown, false, false, false, kControlUpPositive | kControlUpNegative | kControlAtNegative},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildControlFlags(c.input, c.flying, c.seated, c.stand), c.flags);
    }
}

// Distances below 512 are raised to it and 700 passes unchanged. NaN needs its own row because
// comparisons with it are false: std::max(NAN, 512.0f) would return NaN, while std::max(512.0f,
// NAN) returns 512.
TEST(ControlFlagsTest, FarIsAtLeast512) {
    const std::pair<float, float> cases[] = {
        {256.0f, 512.0f}, {700.0f, 700.0f}, {384.0f, 512.0f}, {NAN, 512.0f}};
    for (const auto& [distance, far] : cases) {
        settings::AppSettings s;
        s.graphics.renderDistance = distance;
        EXPECT_EQ(AgentFarDistance(s), far);
    }
}

// AgentUpdate's wire layout: agent, session, body and head rotation, state, camera centre, at,
// left and up axes, far, control flags, flags.
struct AgentUpdateBody {
    glm::vec3 center, at, left, up;
    float far = 0.0f;
    uint32_t controlFlags = 0;
    glm::vec3 bodyRotation;
};

bool ReadAgentUpdate(const SimMessage& m, AgentUpdateBody& out) {
    // The offsets below follow from the field sizes: two 16-byte ids put the body rotation at 32,
    // two 12-byte rotations and the state byte put the centre at 57, four 12-byte vectors put far
    // at 105 and the control flags at 109, and a last flags byte ends the body at 114. Any other
    // length is refused before a field is read.
    if (m.body.size() != 114) return false;
    auto vec = [&](size_t at) {
        glm::vec3 v;
        // Copied as bytes, because an offset such as 57 is not aligned for a float; this relies on
        // glm::vec3 holding its three floats in a row.
        std::memcpy(&v.x, &m.body[at], 12);
        return v;
    };
    out.bodyRotation = vec(32);
    out.center = vec(57);
    out.at = vec(69);
    out.left = vec(81);
    out.up = vec(93);
    std::memcpy(&out.far, &m.body[105], 4);
    std::memcpy(&out.controlFlags, &m.body[109], 4);
    return true;
}

// Runs the stage against two simulators: sim, from the fixture, is the root region, and
// neighborSim is a neighbour whose origin lies 256 m to the east. A test sets the input, calls
// Frame and reads the outcome with Latest; the loop takes its time from the fixture's clock, which
// Frame moves on.
class AgentStageTest : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        ASSERT_TRUE(neighborSim.IsRunning());
        // The session's root circuit is the one the stage talks to.
        Attach(state.rootCircuit);
        Establish(state.rootCircuit, sim);
        auto region = std::make_unique<session::NeighborRegion>();
        region->offsetX = 256.0f;
        region->circuit = std::make_unique<msg::Circuit>();
        Attach(*region->circuit);
        Establish(*region->circuit, neighborSim, true);
        state.neighbors[1] = std::move(region);
        Settle();
        sim.ClearReceived();
        neighborSim.ClearReceived();
        state.loginResponse.agentId = kAgentId;
        state.camera.position = glm::vec3(300.0f, 20.0f, 30.0f);
        loop.now = clock.NowFunction();
        loop.frameTime = clock.Now();
        // Counting starts here, so the first input log is due two seconds into the test and not on
        // its first frame.
        loop.lastInputLog = clock.Now();
    }
    void TearDown() override {
        state.tasks.Shutdown();
        CircuitFixture::TearDown();
    }
    // The newest AgentUpdate a simulator read (high-frequency message 4).
    static bool Latest(TestSimulator& s, AgentUpdateBody& out) {
        std::vector<SimMessage> updates;
        EXPECT_TRUE(s.WaitUntil([&] {
            // Delivered is read from its start on each poll, so the list is emptied first;
            // otherwise the same messages would be added again.
            updates.clear();
            for (const SimMessage& m : s.Delivered())
                if (m.frequency == SimFrequency::High && m.number == 4) updates.push_back(m);
            return !updates.empty();
        }));
        return !updates.empty() && ReadAgentUpdate(updates.back(), out);
    }
    // The clock moves first so that the stage sees the new time, and both circuits are pumped
    // after the stage has run. A dt of 0.5 advances the clock by 500,000,000 ns. The neighbour
    // under key 1 must exist.
    void Frame(float dt) {
        clock.Advance(static_cast<int64_t>(dt * 1e9f));
        loop.frameTime = clock.Now();
        loop.dt = dt;
        RunAgentStage(loop);
        state.rootCircuit.Pump();
        state.neighbors[1]->circuit->Pump();
    }

    TestSimulator neighborSim;
    session::SessionState state;
    LoopState loop{state};
};

// The camera stands at x = 300 and the neighbour starts at 256, so the neighbour must be told 300
// - 256 = 44. It gets no control flags: the movement bits go to the root region alone.
TEST_F(AgentStageTest, RootGetsTheFlagsAndANeighbourTheCameraInItsOwnFrame) {
    state.settings.graphics.renderDistance = 700.0f;
    loop.input.forward = true;
    loop.input.left = true;
    Frame(0.5f);
    // Walking: A turns the body 120 degrees a second instead of setting a yaw bit.
    EXPECT_FLOAT_EQ(state.agentHeading, 60.0f);
    AgentUpdateBody root, neighbour;
    ASSERT_TRUE(Latest(sim, root));
    ASSERT_TRUE(Latest(neighborSim, neighbour));
    EXPECT_EQ(root.controlFlags, kControlAtPositive);
    EXPECT_EQ(neighbour.controlFlags, 0u);
    EXPECT_EQ(root.far, 700.0f);
    EXPECT_EQ(root.center, state.camera.position);
    EXPECT_EQ(neighbour.center, state.camera.position - glm::vec3(256.0f, 0.0f, 0.0f));
    EXPECT_EQ(root.at, state.camera.GetForward());
    EXPECT_EQ(root.left, -state.camera.GetRight());
    EXPECT_EQ(neighbour.up, state.camera.GetUp());
}

// Nobody sits in this empty scene, so the request has to be used up in the same frame; if it were
// kept, the avatar would stand up again as soon as it next sat down.
TEST_F(AgentStageTest, AStandRequestWhileNotSeatedIsForgotten) {
    loop.standUpRequested = true;
    Frame(0.05f);
    EXPECT_FALSE(loop.standUpRequested);
    EXPECT_EQ(loop.controlFlags & kControlStandUp, 0u);
}

TEST_F(AgentStageTest, TheInputLogComesEveryTwoSecondsOfTheLoopClock) {
    ::testing::internal::CaptureStdout();
    // 300 frames make 5 s, so logs are due at about 2 s and 4 s, and the next would come only at 6
    // s.
    for (int i = 0; i < 5 * 60; ++i) Frame(1.0f / 60.0f);  // 5 s
    const std::string out = ::testing::internal::GetCapturedStdout();
    size_t count = 0;
    for (size_t at = out.find("Input: W="); at != std::string::npos;
         at = out.find("Input: W=", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    EXPECT_NE(out.find("Input: W=0 S=0 A=0 D=0 Space=0 Ctrl=0 mouseLook=0 | camera pos=(300, "
                       "20, 30) controlFlags=0x0\n"),
              std::string::npos);
}

// Every neighbour is told where the camera is in its own frame: a neighbour to the north or south
// as much as one to the east or west, else it thinks the camera is far away and sends too few of
// the objects near the shared border.
TEST_F(AgentStageTest, EveryNeighbourGetsTheCameraCentreInItsOwnFrame) {
    struct Case {
        const char* where;
        float offsetX, offsetY;
    };
    const Case cases[] = {
        {"east", 256.0f, 0.0f},   {"west", -256.0f, 0.0f},        {"north", 0.0f, 256.0f},
        {"south", 0.0f, -256.0f}, {"north-east", 256.0f, 256.0f}, {"south-west", -256.0f, -256.0f},
    };
    for (const Case& c : cases) {
        state.neighbors[1]->offsetX = c.offsetX;
        state.neighbors[1]->offsetY = c.offsetY;
        // Without this, Latest could be satisfied by the previous case's update and the check
        // would compare the wrong offset.
        neighborSim.ClearReceived();
        Frame(0.05f);
        AgentUpdateBody neighbour;
        ASSERT_TRUE(Latest(neighborSim, neighbour)) << c.where;
        const glm::vec3 want = state.camera.position - glm::vec3(c.offsetX, c.offsetY, 0.0f);
        EXPECT_EQ(neighbour.center, want)
            << "the neighbour to the " << c.where << " was told the camera is at ("
            << neighbour.center.x << ", " << neighbour.center.y << ", " << neighbour.center.z
            << "), " << glm::length(neighbour.center - want)
            << " m from where it is: it would send too few objects near the border";
    }
}

// A and D turn the body while walking; while the mouse orbits the camera they only orbit, and
// the body keeps facing where it faced.
TEST_F(AgentStageTest, AAndDTurnTheBodyOnlyWhenTheMouseIsNotOrbiting) {
    struct Case {
        const char* what;
        bool left, right, orbit;
        float turn;  // degrees after half a second
    };
    const Case cases[] = {
        {"A while walking", true, false, false, 60.0f},
        {"D while walking", false, true, false, -60.0f},
        {"A during a mouse orbit", true, false, true, 0.0f},
        {"D during a mouse orbit", false, true, true, 0.0f},
    };
    for (const Case& c : cases) {
        // Starting from 10 rather than 0 tells a heading left alone from one reset to zero. At 120
        // degrees a second for 0.5 s, A gives 70 and D gives -50, so the heading is expected
        // without a wrap into 0 to 360.
        state.agentHeading = 10.0f;
        loop.input = {};
        loop.input.left = c.left;
        loop.input.right = c.right;
        loop.input.orbitDrag = c.orbit;
        Frame(0.5f);
        EXPECT_FLOAT_EQ(state.agentHeading, 10.0f + c.turn)
            << c.what << ": the body turned by " << state.agentHeading - 10.0f << " degrees";
    }
}

// Sitting, the camera follows the seat's heading; standing up, the body takes the heading the
// camera had, so the avatar faces where the person was looking instead of snapping back.
TEST_F(AgentStageTest, StandingUpTakesTheBodyHeadingFromTheCamera) {
    Scene& scene = state.scene;
    SceneObject& seat = testing::PutPrim(scene, 50, {128.0f, 128.0f, 20.0f});
    seat.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    SceneObject& me = testing::PutAvatar(scene, 60, kAgentId, {0.0f, 0.0f, 1.0f});
    // Sitting is expressed by three links that must agree: the parent's local id, the parent's key
    // and the seat's list of children. Standing up below undoes all three.
    me.parentLocalId = 50;
    me.parentKey = seat.compoundId;
    scene.children[seat.compoundId].push_back(me.compoundId);
    // Different from the seat's 90 degrees, so a heading of 90 at the end cannot be a leftover of
    // the start value.
    state.agentHeading = 0.0f;
    loop.dt = 0.05f;
    for (int i = 0; i < 3; ++i) RunCameraStage(loop);
    ASSERT_TRUE(state.camera.headingLocked) << "sitting did not lock the camera to the seat";
    ASSERT_NEAR(state.camera.yaw, 90.0f, 0.5f) << "the camera does not face the seat's heading";

    SceneObject* self = scene.FindAvatar(kAgentId);
    ASSERT_NE(self, nullptr);
    self->parentLocalId = 0;
    self->parentKey = 0;
    scene.children.erase(seat.compoundId);
    scene.dirty = true;
    RunCameraStage(loop);
    EXPECT_FALSE(state.camera.headingLocked);
    EXPECT_NEAR(state.agentHeading, 90.0f, 0.5f)
        << "standing up left the body facing " << state.agentHeading
        << " degrees while the camera faced 90: the avatar turns away from the view";
}

}  // namespace
}  // namespace kt::app
