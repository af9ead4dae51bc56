/*
 * Checks how FetchEnvironment gets a day cycle over HTTP and how ParseDayCycle, IsSkyFrame and
 * ParseSkyFrame read it. Small string builders nest into LLSD XML, which is either scripted as a
 * reply on the local server or parsed directly with ParseLlsdXml. In the fetch tests the wait
 * function only records each delay, so the retry schedule is checked without real waiting. Where
 * several sky frames occur they have different gamma values, which tell a test the frame a
 * keyframe was made from.
 */
#include "services/environment.h"

#include <gtest/gtest.h>

#include "grid/http_test_server.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kt {
namespace {

using test::HttpTestServer;
using test::MakeReply;
using test::ScriptedReply;

// LLSD XML fragments.
std::string Real(double v) { return "<real>" + std::to_string(v) + "</real>"; }
std::string Str(const std::string& s) { return "<string>" + s + "</string>"; }
// Items must already be LLSD elements; they are joined as they are, without escaping.
std::string Arr(const std::vector<std::string>& items) {
    std::string out = "<array>";
    for (const auto& i : items) out += i;
    return out + "</array>";
}
// Members are written in the order given, so a test decides the document order and can make it
// differ from the key order.
std::string Map(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "<map>";
    for (const auto& [k, v] : members) out += "<key>" + k + "</key>" + v;
    return out + "</map>";
}
std::string Doc(const std::string& value) {
    return "<?xml version=\"1.0\"?><llsd>" + value + "</llsd>";
}
std::string Color(double r, double g, double b) {
    return Arr({Real(r), Real(g), Real(b), Real(1)});
}
std::string Entry(double at, const std::string& name) {
    return Map({{"key_keyframe", Real(at)}, {"key_name", Str(name)}});
}

// A sky frame told apart by its gamma.
std::string Sky(double gamma) { return Map({{"type", Str("sky")}, {"gamma", Real(gamma)}}); }

// Track 1 is the one expected in the result. It lists dusk before dawn to force a sort and holds
// two entries to be skipped. Tracks 0 and 2 must not contribute: a gamma of 9 in the result would
// mean that track 2 was read. The water frame also has a sunlight_color, so skipping it depends on
// its type.
const std::string kDayCycle = Map({
    {"frames", Map({{"dawn", Sky(0.25)},
                    {"dusk", Sky(0.75)},
                    {"water", Map({{"type", Str("water")}, {"sunlight_color", Color(1, 1, 1)}})},
                    {"aloft", Sky(9)}})},
    {"tracks", Arr({Arr({Entry(0.1, "water")}),
                    Arr({Entry(0.75, "dusk"), Entry(0.5, "missing"), Entry(0.25, "dawn"),
                         Entry(0.6, "water")}),
                    Arr({Entry(0.9, "aloft")})})},
});

class EnvironmentFetch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    // Delays pile up in `sleeps` over several calls, so a test that fetches more than once has to
    // clear it in between.
    EnvironmentResult Fetch(const std::string& url) {
        return FetchEnvironment(
            url, [this](std::chrono::milliseconds ms) { sleeps.push_back(ms.count()); });
    }
    HttpTestServer server;
    std::vector<long> sleeps;
};

