/*
 * Drives the radio player end to end, and its byte queue and MP3 decoder on their own. A loopback
 * server sends scripted replies, the player fetches and decodes them, and SDL's disk driver writes
 * what it plays to a file that the helpers read back as float samples. Tone power, peak and
 * silence in that file show what was heard, while captured stdout and the server's request and
 * open-stream counts show when fetches began and ended. Tests that look for a fetch's closing log
 * line stop the player before they take the log.
 */
#include "media/parcel_audio_player.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media/mp3_stream_decoder.h"
#include "media/stream_byte_queue.h"
#include "grid/http_test_server.h"

namespace kt::audio {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::MakeReply;
using test::ScriptedReply;

// A file that cannot be opened reads as an empty string, so callers that poll for output may ask
// before the device has created it.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing fixture would give an empty body here; the size check in the probe test is what
// reports it.
std::string ToneMp3() { return ReadFile(KT_TONE_MP3); }

// 16-bit mono PCM WAV of a 440 Hz tone at 44 100 Hz.
std::string ToneWav(int seconds) {
    // Two seconds make 88200 samples, which is 176400 data bytes at two bytes each.
    const uint32_t samples = 44100u * static_cast<uint32_t>(seconds);
    std::string out;
    // Both writers put the low byte first whatever the host's byte order, as WAV fields require.
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&](uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, so two seconds give 176436.
    u32(36 + samples * 2);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out += "data";
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        u16(static_cast<uint16_t>(
            static_cast<int16_t>(16383 * std::sin(2 * M_PI * 440.0 * i / 44100.0))));
    }
    return out;
}

// The fixed seed gives the same bytes on each run, so a probe result for this noise can be
// repeated.
std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// A leading ID3v2.4 tag of `payload` zero bytes, its length in 7-bit bytes.
std::string Id3Tag(uint32_t payload) {
    std::string tag = "ID3";
    // The list form keeps the two zero bytes; a plain string literal would end at the first of
    // them and shorten the 10-byte header.
    tag += {'\x04', '\x00', '\x00'};
    // Each byte carries 7 bits, highest first, with the top bit clear. A payload of 102400 gives
    // 0, 6, 32, 0, since 6 * 16384 + 32 * 128 = 102400.
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<char>((payload >> shift) & 0x7f));
    return tag + std::string(payload, '\0');
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after a match, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The samples of the device's output file (f32, two channels interleaved).
std::vector<float> ReadSamples(const std::filesystem::path& path) {
    const std::string bytes = ReadFile(path);
    // The division drops a sample that is only partly written, which can happen because tests read
    // the file while the device still appends to it: 10 bytes give 2 samples.
    std::vector<float> out(bytes.size() / sizeof(float));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// The left channel from the first to the last sample that is not silence.
std::vector<float> AudibleLeft(const std::vector<float>& samples) {
    // With no audible sample, first stays at the end and last at 0, so the copying loop below does
    // not run and the result is empty.
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        // Only the edges are trimmed. Zero crossings of the tone between the first and last
        // audible sample stay in, which keeps the samples evenly spaced for Goertzel.
        if (std::fabs(samples[i]) > 1e-3f) {
            first = std::min(first, i);
            last = i;
        }
    }
    std::vector<float> out;
    for (size_t i = first; i <= last && i < samples.size(); i += 2) out.push_back(samples[i]);
    return out;
}

// Power of `frequency` in `x` sampled at 48 kHz.
double Goertzel(const std::vector<float>& x, double frequency) {
    // The result is not divided by the window length, so only powers taken over equally long
    // windows can be compared. Over 48000 samples each whole-number frequency fits a whole number
    // of cycles and leaks almost nothing into the others.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 48000.0);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float v : x) {
        const double s = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The last two filter states are enough to give the squared magnitude, without working out a
    // phase.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Tests the condition before the clock, so one that already holds succeeds whatever the timeout.
// The condition runs again on each poll, about every 10 ms, and may therefore collect state as it
// goes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A radio server sends about as fast as the music plays. Unpaced, the loopback server sends tens
// of megabytes a second, the player's queue keeps only its newest 2 MiB, and the decoder reads a
// stream with holes in it (a click now and then). At 160 KB/s, ten times the tone's rate, no test
// fills the queue.
ScriptedReply Endless(std::string body, std::string type = "audio/mpeg") {
    ScriptedReply reply = MakeReply(200, std::move(body), std::move(type));
    reply.endless = true;
    // One 4096-byte piece each 25 ms is 40 pieces a second, or 163840 bytes.
    reply.pieceSize = 4096;
    reply.pieceDelay = std::chrono::milliseconds(25);
    return reply;
}

// Each test plays on SDL's disk driver into a file of its own temporary folder, against a
// loopback server.
class ParcelAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to be a writable array, because mkdtemp replaces the X characters in place with
        // the name it chose.
        char pattern[] = "/tmp/kt_audio_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        output_ = folder_ / "out.raw";
        // Both variables must be set before a player opens its device. The last argument
        // overwrites earlier values, which matters after the test that asks for a driver that does
        // not exist.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output_.c_str(), 1);
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        // Players are locals of the test bodies, so they are already destroyed, and their devices
        // and fetches with them, when the server stops and the folder goes.
        server.Stop();
        std::filesystem::remove_all(folder_);
    }

    // Waits until the device has written `frames` audible frames.
    bool WaitForAudible(size_t frames) {
        // The whole file is read again on each poll. One left sample stands for one frame, so
        // 48000 means a second of sound at the device's rate.
        return WaitFor([&] { return AudibleLeft(ReadSamples(output_)).size() >= frames; }, 20s);
    }

    HttpTestServer server;
    std::filesystem::path folder_;
    std::filesystem::path output_;
};

