/*
 * Plays one region of a test grid to a viewer. Start publishes the terrain textures, registers the
 * region with the grid and sets responders on the simulator; from then on the viewer's messages
 * drive the land, arrival, money and walking, while a walker thread moves the agent and pings.
 * Objects and avatars store their assets first and then send bodies, which are kept in told_ and
 * sent again on each handshake reply or arrival. mutex_ guards the state shared between callers,
 * responders and the walker, and is released before a message is sent.
 */
#include "grid/scripted_region.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "core/xml.h"
#include "grid/animation_writer.h"
#include "grid/body_reader.h"
#include "grid/byte_builder.h"
#include "grid/j2c_writer.h"
#include "grid/land_writer.h"
#include "grid/mesh_asset_writer.h"
#include "grid/object_bodies.h"
#include "grid/region_bodies.h"

namespace kt::test {

namespace {

// Together with kPatchSide this must cover the region: 16 patches of 16 m make 256 m.
constexpr int kPatches = 16;  // per side of a 256 m region
constexpr float kPatchSide = 16.0f;
constexpr uint32_t kFlatRange = 2;  // a flat patch stands range / 2 above its base

// Id kinds, the second group of every id a scripted region makes.
enum IdKind : uint32_t {
    kTerrainTexture = 1,
    kObject = 2,
    kTexture = 3,
    kMesh = 4,
    kAvatar = 5,
    kAnimation = 6,
    kBaked = 7,
};

// Encodes side x side pixels of one colour; the default side of 64 means 12288 raw bytes. The
// result is a string because that is how the asset store is given its data.
std::string SolidJ2C(const Rgb& colour, uint32_t side = 64) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(side) * side * 3);
    for (uint32_t i = 0; i < side * side; ++i) rgb.insert(rgb.end(), colour.begin(), colour.end());
    const std::vector<uint8_t> j2c = EncodeRgbJ2C(side, side, rgb);
    return std::string(j2c.begin(), j2c.end());
}

std::string Lower(std::string text) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A cube of side 1 (the object's scale sizes it) as one submesh: 24 corners (four per face, so
// each face has its own normal), 12 triangles, quantised over the default -0.5..0.5 domain.
SubmeshSpec CubeSubmesh() {
    SubmeshSpec s;
    // In the -0.5..0.5 domain 0 is -0.5 and 65535 is 0.5. mid is the nearest step to the middle
    // and serves as the zero component of the normals.
    const uint16_t lo = 0, hi = 65535, mid = 32768;
    struct Face {
        int axis;
        bool positive;
    };
    const Face faces[6] = {{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}};
    for (const Face& f : faces) {
        const uint16_t side = f.positive ? hi : lo;
        // Taking the next two axes in cyclic order makes u cross v point along the positive axis;
        // for axis 1, u is 2 and v is 0, and z cross x is y. The winding below relies on this.
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        // Has to be read before the corners are pushed: it is the index of this face's first
        // corner, 0, 4, 8 and so on up to 20.
        const uint16_t base = static_cast<uint16_t>(s.positions.size());
        const uint16_t corners[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
        for (const auto& c : corners) {
            glm::u16vec3 p;
            p[f.axis] = side;
            p[u] = c[0];
            p[v] = c[1];
            s.positions.push_back(p);
            glm::u16vec3 n(mid, mid, mid);
            n[f.axis] = side;
            s.normals.push_back(n);
            s.texCoords.push_back({c[0], c[1]});
        }
        // Counter-clockwise seen from outside.
        if (f.positive) {
            // The first face gives the triangles 0 1 2 and 0 2 3. A negative face looks the other
            // way, so its last two indices are swapped: with base 4 they are 4 6 5 and 4 7 6.
            s.triangles.insert(s.triangles.end(), {base, uint16_t(base + 1), uint16_t(base + 2),
                                                   base, uint16_t(base + 2), uint16_t(base + 3)});
        } else {
            s.triangles.insert(s.triangles.end(), {base, uint16_t(base + 2), uint16_t(base + 1),
                                                   base, uint16_t(base + 3), uint16_t(base + 2)});
        }
    }
    return s;
}

}  // namespace

// ---- Land.

float HillSpec::PatchHeight(int patchX, int patchY) const {
    // The height is taken at the patch centre, which for patch 0 lies at 8 m and for patch 15 at
    // 248 m.
    const float x = (static_cast<float>(patchX) + 0.5f) * kPatchSide;
    const float y = (static_cast<float>(patchY) + 0.5f) * kPatchSide;
    const float d = std::hypot(x - centreX, y - centreY);
    // A straight-sided cone: the rise is 1 at the centre and falls evenly to 0 at the radius,
    // where max keeps it from going below the base. With base 20, peak 40 and radius 64, a patch
    // 16 m away has a rise of 0.75 and a height of 35.
    const float rise = std::max(0.0f, 1.0f - d / radius);
    return base + (peak - base) * rise;
}

// The land is sent as flat patches, so the answer is the height of the patch under the point, with
// no blending between neighbours. Points outside the region take the nearest edge patch: x = 256
// would be patch 16 and is clamped to 15.
float HillSpec::HeightAt(float x, float y) const {
    const int px = std::clamp(static_cast<int>(x / kPatchSide), 0, kPatches - 1);
    const int py = std::clamp(static_cast<int>(y / kPatchSide), 0, kPatches - 1);
    return PatchHeight(px, py);
}

// ---- Readers.

bool ReadAgentUpdate(const std::vector<uint8_t>& body, SimAgentUpdate& out) {
    // Fields not wanted still have to be read, because each read moves on to the next field and
    // the final check accepts only a body consumed exactly. out is reset first, but after a false
    // return it may hold partly read values.
    BodyReader r(body);
    out = SimAgentUpdate{};
    out.agentId = r.Id();
    out.sessionId = r.Id();
    // The body rotation travels as x, y and z of a unit quaternion with w >= 0.
    const float x = r.F32(), y = r.F32(), z = r.F32();
    // Rounding can push the sum of squares slightly above 1; max keeps the square root from
    // turning into NaN.
    const float w = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y - z * z));
    // This is the turn about the vertical axis in radians. For a quarter turn z and w are both
    // about 0.7071, so the call is atan2(1, 0), which is pi / 2.
    out.bodyHeading = std::atan2(2.0f * (w * z + x * y), 1.0f - 2.0f * (y * y + z * z));
    for (int i = 0; i < 3; ++i) r.F32();  // head rotation
    out.state = r.U8();
    for (float& f : out.cameraCenter) f = r.F32();
    for (float& f : out.cameraAt) f = r.F32();
    for (int i = 0; i < 6; ++i) r.F32();  // camera left and up
    r.F32();                              // far
    out.controlFlags = r.U32();
    out.flags = r.U8();
    return r.AtExactEnd();
}