TEST_F(EnvironmentFetch, WaitsOutTheRegionWhileItAnswers503) {
    // Seven refusals are the most that can still end well: the eighth request is the last one
    // sent, as /always503 in the next test shows.
    std::vector<ScriptedReply> replies(7, MakeReply(503, "not yet"));
    replies.push_back(
        MakeReply(200, Doc(Map({{"environment", Map({{"day_cycle", kDayCycle},
                                                     {"day_length", Real(3600)},
                                                     {"day_offset", Real(1800)}})}}))));
    server.ReplySequence("/env", replies);
    const EnvironmentResult r = Fetch(server.Url("/env"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(server.RequestCount(), 8u);
    // The delay doubles from 250 ms and is capped at 5000 ms: after 4000 comes 5000, not 8000.
    // That makes 17.75 seconds of waiting in all.
    EXPECT_EQ(sleeps, (std::vector<long>{250, 500, 1000, 2000, 4000, 5000, 5000}));
    EXPECT_EQ(r.dayLength, 3600.0f);
    EXPECT_EQ(r.dayOffset, 1800.0f);
    // Track 1 only, sorted; the entry naming no frame and the water frame are skipped.
    ASSERT_EQ(r.skyKeyframes.size(), 2u);
    EXPECT_EQ(r.skyKeyframes[0].position, 0.25f);
    // Each gamma equals its position, so a frame attached to the wrong entry would show up here.
    EXPECT_EQ(r.skyKeyframes[0].sky.gamma, 0.25f);
    EXPECT_EQ(r.skyKeyframes[1].position, 0.75f);
    EXPECT_EQ(r.skyKeyframes[1].sky.gamma, 0.75f);
    EXPECT_TRUE(r.skyKeyframes[0].sky.valid);
}

TEST_F(EnvironmentFetch, FailuresAndWhenTheyAreRetried) {
    server.Reply("/always503", MakeReply(503, ""));
    server.Reply("/missing", MakeReply(404, "no"));
    server.Reply("/junk", MakeReply(200, "this is not llsd"));
    server.Reply("/no_cycle", MakeReply(200, Doc(Map({{"day_length", Real(7200)}}))));
    server.Reply(
        "/no_sky",
        MakeReply(200,
                  Doc(Map({{"day_cycle",
                            Map({{"frames", Map({{"w", Map({{"type", Str("water")}})}})}})}}))));
    HttpTestServer dead;
    ASSERT_TRUE(dead.Start());
    const std::string deadUrl = dead.Url("/env");
    dead.Stop();

    struct Case {
        std::string url;
        std::string error;
        // The number of delays expected; 0 means that the failure is reported without a retry.
        size_t sleeps;
    };
    const std::vector<Case> cases = {
        {"", "no ExtEnvironment capability", 0},
        {server.Url("/always503"), "HTTP 503 (agent never became present)", 7},
        {server.Url("/missing"), "HTTP 404", 0},
        {deadUrl, "WinHttpSendRequest/WinHttpReceiveResponse failed (GetLastError=7)", 0},
        {server.Url("/junk"), ParseLlsdXml("this is not llsd").error, 0},
        {server.Url("/no_cycle"), "no day_cycle in environment", 0},
        {server.Url("/no_sky"), "no sky frames in day_cycle", 0},
    };
    for (const Case& c : cases) {
        sleeps.clear();
        const EnvironmentResult r = Fetch(c.url);
        EXPECT_FALSE(r.ok) << c.url;
        // The /junk case takes its expected text from the parser, so this guards against comparing
        // two empty strings.
        EXPECT_FALSE(c.error.empty());
        EXPECT_EQ(r.error, c.error) << c.url;
        EXPECT_EQ(sleeps.size(), c.sleeps) << c.url;
        EXPECT_TRUE(r.skyKeyframes.empty());
        // A day_length in the reply is kept even when the cycle is missing; the other failures
        // leave the default of 14400.
        EXPECT_EQ(r.dayLength, c.url == server.Url("/no_cycle") ? 7200.0f : 14400.0f);
    }
    // One first request and seven retries, one after each recorded delay.
    EXPECT_EQ(server.RequestsTo("/always503").size(), 8u);
    EXPECT_EQ(server.RequestsTo("/missing").size(), 1u);
}

TEST(DayCycle, FallsBackToTheFirstSkyFrameInKeyOrder) {
    const std::string frames =
        Map({{"b_sky", Sky(2)}, {"a_water", Map({{"type", Str("water")}})}, {"c_sky", Sky(3)}});
    // None of these has a usable track 1: the first has no tracks, the second only track 0, and in
    // the third the single entry of track 1 names no frame.
    const std::vector<std::string> cycles = {
        Map({{"frames", frames}}),
        Map({{"frames", frames}, {"tracks", Arr({Arr({Entry(0.5, "b_sky")})})}}),
        Map({{"frames", frames}, {"tracks", Arr({Arr({}), Arr({Entry(0.5, "nothing")})})}}),
    };
    for (const std::string& cycle : cycles) {
        const LlsdParseResult parsed = ParseLlsdXml(Doc(cycle));
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const auto keyframes = ParseDayCycle(parsed.value);
        ASSERT_EQ(keyframes.size(), 1u) << cycle;
        // The frames are written b_sky, a_water, c_sky. By key a_water comes first but is no sky,
        // so b_sky with gamma 2 is chosen. Its position is 0, not the 0.5 found in the tracks.
        EXPECT_EQ(keyframes[0].position, 0.0f);
        EXPECT_EQ(keyframes[0].sky.gamma, 2.0f);
    }
}

// A type that is present decides alone, and its case matters. Only without a type does
// sunlight_color mark a sky, so water with a sunlight_color is not one, and a gamma alone is not
// enough.
TEST(DayCycle, SkyFramesAreToldByTypeOrSunlight) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {Map({{"type", Str("sky")}}), true},
        {Map({{"type", Str("Sky")}}), false},
        {Map({{"type", Str("water")}, {"sunlight_color", Color(1, 1, 1)}}), false},
        {Map({{"sunlight_color", Color(1, 1, 1)}}), true},
        {Map({{"gamma", Real(1)}}), false},
    };
    for (const auto& [frame, sky] : cases) {
        const LlsdParseResult parsed = ParseLlsdXml(Doc(frame));
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(IsSkyFrame(parsed.value), sky) << frame;
    }
}

