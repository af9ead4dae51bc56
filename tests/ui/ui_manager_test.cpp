/*
 * Checks what works without a graphics device: the log and clock of the RmlUi system interface,
 * and a UiManager that is not initialized. Each test builds its own object, so no state passes
 * between them.
 */
#include "ui/ui_manager.h"

#include <gtest/gtest.h>

#include <string>

namespace kt::ui {
namespace {

// Standard output is captured per message and compared whole, newline included, so an extra or
// missing line fails as well. Returning true tells RmlUi to carry on instead of breaking into the
// debugger.
TEST(RmlSystemInterface, LogLinesCarryTheTypePrefix) {
    const std::pair<Rml::Log::Type, const char*> cases[] = {
        {Rml::Log::LT_ERROR, "RmlUi ERROR: boom\n"},
        {Rml::Log::LT_ASSERT, "RmlUi ASSERT: boom\n"},
        {Rml::Log::LT_WARNING, "RmlUi WARNING: boom\n"},
        {Rml::Log::LT_INFO, "RmlUi: boom\n"},
        {Rml::Log::LT_ALWAYS, "RmlUi: boom\n"},
        {Rml::Log::LT_DEBUG, "RmlUi: boom\n"},
    };
    RmlSystemInterface system;
    for (const auto& [type, line] : cases) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(system.LogMessage(type, "boom"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    }
}

TEST(RmlSystemInterface, ElapsedTimeStartsNearZeroAndGrows) {
    RmlSystemInterface system;
    const double first = system.GetElapsedTime();
    EXPECT_GE(first, 0.0);
    EXPECT_LT(first, 1.0);
    // Two quick reads may give the same value, so the loop spins until the clock moves. A clock
    // that stood still would hang the test here.
    double later = first;
    while (later <= first) later = system.GetElapsedTime();
    EXPECT_GT(later, first);
}

TEST(UiManagerWithoutStart, EveryOperationIsSafeAndAnswersFalse) {
    UiManager ui;
    EXPECT_EQ(ui.GetContext(), nullptr);
    EXPECT_EQ(ui.LoadDocument("UI/login.rml"), nullptr);
    EXPECT_FALSE(ui.ProcessKeyDown(Rml::Input::KI_A, 0));
    EXPECT_FALSE(ui.ProcessKeyUp(Rml::Input::KI_A, 0));
    EXPECT_FALSE(ui.ProcessMouseButtonDown(0, 0));
    EXPECT_FALSE(ui.ProcessMouseButtonUp(0, 0));
    EXPECT_FALSE(ui.ProcessMouseMove(10, 10, 0));
    EXPECT_FALSE(ui.ProcessMouseWheel(1.0f, 0));
    EXPECT_FALSE(ui.ProcessTextInput("x"));
    EXPECT_FALSE(ui.IsMouseOverUi());
    ui.Update();
    ui.SetDimensions(10, 10);
    // The null command buffer is harmless only if Render returns before recording, which the
    // unchanged frame counter confirms.
    ui.Render(VK_NULL_HANDLE, 10, 10);
    EXPECT_EQ(ui.GetRenderInterface().FrameCounter(), 0u);
}

}  // namespace
}  // namespace kt::ui