// Expects exactly 68 bytes: two ids (32), the handle (8), two vectors (24) and the last word (4).
// As in ReadAgentUpdate, out should be used only after a true return.
bool ReadTeleportLocationRequest(const std::vector<uint8_t>& body,
                                 SimTeleportLocationRequest& out) {
    BodyReader r(body);
    out = SimTeleportLocationRequest{};
    out.agentId = r.Id();
    out.sessionId = r.Id();
    out.regionHandle = r.U64();
    for (float& f : out.position) f = r.F32();
    for (float& f : out.lookAt) f = r.F32();
    r.U32();  // a trailing word, always 0
    return r.AtExactEnd();
}

// Builds a movement update for one avatar. The position travels as full floats, while velocity,
// acceleration, rotation and turning are squeezed into 16 bits each, which makes the inner data
// block 60 bytes long.
std::vector<uint8_t> TerseAvatarUpdateBody(uint64_t regionHandle, uint32_t localId,
                                           const std::array<float, 3>& position,
                                           const std::array<float, 3>& velocity) {
    // Maps -offset..span-offset onto 0..65535 and clamps what lies outside. With span 256 and
    // offset 128, a speed of 3.2 becomes 131.2 / 256 = 0.5125 and is sent as 33587; a speed of 0
    // is sent as 32768.
    const auto quantise = [](float value, float span, float offset) {
        const float unit = std::clamp((value + offset) / span, 0.0f, 1.0f);
        return static_cast<uint16_t>(std::lround(unit * 65535.0f));
    };
    ByteBuilder data;
    data.U32(localId).U8(0).U8(1);
    data.Vec3(0.0f, 0.0f, 1.0f).F32(0.0f);  // collision plane: level ground
    data.Vec3(position[0], position[1], position[2]);
    for (float v : velocity) data.U16(quantise(v, 256.0f, 128.0f));
    for (int i = 0; i < 3; ++i) data.U16(quantise(0.0f, 256.0f, 128.0f));  // acceleration
    for (int i = 0; i < 3; ++i) data.U16(quantise(0.0f, 2.0f, 1.0f));      // upright: x, y, z
    data.U16(quantise(1.0f, 2.0f, 1.0f));                                  // and w
    for (int i = 0; i < 3; ++i) data.U16(quantise(0.0f, 128.0f, 64.0f));   // not turning
    ByteBuilder b;
    // The inner block is built separately since its length has to be written in front of it. The
    // count byte says that one object follows.
    b.U64(regionHandle).U16(65535).U8(1).V1(data).U16(0);
    return b;
}

// ---- The region.

