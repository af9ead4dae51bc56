#pragma once
// A real window with a swapchain, the test presenter and a started UiManager on it: documents
// are drawn through UiManager::Render over a cleared frame and read back from the screen.

#include <array>
#include <cstdint>
#include <string>

#include "render/swapchain.h"
#include "tests/support/gpu_fixture.h"
#include "tests/support/xwd_screen.h"
#include "ui/ui_manager.h"

namespace kt::ui::testing {

using Rgb = std::array<uint8_t, 3>;

// The scratch working directory's UI folder also shows the files of the source tree's UI folder
// (documents, style sheets, presets), so windows load "UI/<name>.rml" as the viewer does.
class UiDevice : public render::testing::GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads and shows a document made of `body` with the style `style`; `bodyAttributes` go
    // into the body tag (an id, for instance).
    Rml::ElementDocument* ShowDocument(const std::string& body, const std::string& style,
                                       const std::string& bodyAttributes = "",
                                       const std::string& url = "ui-test.rml");
    // Updates the context and presents one frame cleared to `clear` with the interface on top.
    bool Frame(const std::array<float, 4>& clear = {0, 0, 0, 1});
    // Presents a frame, waits until (x, y) shows `expected` (within `tolerance`) and keeps the
    // whole screen in `screen`. Returns the pixel seen.
    Rgb FrameAndWait(uint32_t x, uint32_t y, const Rgb& expected, int tolerance,
                     const std::array<float, 4>& clear = {0, 0, 0, 1});
    Rgb At(uint32_t x, uint32_t y) const;
    // Writes the screen last read as <name>.png, for a person to look at: into
    // KT_UI_SCREENSHOT_DIR when that is set, else into the build's "screenshots" folder.
    void SaveScreenshot(const std::string& name) const;

    render::Swapchain swapchain;
    render::testing::TestPresenter presenter;
    UiManager ui;
    render::testing::XwdScreen screen;
    uint32_t width = 0;
    uint32_t height = 0;
};

// True when every channel of `seen` is within `tolerance` of `want`.
bool Near(const Rgb& seen, const Rgb& want, int tolerance);

}  // namespace kt::ui::testing
