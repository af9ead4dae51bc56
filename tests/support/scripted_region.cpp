/*
 * Plays one 256 m region of a test grid for a viewer, sending its land, objects, avatars, chat and
 * money as simulator messages. Start publishes the region through the grid's login reply or region
 * list, sets index_ and installs the responders that answer the viewer, so it has to come before
 * events are queued. Adding an object or avatar stores its assets in the grid first and then sends
 * the messages that name them. The balance and the land message count are shared with the
 * responders, and mutex_ guards both.
 */
#include "tests/support/scripted_region.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/xml.h"
#include "tests/support/animation_writer.h"
#include "tests/support/body_reader.h"
#include "tests/support/j2c_writer.h"
#include "tests/support/land_writer.h"
#include "tests/support/mesh_asset_writer.h"
#include "tests/support/object_bodies.h"
#include "tests/support/region_bodies.h"

namespace kt::test {

namespace {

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

// Encodes a square of one colour, and returns it as a string because that is the form SetAsset is
// given for every asset here.
std::string SolidJ2C(const Rgb& colour, uint32_t side = 64) {
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(side) * side * 3);
    for (uint32_t i = 0; i < side * side; ++i) rgb.insert(rgb.end(), colour.begin(), colour.end());
    const std::vector<uint8_t> j2c = EncodeRgbJ2C(side, side, rgb);
    return std::string(j2c.begin(), j2c.end());
}

std::string Escaped(const std::string& text) {
    std::string out;
    EscapeXmlText(text, out);
    return out;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so a char is made unsigned before
    // the call.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A cube of side 1 (the object's scale sizes it) as one submesh: 24 corners (four per face, so
// each face has its own normal), 12 triangles, quantised over the default -0.5..0.5 domain.
SubmeshSpec CubeSubmesh() {
    SubmeshSpec s;
    // Over the -0.5..0.5 domain 0 is -0.5 and 65535 is 0.5. In a normal, mid is the near-zero
    // value of the two axes the face does not point along.
    const uint16_t lo = 0, hi = 65535, mid = 32768;
    struct Face {
        int axis;
        bool positive;
    };
    const Face faces[6] = {{0, true}, {0, false}, {1, true}, {1, false}, {2, true}, {2, false}};
    for (const Face& f : faces) {
        const uint16_t side = f.positive ? hi : lo;
        // The other two axes follow in cyclic order, so u cross v points along +axis: for axis 1,
        // u is z and v is x. That makes the corner order below counter-clockwise when seen from
        // the positive side.
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        // Index of the face's first corner: 0, 4, 8 and so on up to 20. The triangles count from
        // it, so it must be taken before the corners are added.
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
            s.triangles.insert(s.triangles.end(), {base, uint16_t(base + 1), uint16_t(base + 2),
                                                   base, uint16_t(base + 2), uint16_t(base + 3)});
        } else {
            // Seen from the negative side the same corners run clockwise, so the last two indices
            // of each triangle are swapped.
            s.triangles.insert(s.triangles.end(), {base, uint16_t(base + 2), uint16_t(base + 1),
                                                   base, uint16_t(base + 3), uint16_t(base + 2)});
        }
    }
    return s;
}

}  // namespace

// ---- Land.

float HillSpec::PatchHeight(int patchX, int patchY) const {
    // Measured at the middle of the patch: patch 8 spans 128 to 144 m and is sampled at 136.
    const float x = (static_cast<float>(patchX) + 0.5f) * kPatchSide;
    const float y = (static_cast<float>(patchY) + 0.5f) * kPatchSide;
    const float d = std::hypot(x - centreX, y - centreY);
    // A cone: 1 at the hill's centre, 0.5 at half the radius, and held at 0 beyond it so the land
    // never falls below base on the far side. With base 20 and peak 40, half the radius gives 30.
    const float rise = std::max(0.0f, 1.0f - d / radius);
    return base + (peak - base) * rise;
}

// Gives the flat height of the whole patch under the point, without blending between patches, so
// things placed with it stand on the land SendWorld sends. Points outside the region take the
// nearest edge patch: x = 300 divides to 18 and is clamped to 15.
float HillSpec::HeightAt(float x, float y) const {
    const int px = std::clamp(static_cast<int>(x / kPatchSide), 0, kPatches - 1);
    const int py = std::clamp(static_cast<int>(y / kPatchSide), 0, kPatches - 1);
    return PatchHeight(px, py);
}

// ---- Readers.