TEST(StreamByteQueueTest, PushPastTheLimitKeepsTheNewestBytes) {
    StreamByteQueue queue;
    const size_t total = 3 * 1024 * 1024;
    std::vector<uint8_t> chunk(100000);
    for (size_t sent = 0; sent < total;) {
        const size_t n = std::min(chunk.size(), total - sent);
        // The pattern repeats every 251 bytes, a prime, so data displaced by a power of two or by
        // a whole 100000-byte chunk cannot match by chance.
        for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) % 251);
        queue.Push(chunk.data(), n);
        sent += n;
    }
    ASSERT_EQ(queue.Size(), 2'097'152u);
    // Asking for 10 bytes more than are held shows that Pop returns the number it delivered, not
    // the number requested.
    std::vector<uint8_t> out(queue.Size() + 10);
    ASSERT_EQ(queue.Pop(out.data(), out.size()), 2'097'152u);
    // 3145728 pushed less 2097152 kept leaves 1048576 dropped, so the first byte out must be
    // 1048576 % 251 = 149.
    const size_t firstKept = total - 2'097'152;
    for (size_t i = 0; i < 2'097'152; ++i) {
        ASSERT_EQ(out[i], static_cast<uint8_t>((firstKept + i) % 251)) << i;
    }
    EXPECT_EQ(queue.Pop(out.data(), out.size()), 0u);

    // A single push larger than the limit keeps its own newest bytes.
    std::vector<uint8_t> big(StreamByteQueue::kLimit + 3);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 7);
    queue.Push(big.data(), big.size());
    ASSERT_EQ(queue.Size(), StreamByteQueue::kLimit);
    uint8_t front[2] = {};
    ASSERT_EQ(queue.Pop(front, 2), 2u);
    // Three bytes more than the limit went in, so those at positions 0, 1 and 2 are gone and the
    // queue starts with 3 and 4.
    EXPECT_EQ(front[0], 3 % 7);
    EXPECT_EQ(front[1], 4 % 7);
}

TEST(Mp3StreamDecoderTest, ProbeFindsTheFormatOfMp3AndRefusesTheRest) {
    const std::string mp3 = ToneMp3();
    ASSERT_GT(mp3.size(), 40000u) << KT_TONE_MP3;
    using State = Mp3StreamDecoder::ProbeState;
    // The chunk size varies because the verdict must not depend on how the network cuts the
    // stream. The 100 KiB tag takes 102410 bytes with its header, so at 4096 a piece the first MP3
    // byte arrives in the 26th piece, at offset 10.
    const struct {
        const char* name;
        std::string bytes;
        size_t chunk;
        State expected;
    } cases[] = {
        {"mp3 whole", mp3, mp3.size(), State::Ready},
        {"mp3 byte by byte", mp3, 1, State::Ready},
        {"mp3 after a 100 KiB tag", Id3Tag(100 * 1024) + mp3, 4096, State::Ready},
        {"tag too large", Id3Tag(5 * 1024 * 1024) + mp3, 4096, State::Failed},
        {"wav", ToneWav(2), 4096, State::Failed},
        {"random", RandomBytes(200000, 7), 4096, State::Failed},
        {"zeros", std::string(70000, '\0'), 1000, State::Failed},
        {"short html", "<html><body>404 not found</body></html>", 7, State::NeedMore},
    };
    for (const auto& c : cases) {
        Mp3StreamDecoder decoder;
        State state = State::NeedMore;
        // Feeding stops at the first verdict. The 39 bytes of HTML run out after six pieces with
        // none reached, so input that is merely short stays at NeedMore and is not a failure.
        for (size_t at = 0; at < c.bytes.size() && state == State::NeedMore; at += c.chunk) {
            state = decoder.Probe(reinterpret_cast<const uint8_t*>(c.bytes.data()) + at,
                                  std::min(c.chunk, c.bytes.size() - at));
        }
        EXPECT_EQ(state, c.expected) << c.name;
        // The format is asked for only once the probe is Ready. These are the source's values,
        // 44100 Hz mono; the player tests expect 48000 Hz stereo from the device, so a conversion
        // lies between.
        if (state == State::Ready) {
            EXPECT_EQ(decoder.SourceRate(), 44100) << c.name;
            EXPECT_EQ(decoder.SourceChannels(), 1) << c.name;
        }
    }
}

