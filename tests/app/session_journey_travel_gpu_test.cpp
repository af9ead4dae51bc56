// Travel between two neighbouring regions as a person does it, against regions that know the
// viewer by its endpoint (a second socket of a present agent is refused): a teleport into the
// announced neighbour and back, a quick crossing there and back with no key held afterwards, and
// a teleport into a region that has gone silent. The real viewer program on the virtual X display,
// driven by synthetic input; checked on the screen, at the regions and in the log.

#include <gtest/gtest.h>

#include <iostream>

#include "tests/app/session_journey_steps.h"
#include "ui/modal_dialog.h"

namespace kt::app {
namespace {

using namespace std::chrono_literals;
using journey::LooksLikeLand;
using journey::LooksSandy;
using test::SimFrequency;
using test::TestSimulator;
using test::XwdScreen;

class SessionJourneyTravel : public journey::JourneySteps {
protected:
    size_t CountOf(test::ScriptedRegion& region, uint32_t number) {
        return region.Sim().ReceivedOf(SimFrequency::Low, number).size();
    }

    // `from` announces `to` as its neighbour; the child circuit's handshake is answered.
    void Announce(test::ScriptedRegion& from, test::ScriptedRegion& to) {
        const size_t before = CountOf(to, TestSimulator::kRegionHandshakeReply);
        from.QueueEnableSimulator(to);
        ASSERT_TRUE(test::WaitFor(
            [&] { return CountOf(to, TestSimulator::kRegionHandshakeReply) > before; },
            int(journey::kStepTimeout / 1ms)))
            << "no child circuit to " << to.Spec().name << "\n"
            << Log();
    }

    // The world map, a search for the destination's name and its teleport button.
    void TeleportByMap(test::ScriptedRegion& from, test::ScriptedRegion& to) {
        from.AnswerMapSearches({&from, &to});
        from.TeleportOnRequestTo(to);
        const size_t arrivals = CountOf(to, TestSimulator::kCompleteAgentMovement);
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        ASSERT_NO_FATAL_FAILURE(Click("btn-map"));
        const auto [sx, sy] = centres["map-search-btn"];
        ASSERT_TRUE(test::WaitForScreen(
            [&, x = sx, y = sy](const XwdScreen& s) {
                const uint8_t* p = before.Pixel(uint32_t(x), uint32_t(y));
                return !journey::Near(s.Pixel(uint32_t(x), uint32_t(y)), {p[0], p[1], p[2]}, 6);
            },
            journey::kStepTimeout))
            << "no world map window\n"
            << Log();
        const size_t searches = CountOf(from, test::kLowMapNameRequest);
        std::this_thread::sleep_for(2s);  // the map's own block requests are answered
        const size_t replies = Occurrences(viewer.Log(), "[WorldMap] MapBlockReply:");
        // The field still holds the last search: it is emptied first.
        ASSERT_NO_FATAL_FAILURE(Click("map-search-input"));
        ASSERT_TRUE(test::XdoKey("ctrl+a"));
        ASSERT_TRUE(test::XdoKey("BackSpace"));
        ASSERT_TRUE(test::XdoType(to.Spec().name));
        ASSERT_NO_FATAL_FAILURE(Click("map-search-btn"));
        ASSERT_TRUE(WaitForSim(from, SimFrequency::Low, test::kLowMapNameRequest, searches + 1))
            << Log();
        // The search's reply fills the result list, whose first entry the teleport takes.
        ASSERT_TRUE(test::WaitFor(
            [&] { return Occurrences(viewer.Log(), "[WorldMap] MapBlockReply:") > replies; },
            int(journey::kStepTimeout / 1ms)))
            << Log();
        std::this_thread::sleep_for(500ms);
        Shot(shot++);
        ASSERT_NO_FATAL_FAILURE(Click("btn-map-teleport"));
        ASSERT_NO_FATAL_FAILURE(Click("btn-close"));
        arrivalsBefore = arrivals;
    }

