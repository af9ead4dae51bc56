// CPU time of one session-loop iteration with frame submission replaced by a no-op: 15 000
// prims, 50 avatars, 8 neighbours, 200 terse updates a frame handed to the root circuit as a
// packet, a hover pick every frame and a terrain rebuild every 30th. The burst variant also
// hands the upload stage 8 meshes and 2 textures a frame (no device: meshes are kept for
// picking, textures dropped). Counters give milliseconds per frame and microseconds per stage.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "app/main_loop.h"
#include "msg/message_id.h"
#include "msg/packet.h"
#include "session/object_handlers.h"
#include "session/session_state.h"
#include "grid/byte_builder.h"
#include "grid/test_simulator.h"

namespace {

using kt::test::ByteBuilder;

// Builds a synthetic world in memory and drives MainLoop through it one iteration at a time under
// a manual clock. World owns the session state, the loop and two ready-made terse packets;
// RunFrames advances the clock, hands over a packet, marks terrain dirty when due, queues the
// optional burst and then calls RunIteration. Only that last call counts towards frame_ms, while
// the stage counters are summed from what the loop reports after each iteration. The order
// matters: input must be in place before the iteration that is to consume it.
constexpr int kPrims = 15000;
constexpr int kAvatars = 50;
constexpr int kNeighbors = 8;
// Written as a single byte in the packet, so it cannot exceed 255, and it must not exceed kPrims,
// since the packet addresses local ids 1 to 200.
constexpr int kTersePerFrame = 200;
constexpr int64_t kFrameNs = 17'000'000;  // 30 frames pass the 0.5 s terrain interval

// An ImprovedTerseObjectUpdate body moving the first 200 prims to x + shift.
std::vector<uint8_t> TerseBody(float shift) {
    ByteBuilder b;
    b.U64(0x0003E80000041A00ull).U16(0).U8(kTersePerFrame);
    for (int i = 0; i < kTersePerFrame; ++i) {
        // Matches the local ids World gives its prims, which start at 1.
        const uint32_t local = static_cast<uint32_t>(1 + i);
        ByteBuilder motion;
        motion.U32(local).U8(0).U8(0);
        motion.Vec3(static_cast<float>(i % 128) + shift, static_cast<float>(i / 128), 20.0f);
        motion.U16(32768).U16(32768).U16(32768);             // velocity 0
        motion.U16(32768).U16(32768).U16(32768);             // acceleration
        motion.U16(32768).U16(32768).U16(32768).U16(65535);  // rotation
        motion.U16(32768).U16(32768).U16(32768);             // angular velocity
        b.V1(motion).V2({});
    }
    return b;
}

// Members are destroyed in reverse order, so the loop goes before the state it was built on, and
// the clock outlives both.
struct World {
    kt::test::ManualClock clock;
    std::ostringstream log;
    std::streambuf* coutBuf = nullptr;
    kt::session::SessionState state;
    std::unique_ptr<kt::app::MainLoop> loop;
    kt::msg::Packet terse[2];