TEST_F(ParcelAudioPlayerTest, EndlessMp3PlaysA440HzToneAsFloatStereo) {
    server.Reply("/radio", Endless(ToneMp3()));
    ParcelAudioPlayer player;
    ::testing::internal::CaptureStdout();
    player.Play(server.Url("/radio"));
    // Playing is true as soon as Play returns, before a single byte has been decoded; IsStreaming
    // is checked only after sound has reached the file.
    EXPECT_TRUE(player.IsPlaying());
    const bool audible = WaitForAudible(48000);
    // Update returns true only to report a failed stream, so a healthy one gives false.
    EXPECT_FALSE(player.Update());
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(player.IsStreaming());
    // Stop comes before the log is taken because the line about the ended fetch is written only
    // when the fetch is cut off.
    player.Stop();
    EXPECT_FALSE(player.IsStreaming());
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The result was kept in a variable until now so that the capture is finished first and the
    // log can be shown with the failure.
    ASSERT_TRUE(audible) << log;
    EXPECT_FALSE(player.IsPlaying());

    const std::vector<float> samples = ReadSamples(output_);
    // Both channels carry the mono tone.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) ASSERT_EQ(samples[i], samples[i + 1]) << i;
    // The first second only: where the endless stream wraps to its start, the decoder may click.
    const std::vector<float> left = AudibleLeft(samples);
    ASSERT_GE(left.size(), 48000u);
    const std::vector<float> window(left.begin(), left.begin() + 48000);
    const double tone = Goertzel(window, 440.0);
    // The octaves below and above would gain power if the sample rate were wrong by a factor of
    // two or if mono were mistaken for stereo.
    EXPECT_GT(tone, 100.0 * Goertzel(window, 220.0));
    EXPECT_GT(tone, 100.0 * Goertzel(window, 880.0));
    float peak = 0.0f;
    for (float v : window) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.5f, 0.08f);

    EXPECT_EQ(Count(log, "ParcelAudioPlayer: playing (format=5 channels=2 sampleRate=48000)\n"), 1u)
        << log;
    EXPECT_EQ(Count(log, "ParcelAudioPlayer: connecting to " + server.Url("/radio") + "\n"), 1u)
        << log;
    // An endless body never completes, so ok=0 is the normal end here. The byte total depends on
    // timing and is left out of the match.
    EXPECT_NE(log.find("ParcelAudioPlayer: response status=200 contentType=audio/mpeg, stream "
                       "fetch ended ok=0 totalBytes="),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("decoder init failed"), std::string::npos) << log;
    EXPECT_TRUE(server.WaitForOpenStreams(0, 10s));
}

TEST_F(ParcelAudioPlayerTest, VolumeScalesTheOutput) {
    server.Reply("/radio", Endless(ToneMp3()));
    ParcelAudioPlayer player;
    player.SetVolume(0.5f, 0.5f);
    ::testing::internal::CaptureStdout();
    player.Play(server.Url("/radio"));
    const bool audible = WaitForAudible(24000);
    player.Stop();
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(audible) << log;
    // The first half second only: where the endless stream wraps to its start, the decoder may
    // click.
    const std::vector<float> left = AudibleLeft(ReadSamples(output_));
    ASSERT_GE(left.size(), 24000u);
    float peak = 0.0f;
    for (size_t i = 0; i < 24000; ++i) peak = std::max(peak, std::fabs(left[i]));
    // The tone peaks near 0.5 and both volume arguments scale it: 0.5 * 0.5 * 0.5 = 0.125.
    // Applying only one of them would give 0.25, far outside the tolerance.
    EXPECT_NEAR(peak, 0.125f, 0.02f);
}

