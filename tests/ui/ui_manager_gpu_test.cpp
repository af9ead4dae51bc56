/*
 * Drives a UiManager on a real graphics device through the shared fixture: documents are shown,
 * and then the tests either move the pointer and ask what it is over, or draw frames and read
 * screen pixels back. Each test first asserts that the fixture is ready. The tests that inspect
 * glyphs wait for a small blue marker to reach the screen before they look at other pixels. The
 * last test shuts the manager down itself and checks what it answers afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/ui/ui_device.h"
#include "ui/ui_manager.h"

namespace kt::ui {
namespace {

using testing::Rgb;
using testing::UiDevice;

using UiManagerDevice = UiDevice;

// The bar rule fixes width and height but leaves the top to the element. On a 720 pixel high
// screen, tops of 0 and 680 give bars over rows 0 to 39 and 680 to 719.
const char* kBoxStyle =
    "body { position: absolute; } .bar { position: absolute; left: 0px; width: 1280px; height: "
    "40px; background-color: #202020; }";

// Four documents are on screen together, so each pointer position has to be judged by the element
// that is hit there and by the document it belongs to.
TEST_F(UiManagerDevice, MouseOverUiFollowsTheDocumentUnderThePointer) {
    ASSERT_TRUE(ready);
    // Nothing shown: the pointer is over the context's root only.
    ui.ProcessMouseMove(640, 360, 0);
    EXPECT_FALSE(ui.IsMouseOverUi());

    // The body is stretched over the full 1280 x 720, so an answer that counted a hit on the body
    // as UI would be true everywhere. The minimap is a real child element without the bar class,
    // which shows that being an element of this document is not enough.
    ASSERT_NE(ShowDocument("<div id='top-bar' class='bar' style='top: 0px'><span id='clock'>12:00"
                           "</span></div><div id='bottom-bar' class='bar' style='top: 680px'/>"
                           "<div id='minimap' style='position: absolute; left: 1100px; top: "
                           "100px; width: 100px; height: 100px;'/>",
                           std::string(kBoxStyle) + " body { left: 0px; top: 0px; width: 1280px;"
                                                    " height: 720px; }",
                           "id='hud'", "UI/hud.rml"),
              nullptr);
    // The window covers x 100 to 400 and y 100 to 300, clear of the bars and the minimap, so the
    // point (200, 200) can only be answered by this document.
    ASSERT_NE(ShowDocument("<div id='floater-window'>chat</div>",
                           "body { position: absolute; left: 100px; top: 100px; width: 300px;"
                           " height: 200px; } #floater-window { width: 300px; height: 200px;"
                           " background-color: #303030; }",
                           "", "UI/chat.rml"),
              nullptr);
    // The root sits 50 pixels inside a body placed at (600, 300), so it covers x 650 to 750 and y
    // 350 to 450. The label covers 600 to 640 by 300 to 340, which puts the point (610, 310) on an
    // element that is outside the root.
    ASSERT_NE(ShowDocument(
                  "<div class='label'/><div id='pie-menu-root'><div id='slice'>Touch</div></div>",
                  "body { position: absolute; left: 600px; top: 300px; width: 200px;"
                  " height: 200px; } #pie-menu-root { position: absolute; left: 50px;"
                  " top: 50px; width: 100px; height: 100px; }"
                  ".label { position: absolute; left: 0px; top: 0px; width: 40px;"
                  " height: 40px; }",
                  "id='pie-menu-doc'", "UI/pie.rml"),
              nullptr);
    // The same layout moved 300 pixels to the right, with another id. What marks it as a pie menu
    // here is its source path, so the root at x 950 to 1050 must count although the id does not
    // match.
    ASSERT_NE(ShowDocument("<div class='label'/><div id='pie-menu-root'/>",
                           "body { position: absolute; left: 900px; top: 300px; width: 200px;"
                           " height: 200px; } #pie-menu-root { position: absolute; left: 50px;"
                           " top: 50px; width: 100px; height: 100px; }"
                           ".label { position: absolute; left: 0px; top: 0px; width: 40px;"
                           " height: 40px; }",
                           "id='something-else'", "UI/pie_menu.rml"),
              nullptr);
    struct Case {
        const char* where;
        int x, y;
        bool over;
    };
    const Case cases[] = {
        {"hud, empty middle (the body lets the pointer through)", 640, 600, false},
        {"hud, minimap (not a bar)", 1150, 150, false},
        {"hud, top bar", 640, 20, true},
        {"hud, a child of the top bar", 10, 10, true},
        {"hud, bottom bar", 640, 700, true},
        {"floater", 200, 200, true},
        {"pie menu root", 700, 400, true},
        {"pie menu child of the root", 660, 360, true},
        {"pie menu document, an element outside its root", 610, 310, false},
        {"pie menu document, empty", 790, 490, false},
        {"pie menu by its source, root", 1000, 400, true},
        {"pie menu by its source, an element outside the root", 910, 310, false},
    };
    // A failed EXPECT does not end the loop, so the description is streamed out to tell which
    // position went wrong.
    for (const Case& c : cases) {
        ui.ProcessMouseMove(c.x, c.y, 0);
        ui.Update();
        EXPECT_EQ(ui.IsMouseOverUi(), c.over) << c.where;
    }
    // With the four documents still shown, one frame must also draw without failing.
    ASSERT_TRUE(Frame());
}

// Two managers are compared on one device: the fixture's started one and a local one that is not
// initialized. The same pixel is read after each has had its turn to draw.
TEST_F(UiManagerDevice, RenderBeforeInitializeRecordsNothing) {
    ASSERT_TRUE(ready);
    UiManager idle;
    // The box fills the screen in red, so a draw by either manager would be seen at the centre
    // pixel.
    ASSERT_NE(ShowDocument("<div id='box'/>",
                           "#box { position: absolute; left: 0px; top: 0px; width: 1280px;"
                           " height: 720px; background-color: #ff0000; }"),
              nullptr);
    // The started manager is not asked to draw; the idle one is, and records nothing.
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {0.0f, 0.0f, 1.0f, 1.0f}, nullptr,
                                  [&](VkCommandBuffer cmd) { idle.Render(cmd, width, height); }));
    // Blue is the colour handed to Present above, so finding it shows that nothing was painted
    // over it.
    EXPECT_EQ(WaitForScreenPixel(640, 360, {0, 0, 255}, 0), (Rgb{0, 0, 255}));
    // The counter tells an early return apart from a frame that was recorded but happened to be
    // invisible.
    EXPECT_EQ(idle.GetRenderInterface().FrameCounter(), 0u);
    // The started one draws the same document.
    EXPECT_EQ(FrameAndWait(640, 360, {255, 0, 0}, 0), (Rgb{255, 0, 0}));
}

// The glyph is checked by counting bright pixels rather than by comparing an image, so small
// differences in rasterizing do not matter.
TEST_F(UiManagerDevice, TheFaceTableAndTheIconFaceLoad) {
    ASSERT_TRUE(ready);
    // A glyph of the icon face (the solid "xmark", U+F00D) draws pixels where a missing face
    // would draw nothing.
    ASSERT_NE(ShowDocument("<div id='icon'>&#xf00d;</div><div id='marker'/>",
                           "#icon { position: absolute; left: 100px; top: 100px; font-family:"
                           " 'Font Awesome 7 Free'; font-size: 64px; color: #ffffff; }"
                           "#marker { position: absolute; left: 20px; top: 20px; width: 10px;"
                           " height: 10px; background-color: #0000ff; }"),
              nullptr);
    // The marker covers pixels 20 to 29 in both directions, and (25, 25) is inside it. Once it is
    // blue, this document is on the screen, so a low count below means a missing glyph and not a
    // late frame.
    ASSERT_EQ(FrameAndWait(25, 25, {0, 0, 255}, 0), (Rgb{0, 0, 255}));
    // The counted square is 80 x 80 from the glyph's corner, 6400 pixels for a 64px font. The text
    // is white, so a red value over 200 picks solid ink and skips faint antialiased edges.
    int lit = 0;
    for (uint32_t y = 100; y < 180; ++y)
        for (uint32_t x = 100; x < 180; ++x)
            if (At(x, y)[0] > 200) ++lit;
    EXPECT_GT(lit, 200);
    SaveScreenshot("ui_icon");
}

// Emotes are set in italic: the loaded oblique face leans an upright stroke to the right, so
// the ink of a tall "l" lies further right at its top than at its foot; the regular face's
// stroke stands straight.
TEST_F(UiManagerDevice, ItalicTextUsesTheObliqueFace) {
    ASSERT_TRUE(ready);
    // The letters start at x 100 and x 400, far enough apart that the strips measured below, 80 to
    // 300 and 380 to 600, hold one letter each. The marker at x 20 to 29 is outside both.
    ASSERT_NE(ShowDocument("<div id='upright'>l</div><div id='italic'>l</div><div id='marker'/>",
                           "#upright, #italic { position: absolute; top: 100px; font-size: 160px;"
                           " color: #ffffff; } #upright { left: 100px; }"
                           "#italic { left: 400px; font-style: italic; }"
                           "#marker { position: absolute; left: 20px; top: 20px; width: 10px;"
                           " height: 10px; background-color: #0000ff; }"),
              nullptr);
    ASSERT_EQ(FrameAndWait(25, 25, {0, 0, 255}, 0), (Rgb{0, 0, 255}));
    SaveScreenshot("ui_italic");
    // The lit rows of a column strip, and the mean x of the ink in the top and bottom quarter.
    auto lean = [&](uint32_t x0, uint32_t x1) {
        // Zero means that no lit row was found yet. That is unambiguous because the scan starts at
        // row 90.
        uint32_t first = 0, last = 0;
        for (uint32_t y = 90; y < 320; ++y) {
            for (uint32_t x = x0; x < x1; ++x) {
                if (At(x, y)[0] > 128) {
                    if (first == 0) first = y;
                    last = y;
                    // One lit pixel settles the row, so the rest of it is not read.
                    break;
                }
            }
        }
        // Takes rows y0 up to but not including y1. The value for no ink keeps the division from
        // running on zero; with an empty strip both means are equal and the lean comes out as 0,
        // which is why the height is checked separately.
        auto meanX = [&](uint32_t y0, uint32_t y1) {
            double sum = 0.0;
            int n = 0;
            for (uint32_t y = y0; y < y1; ++y)
                for (uint32_t x = x0; x < x1; ++x)
                    if (At(x, y)[0] > 128) {
                        sum += x;
                        ++n;
                    }
            return n > 0 ? sum / n : -1000.0;
        };
        // This has to be an EXPECT, since ASSERT macros return without a value and the lambda
        // returns a double.
        EXPECT_GT(last, first + 60) << "no tall stroke drawn at x " << x0;
        // With ink on rows 130 to 249 a quarter is 119 / 4 = 29 rows, so the top part is rows 130
        // to 158 and the bottom part is rows 220 to 249.
        const uint32_t quarter = (last - first) / 4;
        // Positive when the top lies further right than the foot. The two parts are about three
        // quarters of the height apart, so the result is somewhat less than the full lean.
        return meanX(first, first + quarter) - meanX(last - quarter, last + 1);
    };
    // The absolute value also rejects a lean to the left. The wide gap between the limits 2 and 15
    // leaves room for rounding in either face.
    EXPECT_LT(std::abs(lean(80, 300)), 2.0) << "the regular face's stroke leans";
    EXPECT_GT(lean(380, 600), 15.0) << "italic text is drawn upright: no oblique face";
}

// The second call finds a manager that has already let go of its context, and the calls after it
// must answer as a manager that was not started does.
TEST_F(UiManagerDevice, ShutdownTwiceAndForwardingAfterShutdownAreSafe) {
    ASSERT_TRUE(ready);
    // Without a live context to begin with, the null check after Shutdown would prove nothing.
    ASSERT_NE(ui.GetContext(), nullptr);
    ui.Shutdown(ctx);
    EXPECT_EQ(ui.GetContext(), nullptr);
    EXPECT_FALSE(ui.IsInitialized());
    ui.Shutdown(ctx);
    EXPECT_FALSE(ui.ProcessMouseMove(1, 1, 0));
    EXPECT_EQ(ui.LoadDocument("UI/login.rml"), nullptr);
}

}  // namespace
}  // namespace kt::ui
