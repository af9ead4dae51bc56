#include "grid/local_grid.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/log_text.h"
#include "grid/image_writer.h"

namespace kt::grid {

namespace {

using test::Rgb;

constexpr uint32_t kCellX = 1000;
constexpr uint32_t kCellY = 1000;
// The walker goes to and fro between two points in front of where the agent arrives, one fixed
// step per tick, so its updates repeat rather than grow in number of kinds.
constexpr std::array<float, 2> kWalkFrom{131.0f, 120.5f};
constexpr float kWalkLength = 8.0f;  // metres along +x
constexpr size_t kWalkSteps = 40;    // ticks one way
constexpr Rgb kWalkerSkin{0xc0, 0x30, 0xc0};
constexpr Rgb kWaterOnMap{0x2e, 0x5c, 0x9a};
constexpr int kTileSide = 256;
// An avatar's position is its middle, this high above its feet.
constexpr float kStandingHeight = 1.0f;

test::ScriptedRegionSpec RegionA() {
    test::ScriptedRegionSpec s;
    s.name = "Ahern";
    s.gridX = kCellX;
    s.gridY = kCellY;
    // Standing on the hill's top, as the walker stands on its ground.
    s.arrival[2] = s.hill.HeightAt(s.arrival[0], s.arrival[1]) + kStandingHeight;
    return s;
}

// East of A: lower sandy land that rises at its west edge, where a teleport puts the agent
// facing A.
test::ScriptedRegionSpec RegionB() {
    test::ScriptedRegionSpec s;
    s.name = "Brook";
    s.gridX = kCellX + 1;
    s.gridY = kCellY;
    s.hill.centreX = 24.0f;
    s.hill.peak = 28.0f;
    s.terrainColours = {
        {{0xa2, 0x90, 0x58}, {0x98, 0x88, 0x50}, {0xa8, 0x96, 0x5c}, {0x9c, 0x8c, 0x54}}};
    s.arrival = {8.0f, 128.0f, s.hill.HeightAt(8.0f, 128.0f) + kStandingHeight};
    s.lookAt = {-1.0f, 0.0f, 0.0f};
    return s;
}

std::array<float, 3> OnGround(const test::ScriptedRegion& region, float x, float y, float up) {
    return {x, y, region.Spec().hill.HeightAt(x, y) + up};
}

}  // namespace

LocalGrid::LocalGrid(std::function<void(const std::string&)> log)
    : log_(std::move(log)), a_(grid_, RegionA(), true), b_(grid_, RegionB(), false) {}

std::string LocalGrid::LoginUri() const { return grid_.Url("/"); }

bool LocalGrid::Start(uint16_t port) {
    test::HttpTestServer& server = grid_.Server();
    // A grid that runs for hours keeps no record of its requests; it tells each one instead.
    server.KeepRecords(false);
    server.SetRequestLog([this](const test::RecordedRequest& r, int status) {
        log_(SanitizeLogText(r.method + " " + r.target + " " + std::to_string(status)));
    });
    grid_.AcceptAnyName();
    grid_.AnswerLoginAt("/");
    if (!grid_.Start(port) || !a_.Start() || !b_.Start()) return false;

    a_.AddBox(OnGround(a_, 134.0f, 125.5f, 0.5f), {0xff, 0x00, 0x00});
    a_.AddMesh(OnGround(a_, 134.0f, 130.5f, 0.5f), {0xff, 0xd0, 0x00});
    a_.AddBox(OnGround(a_, 142.0f, 134.0f, 0.5f), {0x20, 0x40, 0xe0});
    a_.AddBox(OnGround(a_, 146.0f, 120.0f, 0.5f), {0xf0, 0xf0, 0xf0});
    walker_ = a_.AddAvatar(OnGround(a_, kWalkFrom[0], kWalkFrom[1], kStandingHeight), "Guide",
                           "Walker", kWalkerSkin);
    b_.AddBox(OnGround(b_, 20.0f, 124.0f, 0.5f), {0xf0, 0xf0, 0xf0});
    b_.AddMesh(OnGround(b_, 20.0f, 132.0f, 0.5f), {0x20, 0x40, 0xe0});

    for (test::ScriptedRegion* r : {&a_, &b_}) {
        r->SetBalance(500, false);
        r->AnswerMapSearches({&a_, &b_});
        ServeMapTile(*r);
    }
    a_.TeleportOnRequestTo(b_);
    b_.TeleportOnRequestTo(a_);
    return true;
}

void LocalGrid::ServeMapTile(const test::ScriptedRegion& region) {
    // The region from above: its land where the hill stands out of the water, rows north first.
    const test::ScriptedRegionSpec& spec = region.Spec();
    std::vector<uint8_t> rgba;
    rgba.reserve(size_t(kTileSide) * kTileSide * 4);
    for (int row = 0; row < kTileSide; ++row) {
        for (int x = 0; x < kTileSide; ++x) {
            const float height = spec.hill.HeightAt(float(x), float(kTileSide - 1 - row));
            const Rgb& c = height > spec.waterHeight ? spec.terrainColours[1] : kWaterOnMap;
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 0xff});
        }
    }
    const std::string path = "/map/map-1-" + std::to_string(spec.gridX) + "-" +
                             std::to_string(spec.gridY) + "-objects.jpg";
    grid_.Server().Reply(
        path, test::MakeReply(200, test::JpegBytes(kTileSide, kTileSide, rgba), "image/jpeg"));
}

void LocalGrid::Tick() {
    // Each arrival (a login, a teleport, a crossing) completes its movement once.
    for (auto [region, neighbour] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
        size_t arrivals = 0;
        for (const test::SimMessage& m : region->Sim().Delivered()) {
            arrivals += m.frequency == test::SimFrequency::Low &&
                        m.number == test::TestSimulator::kCompleteAgentMovement;
        }
        region->Sim().ClearReceived();
        if (arrivals > 0) Arrived(*region, *neighbour, region == &a_);
    }

    const size_t leg = walkStep_ % (2 * kWalkSteps);
    const bool back = leg >= kWalkSteps;
    const float along = kWalkLength * float(back ? 2 * kWalkSteps - leg : leg) / kWalkSteps;
    const float speed = kWalkLength / kWalkSteps / (kTickMs / 1000.0f);
    ++walkStep_;
    const std::array<float, 3> position =
        OnGround(a_, kWalkFrom[0] + along, kWalkFrom[1], kStandingHeight);
    a_.Sim().Send(test::SimFrequency::High, test::kHighImprovedTerseObjectUpdate,
                  test::TerseAvatarUpdateBody(a_.Handle(), walker_.localId, position,
                                              {back ? -speed : speed, 0.0f, 0.0f}),
                  false);
}

void LocalGrid::Arrived(test::ScriptedRegion& region, test::ScriptedRegion& neighbour, bool greet) {
    log_("arrived in " + region.Spec().name);
    region.QueueEnableSimulator(neighbour);
    if (greet) {
        const std::string first = grid_.AgentName().first;
        region.Say(walker_, "Hello, " + first + "! Welcome to " + region.Spec().name + ".");
    }
}

}  // namespace kt::grid