ScriptedRegion::ScriptedRegion(TestGrid& grid, ScriptedRegionSpec spec, bool login)
    : grid_(grid), spec_(std::move(spec)), login_(login) {
    // Packs the grid cell into the first group of the region's ids, so regions at different cells
    // (below 65536) do not share ids. Cell (1000, 1001) gives 0x03e803e9.
    serial_ = (spec_.gridX & 0xFFFF) << 16 | (spec_.gridY & 0xFFFF);
}

// Joins the serial, the kind and a running number. At cell (1000, 1001) an object id made with
// number 5 reads 03e803e9-0002-4000-8000-000000000005. One counter serves all kinds, and the 36
// characters with their NUL fit the buffer.
Uuid ScriptedRegion::NextId(uint32_t kind) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", serial_, kind & 0xFFFF,
                  nextIdNumber_++);
    return Uuid::FromString(text);
}

uint64_t ScriptedRegion::Handle() const { return RegionHandleOfCell(spec_.gridX, spec_.gridY); }

// Describes the region for events that send the viewer here. A region that is not the login one
// finds its seed by index_, which Start assigns, so Start has to run before another region
// announces or targets this one.
EventSimulator ScriptedRegion::Simulator() const {
    EventSimulator s;
    s.ip = "127.0.0.1";
    s.port = sim_.Port();
    s.regionHandle = Handle();
    s.seedCapability = login_ ? grid_.SeedCapabilityUrl() : grid_.RegionSeedUrl(index_);
    return s;
}

// Worked out from the cell instead of NextId, so repeated calls return the same four ids and use
// up no numbers. The kind kTerrainTexture is used nowhere else, which keeps them apart from object
// textures.
std::array<Uuid, 4> ScriptedRegion::TerrainTextureIds() const {
    std::array<Uuid, 4> ids;
    for (uint32_t i = 0; i < 4; ++i) {
        char text[40];
        std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", serial_, kTerrainTexture,
                      i + 1);
        ids[i] = Uuid::FromString(text);
    }
    return ids;
}

// Grows by 16 for each world sent, after all its land rows have gone out.
size_t ScriptedRegion::LandMessagesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return landMessages_;
}

// Returns false before changing anything when the simulator is not running. It may run once per
// region, since assigning walker_ while its thread is still joinable would end the program.
bool ScriptedRegion::Start() {
    if (!sim_.IsRunning()) return false;
    const std::array<Uuid, 4> terrain = TerrainTextureIds();
    for (size_t i = 0; i < 4; ++i) {
        // The textures are stored before the region act names their ids to the viewer.
        grid_.Assets().SetAsset(AssetRoute::Texture, terrain[i], SolidJ2C(spec_.terrainColours[i]));
    }
    if (login_) {
        index_ = 0;
        grid_.SetSimulator("127.0.0.1", sim_.Port());
        XmlRpcValue reply = grid_.AcceptedLoginReply();
        // The reply wants the region's corner in metres, not its cell: cell 1000 becomes 256000.
        reply.structValue["region_x"] = XmlRpcValue::MakeInt(int64_t(spec_.gridX) * 256);
        reply.structValue["region_y"] = XmlRpcValue::MakeInt(int64_t(spec_.gridY) * 256);
        reply.structValue["region_size_x"] = XmlRpcValue::MakeInt(256);
        reply.structValue["region_size_y"] = XmlRpcValue::MakeInt(256);
        char lookAt[96];
        // A look-at of (1, 0, 0) is written as [r1, r0, r0], the r marking a real number.
        std::snprintf(lookAt, sizeof lookAt, "[r%g, r%g, r%g]", double(spec_.lookAt[0]),
                      double(spec_.lookAt[1]), double(spec_.lookAt[2]));
        reply.structValue["look_at"] = XmlRpcValue::MakeString(lookAt);
        grid_.SetLoginReplyValue(std::move(reply));
    } else {
        // The returned index is kept because both the seed address and the event queue of this
        // region are looked up by it.
        index_ = grid_.AddRegion(spec_.name, spec_.gridX, spec_.gridY);
        grid_.SetRegionSimulator(index_, "127.0.0.1", sim_.Port());
    }

    const GridAccount& account = grid_.Account();
    TestSimulator::RegionAct act;
    act.agentId = account.agentId;
    act.sessionId = account.sessionId;
    act.name = spec_.name;
    act.regionHandle = Handle();
    act.arrival = spec_.arrival;
    act.lookAt = spec_.lookAt;
    act.terrainDetail = terrain;
    act.waterHeight = spec_.waterHeight;
    sim_.ActAsRegion(act);
    // Comes before the CompleteAgentMovement responder is set, so that responder cannot answer
    // with an unset position.
    ExpectArrival(spec_.arrival, spec_.lookAt);
    sim_.SetResponder(SimFrequency::Low, TestSimulator::kCompleteAgentMovement,
                      [this](TestSimulator& sim, const SimMessage&) { CompleteMovement(sim); });
    sim_.SetResponder(SimFrequency::High, kHighAgentUpdate,
                      [this](TestSimulator&, const SimMessage& m) { Walk(m); });
    walker_ = std::thread([this] { RunWalker(); });

    // A simulator sends the land and the time once the viewer has its handshake.
    sim_.SetResponder(SimFrequency::Low, TestSimulator::kRegionHandshakeReply,
                      [this](TestSimulator& sim, const SimMessage&) { SendWorld(sim); });
    sim_.SetResponder(SimFrequency::Low, kLowMoneyBalanceRequest,
                      [this, account](TestSimulator& sim, const SimMessage&) {
                          // The balance is read when the request arrives, so later changes show
                          // up; the account was copied into the responder at Start.
                          sim.Send(SimFrequency::Low, kLowMoneyBalanceReply,
                                   MoneyBalanceReplyBody(account.agentId, Balance(), ""), true);
                      });
    sim_.SetResponder(SimFrequency::Low, kLowMoneyTransferRequest,
                      [this, account](TestSimulator& sim, const SimMessage& m) {
                          SimMoneyTransferRequest request;
                          if (!TestSimulator::ReadMoneyTransferRequest(m.body, request)) return;
                          int32_t now = 0;
                          {
                              std::lock_guard<std::mutex> lock(mutex_);
                              // Changing and reading the balance under one lock makes the reply
                              // carry the result of this very transfer: 100 less 30 answers 70
                              // even if another change follows at once. An unreadable request gets
                              // no reply.
                              balance_ -= request.amount;
                              now = balance_;
                          }
                          sim.Send(SimFrequency::Low, kLowMoneyBalanceReply,
                                   MoneyBalanceReplyBody(account.agentId, now, request.description),
                                   true);
                      });
    return true;
}