    // The destination heard the agent arrive over the one socket it knows it by.
    void ExpectArrivedOverKnownEndpoint(test::ScriptedRegion& to) {
        ASSERT_TRUE(test::WaitFor(
            [&] { return CountOf(to, TestSimulator::kCompleteAgentMovement) > arrivalsBefore; },
            int(journey::kStepTimeout / 1ms)))
            << to.Spec().name << " never heard the agent arrive\n"
            << Log();
        const auto opened = to.Sim().ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode);
        const auto arrived =
            to.Sim().ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement);
        EXPECT_EQ(to.Sim().RefusedCircuits(), 0u)
            << to.Spec().name << " saw the agent come from a new endpoint\n"
            << Log();
        ASSERT_FALSE(opened.empty());
        for (const test::SimMessage& m : opened) EXPECT_EQ(m.fromPort, opened[0].fromPort);
        EXPECT_EQ(arrived.back().fromPort, opened[0].fromPort);
    }

    // The region's land shows where the camera the viewer reports to it puts it.
    void ExpectLandShows(test::ScriptedRegion& region, const std::array<float, 3>& land,
                         bool (*looks)(const uint8_t*), int step) {
        const bool drawn = test::WaitForScreen(
            [&](const XwdScreen& s) {
                test::SimAgentUpdate update;
                return LatestAgentUpdate(update, &region) && Shows(s, View(region), land, looks);
            },
            journey::kStepTimeout);
        Shot(step);
        ASSERT_TRUE(drawn) << region.Spec().name << "'s land does not show\n" << Log();
    }

    // The AgentUpdates `region` received from index `from` on.
    std::vector<test::SimAgentUpdate> UpdatesSince(test::ScriptedRegion& region, size_t from) {
        std::vector<test::SimAgentUpdate> out;
        const auto all = region.Sim().ReceivedOf(SimFrequency::High, test::kHighAgentUpdate);
        for (size_t i = from; i < all.size(); ++i) {
            test::SimAgentUpdate u;
            if (test::ReadAgentUpdate(all[i].body, u)) out.push_back(u);
        }
        return out;
    }

    static size_t Occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    size_t arrivalsBefore = 0;
    int shot = 10;  // the map windows' screenshots
};