TEST(DayCycle, SkyValuesComeFromTheFrameAndItsLegacyHaze) {
    const std::string frame = Map({
        {"type", Str("sky")},
        {"sunlight_color", Arr({Real(0.1), Real(0.2)})},  // too short: default kept
        {"cloud_color", Color(0.5, 0.6, 0.7)},
        {"cloud_shadow", Arr({Real(0.33), Real(9)})},
        {"gamma", Arr({})},            // empty: default kept
        {"haze_horizon", Real(0.99)},  // outside legacy_haze: not read
        {"legacy_haze", Map({{"ambient", Color(3, 3, 3)},
                             {"haze_horizon", Color(0.5, 0.5, 0.5)},
                             {"blue_density", Color(0.1, 0.2, 0.3)},
                             {"max_y", Real(2000)}})},
    });
    const LlsdParseResult parsed = ParseLlsdXml(Doc(frame));
    ASSERT_TRUE(parsed.ok);
    const SkySettings sky = ParseSkyFrame(parsed.value);
    // Supplies the fallback values to compare with, so that their numbers need not be repeated
    // here.
    const SkySettings defaults;
    EXPECT_TRUE(sky.valid);
    EXPECT_FALSE(defaults.valid);
    EXPECT_EQ(sky.sunlightColor, defaults.sunlightColor);
    EXPECT_EQ(sky.cloudColor, glm::vec3(0.5f, 0.6f, 0.7f));
    // Where a number is given as an array, its first element is used: 0.33, not 9.
    EXPECT_EQ(sky.cloudShadow, 0.33f);
    EXPECT_EQ(sky.gamma, 1.0f);
    // An ambient of 3 per channel comes out as 1, while max_y below keeps its full 2000.
    EXPECT_EQ(sky.ambient, glm::vec3(1.0f, 1.0f, 1.0f));
    // Taken from the first channel of the colour inside legacy_haze; the 0.99 at the top level
    // plays no part.
    EXPECT_EQ(sky.hazeHorizon, 0.5f);
    EXPECT_EQ(sky.blueDensity, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(sky.maxY, 2000.0f);
    EXPECT_EQ(sky.blueHorizon, defaults.blueHorizon);
    EXPECT_EQ(sky.hazeDensity, defaults.hazeDensity);

    // A legacy_haze that is not a map yields nothing, even where the frame has the value.
    const LlsdParseResult odd =
        ParseLlsdXml(Doc(Map({{"ambient", Color(3, 0, 0)}, {"legacy_haze", Str("x")}})));
    ASSERT_TRUE(odd.ok);
    EXPECT_EQ(ParseSkyFrame(odd.value).ambient, defaults.ambient);
}

}  // namespace
}  // namespace kt