void ScriptedRegion::SendWorld(TestSimulator& sim) {
    // One LayerData per row of patches, so every datagram stays small.
    for (int py = 0; py < kPatches; ++py) {
        std::vector<LandPatchSpec> row;
        for (int px = 0; px < kPatches; ++px) {
            LandPatchSpec p;
            p.patchX = px;
            p.patchY = py;
            p.range = kFlatRange;
            // A flat patch ends up half its range above dc, so that half is taken off first: for a
            // height of 25 the dc is 24 and the land stands at 25.
            p.dc = spec_.hill.PatchHeight(px, py) - float(kFlatRange) / 2.0f;
            row.push_back(p);
        }
        sim.Send(SimFrequency::High, kHighLayerData, LayerDataBody('L', LandPayload('L', row)),
                 true);
    }
    sim.Send(SimFrequency::Low, kLowSimulatorViewerTime, SimulatorViewerTimeBody(spec_.sunPhase),
             true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        landMessages_ += kPatches;
    }
    // Objects added before the viewer finished its handshake reach it here.
    TellAgain(sim);
}

// Sends from a copy, so mutex_ is free while the messages go out. The order of told_ is kept: an
// object's update comes before its later moves or its kill, and the viewer ends up with the
// current state.
void ScriptedRegion::TellAgain(TestSimulator& sim) {
    std::vector<Told> told;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        told = told_;
    }
    for (const Told& t : told) sim.Send(t.frequency, t.number, t.body, true, true);
}

// Sets where the next CompleteMovement will place the agent, so it has to come before the viewer
// is sent here. It also stops any walk left from an earlier visit and clears crossing_, without
// which the walker would stay idle after the agent returns.
void ScriptedRegion::ExpectArrival(const std::array<float, 3>& position,
                                   const std::array<float, 3>& lookAt) {
    std::lock_guard<std::mutex> lock(mutex_);
    agentPosition_ = position;
    agentLookAt_ = lookAt;
    walkDirection_ = 0;
    crossing_ = false;
}

std::array<float, 3> ScriptedRegion::AgentPosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return agentPosition_;
}

size_t ScriptedRegion::WalkSteps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return walkSteps_;
}

// The limit counts walking time from each fresh press of a direction; zero or less means no limit.
// 1500 ms is stored as 1.5 seconds.
void ScriptedRegion::LimitWalk(std::chrono::milliseconds perHold) {
    std::lock_guard<std::mutex> lock(mutex_);
    walkLimitSeconds_ = std::chrono::duration<float>(perHold).count();
}

