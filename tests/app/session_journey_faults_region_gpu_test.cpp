// The session journey when region A or the grid lets the viewer down: the real viewer program on
// the virtual X display, driven as a person drives it, with only the steps each fault needs.
// - The grid holds the box's texture while the program presents 30 more frames: the program
//   keeps drawing, the box shows in its fallback colour, and once the texture comes, in red.
// - Region A goes silent for good after the chat: the program declares the connection lost
//   after its silence timeout and shows the quit-only "Connection Lost" dialog; Quit ends it
//   with status 0 without a logout (the circuit is gone).
// Screenshots: <build>/screenshots/faults-held-NN.png and faults-silent-NN.png.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "rml/element_document.h"
#include "tests/app/session_journey_steps.h"
#include "ui/modal_dialog.h"

namespace kt::app {
namespace {

using namespace journey;

// The fallback a face shows while its texture is missing: the neutral (white) texture, lit —
// a grey, neither the red of the texture nor the green of the land behind.
bool LooksNeutral(const uint8_t* p) {
    const int lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
    return lo > 70 && hi - lo < 40;
}

class SessionJourneyFaultsRegion : public journey::JourneySteps {};

// 1, 2, then a box whose texture the grid holds for 30 presented frames; 10.
TEST_F(SessionJourneyFaultsRegion, HeldTextureShowsTheFallbackWhileFramesGoOn) {
    shots = "faults-held";
    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    test::PresentedFrames frames;
    ASSERT_TRUE(frames.Watch(viewer.Pid())) << "the program's window was not found";

    const test::HillSpec& hill = regionA.Spec().hill;
    const std::array<float, 3> at{134.0f, 125.5f, hill.HeightAt(134.0f, 125.5f) + 0.5f};
    box = regionA.AddBoxTextureHeld(at, {0xff, 0x00, 0x00});
    const auto route = test::AssetRoute::Texture;
    ASSERT_TRUE(test::WaitFor([&] { return grid.Assets().RequestCount(route, box.textureId) > 0; },
                              int(kStepTimeout / 1ms)))
        << "the box's texture was never asked for\n"
        << Log();
    const uint64_t heldFrom = frames.Count();

    // The box stands where it is, in its fallback colour.
    const bool fallback = test::WaitForScreen(
        [&](const XwdScreen& s) { return Shows(s, View(regionA), box.position, LooksNeutral); },
        kStepTimeout);
    Shot(3);
    ASSERT_TRUE(fallback) << "the box does not show in its fallback colour\n" << Log();

    // Frames keep coming while the texture is held; still the fallback after 30 of them, and
    // the one request still waiting.
    ASSERT_TRUE(frames.WaitFor(heldFrom + 30, kStepTimeout))
        << "frames stopped after " << frames.Count() - heldFrom << " while the texture was held\n"
        << Log();
    const XwdScreen after = Shot(3, "b");
    EXPECT_TRUE(Shows(after, View(regionA), box.position, LooksNeutral));
    const std::string failed = "Failed to fetch texture " + box.textureId.ToString();
    ASSERT_EQ(viewer.Log().find(failed), std::string::npos) << Log();

    // Released: the rest of the texture arrives and the box turns red.
    grid.Assets().Release(route, box.textureId);
    const bool red = test::WaitForScreen(
        [&](const XwdScreen& s) { return Shows(s, View(regionA), box.position, LooksRed); },
        kStepTimeout);
    Shot(3, "c");
    ASSERT_TRUE(red) << "the released texture never showed on the box\n" << Log();
    EXPECT_EQ(grid.Assets().RequestCount(route, box.textureId), 1u);
    EXPECT_EQ(viewer.Log().find(failed), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(CloseTheWindow(regionA));
}

// 1, 2, 5; then A goes silent for good: "Connection Lost", Quit, status 0.
TEST_F(SessionJourneyFaultsRegion, SilentRegionEndsInConnectionLostAndQuit) {
    shots = "faults-silent";
    // The dialog as the program lays it out, with its texts.
    Rml::ElementDocument* modal = context->LoadDocument("UI/modal.rml");
    ASSERT_NE(modal, nullptr);
    const char* const title = "Connection Lost";
    ui::ShowModalDialog(
        modal, title,
        "Network Error: Connection to the region was lost (no packet received from simulator).",
        true);
    context->Update();
    for (const char* id : {"modal-btn-quit", "modal-title", "modal-panel"}) {
        Rml::Element* e = modal->GetElementById(id);
        ASSERT_TRUE(test::ElementCentre(e, centres[id].first, centres[id].second)) << id;
        boxes[id] = {int(e->GetAbsoluteLeft()), int(e->GetAbsoluteTop()),
                     int(e->GetAbsoluteLeft() + e->GetOffsetWidth()),
                     int(e->GetAbsoluteTop() + e->GetOffsetHeight())};
    }
    ASSERT_FALSE(modal->GetElementById("modal-btn-ok")->IsVisible()) << "a quit-only dialog";
    ui::HideModalDialog(modal);

    ASSERT_NO_FATAL_FAILURE(LogIn());
    ASSERT_NO_FATAL_FAILURE(ArriveInA());
    // The chat comes from someone out of sight: the fault needs the talk, not the avatar.
    other.agentId = Uuid::FromString("03e803e8-0005-4000-8000-0000000000aa");
    other.firstName = "Other";
    other.lastName = "Walker";
    ASSERT_NO_FATAL_FAILURE(Chat());

    regionA.GoSilent();
    // The program's silence time-out (30 s), and up to as long again of slow frames it forgives.
    ASSERT_TRUE(viewer.WaitForLog("no packet received from simulator", 2 * kStepTimeout)) << Log();
    const auto [left, top, right, unusedBottom] = boxes["modal-panel"];
    const auto [tl, tt, tr, tb] = boxes["modal-title"];
    const auto dialog = [&, l = left, t = top, r = right, tl = tl, tt = tt, tr = tr,
                         tb = tb](const XwdScreen& s) {
        // The dialog's dark panel above its title, and the title's light text.
        const size_t panel = CountNear(s, uint32_t(l + 4), uint32_t(t + 4), uint32_t(r - 4),
                                       uint32_t(t + 16), kPanel, 6);
        const size_t text =
            CountNear(s, uint32_t(tl), uint32_t(tt), uint32_t(tr), uint32_t(tb), kText, 50);
        return panel * 2 > size_t(r - l - 8) * 12 && text > 30;
    };
    const bool shown = test::WaitForScreen(dialog, kStepTimeout);
    Shot(6);
    ASSERT_TRUE(shown) << "no \"" << title << "\" dialog\n" << Log();
    const std::string said = viewer.Log() + viewer.Output();
    EXPECT_NE(said.find("Connection to the simulator was lost."), std::string::npos) << Log();

    // Quit: the program ends at once with status 0; no logout goes out on a lost circuit.
    ASSERT_NO_FATAL_FAILURE(Click("modal-btn-quit"));
    int status = 0;
    ASSERT_TRUE(viewer.WaitExit(kStepTimeout, &status)) << Log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
    EXPECT_TRUE(regionA.Sim().ReceivedOf(SimFrequency::Low, TestSimulator::kLogoutRequest).empty());
    EXPECT_EQ(viewer.Log().find("LogoutRequest sent"), std::string::npos);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace kt::app
