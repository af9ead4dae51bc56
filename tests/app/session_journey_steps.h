#pragma once

// The steps of a whole session as a person lives it, shared by the journey and its runs under
// faults: the real viewer program on the virtual X display (with the software GPU) logs in to
// the loopback grid, arrives in region A, sees land, objects and another avatar, walks, talks,
// pays, teleports to region B and walks back, and quits. It is driven only by synthetic input
// (xdotool) and by what the grid and the two scripted regions send; each step is checked (on
// the screen by pixels, at the simulators by what arrived, in the log) before the next one
// starts. Each step's screenshot is kept in <build>/screenshots/journey-NN.png.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rml/element_document.h"
#include "tests/app/session_journey.h"
#include "tests/core/temp_folder.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"
#include "grid/scripted_region.h"
#include "grid/test_grid.h"
#include "tests/support/test_keyring.h"
#include "grid/test_simulator.h"
#include "tests/support/viewer_process.h"
#include "tests/support/viewer_screen.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_window.h"
#include "msg/social_messages.h"
#include "ui/chat_floater.h"
#include "ui/pay_floater.h"
#include "ui/pie_menu.h"
#include "ui/script_dialog_floater.h"
#include "ui/world_map_floater.h"
#include "world/camera.h"

namespace kt::app::journey {

using namespace std::chrono_literals;
using test::Rgb;
using test::SimFrequency;
using test::TestSimulator;
using test::XwdScreen;

inline constexpr auto kStartTimeout = 120s;  // a debug build with sanitizers on a software GPU
inline constexpr auto kStepTimeout = 60s;
inline constexpr int kScreenW = 1280;
inline constexpr int kScreenH = 720;

// Colours of the shell's own documents.
inline constexpr Rgb kPanel{0x1e, 0x24, 0x30};      // login bar, loading panel
inline constexpr Rgb kAgentBlue{0x4d, 0xa3, 0xff};  // an agent's name in chat
inline constexpr Rgb kText{0xe8, 0xec, 0xf2};       // the windows' light text
inline constexpr const char* kDialogMessage = "Which colour next?";
inline const std::vector<std::string> kDialogButtons{"Red", "Green", "Blue"};

inline bool Near(const uint8_t* p, const Rgb& rgb, int tolerance) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(int(p[c]) - int(rgb[c])) > tolerance) return false;
    }
    return true;
}

// Rough kinds of what a pixel shows on a noon scene: the sky is a light blue, land (the green
// terrain textures, lit) is green above red and blue, water is blue above green and red.
inline bool LooksLikeSky(const uint8_t* p) {
    return p[2] > p[0] + 20 && p[2] >= p[1] && p[2] > 120;
}
inline bool LooksLikeLand(const uint8_t* p) { return p[1] > p[0] && p[1] > p[2] + 10; }
inline bool LooksLikeWater(const uint8_t* p) { return p[2] > p[0] + 10 && p[2] > p[1]; }
inline bool LooksRed(const uint8_t* p) { return p[0] > 120 && p[1] < 70 && p[2] < 70; }
inline bool Reddish(const uint8_t* p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }
inline bool LooksYellow(const uint8_t* p) { return p[0] > 120 && p[1] > 90 && p[2] < 70; }
// Region B's sand-coloured land: red and green well above blue.
inline bool LooksSandy(const uint8_t* p) { return p[0] > p[2] + 25 && p[1] > p[2] + 15; }

// Where a region point shows on the screen, seen by the camera the viewer last reported to its
// region in AgentUpdate (its centre and viewing axis), with the viewer's 60-degree-high view.
struct SceneProjection {
    explicit SceneProjection(const test::SimAgentUpdate& update) {
        const auto& at = update.cameraAt;
        camera.position = {update.cameraCenter[0], update.cameraCenter[1], update.cameraCenter[2]};
        camera.yaw = std::atan2(at[1], at[0]) * 57.2957795f;
        camera.pitch = std::asin(std::clamp(at[2], -1.0f, 1.0f)) * 57.2957795f;
    }
    bool Project(const std::array<float, 3>& p, int& x, int& y) const {
        const glm::vec4 clip = camera.GetProjection(float(kScreenW) / float(kScreenH)) *
                               camera.GetView() * glm::vec4(p[0], p[1], p[2], 1.0f);
        if (clip.w <= 0.0f) return false;
        x = int(std::lround((clip.x / clip.w * 0.5f + 0.5f) * kScreenW));
        y = int(std::lround((clip.y / clip.w * 0.5f + 0.5f) * kScreenH));
        return x >= 0 && y >= 0 && x < kScreenW && y < kScreenH;
    }
    Camera camera;
};

// Whether the screen pixel where `point` projects passes `looks`.
inline bool Shows(const XwdScreen& screen, const SceneProjection& projection,
                  const std::array<float, 3>& point, bool (*looks)(const uint8_t*)) {
    int x = 0, y = 0;
    return projection.Project(point, x, y) && uint32_t(x) < screen.width &&
           uint32_t(y) < screen.height && looks(screen.Pixel(uint32_t(x), uint32_t(y)));
}