void ScriptedRegion::CompleteMovement(TestSimulator& sim) {
    const GridAccount& account = grid_.Account();
    std::array<float, 3> position, lookAt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        position = agentPosition_;
        lookAt = agentLookAt_;
    }
    // The viewer is told its place first, then gets its own avatar, then the rest of the world.
    sim.Send(SimFrequency::Low, kLowAgentMovementComplete,
             AgentMovementCompleteBody(account.agentId, account.sessionId, position, lookAt,
                                       Handle(), spec_.name + " 1.0"),
             true);
    // The agent's own avatar, as every simulator sends it to its root agent.
    SimObject self;
    // The walker's movement updates use this same local id, so the two must agree for the viewer
    // to see its own avatar move.
    self.localId = agentLocalId_;
    self.fullId = account.agentId;
    self.pcode = 47;
    self.position = position;
    std::tie(self.firstName, self.lastName) = grid_.AgentName();
    sim.Send(SimFrequency::High, kHighObjectUpdate, ObjectUpdateBody(Handle(), {self}), true, true);
    // A root agent is told about everything again (a child agent may have been told less).
    TellAgain(sim);
}

void ScriptedRegion::Walk(const SimMessage& message) {
    SimAgentUpdate update;
    if (!ReadAgentUpdate(message.body, update)) return;
    // Forward wins when both bits are set.
    const int direction = (update.controlFlags & kControlAtPos)   ? 1
                          : (update.controlFlags & kControlAtNeg) ? -1
                                                                  : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // The clock and the held time restart only when a walk begins from standing. Updates repeated
    // while the key is down leave them alone; otherwise each one would wipe out the time walked so
    // far.
    if (direction != 0 && walkDirection_ == 0) {
        lastStep_ = std::chrono::steady_clock::now();
        heldWalkSeconds_ = 0.0f;
    }
    walkDirection_ = direction;
    walkHeading_ = update.bodyHeading;
    // Wakes the walker at once instead of letting its 50 ms wait run out.
    walkChanged_.notify_all();
}

// Steps the agent about twenty times a second. mutex_ is held throughout except during the wait
// and around sends, so values needed after an unlock are copied first.
void ScriptedRegion::RunWalker() {
    std::unique_lock<std::mutex> lock(mutex_);
    bool moving = false;
    auto lastPing = std::chrono::steady_clock::now();
    uint8_t pingId = 0;
    while (!stopWalker_) {
        walkChanged_.wait_for(lock, std::chrono::milliseconds(50));
        if (stopWalker_) break;
        // A simulator pings its viewer every few seconds; a quiet region is not a lost one.
        if (const auto now = std::chrono::steady_clock::now(); now - lastPing >= kPingInterval) {
            lastPing = now;
            lock.unlock();
            sim_.Send(SimFrequency::High, kHighStartPingCheck,
                      TestSimulator::StartPingCheckBody(pingId++), false);
            lock.lock();
            // The destructor may have asked for a stop while the lock was released for the ping.
            if (stopWalker_) break;
        }
        // A standing agent causes no traffic, apart from one pass after it stops, when moving is
        // still true. During a crossing nothing is sent until ExpectArrival brings the agent back
        // here.
        if (crossing_ || (walkDirection_ == 0 && !moving)) continue;
        std::array<float, 3> velocity{};
        if (walkDirection_ != 0) {
            const auto now = std::chrono::steady_clock::now();
            // Distance follows real elapsed time, so early or late wake-ups do not change the
            // speed. The cap of 0.25 s keeps a long stall from becoming one big jump.
            float dt = std::min(0.25f, std::chrono::duration<float>(now - lastStep_).count());
            lastStep_ = now;
            if (walkLimitSeconds_ > 0.0f) {
                // Cuts the step to the time still allowed: with a limit of 0.5 s and 0.47 s held,
                // a step of 0.05 s becomes 0.03 s.
                dt = std::max(0.0f, std::min(dt, walkLimitSeconds_ - heldWalkSeconds_));
                heldWalkSeconds_ += dt;
            }
            // Past its limit the agent stands while the key is still held.
            const float speed = walkLimitSeconds_ > 0.0f && heldWalkSeconds_ >= walkLimitSeconds_
                                    ? 0.0f
                                    : kWalkSpeed;
            // Heading 0 points along +x and pi / 2 along +y; walking backward flips the sign but
            // not the heading.
            velocity = {walkDirection_ * speed * std::cos(walkHeading_),
                        walkDirection_ * speed * std::sin(walkHeading_), 0.0f};
            agentPosition_[0] += velocity[0] * dt;
            agentPosition_[1] += velocity[1] * dt;
            // Steps are counted while a direction is held, also those at zero speed past the
            // limit.
            ++walkSteps_;
        }
        moving = walkDirection_ != 0;  // a last update says the agent stands still
        const std::array<float, 3> position = agentPosition_;
        // Past the edge toward an announced neighbour: the agent crosses into it.
        ScriptedRegion* crossInto = nullptr;
        const float size = 256.0f;
        if (position[0] < 0.0f || position[0] >= size || position[1] < 0.0f ||
            position[1] >= size) {
            // Finds the cell beyond the edge: from cell 1000, x = 256.1 gives 1001 and x = -0.2
            // gives 999, the unsigned sum wrapping to the right value. Leaving by a corner changes
            // both cells.
            const uint32_t cellX = spec_.gridX + (position[0] < 0.0f ? -1 : position[0] >= size);
            const uint32_t cellY = spec_.gridY + (position[1] < 0.0f ? -1 : position[1] >= size);
            for (ScriptedRegion* n : neighbours_) {
                if (n->spec_.gridX == cellX && n->spec_.gridY == cellY) crossInto = n;
            }
            // Set under the same lock that saw the edge passed, so the next pass cannot queue the
            // crossing a second time.
            if (crossInto) crossing_ = true;
        }
        const float heading = walkHeading_;
        lock.unlock();
        sim_.Send(SimFrequency::High, kHighImprovedTerseObjectUpdate,
                  TerseAvatarUpdateBody(Handle(), agentLocalId_, position, velocity), false);
        if (crossInto) {
            // Shifts the position into the neighbour's coordinates. Going from cell 1000 to 1001
            // gives dx = -256, so x = 256.5 becomes 0.5. The cells are widened to signed first, as
            // an unsigned difference would wrap.
            const float dx = float(int64_t(spec_.gridX) - int64_t(crossInto->spec_.gridX)) * 256.0f;
            const float dy = float(int64_t(spec_.gridY) - int64_t(crossInto->spec_.gridY)) * 256.0f;
            // Runs with this region's lock released, because it takes the destination's; no thread
            // here holds two regions' locks, so regions crossing into each other cannot deadlock.
            QueueCrossing(*crossInto, {position[0] + dx, position[1] + dy, position[2]},
                          {std::cos(heading), std::sin(heading), 0.0f});
        }
        lock.lock();
    }
}