    World() {
        // Captures what the loop prints, so that console output neither costs time nor mixes with
        // the results. The old buffer is kept for the destructor to put back.
        coutBuf = std::cout.rdbuf(log.rdbuf());
        kt::session::WireObjectHandlers(state);
        // Time moves only when RunFrames advances the manual clock, and the second callback does
        // nothing with the value it is given.
        state.rootCircuit.SetClock(clock.NowFunction(), [](int64_t) {});
        state.loginResponse.agentId = kt::Uuid::FromString("a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
        for (int i = 0; i < kPrims; ++i) {
            kt::SceneObject o;
            o.localId = static_cast<uint32_t>(1 + i);
            o.compoundId = kt::MakeObjectKey(0, o.localId);
            // The first id byte sets the kinds apart: 1 for prims, 2 for avatars, 3 for meshes, 4
            // for textures. The index is split over two bytes, so i = 300 gives 1 and 44, and all
            // 15,000 ids differ.
            o.fullId.bytes[0] = 1;
            o.fullId.bytes[12] = static_cast<uint8_t>(i >> 8);
            o.fullId.bytes[13] = static_cast<uint8_t>(i);
            o.pcode = 9;
            // Lays the prims out in rows of 128, two units apart: i = 300 lands at x = 44, y = 4,
            // and the last prim at y = 234.
            o.position =
                glm::vec3(static_cast<float>(i % 128), static_cast<float>(i / 128) * 2.0f, 20.0f);
            o.scale = glm::vec3(0.5f);
            o.updateFlags = (i % 7 == 0) ? 0x80 : 0;  // some touchable
            state.scene.objects[o.compoundId] = o;
        }
        for (int i = 0; i < kAvatars; ++i) {
            kt::SceneObject a;
            // Starts far above the prims' ids 1 to 15,000, because both kinds build their keys
            // with region index 0.
            a.localId = static_cast<uint32_t>(100000 + i);
            a.compoundId = kt::MakeObjectKey(0, a.localId);
            a.fullId.bytes[0] = 2;
            a.fullId.bytes[15] = static_cast<uint8_t>(i);
            a.pcode = 47;
            a.position = glm::vec3(static_cast<float>(i * 4 % 256), 200.0f, 21.0f);
            state.scene.avatars[a.compoundId] = a;
        }
        // The maps were filled directly and not by messages, so the change is flagged by hand.
        state.scene.dirty = true;
        for (int n = 0; n < kNeighbors; ++n) {
            auto region = std::make_unique<kt::session::NeighborRegion>();
            // Index 0 is the one used in the root region's object keys, so neighbours count from
            // 1.
            region->index = n + 1;
            region->offsetX = 256.0f * ((n % 3) - 1);
            region->offsetY = 256.0f * ((n / 3) - 1);
            region->circuit = std::make_unique<kt::msg::Circuit>();
            region->circuit->SetClock(clock.NowFunction(), [](int64_t) {});
            state.neighbors[static_cast<uint64_t>(n + 1)] = std::move(region);
        }
        state.camera.position = glm::vec3(64.0f, -20.0f, 25.0f);
        state.camera.yaw = 90.0f;
        // The two bodies differ by 0.25 in x, so alternating them makes each packet a real move
        // and not a repeat of the current position.
        for (int k = 0; k < 2; ++k) {
            terse[k].frequency = kt::msg::MessageFrequency::High;
            terse[k].number = 15;
            terse[k].body = TerseBody(k == 0 ? 0.25f : 0.0f);
        }
        loop = std::make_unique<kt::app::MainLoop>(state, nullptr, nullptr, clock.NowFunction(),
                                                   [](int64_t) {});
        loop->SetEventPump([](kt::app::LoopState&) {});
        loop->SetFrameSubmit([](kt::app::LoopState&) {});
        kt::app::LoopState& s = loop->State();
        s.drawableWidth = 1280;
        s.drawableHeight = 720;
        // The event pump is empty, so the pointer is placed here once, at the centre of the 1280 x
        // 720 view.
        s.input.mouseX = 640;
        s.input.mouseY = 360;
        // Nothing here performs a login, so the circuit is marked connected by hand.
        state.rootCircuit.state.store(kt::msg::CircuitState::Connected);
    }
    ~World() {
        // Must come before log is destroyed, or std::cout would be left writing to a dead buffer.
        std::cout.rdbuf(coutBuf);
        state.tasks.Shutdown();
    }
};

void QueueBurst(kt::session::AssetWorkers& workers, uint32_t frame) {
    {
        // The inner block releases this lock before the texture lock is taken, so the two are
        // never held together.
        std::lock_guard<std::mutex> lock(workers.meshResultsMutex);
        for (uint32_t i = 0; i < 8; ++i) {
            kt::session::MeshResult r;
            r.meshId.bytes[0] = 3;
            // Three bytes of the frame number and one of the index give each queued mesh a new id
            // for the first 16,777,216 frames.
            r.meshId.bytes[8] = static_cast<uint8_t>(frame >> 16);
            r.meshId.bytes[9] = static_cast<uint8_t>(frame >> 8);
            r.meshId.bytes[10] = static_cast<uint8_t>(frame);
            r.meshId.bytes[11] = static_cast<uint8_t>(i);
            kt::MeshFace face;
            face.vertices.resize(24);
            face.indices.resize(36, 0);
            r.mesh.valid = true;
            r.mesh.staticFaces.assign(4, face);
            workers.meshResults.push_back(std::move(r));
        }
    }
    std::lock_guard<std::mutex> lock(workers.textureResultsMutex);
    for (uint32_t i = 0; i < 2; ++i) {
        kt::session::TextureResult r;
        r.textureId.bytes[0] = 4;
        r.textureId.bytes[10] = static_cast<uint8_t>(frame);
        r.textureId.bytes[11] = static_cast<uint8_t>(i);
        r.image.ok = true;
        r.image.width = r.image.height = 256;
        r.image.rgba.assign(256 * 256 * 4, 255);
        workers.textureResults.push_back(std::move(r));
    }
}

void RunFrames(benchmark::State& bench, bool burst) {
    World world;
    kt::app::MainLoop& loop = *world.loop;
    // The input is what it claims: the terse packet moves prim 1 and the scene holds the world.
    world.state.rootCircuit.HandlePacket(world.terse[0]);
    const auto moved = world.state.scene.objects.find(kt::MakeObjectKey(0, 1));
    // Prim 1 is i = 0 and starts at x = 0, so terse[0] must leave it at 0.25, a value a float
    // holds exactly.
    if (world.state.scene.objects.size() != kPrims ||
        world.state.scene.avatars.size() != kAvatars || moved == world.state.scene.objects.end() ||
        moved->second.position.x != 0.25f) {
        bench.SkipWithError("the scene or the terse packet is not what the benchmark claims");
        return;
    }
    double stages[kt::app::MainLoop::kStageCount] = {};
    double frameMicros = 0.0;
    uint32_t frame = 0;
    for (auto _ : bench) {
        ++frame;
        world.clock.Advance(kFrameNs);
        // Frame 1 sends terse[1], which undoes the shift the check above applied, so the very
        // first timed packet already moves prims.
        world.state.rootCircuit.HandlePacket(world.terse[frame % 2]);
        if (frame % 30 == 0) {
            world.state.rootHeightmap.patchesApplied += 1;
            world.state.terrainDirty.store(true);
        }
        if (burst) QueueBurst(world.state.assetWorkers, frame);
        // The clock starts after the packet and the burst are handed over, so frame_ms leaves out
        // their cost, though the benchmark's own time column includes it.
        const auto start = std::chrono::steady_clock::now();
        if (!loop.RunIteration()) {
            bench.SkipWithError("the loop ended");
            return;
        }
        frameMicros +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        for (int i = 0; i < kt::app::MainLoop::kStageCount; ++i) stages[i] += loop.StageMicros()[i];
        // Empties the captured output outside the measured span, so it does not grow with the
        // number of frames.
        world.log.str(std::string());
    }
    // Indexed by stage number: the order must follow the loop's stages, with a name for each of
    // kStageCount.
    static const char* const kNames[] = {"pump_us",    "dispatch_us", "camera_us",
                                         "edit_us",    "pick_us",     "agent_us",
                                         "terrain_us", "uploads_us",  "submit_us"};
    for (int i = 0; i < kt::app::MainLoop::kStageCount; ++i) {
        bench.counters[kNames[i]] =
            benchmark::Counter(stages[i] / static_cast<double>(bench.iterations()));
    }
    // A plain average: a rate counter would print its figure as seconds ("1.47ks" for 1470 us).
    // In milliseconds, so the console's thousands prefix never shows either.
    bench.counters["frame_ms"] =
        benchmark::Counter(frameMicros / 1000.0 / static_cast<double>(bench.iterations()));
}

void BM_MainLoopSteady(benchmark::State& bench) { RunFrames(bench, false); }
BENCHMARK(BM_MainLoopSteady)->Unit(benchmark::kMicrosecond);

// Differs from the steady run only in the queued results, so the gap between the two, mainly in
// uploads_us, is the price of the burst.
void BM_MainLoopBurst(benchmark::State& bench) { RunFrames(bench, true); }
BENCHMARK(BM_MainLoopBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
