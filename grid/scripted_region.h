#pragma once

// A region a test plays as a scenario: a test simulator in region mode on the loopback grid that
// gives an arriving agent what a simulator gives it (a handshake naming four terrain textures
// the grid serves, land for every patch shaped as one hill of known height, the time of day),
// and a builder for what happens next: textured box prims, mesh objects, other avatars with
// appearance, animation and name, chat, instant messages through the event queue, script
// dialogs, the money balance, map searches, teleports and region crossings. Every asset an
// object needs is served by the grid before the object is sent. What the viewer sent back is
// read from Sim() with the readers of the test simulator and of social_bodies.h, or the
// AgentUpdate and TeleportLocationRequest readers below.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.h"
#include "grid/social_bodies.h"
#include "grid/test_grid.h"
#include "grid/test_simulator.h"

namespace kt::test {

using Rgb = std::array<uint8_t, 3>;

// The land: one cone-shaped hill on low ground. Each 16 m patch is flat at the cone's height
// at the patch centre, so the height under any point is known exactly.
struct HillSpec {
    float centreX = 128.0f;
    float centreY = 128.0f;
    float peak = 40.0f;     // metres, the patch at the centre
    float base = 8.0f;      // metres, the ground where the cone has ended
    float radius = 112.0f;  // metres from the centre to where the cone meets the ground

    float PatchHeight(int patchX, int patchY) const;
    // The height of the patch holding region point (x, y).
    float HeightAt(float x, float y) const;
};

struct ScriptedRegionSpec {
    std::string name = "Alpha";
    uint32_t gridX = 1000;
    uint32_t gridY = 1000;
    // Where AgentMovementComplete puts the agent (region metres) and where it looks.
    std::array<float, 3> arrival{128.0f, 128.0f, 41.0f};
    std::array<float, 3> lookAt{1.0f, 0.0f, 0.0f};
    float waterHeight = 20.0f;
    HillSpec hill;
    // The solid colours of the four terrain detail textures, low ground to high.
    std::array<Rgb, 4> terrainColours{
        {{0x5a, 0x7a, 0x32}, {0x4e, 0x72, 0x2c}, {0x62, 0x80, 0x36}, {0x56, 0x78, 0x30}}};
    // SimulatorViewerTime's sun phase in radians: pi is noon.
    float sunPhase = 3.14159265f;
};

// An object the region sent, as a test finds it again.
struct ScriptedObject {
    uint32_t localId = 0;
    Uuid fullId;
    std::array<float, 3> position{};
    Rgb colour{};
    Uuid textureId;
    Uuid meshId;
};

struct ScriptedAvatar {
    uint32_t localId = 0;
    Uuid agentId;
    std::string firstName;
    std::string lastName;
    std::array<float, 3> position{};
    Uuid animationId;
    std::array<Uuid, 11> bakedIds{};
};

// What an AgentUpdate carries that a test checks.
struct SimAgentUpdate {
    Uuid agentId;
    Uuid sessionId;
    uint8_t state = 0;
    std::array<float, 3> cameraCenter{};
    std::array<float, 3> cameraAt{};
    float bodyHeading = 0.0f;  // radians about Z, from the body rotation
    uint32_t controlFlags = 0;
    uint8_t flags = 0;
};
bool ReadAgentUpdate(const std::vector<uint8_t>& body, SimAgentUpdate& out);

struct SimTeleportLocationRequest {
    Uuid agentId;
    Uuid sessionId;
    uint64_t regionHandle = 0;
    std::array<float, 3> position{};
    std::array<float, 3> lookAt{};
};
bool ReadTeleportLocationRequest(const std::vector<uint8_t>& body, SimTeleportLocationRequest& out);

// Viewer message numbers a scripted region answers or a test reads.
inline constexpr uint32_t kHighStartPingCheck = 1;
inline constexpr uint32_t kHighAgentUpdate = 4;
inline constexpr uint32_t kLowTeleportLocationRequest = 63;
inline constexpr uint32_t kLowMoneyTransferRequest = 311;
inline constexpr uint32_t kLowMoneyBalanceRequest = 313;
inline constexpr uint32_t kLowMapNameRequest = 408;
inline constexpr uint32_t kLowMapBlockRequest = 407;
// The control flags of walking forward (W) and back (S).
inline constexpr uint32_t kControlAtPos = 0x00000001;
inline constexpr uint32_t kControlAtNeg = 0x00000002;
inline constexpr uint32_t kHighImprovedTerseObjectUpdate = 15;

// ImprovedTerseObjectUpdate of one avatar: its position and velocity, upright.
std::vector<uint8_t> TerseAvatarUpdateBody(uint64_t regionHandle, uint32_t localId,
                                           const std::array<float, 3>& position,
                                           const std::array<float, 3>& velocity);

class ScriptedRegion {
public:
    // `login`: the region the grid's login sends the agent to (its seed and event queue are
    // the grid's own); otherwise the region is added to the grid.
    ScriptedRegion(TestGrid& grid, ScriptedRegionSpec spec, bool login);
    ~ScriptedRegion();
    ScriptedRegion(const ScriptedRegion&) = delete;
    ScriptedRegion& operator=(const ScriptedRegion&) = delete;