ScriptedRegion::~ScriptedRegion() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that the walker cannot miss it between its check and its wait. The
        // join then keeps the thread from touching members that are gone; without a Start there is
        // no thread to join.
        stopWalker_ = true;
        walkChanged_.notify_all();
    }
    if (walker_.joinable()) walker_.join();
}

void ScriptedRegion::SendObjectBody(std::vector<uint8_t> body, SimFrequency frequency,
                                    uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before sending: a handshake reply arriving in between may deliver the body
        // twice, but the object is not lost.
        told_.push_back({frequency, number, body});
    }
    sim_.Send(frequency, number, body, true, true);
}

// A null mesh id makes a plain box.
ScriptedObject ScriptedRegion::AddBox(const std::array<float, 3>& position, const Rgb& colour) {
    return AddTexturedObject(position, colour, Uuid());
}

ScriptedObject ScriptedRegion::AddBoxTextureHeld(const std::array<float, 3>& position,
                                                 const Rgb& colour) {
    return AddTexturedObject(position, colour, Uuid(), true);
}

// The mesh is stored under its id before the object update mentions it, so a fetch that follows
// finds it.
ScriptedObject ScriptedRegion::AddMesh(const std::array<float, 3>& position, const Rgb& colour) {
    const Uuid meshId = NextId(kMesh);
    const ByteVec mesh = StaticAsset({CubeSubmesh()});
    grid_.Assets().SetAsset(AssetRoute::Mesh, meshId, std::string(mesh.begin(), mesh.end()));
    return AddTexturedObject(position, colour, meshId);
}

ScriptedObject ScriptedRegion::AddTexturedObject(const std::array<float, 3>& position,
                                                 const Rgb& colour, const Uuid& meshId,
                                                 bool holdTexture) {
    ScriptedObject o;
    o.localId = NextLocalId();
    o.fullId = NextId(kObject);
    o.position = position;
    o.colour = colour;
    o.textureId = NextId(kTexture);
    o.meshId = meshId;
    // The hold is placed on a fresh id before its data is stored and before the viewer hears of
    // it, so no fetch can slip in earlier.
    if (holdTexture) grid_.Assets().Hold(AssetRoute::Texture, o.textureId);
    grid_.Assets().SetAsset(AssetRoute::Texture, o.textureId, SolidJ2C(colour));
    SimObject s;
    s.localId = o.localId;
    s.fullId = o.fullId;
    s.position = position;
    s.textureEntry = TextureEntryBytes(o.textureId);
    s.meshId = meshId;
    SendObjectBody(ObjectUpdateBody(Handle(), {s}), SimFrequency::High, kHighObjectUpdate);
    return o;
}