bool ReadAgentUpdate(const std::vector<uint8_t>& body, SimAgentUpdate& out) {
    // Fields are taken strictly in wire order, so the ones nobody wants still have to be read to
    // reach the next. The body must end exactly after the flags byte; on false, `out` may be
    // partly filled and should not be used.
    BodyReader r(body);
    out = SimAgentUpdate{};
    out.agentId = r.Id();
    out.sessionId = r.Id();
    for (int i = 0; i < 6; ++i) r.F32();  // body and head rotations
    out.state = r.U8();
    for (float& f : out.cameraCenter) f = r.F32();
    for (float& f : out.cameraAt) f = r.F32();
    for (int i = 0; i < 6; ++i) r.F32();  // camera left and up
    r.F32();                              // far
    out.controlFlags = r.U32();
    out.flags = r.U8();
    return r.AtExactEnd();
}

bool ReadTeleportLocationRequest(const std::vector<uint8_t>& body,
                                 SimTeleportLocationRequest& out) {
    // Follows the same rule as ReadAgentUpdate: every field is read in order, and a body with
    // bytes left over is refused.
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

// ---- The region.

ScriptedRegion::ScriptedRegion(TestGrid& grid, ScriptedRegionSpec spec, bool login)
    : grid_(grid), spec_(std::move(spec)), login_(login) {
    // Packs the grid cell into one word, x above y: cell (1000, 1001) gives 0x03e803e9. It starts
    // every id the region makes, so regions in different cells keep their ids apart as long as the
    // coordinates fit in 16 bits.
    serial_ = (spec_.gridX & 0xFFFF) << 16 | (spec_.gridY & 0xFFFF);
}

// One counter runs through all kinds, so a number is not reused between, say, a texture and a
// mesh. For serial 0x03e803e9, an object drawing number 5 gets
// 03e803e9-0002-4000-8000-000000000005.
Uuid ScriptedRegion::NextId(uint32_t kind) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", serial_, kind & 0xFFFF,
                  nextIdNumber_++);
    return Uuid::FromString(text);
}

uint64_t ScriptedRegion::Handle() const { return RegionHandleOfCell(spec_.gridX, spec_.gridY); }

// For a region that is not the login one, the seed URL depends on the index AddRegion returned, so
// Start must have run before this is called.
EventSimulator ScriptedRegion::Simulator() const {
    EventSimulator s;
    s.ip = "127.0.0.1";
    s.port = sim_.Port();
    s.regionHandle = Handle();
    s.seedCapability = login_ ? grid_.SeedCapabilityUrl() : grid_.RegionSeedUrl(index_);
    return s;
}

// Built from fixed numbers 1 to 4 instead of the counter, so repeated calls give the same ids.
// Their kind is not used with NextId, which keeps them clear of the counted ids.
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

size_t ScriptedRegion::LandMessagesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return landMessages_;
}