    // Serves the terrain textures, registers the region with the grid and makes the simulator
    // play it. The grid must have been started. False when the simulator has no socket.
    bool Start();

    const ScriptedRegionSpec& Spec() const { return spec_; }
    TestSimulator& Sim() { return sim_; }
    size_t GridIndex() const { return index_; }
    uint64_t Handle() const;
    // The region as events name it: address, port, handle and seed capability.
    EventSimulator Simulator() const;
    std::array<Uuid, 4> TerrainTextureIds() const;
    // Land messages sent so far (each holds one row of 16 patches).
    size_t LandMessagesSent() const;

    // ---- Objects and avatars. Each serves its assets on the grid, then sends ObjectUpdate.
    // A box prim whose every face shows a texture of one colour.
    ScriptedObject AddBox(const std::array<float, 3>& position, const Rgb& colour);
    // The same box, but the grid holds its texture (AssetRoutes::Hold on the texture route)
    // until the test releases it: the box arrives long before what it shows.
    ScriptedObject AddBoxTextureHeld(const std::array<float, 3>& position, const Rgb& colour);
    // A mesh object (a 1 m cube) fetched through GetMesh, textured in one colour.
    ScriptedObject AddMesh(const std::array<float, 3>& position, const Rgb& colour);
    // Another avatar with its name, baked textures of one colour and one looping animation.
    ScriptedAvatar AddAvatar(const std::array<float, 3>& position, const std::string& firstName,
                             const std::string& lastName, const Rgb& skin);
    void Kill(uint32_t localId);
    // Another avatar stands somewhere else (one terse update, as at the end of a walk).
    void MoveAvatar(ScriptedAvatar& avatar, const std::array<float, 3>& position);

    // ---- Talk.
    // ChatFromSimulator said by an avatar (normal chat, audible).
    void Say(const ScriptedAvatar& from, const std::string& text);
    // An instant message from `from`, sent through the region's event queue as an invitation
    // to a conversation session.
    void QueueInstantMessage(const ScriptedAvatar& from, const std::string& text);
    // ScriptDialog from an object.
    void ShowDialog(const SimScriptDialog& dialog);

    // ---- Money: the region keeps a balance; MoneyBalanceRequest is answered with it and each
    // MoneyTransferRequest takes its amount off and answers with the new balance.
    void SetBalance(int32_t balance, bool sendNow);
    int32_t Balance() const;

    // ---- Travel.
    // MapNameRequest is answered with MapBlockReply entries of these regions whose name starts
    // with the asked text (case-insensitive), then the end-of-list block.
    void AnswerMapSearches(std::vector<const ScriptedRegion*> regions);
    // The next TeleportLocationRequest to `destination`'s handle is answered through this
    // region's event queue with TeleportFinish naming `destination`'s simulator; the agent lands
    // at the destination's arrival point.
    void TeleportOnRequestTo(ScriptedRegion& destination);
    // EnableSimulator for a neighbour, through this region's event queue. A walk past the
    // region's edge toward an announced neighbour crosses into it (QueueCrossing).
    void QueueEnableSimulator(ScriptedRegion& neighbour);
    // CrossedRegion into `destination`, through this region's event queue; the destination
    // completes the agent's movement at `position` (its own metres).
    void QueueCrossing(ScriptedRegion& destination, const std::array<float, 3>& position,
                       const std::array<float, 3>& lookAt);