ScriptedAvatar ScriptedRegion::AddAvatar(const std::array<float, 3>& position,
                                         const std::string& firstName, const std::string& lastName,
                                         const Rgb& skin) {
    ScriptedAvatar a;
    a.localId = NextLocalId();
    a.agentId = NextId(kAvatar);
    a.firstName = firstName;
    a.lastName = lastName;
    a.position = position;
    a.animationId = NextId(kAnimation);
    // All baked ids get the same one-colour picture, encoded once, but each has its own id.
    const std::string bake = SolidJ2C(skin);
    for (Uuid& id : a.bakedIds) {
        id = NextId(kBaked);
        grid_.Assets().SetAsset(AssetRoute::Texture, id, bake);
    }
    const std::vector<uint8_t> animation = SimpleAnimation();
    grid_.Assets().SetAsset(AssetRoute::Asset, a.animationId,
                            std::string(animation.begin(), animation.end()));

    SimObject s;
    s.localId = a.localId;
    s.fullId = a.agentId;
    s.pcode = 47;
    s.position = position;
    s.firstName = firstName;
    s.lastName = lastName;
    // The object update goes first, so the appearance and animation that follow refer to an avatar
    // already announced. They name it by agent id, whereas MoveAvatar and Kill use the local id.
    SendObjectBody(ObjectUpdateBody(Handle(), {s}), SimFrequency::High, kHighObjectUpdate);
    // Visual parameters at their middle values.
    SendObjectBody(AvatarAppearanceBody(a.agentId, a.bakedIds, std::vector<uint8_t>(218, 128)),
                   SimFrequency::Low, kLowAvatarAppearance);
    SendObjectBody(AvatarAnimationBody(a.agentId, {{a.animationId, 1}}), SimFrequency::High,
                   kHighAvatarAnimation);
    return a;
}

void ScriptedRegion::Kill(uint32_t localId) {
    // Kept in told_ like other object messages, so a viewer told again sees the object appear and
    // then go.
    SendObjectBody(TestSimulator::U32ListBody({localId}), SimFrequency::High, kHighKillObject);
}

// Updates the caller's copy as well as the viewer. The zero velocity means the avatar jumps to the
// place and stands there.
void ScriptedRegion::MoveAvatar(ScriptedAvatar& avatar, const std::array<float, 3>& position) {
    avatar.position = position;
    SendObjectBody(TerseAvatarUpdateBody(Handle(), avatar.localId, position, {0.0f, 0.0f, 0.0f}),
                   SimFrequency::High, kHighImprovedTerseObjectUpdate);
}

// Sent once and not kept in told_, so chat is not repeated after a teleport or handshake.
void ScriptedRegion::Say(const ScriptedAvatar& from, const std::string& text) {
    SimChat chat;
    chat.fromName = from.firstName + " " + from.lastName;
    chat.sourceId = from.agentId;
    chat.ownerId = from.agentId;
    chat.message = text;
    sim_.Send(SimFrequency::Low, kLowChatFromSimulator, ChatFromSimulatorBody(chat), true);
}

void ScriptedRegion::QueueEvents(std::vector<GridEvent> events) {
    grid_.QueueEvents(index_, std::move(events));
}

void ScriptedRegion::QueueInstantMessage(const ScriptedAvatar& from, const std::string& text) {
    // A conversation's session id is the two agents' ids combined, the same from either side.
    Uuid session;
    const Uuid& self = grid_.Account().agentId;
    for (size_t i = 0; i < sizeof session.bytes; ++i) {
        // XOR gives the same result in either order: bytes 0x0a and 0x03 make 0x09 whichever agent
        // comes first.
        session.bytes[i] = static_cast<uint8_t>(self.bytes[i] ^ from.agentId.bytes[i]);
    }
    // The event body is put together as text, so a name or message holding & or < has to be
    // escaped to keep the XML whole.
    const std::string name = EscapedXmlText(from.firstName + " " + from.lastName);
    GridEvent event;
    event.message = "ChatterBoxInvitation";
    event.bodyXml = "<map><key>session_id</key><uuid>" + session.ToString() +
                    "</uuid><key>from_id</key><uuid>" + from.agentId.ToString() +
                    "</uuid><key>from_name</key><string>" + name +
                    "</string><key>session_name</key><string>" + name +
                    "</string><key>instantmessage</key><map><key>message_params</key><map>"
                    "<key>message</key><string>" +
                    EscapedXmlText(text) +
                    "</string><key>timestamp</key><integer>0</integer></map></map></map>";
    QueueEvents({event});
}

void ScriptedRegion::ShowDialog(const SimScriptDialog& dialog) {
    sim_.Send(SimFrequency::Low, kLowScriptDialog, ScriptDialogBody(dialog), true);
}