class JourneySteps : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        ASSERT_TRUE(test::DocumentCentres(context, "UI/login.rml",
                                          {"first-name", "last-name", "password"}, centres));
        ASSERT_TRUE(test::DocumentCentres(
            context, "UI/hud.rml", {"quick-chat-input", "btn-nearby-chat", "btn-map"}, centres));
        // The session's windows, laid out by their own classes as the program shows them.
        auto chat = std::make_unique<ui::ChatFloater>();
        ASSERT_TRUE(chat->Load(context));
        chat->Show();
        ASSERT_NO_FATAL_FAILURE(
            FloaterCentres(*chat, {"chat-input", "chat-history", "chat-sidebar"}));
        auto dialog = std::make_unique<ui::ScriptDialogFloater>();
        msg::ScriptDialogMsg shown;
        shown.firstName = "Other";
        shown.lastName = "Walker";
        shown.objectName = "Red box";
        shown.message = kDialogMessage;
        shown.buttons = kDialogButtons;
        ASSERT_TRUE(dialog->Load(context));
        dialog->Show(shown, {});
        ASSERT_NO_FATAL_FAILURE(FloaterCentres(*dialog, {"sd-btn-1"}));
        auto pay = std::make_unique<ui::PayFloater>();
        ASSERT_TRUE(pay->Load(context));
        pay->Open("Other Walker", {});
        ASSERT_NO_FATAL_FAILURE(FloaterCentres(*pay, {"pay-10", "pay-confirm"}));
        auto map = std::make_unique<ui::WorldMapFloater>();
        ASSERT_TRUE(map->Load(context));
        map->Show();
        ASSERT_NO_FATAL_FAILURE(FloaterCentres(
            *map, {"map-search-input", "map-search-btn", "btn-map-teleport", "btn-close"}));
        layouts.push_back(std::move(chat));
        layouts.push_back(std::move(dialog));
        layouts.push_back(std::move(pay));
        layouts.push_back(std::move(map));

        ASSERT_TRUE(grid.Start());
        ASSERT_TRUE(regionA.Start());
        ASSERT_TRUE(regionB.Start());
        regionA.SetBalance(500, false);
        regionB.SetBalance(500, false);
    }

    void TearDown() override {
        layouts.clear();
        RmlTest::TearDown();
    }

    // Notes where the elements of a window of the program stand, shown in the test's context
    // as the program shows it; then hides it.
    void FloaterCentres(ui::Floater& floater, std::initializer_list<const char*> ids) {
        context->Update();
        for (const char* id : ids) {
            Rml::Element* e = floater.GetDocument()->GetElementById(id);
            ASSERT_TRUE(test::ElementCentre(e, centres[id].first, centres[id].second)) << id;
            boxes[id] = {int(e->GetAbsoluteLeft()), int(e->GetAbsoluteTop()),
                         int(e->GetAbsoluteLeft() + e->GetOffsetWidth()),
                         int(e->GetAbsoluteTop() + e->GetOffsetHeight())};
        }
        floater.Hide();
    }

    // The screen now, kept as <build>/screenshots/<shots>-NN.png (NN the step, then `part`).
    XwdScreen Shot(int step, const char* part = "") {
        XwdScreen screen;
        EXPECT_TRUE(test::GrabScreen(screen));
        char name[64];
        std::snprintf(name, sizeof name, "%s-%02d%s.png", shots, step, part);
        EXPECT_TRUE(
            test::SaveScreenPng(screen, std::string(KT_BUILD_DIR) + "/screenshots/" + name));
        return screen;
    }
    void Click(const char* id) {
        ASSERT_TRUE(test::XdoClick(centres[id].first, centres[id].second)) << id;
    }
    void TypeInto(const char* id, const std::string& text) {
        Click(id);
        ASSERT_TRUE(test::XdoType(text)) << id;
    }
    bool WaitForSim(test::ScriptedRegion& region, SimFrequency f, uint32_t number,
                    size_t count = 1) {
        return region.Sim().WaitForCount(f, number, count, int(kStepTimeout / 1ms));
    }
    // The end of the program's log and output, for failure messages.
    std::string Log() const {
        const std::string all = viewer.Log() + "\n--- output ---\n" + viewer.Output();
        return all.size() > 8000 ? all.substr(all.size() - 8000) : all;
    }

    // ---- The steps.

    // 1. A fresh per-user folder: the login screen shows; name, password and Return.
    void LogIn() {
        test::ViewerProcess::Options o;
        o.program = KT_VIEWER_PROGRAM;
        o.buildDir = KT_BUILD_DIR;
        o.env["KELTO_LOGIN_URI"] = grid.LoginUri();
        o.env["DBUS_SESSION_BUS_ADDRESS"] = test::TestKeyring::kNoServiceBus;
        ASSERT_TRUE(viewer.Start(o));
        ASSERT_TRUE(viewer.WaitForLog("[SplashBrowser] CreateBrowser(", kStartTimeout)) << Log();
        // Avatars are drawn from the base body the build generated, not the box figure.
        ASSERT_TRUE(viewer.WaitForLog("Loaded full high-poly humanoid avatar mesh (", kStepTimeout))
            << Log();
        // The login bar along the bottom.
        ASSERT_EQ(test::WaitForScreenPixel(100, 700, kPanel), kPanel);
        Shot(1);
        TypeInto("first-name", grid.Account().first);
        TypeInto("last-name", grid.Account().last);
        TypeInto("password", grid.Account().password);
        ASSERT_TRUE(test::XdoKey("Return"));
        ASSERT_TRUE(WaitForSim(regionA, SimFrequency::Low, TestSimulator::kUseCircuitCode))
            << Log();
    }

    // 2. Region A arrives: handshake, land and time. Sky above the horizon, land below, water
    // where the land lies under 20 m; the loading document is gone.
    void ArriveInA() {
        for (uint32_t n :
             {TestSimulator::kCompleteAgentMovement, TestSimulator::kRegionHandshakeReply}) {
            ASSERT_TRUE(WaitForSim(regionA, SimFrequency::Low, n)) << n << "\n" << Log();
        }
        ASSERT_TRUE(test::WaitFor([&] { return regionA.LandMessagesSent() >= 16; }));
        ASSERT_TRUE(viewer.WaitForLog("[TimeOfDay] server sunPhase=", kStepTimeout)) << Log();
        // The four terrain textures were fetched from the grid.
        for (const Uuid& id : regionA.TerrainTextureIds()) {
            ASSERT_TRUE(test::WaitFor(
                [&] { return grid.Assets().RequestCount(test::AssetRoute::Texture, id) > 0; },
                int(kStepTimeout / 1ms)))
                << id.ToString() << "\n"
                << Log();
        }
        // Sky high on the screen; land of the hill near the avatar; water farther out, where
        // the hill has sunk under 20 m.
        const test::HillSpec& hill = regionA.Spec().hill;
        const std::array<float, 3> land{150.0f, 138.0f, hill.HeightAt(150.0f, 138.0f)};
        const std::array<float, 3> water{215.0f, 150.0f, regionA.Spec().waterHeight};
        ASSERT_GT(land[2], water[2]);
        ASSERT_LT(hill.HeightAt(water[0], water[1]), water[2]);
        const bool drawn = test::WaitForScreen(
            [&](const XwdScreen& s) {
                return !Near(s.Pixel(350, 300), kPanel, 2) && LooksLikeSky(s.Pixel(320, 80)) &&
                       Shows(s, View(regionA), land, LooksLikeLand) &&
                       Shows(s, View(regionA), water, LooksLikeWater);
            },
            kStepTimeout);
        Shot(2);
        ASSERT_TRUE(drawn) << "region A's scene never replaced the loading screen\n" << Log();
    }

    // 3. A box with a red texture, a yellow mesh cube and another avatar with its name arrive;
    // each shows where the camera puts it.
    void SeeObjectsAndAvatar() {
        const test::HillSpec& hill = regionA.Spec().hill;
        const auto onGround = [&](float x, float y, float up) {
            return std::array<float, 3>{x, y, hill.HeightAt(x, y) + up};
        };
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        box = regionA.AddBox(onGround(134.0f, 125.5f, 0.5f), {0xff, 0x00, 0x00});
        mesh = regionA.AddMesh(onGround(134.0f, 130.5f, 0.5f), {0xff, 0xd0, 0x00});
        // Near, ahead to the right at the agent's own height, where its name tag reads clearly.
        other = regionA.AddAvatar({129.5f, 124.5f, regionA.Spec().arrival[2]}, "Other", "Walker",
                                  {0xc8, 0x90, 0x70});
        for (const auto& [route, id] : std::vector<std::pair<test::AssetRoute, Uuid>>{
                 {test::AssetRoute::Texture, box.textureId},
                 {test::AssetRoute::Texture, mesh.textureId},
                 {test::AssetRoute::Mesh, mesh.meshId},
                 {test::AssetRoute::Asset, other.animationId}}) {
            ASSERT_TRUE(test::WaitFor([&] { return grid.Assets().RequestCount(route, id) > 0; },
                                      int(kStepTimeout / 1ms)))
                << id.ToString() << "\n"
                << Log();
        }
        const bool drawn = test::WaitForScreen(
            [&](const XwdScreen& s) {
                return Shows(s, View(regionA), box.position, LooksRed) &&
                       Shows(s, View(regionA), mesh.position, LooksYellow) &&
                       NameTagShows(before, s, other.position);
            },
            kStepTimeout);
        const XwdScreen shown = Shot(3);
        std::string tag;
        NameTagShows(before, shown, other.position, &tag);
        ASSERT_TRUE(drawn) << "the red box, the yellow mesh or the avatar's name tag is not where "
                              "it stands; name tag "
                           << tag << "\n"
                           << Log();
        // It walks off ahead, where it stays in view after the agent's own walk; its tag leaves
        // the place it had.
        const std::array<float, 3> near = other.position;
        regionA.MoveAvatar(other, onGround(175.0f, 122.0f, 0.0f));
        ASSERT_TRUE(test::WaitForScreen(
            [&](const XwdScreen& s) { return !NameTagShows(before, s, near); }, kStepTimeout))
            << "the avatar did not move\n"
            << Log();
    }

    // Whether a name tag stands about its anchor 1.9 m above an avatar at `position`: within
    // 150 pixels of where the anchor projects (at 5 m the tag shows some 70 pixels below the
    // projected anchor), light neutral text pixels (the sky, water and land are never a
    // neutral light grey) on a plate that darkened what `before` showed there. The heads-up bars
    // are left out.
    bool NameTagShows(const XwdScreen& before, const XwdScreen& s,
                      const std::array<float, 3>& position, std::string* seen = nullptr) {
        int ax = 0, ay = 0;
        if (!View(regionA).Project({position[0], position[1], position[2] + 1.9f}, ax, ay)) {
            if (seen) *seen = "the tag's anchor is out of view";
            return false;
        }
        size_t text = 0, plate = 0;
        for (int y = std::max(40, ay - 150); y < std::min(665, ay + 150); ++y) {
            for (int x = std::max(0, ax - 100); x < std::min(kScreenW, ax + 100); ++x) {
                const uint8_t* p = s.Pixel(uint32_t(x), uint32_t(y));
                const uint8_t* q = before.Pixel(uint32_t(x), uint32_t(y));
                const int low = std::min({p[0], p[1], p[2]});
                text += low >= 170 && std::max({p[0], p[1], p[2]}) - low <= 24;
                plate += p[0] + 40 < q[0] && p[1] + 40 < q[1] && p[2] + 40 < q[2];
            }
        }
        if (seen) {
            *seen = "anchor at " + std::to_string(ax) + "," + std::to_string(ay) + ": " +
                    std::to_string(text) + " text and " + std::to_string(plate) + " plate pixels";
        }
        return text >= 60 && plate >= 150;
    }

    // 4. W held for two seconds: A hears the forward control flag and a camera that moved with
    // the avatar, and the land on the screen is no longer what it was.
    void WalkForward() {
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        const size_t updatesBefore =
            regionA.Sim().ReceivedOf(SimFrequency::High, test::kHighAgentUpdate).size();
        test::SimAgentUpdate first;
        ASSERT_TRUE(LatestAgentUpdate(first)) << "no AgentUpdate yet\n" << Log();
        // The steps after this one expect the agent where a two-second walk puts it, however
        // late a slow frame tells the region that the key came up.
        regionA.LimitWalk(2500ms);
        ASSERT_TRUE(test::XdoKeyDown("w"));
        const auto released = std::chrono::steady_clock::now() + 2s;
        const bool walked =
            test::WaitFor([&] { return regionA.WalkSteps() > 0; }, int(kStepTimeout / 1ms));
        std::this_thread::sleep_until(std::max(released, std::chrono::steady_clock::now()));
        ASSERT_TRUE(test::XdoKeyUp("w"));
        ASSERT_TRUE(walked) << "A never heard the forward flag\n" << Log();
        bool forward = false;
        for (const test::SimMessage& m :
             regionA.Sim().ReceivedOf(SimFrequency::High, test::kHighAgentUpdate)) {
            test::SimAgentUpdate u;
            if (test::ReadAgentUpdate(m.body, u) && (u.controlFlags & test::kControlAtPos))
                forward = true;
        }
        EXPECT_TRUE(forward);
        EXPECT_GT(regionA.Sim().ReceivedOf(SimFrequency::High, test::kHighAgentUpdate).size(),
                  updatesBefore);
        // The camera follows the avatar the region moved.
        ASSERT_TRUE(test::WaitFor(
            [&] {
                test::SimAgentUpdate last;
                return LatestAgentUpdate(last) &&
                       last.cameraCenter[0] > first.cameraCenter[0] + 2.0f;
            },
            int(kStepTimeout / 1ms)))
            << Walked() << Log();
        const bool changed = test::WaitForScreen(
            [&](const XwdScreen& s) { return LandDiffers(before, s); }, kStepTimeout);
        regionA.LimitWalk(0ms);  // the walk back into A later goes as far as the border
        Shot(4);
        ASSERT_TRUE(changed) << "the land on the screen did not change after the walk";
    }

    // What the region made of the walk, for failure messages.
    std::string Walked() {
        test::SimAgentUpdate last;
        LatestAgentUpdate(last);
        const std::array<float, 3> p = regionA.AgentPosition();
        char text[256];
        std::snprintf(text, sizeof text,
                      "agent at (%.2f, %.2f, %.2f) after %zu steps; last AgentUpdate heading %.3f "
                      "camera (%.2f, %.2f, %.2f) flags 0x%x\n",
                      double(p[0]), double(p[1]), double(p[2]), regionA.WalkSteps(),
                      double(last.bodyHeading), double(last.cameraCenter[0]),
                      double(last.cameraCenter[1]), double(last.cameraCenter[2]),
                      last.controlFlags);
        return text;
    }

    bool LatestAgentUpdate(test::SimAgentUpdate& out, test::ScriptedRegion* region = nullptr) {
        const std::vector<test::SimMessage> all =
            (region ? *region : regionA)
                .Sim()
                .ReceivedOf(SimFrequency::High, test::kHighAgentUpdate);
        return !all.empty() && test::ReadAgentUpdate(all.back().body, out);
    }
    // The camera the viewer last reported to `region`.
    SceneProjection View(test::ScriptedRegion& region) {
        test::SimAgentUpdate update;
        LatestAgentUpdate(update, &region);
        return SceneProjection(update);
    }

    // Whether the land part of the screen (below the horizon, above the heads-up bar) differs in
    // enough pixels.
    static bool LandDiffers(const XwdScreen& a, const XwdScreen& b) {
        if (a.width != b.width || a.height != b.height) return true;
        size_t changed = 0, seen = 0;
        for (uint32_t y = 460; y < 660 && y < a.height; y += 4) {
            for (uint32_t x = 0; x < a.width; x += 4) {
                ++seen;
                const uint8_t *p = a.Pixel(x, y), *q = b.Pixel(x, y);
                if (!Near(p, {q[0], q[1], q[2]}, 12)) ++changed;
            }
        }
        return changed * 20 > seen;  // more than 5 %
    }

    // 5. The other avatar says something: the line shows in the chat overlay (its sender in the
    // agent colour) and in the nearby-chat window. "hello" typed into the quick chat and Return:
    // A hears it on channel 0.
    void Chat() {
        regionA.Say(other, "Welcome to Ahern");
        ASSERT_TRUE(viewer.WaitForLog("Other Walker: Welcome to Ahern", kStepTimeout)) << Log();
        // The overlay stands at the bottom left, above the heads-up bar.
        const bool overlay = test::WaitForScreen(
            [&](const XwdScreen& s) {
                return CountNear(s, 12, 560, 532, 668, kAgentBlue, 40) > 20;
            },
            kStepTimeout);
        Shot(5);
        ASSERT_TRUE(overlay) << "no agent line in the chat overlay";

        // The nearby-chat window opens with the line in its history.
        ASSERT_NO_FATAL_FAILURE(Click("btn-nearby-chat"));
        const auto [hx, hy] = centres["chat-history"];
        const bool window = test::WaitForScreen(
            [&](const XwdScreen& s) {
                // Light text in the history's upper part, where the first line stands.
                return CountNear(s, uint32_t(hx - 180), uint32_t(hy - 110), uint32_t(hx + 180),
                                 uint32_t(hy - 80), kText, 40) > 30;
            },
            kStepTimeout);
        Shot(5, "b");
        ASSERT_TRUE(window) << "the nearby-chat window does not show the agent's line";

        ASSERT_NO_FATAL_FAILURE(Click("chat-input"));
        ASSERT_TRUE(test::XdoType("hello"));
        ASSERT_TRUE(test::XdoKey("Return"));
        ASSERT_TRUE(test::WaitFor(
            [&] {
                for (const test::SimMessage& m :
                     regionA.Sim().ReceivedOf(SimFrequency::Low, test::kLowChatFromViewer)) {
                    test::SimChatFromViewer chat;
                    if (test::ReadChatFromViewer(m.body, chat) && chat.message == "hello" &&
                        chat.channel == 0)
                        return true;
                }
                return false;
            },
            int(kStepTimeout / 1ms)))
            << Log();
    }

    // 6. An instant message through A's event queue opens a conversation tab in the chat
    // window; a script dialog from the box is answered with its second button.
    void InstantMessageAndDialog() {
        // The tab list below the "Nearby" tab.
        const auto [left, top, right, bottom] = boxes["chat-sidebar"];
        const auto newTab = [&, l = left, t = top, r = right](const XwdScreen& s) {
            return CountNear(s, uint32_t(l), uint32_t(t + 34), uint32_t(r), uint32_t(t + 70), kText,
                             50) +
                   CountNear(s, uint32_t(l), uint32_t(t + 34), uint32_t(r), uint32_t(t + 70),
                             kAgentBlue, 40);
        };
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        ASSERT_LT(newTab(before), 10u);
        regionA.QueueInstantMessage(other, "Are you new here?");
        const bool tab =
            test::WaitForScreen([&](const XwdScreen& s) { return newTab(s) > 20; }, kStepTimeout);
        Shot(6);
        ASSERT_TRUE(tab) << "no conversation tab for the instant message\n" << Log();

        test::SimScriptDialog dialog;
        dialog.objectId = box.fullId;
        dialog.firstName = "Other";
        dialog.lastName = "Walker";
        dialog.objectName = "Red box";
        dialog.message = kDialogMessage;
        dialog.channel = -4242;
        dialog.buttons = kDialogButtons;
        regionA.ShowDialog(dialog);
        const auto [bx, by] = centres["sd-btn-1"];
        const bool shown = test::WaitForScreen(
            [&](const XwdScreen& s) {
                return CountNear(s, uint32_t(bx - 30), uint32_t(by - 8), uint32_t(bx + 30),
                                 uint32_t(by + 8), kText, 50) > 10;
            },
            kStepTimeout);
        Shot(6, "b");
        ASSERT_TRUE(shown) << "the dialog's buttons are not where its window puts them";
        ASSERT_NO_FATAL_FAILURE(Click("sd-btn-1"));
        ASSERT_TRUE(test::WaitFor(
            [&] {
                for (const test::SimMessage& m :
                     regionA.Sim().ReceivedOf(SimFrequency::Low, test::kLowScriptDialogReply)) {
                    test::SimScriptDialogReply reply;
                    if (test::ReadScriptDialogReply(m.body, reply) && reply.buttonIndex == 1 &&
                        reply.label == "Green" && reply.channel == -4242 &&
                        reply.objectId == box.fullId)
                        return true;
                }
                return false;
            },
            int(kStepTimeout / 1ms)))
            << Log();
    }

    // 7. A right click on the other avatar, Pay in the pie menu, 10 in the pay window: A gets
    // one MoneyTransferRequest of 10 and answers with the new balance, which the heads-up
    // display shows.
    void Pay() {
        int x = 0, y = 0;
        const std::array<float, 3> torso{other.position[0], other.position[1],
                                         other.position[2] + 0.4f};
        ASSERT_TRUE(View(regionA).Project(torso, x, y))
            << "the other avatar is out of view: " << x << "," << y << "; " << Walked();
        // The pie menu opens where the click was; its Pay button stands where the menu's own
        // layout puts it around that point.
        ui::PieMenu pie;
        ASSERT_TRUE(pie.Load(context));
        pie.ShowAt(
            x, y, [] {}, [] {}, [] {}, [] {}, [] {});
        context->Update();
        ASSERT_TRUE(test::ElementCentre(pie.GetDocument()->GetElementById("pie-btn-pay"),
                                        centres["pie-btn-pay"].first,
                                        centres["pie-btn-pay"].second));
        pie.Hide();
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        ASSERT_TRUE(test::XdoRightClick(x, y));
        const auto [px, py] = centres["pie-btn-pay"];
        ASSERT_TRUE(test::WaitForScreen(
            [&](const XwdScreen& s) {
                return !Near(
                    s.Pixel(px, py),
                    {before.Pixel(px, py)[0], before.Pixel(px, py)[1], before.Pixel(px, py)[2]}, 6);
            },
            kStepTimeout))
            << "no pie menu at the avatar";
        Shot(7);
        ASSERT_NO_FATAL_FAILURE(Click("pie-btn-pay"));
        const auto [tx, ty] = centres["pay-10"];
        ASSERT_TRUE(test::WaitForScreen(
            [&](const XwdScreen& s) {
                // The window's dark panel around its 10 button, where sky or land was.
                size_t dark = 0;
                for (int yy = ty - 14; yy < ty + 14; ++yy) {
                    for (int xx = tx - 40; xx < tx + 40; ++xx) {
                        const uint8_t* p = s.Pixel(uint32_t(xx), uint32_t(yy));
                        dark += std::max({p[0], p[1], p[2]}) < 110;
                    }
                }
                return dark > 600;
            },
            kStepTimeout))
            << "no pay window";
        Shot(7, "b");
        ASSERT_NO_FATAL_FAILURE(Click("pay-10"));
        ASSERT_NO_FATAL_FAILURE(Click("pay-confirm"));
        const auto transfers = [&] {
            std::vector<test::SimMoneyTransferRequest> out;
            for (const test::SimMessage& m :
                 DeliveredOf(regionA, SimFrequency::Low, test::kLowMoneyTransferRequest)) {
                test::SimMoneyTransferRequest r;
                if (TestSimulator::ReadMoneyTransferRequest(m.body, r)) out.push_back(r);
            }
            return out;
        };
        ASSERT_TRUE(test::WaitFor([&] { return !transfers().empty(); }, int(kStepTimeout / 1ms)))
            << Log();
        ASSERT_TRUE(viewer.WaitForLog("[Money] balance K$490", kStepTimeout)) << Log();
        const std::vector<test::SimMoneyTransferRequest> sent = transfers();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].amount, 10);
        EXPECT_EQ(sent[0].destId, other.agentId);
        // The balance at the top right reads differently now.
        const bool shown = test::WaitForScreen(
            [&](const XwdScreen& s) {
                size_t changed = 0;
                for (uint32_t yy = 6; yy < 28; ++yy) {
                    for (uint32_t xx = 1090; xx < 1180; ++xx) {
                        const uint8_t* p = before.Pixel(xx, yy);
                        changed += !Near(s.Pixel(xx, yy), {p[0], p[1], p[2]}, 30);
                    }
                }
                return changed > 10;
            },
            kStepTimeout);
        Shot(7, "c");
        ASSERT_TRUE(shown) << "the heads-up balance did not change";
    }

    // 8. The world map from the dock: "Brook" searched and teleported to. A answers through
    // its event queue with TeleportFinish; the new circuit to B starts with UseCircuitCode and
    // CompleteAgentMovement as its first two sequences; B's sandy land shows and A's objects
    // are gone with A.
    void TeleportToB() {
        regionA.AnswerMapSearches({&regionA, &regionB});
        regionA.TeleportOnRequestTo(regionB);
        XwdScreen before;
        ASSERT_TRUE(test::GrabScreen(before));
        ASSERT_NO_FATAL_FAILURE(Click("btn-map"));
        const auto [sx, sy] = centres["map-search-btn"];
        const bool open = test::WaitForScreen(
            [&, x = sx, y = sy](const XwdScreen& s) {
                const uint8_t* p = before.Pixel(uint32_t(x), uint32_t(y));
                return !Near(s.Pixel(uint32_t(x), uint32_t(y)), {p[0], p[1], p[2]}, 6);
            },
            kStepTimeout);
        ASSERT_TRUE(open) << "no world map window\n" << Log();
        ASSERT_NO_FATAL_FAILURE(TypeInto("map-search-input", "Brook"));
        ASSERT_NO_FATAL_FAILURE(Click("map-search-btn"));
        ASSERT_TRUE(WaitForSim(regionA, SimFrequency::Low, test::kLowMapNameRequest)) << Log();
        ASSERT_TRUE(viewer.WaitForLog("[WorldMap] MapBlockReply:", kStepTimeout)) << Log();
        Shot(8);
        ASSERT_NO_FATAL_FAILURE(Click("btn-map-teleport"));
        ASSERT_TRUE(WaitForSim(regionB, SimFrequency::Low, TestSimulator::kCompleteAgentMovement))
            << Log();
        const auto teleports =
            DeliveredOf(regionA, SimFrequency::Low, test::kLowTeleportLocationRequest);
        ASSERT_EQ(teleports.size(), 1u);
        test::SimTeleportLocationRequest request;
        ASSERT_TRUE(test::ReadTeleportLocationRequest(teleports[0].body, request));
        EXPECT_EQ(request.regionHandle, regionB.Handle());
        const auto circuits =
            regionB.Sim().ReceivedOf(SimFrequency::Low, TestSimulator::kUseCircuitCode);
        ASSERT_FALSE(circuits.empty());
        EXPECT_EQ(circuits[0].sequence, 1u);
        EXPECT_EQ(regionB.Sim()
                      .ReceivedOf(SimFrequency::Low, TestSimulator::kCompleteAgentMovement)[0]
                      .sequence,
                  2u);
        // The map stays open over the scene until closed.
        ASSERT_NO_FATAL_FAILURE(Click("btn-close"));
        const test::HillSpec& hill = regionB.Spec().hill;
        // Ahead to the right, clear of the chat window at the bottom left.
        const std::array<float, 3> land{3.0f, 131.0f, hill.HeightAt(3.0f, 131.0f)};
        const bool drawn = test::WaitForScreen(
            [&](const XwdScreen& s) {
                test::SimAgentUpdate update;
                return LatestAgentUpdate(update, &regionB) && update.cameraCenter[0] < 40.0f &&
                       Shows(s, View(regionB), land, LooksSandy) && CountRed(s) == 0;
            },
            kStepTimeout);
        const XwdScreen last = Shot(8, "b");
        test::SimAgentUpdate update;
        const bool heard = LatestAgentUpdate(update, &regionB);
        int x = -1, y = -1;
        const bool projected = heard && View(regionB).Project(land, x, y);
        ASSERT_TRUE(drawn) << "B's land does not show, or something red is left: AgentUpdate at B "
                           << heard << " camera x " << update.cameraCenter[0] << " land at "
                           << projected << " " << x << "," << y << " red " << CountRed(last) << "\n"
                           << Log();
    }

    // 9. B announces A as its neighbour; W held walks the agent west over the border: A's
    // child circuit (the connection the teleport kept) becomes the root, and A's land and red
    // box show again.
    void WalkBackIntoA() {
        const auto count = [&](uint32_t number) {
            return regionA.Sim().ReceivedOf(SimFrequency::Low, number).size();
        };
        const size_t arrivals = count(TestSimulator::kCompleteAgentMovement);
        // A, the region the teleport left, is a neighbour already over the root's old
        // connection: A knows the agent by that endpoint, and no second circuit opens.
        const auto announced = [&] { return viewer.LogCount("Processing EnableSimulator event"); };
        const size_t before = announced();
        regionB.QueueEnableSimulator(regionA);
        ASSERT_TRUE(test::WaitFor([&] { return announced() > before; }, int(kStepTimeout / 1ms)))
            << "B's EnableSimulator for A never came\n"
            << Log();
        EXPECT_EQ(count(TestSimulator::kUseCircuitCode), 1u);
        EXPECT_EQ(regionA.Sim().RefusedCircuits(), 0u);
        ASSERT_TRUE(test::XdoKeyDown("w"));
        const bool crossed =
            test::WaitFor([&] { return count(TestSimulator::kCompleteAgentMovement) > arrivals; },
                          int(kStepTimeout / 1ms));
        ASSERT_TRUE(test::XdoKeyUp("w"));
        ASSERT_TRUE(crossed) << "the walk west never crossed into A\n" << Log();
        EXPECT_GT(regionA.AgentPosition()[0], 200.0f) << "the agent enters A at its east edge";
        const test::HillSpec& hill = regionA.Spec().hill;
        const std::array<float, 3> land{150.0f, 138.0f, hill.HeightAt(150.0f, 138.0f)};
        const auto boxShows = [&](const XwdScreen& s) {
            int x = 0, y = 0;
            if (!View(regionA).Project(box.position, x, y)) return false;
            size_t red = 0;
            for (int yy = std::max(0, y - 10); yy < std::min(kScreenH, y + 11); ++yy) {
                for (int xx = std::max(0, x - 10); xx < std::min(kScreenW, x + 11); ++xx)
                    red += Reddish(s.Pixel(uint32_t(xx), uint32_t(yy)));
            }
            return red >= 1;  // a 1 m box about 110 m away, dimmed by haze
        };
        const bool drawn = test::WaitForScreen(
            [&](const XwdScreen& s) {
                test::SimAgentUpdate update;
                return LatestAgentUpdate(update, &regionA) && update.cameraCenter[0] > 200.0f &&
                       Shows(s, View(regionA), land, LooksLikeLand) && boxShows(s);
            },
            kStepTimeout);
        Shot(9);
        ASSERT_TRUE(drawn) << "A's land or box does not show after the walk back\n"
                           << Walked() << Log();
    }

    // The messages of one kind that `region` acted on: each reliable one once, however many
    // copies came (a lost acknowledgement makes the viewer send it again).
    static std::vector<test::SimMessage> DeliveredOf(test::ScriptedRegion& region,
                                                     SimFrequency frequency, uint32_t number) {
        std::vector<test::SimMessage> out;
        for (const test::SimMessage& m : region.Sim().Delivered()) {
            if (m.frequency == frequency && m.number == number) out.push_back(m);
        }
        return out;
    }

    // Red pixels anywhere on the screen (A's box).
    static size_t CountRed(const XwdScreen& s) {
        size_t n = 0;
        for (uint32_t y = 0; y < s.height; y += 2) {
            for (uint32_t x = 0; x < s.width; x += 2) n += LooksRed(s.Pixel(x, y));
        }
        return n;
    }

    // Pixels within `tolerance` of `rgb` in the rectangle [x0, x1) x [y0, y1).
    static size_t CountNear(const XwdScreen& s, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                            const Rgb& rgb, int tolerance) {
        size_t n = 0;
        for (uint32_t y = y0; y < y1 && y < s.height; ++y) {
            for (uint32_t x = x0; x < x1 && x < s.width; ++x)
                n += Near(s.Pixel(x, y), rgb, tolerance);
        }
        return n;
    }

    // 10. Closing the window logs out of the root region and ends the program cleanly: status
    // 0, the logout confirmed, nothing left on the GPU, no secret in the log.
    void CloseTheWindow(test::ScriptedRegion& root) {
        const size_t logouts =
            DeliveredOf(root, SimFrequency::Low, TestSimulator::kLogoutRequest).size();
        ASSERT_TRUE(test::CloseWindowsOf(viewer.Pid())) << "the program's window was not found";
        int status = 0;
        ASSERT_TRUE(viewer.WaitExit(kStepTimeout, &status)) << Log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
        EXPECT_EQ(DeliveredOf(root, SimFrequency::Low, TestSimulator::kLogoutRequest).size(),
                  logouts + 1);
        EXPECT_NE(viewer.Log().find("Circuit: Clean logout confirmed by simulator."),
                  std::string::npos)
            << Log();
        ExpectNothingLeft();
    }

    // After the program ended: nothing was left on the GPU and the log holds no secret.
    void ExpectNothingLeft() {
        const std::string log = viewer.Log();
        EXPECT_TRUE(test::AllocationDumpNothingLive(
            test::ReadFile(viewer.WorkDir() + "/vma_stats_dump.json")));
        const test::GridAccount& account = grid.Account();
        for (const std::string& secret :
             {account.password, account.passwordDigest.substr(3), account.sessionId.ToString(),
              account.secureSessionId.ToString(), std::string("/cap/")}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        }
    }

    const char* shots = "journey";  // the screenshots' name
    std::map<std::string, std::pair<int, int>> centres;
    std::map<std::string, std::array<int, 4>> boxes;  // left, top, right, bottom
    // The windows laid out for `centres`, released before the document library.
    std::vector<std::unique_ptr<ui::Floater>> layouts;
    test::ScriptedObject box;
    test::ScriptedObject mesh;
    test::ScriptedAvatar other;
    test::TestGrid grid;
    test::ScriptedRegion regionA{grid, journey::RegionA(), true};
    test::ScriptedRegion regionB{grid, journey::RegionB(), false};
    test::ViewerProcess viewer;
};

}  // namespace kt::app::journey