bool ScriptedRegion::Start() {
    // Checked before anything is registered, so a failure here leaves the grid as it was.
    if (!sim_.IsRunning()) return false;
    const std::array<Uuid, 4> terrain = TerrainTextureIds();
    for (size_t i = 0; i < 4; ++i) {
        grid_.Assets().SetAsset(AssetRoute::Texture, terrain[i], SolidJ2C(spec_.terrainColours[i]));
    }
    if (login_) {
        index_ = 0;
        grid_.SetSimulator("127.0.0.1", sim_.Port());
        // Begins with the grid's usual accepted reply and replaces only the values that describe
        // this region.
        XmlRpcValue reply = grid_.AcceptedLoginReply();
        // The reply wants metres, not cells: cell 1000 becomes 256000. The cell is widened to 64
        // bits before the multiplication.
        reply.structValue["region_x"] = XmlRpcValue::MakeInt(int64_t(spec_.gridX) * 256);
        reply.structValue["region_y"] = XmlRpcValue::MakeInt(int64_t(spec_.gridY) * 256);
        reply.structValue["region_size_x"] = XmlRpcValue::MakeInt(256);
        reply.structValue["region_size_y"] = XmlRpcValue::MakeInt(256);
        char lookAt[96];
        // Each number carries an 'r' prefix, so a look-at of (1, 0, 0) is written as [r1, r0, r0].
        std::snprintf(lookAt, sizeof lookAt, "[r%g, r%g, r%g]", double(spec_.lookAt[0]),
                      double(spec_.lookAt[1]), double(spec_.lookAt[2]));
        reply.structValue["look_at"] = XmlRpcValue::MakeString(lookAt);
        grid_.SetLoginReplyValue(std::move(reply));
    } else {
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

    // A simulator sends the land and the time once the viewer has its handshake.
    sim_.SetResponder(SimFrequency::Low, TestSimulator::kRegionHandshakeReply,
                      [this](TestSimulator& sim, const SimMessage&) { SendWorld(sim); });
    // `account` is a reference here, but capturing it by value copies the object, so the responder
    // does not depend on this function's local. `this` is captured as a pointer, so the region
    // must outlive the responders.
    sim_.SetResponder(SimFrequency::Low, kLowMoneyBalanceRequest,
                      [this, account](TestSimulator& sim, const SimMessage&) {
                          sim.Send(SimFrequency::Low, kLowMoneyBalanceReply,
                                   MoneyBalanceReplyBody(account.agentId, Balance(), ""), true);
                      });
    sim_.SetResponder(SimFrequency::Low, kLowMoneyTransferRequest,
                      [this, account](TestSimulator& sim, const SimMessage& m) {
                          SimMoneyTransferRequest request;
                          // An unreadable request gets no reply and leaves the balance alone.
                          if (!TestSimulator::ReadMoneyTransferRequest(m.body, request)) return;
                          int32_t now = 0;
                          {
                              // The new balance is copied out under the lock, so the reply states
                              // the result of this transfer even if SetBalance runs right after.
                              // The lock is released before sending.
                              std::lock_guard<std::mutex> lock(mutex_);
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
            // The flat patch decodes to its base plus half the range, so half the range is taken
            // off first: a height of 25 is sent as a base of 24.
            p.dc = spec_.hill.PatchHeight(px, py) - float(kFlatRange) / 2.0f;
            row.push_back(p);
        }
        sim.Send(SimFrequency::High, kHighLayerData, LayerDataBody('L', LandPayload('L', row)),
                 true);
    }
    sim.Send(SimFrequency::Low, kLowSimulatorViewerTime, SimulatorViewerTimeBody(spec_.sunPhase),
             true);
    // Counted after the sends, so a reader that sees 16 knows every row has been handed to the
    // simulator. A second handshake reply sends the land again and brings the count to 32.
    std::lock_guard<std::mutex> lock(mutex_);
    landMessages_ += kPatches;
}

ScriptedObject ScriptedRegion::AddBox(const std::array<float, 3>& position, const Rgb& colour) {
    // The default id stands for no mesh.
    return AddTexturedObject(position, colour, Uuid());
}

ScriptedObject ScriptedRegion::AddMesh(const std::array<float, 3>& position, const Rgb& colour) {
    // The mesh has an id of its own, apart from the object's, and its asset is stored before
    // AddTexturedObject announces the object that refers to it.
    const Uuid meshId = NextId(kMesh);
    const ByteVec mesh = StaticAsset({CubeSubmesh()});
    grid_.Assets().SetAsset(AssetRoute::Mesh, meshId, std::string(mesh.begin(), mesh.end()));
    return AddTexturedObject(position, colour, meshId);
}

ScriptedObject ScriptedRegion::AddTexturedObject(const std::array<float, 3>& position,
                                                 const Rgb& colour, const Uuid& meshId) {
    ScriptedObject o;
    o.localId = NextLocalId();
    o.fullId = NextId(kObject);
    o.position = position;
    o.colour = colour;
    o.textureId = NextId(kTexture);
    o.meshId = meshId;
    // Stored before the update goes out, since a viewer may ask for the texture as soon as it
    // learns the id.
    grid_.Assets().SetAsset(AssetRoute::Texture, o.textureId, SolidJ2C(colour));
    SimObject s;
    s.localId = o.localId;
    s.fullId = o.fullId;
    s.position = position;
    s.textureEntry = TextureEntryBytes(o.textureId);
    s.meshId = meshId;
    sim_.Send(SimFrequency::High, kHighObjectUpdate, ObjectUpdateBody(Handle(), {s}), true, true);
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
    // The image is encoded once and stored under each baked id, so all the baked layers show the
    // same skin colour.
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
    // The agent id doubles as the object's full id, which is what ties the appearance and
    // animation messages below to this object.
    s.fullId = a.agentId;
    s.pcode = 47;
    s.position = position;
    s.firstName = firstName;
    s.lastName = lastName;
    // The object is announced before the two messages that describe it by agent id alone.
    sim_.Send(SimFrequency::High, kHighObjectUpdate, ObjectUpdateBody(Handle(), {s}), true, true);
    // Visual parameters at their middle values.
    sim_.Send(SimFrequency::Low, kLowAvatarAppearance,
              AvatarAppearanceBody(a.agentId, a.bakedIds, std::vector<uint8_t>(218, 128)), true,
              true);
    sim_.Send(SimFrequency::High, kHighAvatarAnimation,
              AvatarAnimationBody(a.agentId, {{a.animationId, 1}}), true);
    return a;
}

// Withdraws the object by local id only; its assets stay in the grid's store.
void ScriptedRegion::Kill(uint32_t localId) {
    sim_.Send(SimFrequency::High, kHighKillObject, TestSimulator::U32ListBody({localId}), true);
}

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
    // XOR gives the same result in either order, which makes the id symmetric: 0x0f with 0xf0 is
    // 0xff from both sides.
    const Uuid& self = grid_.Account().agentId;
    for (size_t i = 0; i < sizeof session.bytes; ++i) {
        session.bytes[i] = static_cast<uint8_t>(self.bytes[i] ^ from.agentId.bytes[i]);
    }
    // Names and text are placed inside XML, where a raw '<' or '&' would break the event. The ids
    // are only hex digits and dashes and need no escaping.
    const std::string name = Escaped(from.firstName + " " + from.lastName);
    GridEvent event;
    event.message = "ChatterBoxInvitation";
    event.bodyXml = "<map><key>session_id</key><uuid>" + session.ToString() +
                    "</uuid><key>from_id</key><uuid>" + from.agentId.ToString() +
                    "</uuid><key>from_name</key><string>" + name +
                    "</string><key>session_name</key><string>" + name +
                    "</string><key>instantmessage</key><map><key>message_params</key><map>"
                    "<key>message</key><string>" +
                    Escaped(text) +
                    "</string><key>timestamp</key><integer>0</integer></map></map></map>";
    QueueEvents({event});
}

void ScriptedRegion::ShowDialog(const SimScriptDialog& dialog) {
    sim_.Send(SimFrequency::Low, kLowScriptDialog, ScriptDialogBody(dialog), true);
}

// Without sendNow the viewer is told nothing yet and learns the new amount from its next balance
// request or transfer.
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
    // The mutex is not recursive, so this must not be called by code that already holds it.
    std::lock_guard<std::mutex> lock(mutex_);
    return balance_;
}