    // ---- The agent as this region moves it: held forward (or back) in AgentUpdate walks it at
    // `kWalkSpeed` along its body heading, and each step goes out as a terse update of its
    // avatar. Its avatar (named as the grid's login named the agent) is sent on every
    // CompleteAgentMovement.
    static constexpr float kWalkSpeed = 3.2f;  // metres per second
    static constexpr std::chrono::seconds kPingInterval{5};
    std::array<float, 3> AgentPosition() const;
    uint32_t AgentLocalId() const { return agentLocalId_; }
    // AgentUpdates that moved the agent.
    size_t WalkSteps() const;
    // At most `perHold` of walking for each time the key goes down (zero: no limit). A slow
    // viewer (a loaded machine) tells the region late that the key came up; with a limit the
    // agent still ends where a short hold puts it.
    void LimitWalk(std::chrono::milliseconds perHold);

    // ---- A region that goes silent for good: from now on its simulator sends nothing at all
    // (no answer, acknowledgement, resend, ping or update) while it still records what arrives.
    void GoSilent();

private:
    void SendWorld(TestSimulator& sim);
    // Serves a texture of `colour` and sends a box prim (a mesh object when `meshId` is set)
    // showing it on every face.
    ScriptedObject AddTexturedObject(const std::array<float, 3>& position, const Rgb& colour,
                                     const Uuid& meshId, bool holdTexture = false);
    Uuid NextId(uint32_t kind);
    uint32_t NextLocalId() { return nextLocalId_++; }
    void QueueEvents(std::vector<GridEvent> events);
    // Where the next CompleteAgentMovement puts the agent.
    void ExpectArrival(const std::array<float, 3>& position, const std::array<float, 3>& lookAt);
    void CompleteMovement(TestSimulator& sim);
    // AgentUpdate: the held direction and the body heading. The walker thread moves the agent
    // every 50 ms while a direction is held, as a simulator's own tick does.
    void Walk(const SimMessage& message);
    void RunWalker();
    void SendObjectBody(std::vector<uint8_t> body, SimFrequency frequency, uint32_t number);
    // Sends everything told so far again: to a new circuit, and to an agent that became root.
    void TellAgain(TestSimulator& sim);

    TestGrid& grid_;
    ScriptedRegionSpec spec_;
    bool login_ = false;
    size_t index_ = 0;
    uint32_t serial_ = 0;  // this region's id space (its cell)
    uint32_t nextLocalId_ = 1000;
    uint32_t nextIdNumber_ = 1;
    uint32_t agentLocalId_ = 1;

    mutable std::mutex mutex_;  // guards the members below, shared with the simulator's thread
    int32_t balance_ = 0;
    size_t landMessages_ = 0;
    std::array<float, 3> agentPosition_{};
    std::array<float, 3> agentLookAt_{};
    std::chrono::steady_clock::time_point lastStep_{};
    int walkDirection_ = 0;          // 1 forward, -1 back, 0 standing
    float walkLimitSeconds_ = 0.0f;  // per hold; 0: none
    float heldWalkSeconds_ = 0.0f;   // walked since the key last went down
    float walkHeading_ = 0.0f;
    bool stopWalker_ = false;
    std::condition_variable walkChanged_;
    size_t walkSteps_ = 0;
    bool crossing_ = false;  // a crossing is on its way; the walk stops until the agent returns
    std::vector<ScriptedRegion*> neighbours_;
    // Everything this region has told about its objects and avatars, in order, told again to
    // each new circuit (the viewer dropped them when it left, or never had them).
    struct Told {
        SimFrequency frequency;
        uint32_t number;
        std::vector<uint8_t> body;
    };
    std::vector<Told> told_;

    TestSimulator sim_;
    std::thread walker_;  // started by Start, stopped by the destructor
};

}  // namespace kt::test