// The new value is stored before it is sent, so a request arriving meanwhile gets it too. Without
// sendNow the viewer learns of the change when it next asks, or with its next transfer.
void ScriptedRegion::SetBalance(int32_t balance, bool sendNow) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        balance_ = balance;
    }
    if (sendNow) {
        sim_.Send(SimFrequency::Low, kLowMoneyBalanceReply,
                  MoneyBalanceReplyBody(grid_.Account().agentId, balance, ""), true);
    }
}

int32_t ScriptedRegion::Balance() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return balance_;
}

// Names and cells are copied now, so the region pointers need to last only for this call, and
// regions not in the list are not found.
void ScriptedRegion::AnswerMapSearches(std::vector<const ScriptedRegion*> regions) {
    std::vector<MapBlockSpec> known;
    for (const ScriptedRegion* r : regions) {
        known.push_back({static_cast<uint16_t>(r->spec_.gridX),
                         static_cast<uint16_t>(r->spec_.gridY), r->spec_.name});
    }
    const Uuid agent = grid_.Account().agentId;
    sim_.SetResponder(SimFrequency::Low, kLowMapNameRequest,
                      [known, agent](TestSimulator& sim, const SimMessage& m) {
                          SimMapNameRequest request;
                          if (!TestSimulator::ReadMapNameRequest(m.body, request)) return;
                          const std::string asked = Lower(request.name);
                          std::vector<MapBlockSpec> blocks;
                          for (const MapBlockSpec& b : known) {
                              // Searching from position 0 only makes this a prefix test, without
                              // regard to case: "al" finds "Alpha", and an empty request finds all
                              // known regions.
                              if (Lower(b.name).rfind(asked, 0) == 0) blocks.push_back(b);
                          }
                          // The list ends with a block of no region at cell (0, 0).
                          blocks.push_back({0, 0, ""});
                          sim.Send(SimFrequency::Low, kLowMapBlockReply,
                                   MapBlockReplyBody(agent, blocks), true);
                      });
}

void ScriptedRegion::TeleportOnRequestTo(ScriptedRegion& destination) {
    // The address, handle and seed are fixed here, so the destination must have been started. It
    // must also outlive this responder, which keeps a pointer to it.
    const EventSimulator to = destination.Simulator();
    const Uuid agent = grid_.Account().agentId;
    ScriptedRegion* dest = &destination;
    sim_.SetResponder(SimFrequency::Low, kLowTeleportLocationRequest,
                      [this, to, agent, dest](TestSimulator& sim, const SimMessage& m) {
                          SimTeleportLocationRequest request;
                          if (!ReadTeleportLocationRequest(m.body, request) ||
                              request.regionHandle != to.regionHandle) {
                              sim.Send(SimFrequency::Low, kLowTeleportFailed,
                                       TeleportFailedBody(agent, "no such region"), true);
                              return;
                          }
                          sim.Send(SimFrequency::Low, kLowTeleportProgress,
                                   TeleportProgressBody(agent, 0, "sending_dest"), true);
                          // The agent will stand at the destination's own arrival point, not at
                          // the position asked for. This is set before the finish event is queued,
                          // so it is ready when the viewer completes its movement there.
                          dest->ExpectArrival(dest->spec_.arrival, dest->spec_.lookAt);
                          // Teleport flags: via location (bit 4).
                          QueueEvents({TeleportFinishEvent(agent, to, 0, 1u << 4)});
                      });
}

// The walker crosses only into regions announced here. A repeated call queues the event again but
// lists the neighbour once. The pointer is kept, so the neighbour has to live as long as this
// region's walker runs.
void ScriptedRegion::QueueEnableSimulator(ScriptedRegion& neighbour) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(neighbours_.begin(), neighbours_.end(), &neighbour) == neighbours_.end())
            neighbours_.push_back(&neighbour);
    }
    QueueEvents({EnableSimulatorEvent(neighbour.Simulator())});
}

// The position is in the destination's coordinates. The destination learns it before the event is
// queued, so its CompleteMovement reports the same place the event names.
void ScriptedRegion::QueueCrossing(ScriptedRegion& destination,
                                   const std::array<float, 3>& position,
                                   const std::array<float, 3>& lookAt) {
    destination.ExpectArrival(position, lookAt);
    const GridAccount& account = grid_.Account();
    QueueEvents({CrossedRegionEvent(account.agentId, account.sessionId, destination.Simulator(),
                                    position, lookAt)});
}

void ScriptedRegion::GoSilent() {
    FaultPattern all;
    // Affects what sim_ sends, pings included; events go through grid_ and the walker and
    // responders keep running.
    all.dropPercent = 100;
    sim_.SetOutboundFaults(all);
}

}  // namespace kt::test