TEST_F(SessionJourneyTravel, TeleportsAndCrossesBetweenNeighboursOverKnownEndpoints) {
    shots = "travel";
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    ASSERT_NO_FATAL_FAILURE(Announce(regionA, regionB));

    const test::HillSpec& hillA = regionA.Spec().hill;
    const test::HillSpec& hillB = regionB.Spec().hill;
    // A -> B -> A by crossings within a few seconds, no key held.
    const size_t arrivalsB = CountOf(regionB, TestSimulator::kCompleteAgentMovement);
    const size_t arrivalsA = CountOf(regionA, TestSimulator::kCompleteAgentMovement);
    const auto started = std::chrono::steady_clock::now();
    regionA.QueueCrossing(regionB, {2.0f, 128.0f, hillB.HeightAt(2.0f, 128.0f) + 1.0f},
                          {1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(test::WaitFor(
        [&] { return CountOf(regionB, TestSimulator::kCompleteAgentMovement) > arrivalsB; },
        int(journey::kStepTimeout / 1ms)))
        << Log();
    regionB.QueueEnableSimulator(regionA);
    regionB.QueueCrossing(regionA, {253.0f, 128.0f, hillA.HeightAt(253.0f, 128.0f) + 1.0f},
                          {-1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(test::WaitFor(
        [&] { return CountOf(regionA, TestSimulator::kCompleteAgentMovement) > arrivalsA; },
        int(journey::kStepTimeout / 1ms)))
        << Log();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(regionA.Sim().RefusedCircuits() + regionB.Sim().RefusedCircuits(), 0u) << Log();
    ASSERT_TRUE(viewer.WaitForLog("[CrossedRegion] Own avatar kept in the root region only",
                                  journey::kStepTimeout))
        << Log();
    // Each crossing's scene: the agent's own avatar, once (no other avatar is in these regions).
    const std::string log = viewer.Log();
    size_t at = 0, crossings = 0;
    while ((at = log.find("[CrossedRegion] Own avatar kept", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        EXPECT_NE(log.substr(at, end - at).find("avatars=1"), std::string::npos)
            << log.substr(at, end - at);
        ++crossings;
        at = end;
    }
    EXPECT_GE(crossings, 1u);
    // No key held: whatever A hears from now on asks for no movement, and the agent stays.
    const size_t updates =
        regionA.Sim().ReceivedOf(SimFrequency::High, test::kHighAgentUpdate).size();
    const size_t steps = regionA.WalkSteps();
    const std::array<float, 3> standing = regionA.AgentPosition();
    // At least three seconds, and until A has heard from the program: on a loaded machine a
    // software-GPU frame under the sanitizers can itself take seconds.
    const auto quiet = std::chrono::steady_clock::now() + 3s;
    EXPECT_TRUE(test::WaitFor(
        [&] {
            return std::chrono::steady_clock::now() >= quiet &&
                   !UpdatesSince(regionA, updates).empty();
        },
        int(journey::kStepTimeout / 1ms)))
        << "A heard no AgentUpdate after the crossing back\n"
        << Log();
    const std::vector<test::SimAgentUpdate> later = UpdatesSince(regionA, updates);
    for (const test::SimAgentUpdate& u : later) {
        EXPECT_EQ(u.controlFlags & (test::kControlAtPos | test::kControlAtNeg), 0u)
            << std::hex << u.controlFlags;
    }
    EXPECT_EQ(regionA.WalkSteps(), steps);
    EXPECT_EQ(regionA.AgentPosition(), standing);
    Shot(5);
    std::cout << "crossings there and back took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

    // A -> B by teleport, B being a neighbour with a live child circuit.
    ASSERT_NO_FATAL_FAILURE(TeleportByMap(regionA, regionB));
    ASSERT_NO_FATAL_FAILURE(ExpectArrivedOverKnownEndpoint(regionB));
    ASSERT_NO_FATAL_FAILURE(
        ExpectLandShows(regionB, {3.0f, 131.0f, hillB.HeightAt(3.0f, 131.0f)}, LooksSandy, 3));

    // B -> A by teleport: A still knows the agent by the login's socket.
    ASSERT_NO_FATAL_FAILURE(TeleportByMap(regionB, regionA));
    ASSERT_NO_FATAL_FAILURE(ExpectArrivedOverKnownEndpoint(regionA));
    ASSERT_NO_FATAL_FAILURE(ExpectLandShows(
        regionA, {150.0f, 138.0f, hillA.HeightAt(150.0f, 138.0f)}, LooksLikeLand, 4));

    ASSERT_NO_FATAL_FAILURE(CloseTheWindow(regionA));
}

// A teleport into a neighbour whose simulator has gone silent ends on the connection-lost
// dialog (not on an endless loading screen), and Quit ends the program.
TEST_F(SessionJourneyTravel, TeleportIntoASilentRegionEndsOnTheDialog) {
    shots = "travel-silent";
    Rml::ElementDocument* modal = context->LoadDocument("UI/modal.rml");
    ASSERT_NE(modal, nullptr);
    ui::ShowModalDialog(
        modal, "Connection Lost",
        "Network Error: Connection to the region was lost (no packet received from simulator).",
        true);
    context->Update();
    for (const char* id : {"modal-btn-quit", "modal-title"}) {
        Rml::Element* e = modal->GetElementById(id);
        ASSERT_TRUE(test::ElementCentre(e, centres[id].first, centres[id].second)) << id;
        boxes[id] = {int(e->GetAbsoluteLeft()), int(e->GetAbsoluteTop()),
                     int(e->GetAbsoluteLeft() + e->GetOffsetWidth()),
                     int(e->GetAbsoluteTop() + e->GetOffsetHeight())};
    }
    ui::HideModalDialog(modal);

    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    ASSERT_NO_FATAL_FAILURE(Announce(regionA, regionB));
    regionB.GoSilent();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(TeleportByMap(regionA, regionB));
    // The silence time-out (30 s) and as long again of slow frames the program forgives.
    ASSERT_TRUE(
        viewer.WaitForLog("Connection to the simulator was lost.", 3 * journey::kStepTimeout))
        << Log();
    const auto [tl, tt, tr, tb] = boxes["modal-title"];
    const bool shown = test::WaitForScreen(
        [&, tl = tl, tt = tt, tr = tr, tb = tb](const XwdScreen& s) {
            return CountNear(s, uint32_t(tl), uint32_t(tt), uint32_t(tr), uint32_t(tb),
                             journey::kText, 50) > 30;
        },
        journey::kStepTimeout);
    Shot(3);
    ASSERT_TRUE(shown) << "no connection-lost dialog over the loading screen\n" << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3 * journey::kStepTimeout);
    ASSERT_NO_FATAL_FAILURE(Click("modal-btn-quit"));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(journey::kStepTimeout, &status)) << Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
}

}  // namespace
}  // namespace kt::app
