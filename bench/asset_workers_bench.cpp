// Assets decoded per second by 1, 2 and 4 mesh workers: textures (lossless 64 x 64 codestreams)
// and meshes served by a loopback HTTP server, first from a cold disk cache (every asset
// downloaded and written), then from a warm one (every asset read from the cache).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "session/asset_workers.h"
#include "session/capability_urls.h"
#include "grid/j2c_writer.h"

namespace {

constexpr int kAssets = 64;

// Each component is a ramp with its own step, 3, 4 or 5 per sample, wrapped to 8 bits: sample 100
// of the first one is 300 & 0xff = 44.
std::string Codestream() {
    std::vector<kt::test::J2CComponent> components(3);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 64 * 64; ++i) components[c].samples.push_back((i * (c + 3)) & 0xff);
    }
    const std::vector<uint8_t> bytes = kt::test::EncodeJ2C(64, 64, components);
    return std::string(bytes.begin(), bytes.end());
}

// Serves the same codestream for every texture id.
class LoopbackTextures {
public:
    LoopbackTextures() : body_(Codestream()) {
        server_.Get(R"(/cap/texture/?)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "image/x-j2c");
        });
        // Binding before the thread starts makes the port known to Url at once. The constructor
        // then waits until the server runs, so no request can come too early.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackTextures() {
        // stop makes listen_after_bind return, which lets the join finish; a std::thread destroyed
        // while still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cap/texture"; }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Spreads the run over two bytes and the asset over the last one, so ids repeat only after 65536
// runs: run 258 gives the bytes 0x01, 0x02.
kt::Uuid IdOf(int run, int i) {
    kt::Uuid id;
    id.bytes[0] = 0x5e;
    id.bytes[1] = static_cast<uint8_t>(run >> 8);
    id.bytes[2] = static_cast<uint8_t>(run);
    id.bytes[15] = static_cast<uint8_t>(i);
    return id;
}

// Decodes kAssets textures with `workers` mesh workers; `warm` reads what a first pass cached.
void BM_TexturesDecoded(benchmark::State& state, bool warm) {
    // Static, so one server, started at the first call, serves all the cold and warm runs.
    static LoopbackTextures server;
    const int workers = static_cast<int>(state.range(0));
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("kt_asset_bench_" + std::to_string(::getpid()));
    kt::session::AssetCapabilityUrls urls;
    urls.SetAssetCapabilityUrls(server.Url(), "");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration starts from an empty folder and a new run number, so nothing cached by an
        // earlier iteration can be found.
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);
        ++run;
        if (warm) {
            // One untimed pass fills the cache.
            kt::session::AssetWorkers fill;
            // This pool lives only inside the block; the measured pool is a new one and shares
            // nothing with it but the files on disk.
            fill.Start(cache, urls, "", workers);
            for (int i = 0; i < kAssets; ++i) fill.QueueTexture(IdOf(run, i), 1);
            size_t done = 0;
            // A take may bring fewer results than asked for, so the counts are added up until all
            // 64 are in. The loop relies on one result arriving for each queued id.
            while (done < kAssets) {
                done += fill.TakeTextureResults(kAssets).size();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        kt::session::AssetWorkers pool;
        pool.Start(cache, urls, "", workers);
        state.ResumeTiming();
        // The workers are already started here, so the timing covers queueing, fetching and
        // decoding but not starting the threads. The 200 microsecond sleep below limits how finely
        // the end is noticed.
        for (int i = 0; i < kAssets; ++i) pool.QueueTexture(IdOf(run, i), 1);
        size_t done = 0;
        while (done < kAssets) {
            done += pool.TakeTextureResults(kAssets).size();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.PauseTiming();
        // Stopping the pool is kept out of the measured time.
        pool.Stop();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(cache);
    state.SetItemsProcessed(state.iterations() * kAssets);
}

void BM_CacheMiss(benchmark::State& state) { BM_TexturesDecoded(state, false); }
void BM_CacheHit(benchmark::State& state) { BM_TexturesDecoded(state, true); }

}  // namespace

// Real time is used because the work happens on the worker threads; the CPU time of the
// benchmark's own thread would mostly miss it.
BENCHMARK(BM_CacheMiss)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHit)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