TEST_F(ParcelAudioPlayerTest, StopReturnsWhileTheServerStalls) {
    // Two places where a fetch can hang: waiting for the response headers, and waiting for more
    // body after music has started.
    ScriptedReply beforeHeaders = Endless(ToneMp3());
    beforeHeaders.stallBeforeHeaders = true;
    ScriptedReply midBody = Endless(ToneMp3());
    midBody.stallAfterBytes = 40000;  // about 2.5 s of music, then silence from the server
    server.Reply("/before-headers", beforeHeaders);
    server.Reply("/mid-body", midBody);
    ::testing::internal::CaptureStdout();
    for (const char* path : {"/before-headers", "/mid-body"}) {
        ParcelAudioPlayer player;
        player.Play(server.Url(path));
        ASSERT_TRUE(server.WaitForOpenStreams(1, 10s)) << path;
        if (std::string(path) == "/mid-body") {
            // A tenth of a second of sound proves that the body was being decoded before Stop is
            // called.
            ASSERT_TRUE(WaitForAudible(4800)) << path;
        }
        // The stall is still held: Stop must not wait for the server.
        auto stopped = std::async(std::launch::async, [&] { player.Stop(); });
        const bool returned = stopped.wait_for(10s) == std::future_status::ready;
        // Released only after the measurement. If Stop did hang, this lets it finish, so that the
        // wait below ends and the player is not destroyed while the other thread uses it.
        server.ReleaseStalled();
        stopped.wait();
        EXPECT_TRUE(returned) << path;
        EXPECT_FALSE(player.IsPlaying()) << path;
        // The count must be back at zero before the next path, or its wait for one open stream
        // could be met by this one.
        EXPECT_TRUE(server.WaitForOpenStreams(0, 10s)) << path;
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("decoder init failed"), std::string::npos) << log;
}

TEST_F(ParcelAudioPlayerTest, UnplayableStreamsFailOnceAndWriteOnlySilence) {
    ScriptedReply notFound = MakeReply(404, "<html><body>Not found</body></html>", "text/html");
    // The content type does not decide the outcome: the noise is labelled audio/mpeg and must
    // still fail on its bytes.
    const struct {
        const char* path;
        ScriptedReply reply;
    } cases[] = {
        {"/wav", Endless(ToneWav(2), "audio/wav")},
        {"/missing", notFound},
        {"/noise", Endless(RandomBytes(300000, 11), "audio/mpeg")},
    };
    for (const auto& c : cases) {
        server.Reply(c.path, c.reply);
        // Without this the silence check could read what an earlier case wrote.
        std::filesystem::remove(output_);
        ParcelAudioPlayer player;
        ::testing::internal::CaptureStdout();
        player.Play(server.Url(c.path));
        EXPECT_TRUE(player.IsPlaying()) << c.path;
        bool everStreaming = false;
        const bool failed = WaitFor(
            [&] {
                // IsStreaming is sampled before Update on each poll, so a stream that is wrongly
                // accepted for a moment and then failed can still be noticed.
                everStreaming = everStreaming || player.IsStreaming();
                return player.Update();
            },
            15s);
        EXPECT_FALSE(everStreaming) << c.path;
        // The failure is reported by one Update only; a second call must return false, and playing
        // must already have ended without Stop.
        const bool again = player.Update();
        const bool playing = player.IsPlaying();
        player.Stop();
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(failed) << c.path << "\n" << log;
        EXPECT_FALSE(again) << c.path;
        EXPECT_FALSE(playing) << c.path;
        EXPECT_EQ(
            Count(log, "ParcelAudioPlayer: decoder init failed (bad stream or connect failure)\n"),
            1u)
            << c.path << "\n"
            << log;
        EXPECT_EQ(log.find("playing (format"), std::string::npos) << c.path;
        // An output file that was never created reads as no samples and passes, which fits:
        // nothing was heard.
        for (float v : ReadSamples(output_)) ASSERT_EQ(v, 0.0f) << c.path;
        EXPECT_TRUE(server.WaitForOpenStreams(0, 10s)) << c.path;
    }
    // Shows that the 404 case failed on the server's answer and not because the request was never
    // sent.
    EXPECT_NE(server.RequestsTo("/missing").size(), 0u);
}