void ScriptedRegion::AnswerMapSearches(std::vector<const ScriptedRegion*> regions) {
    // Cells and names are copied now, so later searches do not touch the regions passed in. The
    // pointers must not be null.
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
                              // A match at position 0 only, ignoring case: "har" finds "Harbour"
                              // but not "Old Harbour". An empty search matches every known region.
                              if (Lower(b.name).rfind(asked, 0) == 0) blocks.push_back(b);
                          }
                          // The list ends with a block of no region at cell (0, 0).
                          blocks.push_back({0, 0, ""});
                          sim.Send(SimFrequency::Low, kLowMapBlockReply,
                                   MapBlockReplyBody(agent, blocks), true);
                      });
}

void ScriptedRegion::TeleportOnRequestTo(const ScriptedRegion& destination) {
    // The destination's port, handle and seed URL are captured here, once, so it has to be started
    // before this call.
    const EventSimulator to = destination.Simulator();
    const Uuid agent = grid_.Account().agentId;
    sim_.SetResponder(SimFrequency::Low, kLowTeleportLocationRequest,
                      [this, to, agent](TestSimulator& sim, const SimMessage& m) {
                          SimTeleportLocationRequest request;
                          // Only the one destination is served; a request that cannot be read or
                          // names another region handle is answered with a failure.
                          if (!ReadTeleportLocationRequest(m.body, request) ||
                              request.regionHandle != to.regionHandle) {
                              sim.Send(SimFrequency::Low, kLowTeleportFailed,
                                       TeleportFailedBody(agent, "no such region"), true);
                              return;
                          }
                          // Progress goes over the simulator's messages, while the finish goes
                          // through this region's event queue, because the viewer is still
                          // connected here. The position asked for is not passed on.
                          sim.Send(SimFrequency::Low, kLowTeleportProgress,
                                   TeleportProgressBody(agent, 0, "sending_dest"), true);
                          // Teleport flags: via location (bit 4).
                          QueueEvents({TeleportFinishEvent(agent, to, 0, 1u << 4)});
                      });
}

void ScriptedRegion::QueueEnableSimulator(const ScriptedRegion& neighbour) {
    // Queued on this region, where the viewer is, but describing the neighbour, which must have
    // been started so its port and seed URL are known.
    QueueEvents({EnableSimulatorEvent(neighbour.Simulator())});
}

void ScriptedRegion::QueueCrossing(const ScriptedRegion& destination,
                                   const std::array<float, 3>& position,
                                   const std::array<float, 3>& lookAt) {
    // The session id goes along with the agent id, and the event is queued on the region being
    // left, not on the destination.
    const GridAccount& account = grid_.Account();
    QueueEvents({CrossedRegionEvent(account.agentId, account.sessionId, destination.Simulator(),
                                    position, lookAt)});
}

}  // namespace kt::test
