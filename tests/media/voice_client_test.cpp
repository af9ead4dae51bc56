/*
 * Covers the voice client from its pure parts up to real calls against a loopback voice server.
 * The report parser, the answer check and the task queue are tested alone. The connection tests
 * then pass offer, answer and candidates between client and server by hand, with SDL's disk driver
 * reading a tone as the microphone and writing playback to a file. Connection results are gathered
 * in Seen by callbacks while PumpUntil pumps the client, so a test that stops pumping sees no
 * progress.
 */
#include "media/voice_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_voice_server.h"

namespace kt::voice {
namespace {

using namespace std::chrono_literals;

// ---- Speaking reports

struct SpeakingCase {
    const char* name;
    std::string text;
    std::vector<SpeakingUpdate> expected;
};

TEST(VoiceSpeakingReports, ParseTable) {
    // Power is divided by 128 and kept within 0 to 1: 64 gives 0.5, 300 gives 1 and -5 gives 0.
    // Results come sorted by id, so b before a in the text is a before b in the list. A member
    // that is not an object is skipped, while a wrongly typed power or flag falls back to 0 or
    // false.
    const SpeakingCase cases[] = {
        {"three members",
         R"({"b":{"p":300},"a":{"p":64,"v":true},"c":5})",
         {{"a", 0.5f, true, false}, {"b", 1.0f, false, false}}},
        {"negative power, number flag, left",
         R"({"x":{"p":-5,"v":1,"l":true}})",
         {{"x", 0.0f, false, true}}},
        {"power not a number", R"({"x":{"p":"64","v":false}})", {{"x", 0.0f, false, false}}},
        {"array", R"([{"p":64}])", {}},
        {"invalid", R"({"x":{"p":64})", {}},
        {"binary bytes", std::string("\x00\x01\xff", 3), {}},
    };
    for (const SpeakingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SpeakingUpdate> got = ParseSpeakingUpdates(c.text);
        // A fatal check, because the loop below indexes the expected list by the size of the other
        // one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].agentId, c.expected[i].agentId);
            EXPECT_FLOAT_EQ(got[i].level, c.expected[i].level);
            EXPECT_EQ(got[i].voiceActive, c.expected[i].voiceActive);
            EXPECT_EQ(got[i].left, c.expected[i].left);
        }
    }
}

// ---- The answer check

TEST(VoiceAnswerCheck, Table) {
    // The shortest useful answer, with one audio section. Cases below cut it by length: substr(5)
    // removes the whole version line with its line end, substr(3) only its first three characters.
    const std::string one =
        "v=0\r\no=- 1 0 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:audio0\r\n";
    const std::string two = one + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
    struct Case {
        const char* name;
        std::string answer;
        // The number of m-lines in the offer. An answer may not have more, so with 0, before an
        // offer exists, even a good answer is refused.
        size_t offered;
        bool ok;
    } cases[] = {
        {"matching", one, 1, true},
        {"bare line feeds", "v=0\no=- 1 0 IN IP4 1.2.3.4\ns=-\nt=0 0\nm=audio 9 RTP/AVP 111\n", 1,
         true},
        {"more m-lines than offered", two, 1, false},
        {"offer not made yet", one, 0, false},
        {"no version line", one.substr(5), 1, false},
        {"version 1", "v=1" + one.substr(3), 1, false},
        {"no media", "v=0\r\ns=-\r\n", 1, false},
        {"too long", one + std::string(kMaxAnswerBytes, 'a'), 1, false},
        {"empty", "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckAnswerSdp(c.answer, c.offered), c.ok);
    }
}

// ---- The task queue

TEST(VoiceTaskQueue, TasksPostedDuringAPumpRunAtTheNext) {
    // Pump runs what was queued when it began and returns how many tasks ran. Task 3, posted from
    // inside task 1, waits for the next call; otherwise a task that posts itself again could keep
    // Pump from ever returning.
    VoiceTaskQueue queue;
    std::vector<int> ran;
    const uint64_t g = queue.Current();
    queue.Post(g, [&] {
        ran.push_back(1);
        queue.Post(g, [&] { ran.push_back(3); });
    });
    queue.Post(g, [&] { ran.push_back(2); });
    EXPECT_EQ(queue.Pump(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(VoiceTaskQueue, StaleGenerationsAreDropped) {
    // Room for three tasks, so the fourth Post below is refused although its generation is still
    // current.
    VoiceTaskQueue queue(3);
    std::vector<int> ran;
    const uint64_t old = queue.Current();
    queue.Post(old, [&] { ran.push_back(1); });
    // A task that replaces the connection makes the tasks queued behind it stale.
    queue.Post(old, [&] { queue.Advance(); });
    queue.Post(old, [&] { ran.push_back(2); });
    EXPECT_FALSE(queue.Post(old, [&] { ran.push_back(9); }));  // over the limit
    // The first task and the one that advances count as run. The third was queued under the old
    // generation and is dropped without being counted.
    EXPECT_EQ(queue.Pump(), 2u);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // A stale generation is refused at Post as well, not only when the queue is pumped.
    EXPECT_FALSE(queue.Post(old, [&] { ran.push_back(3); }));
    EXPECT_TRUE(queue.Post(queue.Current(), [&] { ran.push_back(4); }));
    queue.Pump();
    EXPECT_EQ(ran, (std::vector<int>{1, 4}));
}

TEST(VoiceTaskQueueConcurrency, PostersPumpAndAdvance) {
    // The limit of 1048576 tasks is there so that the posters seldom meet it while the main thread
    // pumps.
    VoiceTaskQueue queue(1 << 20);
    std::atomic<int> ran{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        // The generation can advance between Current and Post. Such a post may be refused, and the
        // poster just goes on.
        posters.emplace_back([&] {
            while (!stop.load()) queue.Post(queue.Current(), [&] { ran.fetch_add(1); });
        });
    }
    size_t pumped = 0;
    // At least 2000 rounds, and on until the posters (late to start on a loaded machine) have
    // had some of their tasks run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 2000 || (pumped < 100 && std::chrono::steady_clock::now() < deadline);
         ++i) {
        pumped += queue.Pump();
        // Starting with round 0, this advances 20 times in the first 2000 rounds, each time while
        // the posters are running.
        if (i % 100 == 0) queue.Advance();
    }
    stop.store(true);
    for (auto& t : posters) t.join();
    // Once the posters are joined nothing new can arrive, so this one call empties the queue.
    pumped += queue.Pump();
    // Each task counted by Pump ran exactly once, and those dropped by Advance appear in neither
    // number.
    EXPECT_EQ(static_cast<size_t>(ran.load()), pumped);
    EXPECT_GT(pumped, 0u);
}

// ---- A real connection to the loopback voice server

constexpr int kRate = 48000;

// Writes raw 32-bit float samples without a header, one channel, at half of full scale. Thirty
// seconds are 1440000 samples.
void WriteTone(const std::filesystem::path& path, double seconds) {
    std::vector<float> samples(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
}

std::vector<float> ReadSamples(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this a variable; without them the line would declare a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The power of `frequency` in the samples (Goertzel).
double PowerAt(const std::vector<float>& s, size_t begin, size_t end, double frequency) {
    // The caller must keep end within the samples. Powers grow with the length of the range, so
    // compare only ranges of the same length.
    const double w = 2.0 * M_PI * frequency / kRate;
    const double k = 2.0 * std::cos(w);
    double a = 0.0, b = 0.0;
    for (size_t i = begin; i < end; ++i) {
        const double c = s[i] + k * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - k * a * b;
}

// Runs the client's tasks until `condition` holds (true) or `timeout` passes.
template <typename F>
bool PumpUntil(VoiceClient& client, F condition, std::chrono::milliseconds timeout = 30s) {
    // The condition is tested again after each pump and before the clock, so work that completes
    // right at the deadline still counts.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        client.PumpCallbacks();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What one connection's callbacks saw.
struct Seen {
    std::string offer;
    // Each entry is the candidate's text and its m-line index; mids is filled by the same
    // callback, so equal positions belong together.
    std::vector<std::pair<std::string, int>> candidates;
    std::vector<std::string> mids;
    std::vector<ConnectionState> states;
    std::vector<SpeakingUpdate> speaking;
};

class VoiceLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes that run side by side from sharing a
        // microphone or output file.
        dir_ = std::filesystem::temp_directory_path() /
               ("voice_client_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        WriteTone(dir_ / "mic.raw", 30.0);
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILEIN", (dir_ / "mic.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIOFILE", (dir_ / "out.raw").c_str(), 1);
        // The report must reach the test as id, level 64 / 128 = 0.5 and an active voice.
        server_.SetSpeakingReport(R"({"0b8e3c1a-0000-4000-8000-000000000001":{"p":64,"v":true}})");
    }
    // Clients are locals of the tests, so their devices are closed before the files are removed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Connect(VoiceClient& client, Seen& seen, bool muted) {
        // The callbacks hold references to seen, so it must stay alive for as long as this client
        // is pumped with this connection.
        client.Connect(
            "", "", 1.0f, muted, [&seen](const std::string& sdp) { seen.offer = sdp; },
            [&seen](const std::string& c, const std::string& mid, int index) {
                seen.candidates.emplace_back(c, index);
                seen.mids.push_back(mid);
            },
            [&seen](ConnectionState s) { seen.states.push_back(s); },
            [&seen](const std::vector<SpeakingUpdate>& u) {
                seen.speaking.insert(seen.speaking.end(), u.begin(), u.end());
            });
    }

    // Offer, answer and candidates until the client reports connected.
    void Negotiate(VoiceClient& client, Seen& seen) {
        // The offer arrives through a callback, so the client has to be pumped before there is
        // anything to answer.
        ASSERT_TRUE(PumpUntil(client, [&] { return !seen.offer.empty(); }));
        const std::string answer = server_.Answer(seen.offer);
        ASSERT_FALSE(answer.empty());
        client.SetRemoteAnswer(answer);
        // Counts the candidates already passed on. They can keep arriving while the client
        // connects, and those gathered before the answer wait here until the server has seen the
        // offer; each is sent once.
        size_t sent = 0;
        ASSERT_TRUE(PumpUntil(client, [&] {
            for (; sent < seen.candidates.size(); ++sent) {
                server_.AddCandidate(seen.candidates[sent].second, seen.candidates[sent].first);
            }
            return std::find(seen.states.begin(), seen.states.end(), ConnectionState::Connected) !=
                   seen.states.end();
        }));
    }

    std::filesystem::path dir_;
    test::TestVoiceServer server_;
};

TEST_F(VoiceLoopback, ConnectsSendsOnlyUnmutedAndPlaysTheServersTone) {
    auto client = std::make_unique<VoiceClient>(VoiceClientOptions{"", {"127.0.0.1"}});
    Seen seen;
    Connect(*client, seen, true);
    Negotiate(*client, seen);
    // Idle reports are left out, so the check concerns only the order Connecting, then Connected.
    std::vector<ConnectionState> progress;
    for (ConnectionState s : seen.states) {
        if (s != ConnectionState::Idle) progress.push_back(s);
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[0], ConnectionState::Connecting);
    EXPECT_EQ(progress[1], ConnectionState::Connected);
    ASSERT_FALSE(seen.mids.empty());
    EXPECT_EQ(seen.mids[0], "audio0");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(seen.candidates[0].first.rfind("candidate:", 0), 0u);
    EXPECT_NE(seen.candidates[0].first.find("127.0.0.1"), std::string::npos);

    // The speaking report arrives once the channel is open.
    ASSERT_TRUE(PumpUntil(*client, [&] { return !seen.speaking.empty(); }));
    EXPECT_EQ(seen.speaking[0].agentId, "0b8e3c1a-0000-4000-8000-000000000001");
    EXPECT_FLOAT_EQ(seen.speaking[0].level, 0.5f);
    EXPECT_TRUE(seen.speaking[0].voiceActive);

    // Muted: the server decodes a stream, but silence.
    ASSERT_TRUE(PumpUntil(*client, [&] { return server_.ReceivedBlocks() >= 50; }));
    // The microphone file holds a tone at half scale throughout, so a level near zero can only
    // come from muting. Blocks still arrive, which shows that muting keeps the stream running.
    EXPECT_LT(server_.ReceivedLevel(), 0.01f);
    client->SetMicMuted(false);
    // The same connection must carry the tone after unmuting, with no new offer or answer.
    EXPECT_TRUE(PumpUntil(*client, [&] { return server_.ReceivedLevel() > 0.1f; }));

    // Three seconds of playback, then the tone must be the strongest of the probed pitches.
    const auto out = dir_ / "out.raw";
    ASSERT_TRUE(PumpUntil(*client, [&] {
        std::error_code ec;
        return std::filesystem::file_size(out, ec) >= size_t(3 * kRate * sizeof(float));
    }));
    client.reset();  // destroying a connected client closes the devices and flushes the file
    const std::vector<float> samples = ReadSamples(out);
    // Fatal because the window below starts one second before the end, and with fewer samples that
    // subtraction would wrap around.
    ASSERT_GE(samples.size(), size_t(3 * kRate));
    // The last second is used, well past the start of playback. One second at 48000 Hz holds whole
    // cycles of each probed pitch, so they hardly disturb each other.
    const size_t end = samples.size(), begin = end - kRate;
    const double tone = PowerAt(samples, begin, end, 440.0);
    // An absolute floor, so that faint noise that happens to lean towards 440 Hz does not pass on
    // the ratios alone.
    EXPECT_GT(tone, 1.0);
    for (double other : {220.0, 330.0, 660.0, 880.0, 1000.0}) {
        EXPECT_GT(tone, 10.0 * PowerAt(samples, begin, end, other)) << other;
    }
}

TEST_F(VoiceLoopback, ASecondConnectSilencesTheFirstPeer) {
    VoiceClient client(VoiceClientOptions{"", {"127.0.0.1"}});
    Seen first;
    Connect(client, first, true);
    Negotiate(client, first);
    // Taken once the first connection is up; a later report from it would make the list longer.
    const size_t firstStates = first.states.size();
    Seen second;
    // There is no Disconnect in between: Connect itself has to end the running connection. The
    // variable first stays alive because its callbacks refer to it.
    Connect(client, second, true);
    Negotiate(client, second);
    EXPECT_EQ(server_.PeerCount(), 2u);
    // The first connection ended when the second began: nothing of it reaches anyone.
    EXPECT_EQ(first.states.size(), firstStates);
    // Closing the old peer must not show up as a failure of the new connection.
    for (ConnectionState s : second.states) EXPECT_NE(s, ConnectionState::Failed);
    client.Disconnect();
    EXPECT_FALSE(client.HasConnection());
}

TEST_F(VoiceLoopback, AnswersOutsideAConnectionOrNotSdpChangeNothing) {
    VoiceClient client(VoiceClientOptions{"", {"127.0.0.1"}});
    // With no connection there is no offer to answer, so the call must be ignored and must not
    // create one.
    client.SetRemoteAnswer("v=0\r\n");  // before Connect
    EXPECT_FALSE(client.HasConnection());
    Seen seen;
    Connect(client, seen, true);
    // Waiting for the offer makes sure that the refusal below is due to the text; before an offer,
    // a proper answer would be refused too.
    ASSERT_TRUE(PumpUntil(client, [&] { return !seen.offer.empty(); }));
    testing::internal::CaptureStdout();
    client.SetRemoteAnswer("<html>not sdp</html>");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Voice] answer rejected"), std::string::npos);
    // Gives anything the rejected answer might have queued a chance to run before the states are
    // checked.
    for (int i = 0; i < 20; ++i) client.PumpCallbacks();
    for (ConnectionState s : seen.states) EXPECT_NE(s, ConnectionState::Connected);
}

}  // namespace
}  // namespace kt::voice