TEST_F(ParcelAudioPlayerTest, PlayingAnotherStreamClosesTheFirstBeforeAsking) {
    server.Reply("/a", Endless(ToneMp3()));
    server.Reply("/b", Endless(ToneMp3()));
    ParcelAudioPlayer player;
    ::testing::internal::CaptureStdout();
    player.Play(server.Url("/a"));
    // The first stream must really be open, or there would be nothing for the second Play to
    // close.
    ASSERT_TRUE(server.WaitForOpenStreams(1, 10s));
    player.Play(server.Url("/b"));
    const bool bAsked = server.WaitForRequests(2, 10s);
    // One open stream after two requests means that the first was closed and the second is
    // running.
    const bool onlyB = server.WaitForOpenStreams(1, 10s);
    player.Stop();
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bAsked);
    EXPECT_TRUE(onlyB);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/a");
    EXPECT_EQ(requests[1].path, "/b");
    // A's exchange ended (its connection closed) before B's fetch began.
    const size_t aEnded = log.find("stream fetch ended");
    const size_t bConnecting = log.find("connecting to " + server.Url("/b"));
    ASSERT_NE(aEnded, std::string::npos) << log;
    ASSERT_NE(bConnecting, std::string::npos) << log;
    // The search finds the first ended line. The second fetch can log its own only after it has
    // connected, so an earlier position must belong to the first.
    EXPECT_LT(aEnded, bConnecting) << log;
}

TEST_F(ParcelAudioPlayerTest, OnlyWebUrlsAreFetchedAndUserInformationIsNotLogged) {
    ParcelAudioPlayer player;
    ::testing::internal::CaptureStdout();
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "javascript:x", ""}) {
        player.Play(url);
        EXPECT_FALSE(player.IsPlaying()) << url;
    }
    server.Reply("/s", Endless(ToneMp3()));
    // The user part must still work in the request but be missing from the log, where the URL has
    // to look like the server's own.
    const std::string secret = "http://u:pw@127.0.0.1:" + std::to_string(server.Port()) + "/s";
    player.Play(secret);
    EXPECT_TRUE(server.WaitForRequests(1, 10s));
    player.Stop();
    player.Stop();  // twice is harmless
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(log, "ParcelAudioPlayer: refused URL\n"), 4u) << log;
    EXPECT_NE(log.find("connecting to " + server.Url("/s") + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("u:pw@"), std::string::npos) << log;
    EXPECT_EQ(server.RequestsTo("/s").size(), 1u);
    // The total covers other paths too: nothing but the accepted URL reached the server.
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(ParcelAudioPlayerTest, DeviceListsAndAMissingDriver) {
    EXPECT_EQ(ListPlaybackDeviceNames(), std::vector<std::string>{"System audio output device"});
    EXPECT_EQ(ListCaptureDeviceNames(), std::vector<std::string>{"System audio capture device"});

    // Replaces the disk driver chosen in SetUp, so from here on no device can be opened.
    setenv("SDL_AUDIODRIVER", "nosuch", 1);
    EXPECT_TRUE(ListAudioDeviceNames(false).empty());
    EXPECT_TRUE(ListAudioDeviceNames(true).empty());
    server.Reply("/radio", Endless(ToneMp3()));
    ParcelAudioPlayer player;
    ::testing::internal::CaptureStdout();
    player.Play(server.Url("/radio"));
    const bool playing = player.IsPlaying();
    // A device that cannot be opened ends Play at once with a log line; Update does not report it
    // as a failed stream.
    EXPECT_FALSE(player.Update());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(playing);
    // The comparison is with the whole log: no connecting line may appear, because the device is
    // opened before a fetch is begun.
    EXPECT_EQ(log, "ParcelAudioPlayer: playback device init failed\n");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(ParcelAudioPlayerTest, ConcurrencyOfFiftyPlayStopCycles) {
    ScriptedReply radio = Endless(ToneMp3());
    // At 1024 bytes each 25 ms the server sends about 40 KB a second, in more and smaller
    // deliveries for Stop to interrupt.
    radio.pieceSize = 1024;
    server.Reply("/radio", radio);
    ParcelAudioPlayer player;
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) {
        // Taken before Play, so that the wait below looks for this cycle's request and not an
        // earlier one.
        const size_t asked = server.RequestCount();
        player.Play(server.Url("/radio"));
        player.SetVolume(0.1f * static_cast<float>(i % 10), 1.0f);
        // Every fifth cycle stops mid-stream; the others stop wherever the fetch happens to be.
        if (i % 5 == 0) server.WaitForRequests(asked + 1, 10s);
        player.Update();
        player.Stop();
        ASSERT_FALSE(player.IsPlaying());
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Each Play logs its connection even when Stop follows at once, so 50 cycles give exactly 50
    // lines.
    EXPECT_EQ(Count(log, "connecting to"), 50u);
    EXPECT_TRUE(server.WaitForOpenStreams(0, 20s));
}

}  // namespace
}  // namespace kt::audio
