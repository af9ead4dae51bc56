/*
 * Drives the RmlUi render interface on a Vulkan device and checks what comes out. Pixel tests show
 * a small document, draw through FrameAndWait with the colour expected at one point, then read
 * further pixels with At. Handle tests call the interface directly and look at its texture, draw
 * and pending-release counts. The fixture's ui, ctx, presenter and swapchain serve both kinds, so
 * tests that need exact handle numbers or a state before any frame build an interface of their own
 * and shut it down with the same ctx. The closing scissor test is plain arithmetic and needs no
 * device.
 */
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "grid/image_writer.h"
#include "tests/ui/ui_device.h"
#include "ui/rml_render_interface.h"

namespace kt::ui {
namespace {

using testing::Near;
using testing::Rgb;
using testing::UiDevice;

using RenderInterfaceDevice = UiDevice;

// Linear (0, 0.2, 0) clear: green 124 on the sRGB frame, nothing else.
const std::array<float, 4> kGreenishClear = {0.0f, 0.2f, 0.0f, 1.0f};
// The sRGB curve turns linear 0.2 into 1.055 * 0.2^(1/2.4) - 0.055, about 0.4845, and 0.4845 * 255
// rounds to 124. Change both constants together.
const Rgb kGreenishClearRgb = {0, 124, 0};

TEST_F(RenderInterfaceDevice, AuthoredColoursShowAsWrittenAndBlendInLinearLight) {
    ASSERT_TRUE(ready);
    ASSERT_NE(ShowDocument("<div id='grey'/><div id='half'/>",
                           "#grey { position: absolute; left: 100px; top: 100px; width: 200px;"
                           " height: 100px; background-color: #808080; }"
                           "#half { position: absolute; left: 400px; top: 100px; width: 200px;"
                           " height: 100px; background-color: rgba(255, 255, 255, 0.5); }"),
              nullptr);
    // An opaque colour must survive the trip to linear light and back to sRGB, so #808080 comes
    // out as 128 again; the tolerance of 2 absorbs rounding.
    const Rgb grey = FrameAndWait(200, 150, {128, 128, 128}, 2);
    EXPECT_TRUE(Near(grey, {128, 128, 128}, 2))
        << int(grey[0]) << "," << int(grey[1]) << "," << int(grey[2]);
    // Half-covering white over black is 0.5 in linear light, which the sRGB curve stores as about
    // 188. Blending the stored values instead would give about 128, so this pixel tells the two
    // apart.
    const Rgb half = At(500, 150);
    EXPECT_TRUE(Near(half, {188, 188, 188}, 2))
        << int(half[0]) << "," << int(half[1]) << "," << int(half[2]);
    // A point outside both boxes must keep the black background.
    EXPECT_EQ(At(50, 50), (Rgb{0, 0, 0}));
    SaveScreenshot("ui_colours");
}

TEST_F(RenderInterfaceDevice, ImageTexelsArePremultipliedAtUpload) {
    ASSERT_TRUE(ready);
    // Left texel: red with no coverage at all; right texel: opaque #808080.
    const uint8_t texels[8] = {255, 0, 0, 0, 128, 128, 128, 255};
    // The last argument is the row stride: 2 texels of 4 bytes make 8. The file goes to the
    // working directory under the same relative name that the img element uses.
    ASSERT_TRUE(stbi_write_png("two_texels.png", 2, 1, 4, texels, 8));
    ASSERT_NE(ShowDocument("<img id='pic' src='two_texels.png'/>",
                           "#pic { position: absolute; left: 100px; top: 300px; width: 400px;"
                           " height: 100px; }"),
              nullptr);
    // The 2-texel image is stretched to x 100 to 500, so a texel covers 200 pixels and the seam
    // lies at 300. Sampling at 490 and 105 stays far from the seam, where filtering could mix the
    // two. The green clear makes it visible whether the empty texel lets the background through;
    // over black, a texel painted black would look the same.
    FrameAndWait(490, 350, {128, 128, 128}, 2, kGreenishClear);
    EXPECT_TRUE(Near(At(490, 350), {128, 128, 128}, 2));
    // Unpremultiplied, the invisible red would be added on top of the clear colour.
    EXPECT_TRUE(Near(At(105, 350), kGreenishClearRgb, 2))
        << int(At(105, 350)[0]) << "," << int(At(105, 350)[1]) << "," << int(At(105, 350)[2]);
}

TEST_F(RenderInterfaceDevice, OverflowHiddenClipsAlsoPastTheLeftEdge) {
    ASSERT_TRUE(ready);
    // Both children are 600 pixels square inside parents of 100, so red outside a parent means the
    // clip failed. The second parent spans x -50 to 50 and leaves a strip 50 pixels wide on
    // screen.
    ASSERT_NE(ShowDocument("<div id='box'><div class='big'/></div>"
                           "<div id='edge'><div class='big'/></div>",
                           ".big { width: 600px; height: 600px; background-color: #ff0000; }"
                           "#box { position: absolute; left: 300px; top: 100px; width: 100px;"
                           " height: 100px; overflow: hidden; }"
                           "#edge { position: absolute; left: -50px; top: 400px; width: 100px;"
                           " height: 100px; overflow: hidden; }"),
              nullptr);
    FrameAndWait(350, 150, {255, 0, 0}, 2);
    struct Case {
        uint32_t x, y;
        Rgb want;
    };
    // Points come in pairs just inside and just outside an edge: the first box ends at x 400 and y
    // 200, the second at x 50 and y 500. The point at x 55 catches a clip that moves its left edge
    // from -50 to 0 but keeps the width of 100, since that would run on to x 100.
    const Case cases[] = {
        {350, 150, {255, 0, 0}}, {395, 195, {255, 0, 0}}, {405, 150, {0, 0, 0}},
        {350, 205, {0, 0, 0}},   {10, 450, {255, 0, 0}},  {45, 495, {255, 0, 0}},
        {55, 450, {0, 0, 0}},    {10, 505, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(At(c.x, c.y), c.want) << c.x << "," << c.y;
    }
}

TEST_F(RenderInterfaceDevice, WhiteTextIsBrightInsideItsBoxAndDarkOutside) {
    ASSERT_TRUE(ready);
    Rml::ElementDocument* doc = ShowDocument(
        "<div id='text'>MMMM</div><div id='marker'/>",
        "#text { position: absolute; left: 200px; top: 200px; font-size: 48px; color: #ffffff; }"
        "#marker { position: absolute; left: 20px; top: 20px; width: 10px; height: 10px;"
        " background-color: #0000ff; }");
    ASSERT_NE(doc, nullptr);
    // Element positions come from RmlUi's layout, so a frame is drawn before the box is measured.
    ASSERT_TRUE(Frame());
    Rml::Element* text = doc->GetElementById("text");
    const int left = static_cast<int>(text->GetAbsoluteLeft());
    const int top = static_cast<int>(text->GetAbsoluteTop());
    const int w = static_cast<int>(text->GetOffsetWidth());
    const int h = static_cast<int>(text->GetOffsetHeight());
    // Text without glyphs would have next to no box, and the pixel loops below would prove little.
    // Stop here in that case.
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 30);
    // The marker appears in the same frame as the text.
    EXPECT_EQ(FrameAndWait(25, 25, {0, 0, 255}, 0), (Rgb{0, 0, 255}));
    int brightest = 0, brightInside = 0;
    for (int y = top; y < top + h; ++y) {
        for (int x = left; x < left + w; ++x) {
            const Rgb p = At(x, y);
            brightest = std::max(brightest, int(p[0]));
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++brightInside;
        }
    }
    EXPECT_GE(brightest, 250);
    // Glyph strokes must fill more than a tenth of the box: a box of 200 by 50 needs over 1000
    // bright pixels. A few stray bright pixels therefore do not pass for text.
    EXPECT_GT(brightInside, w * h / 10);
    int brightOutside = 0;
    // Looks at a frame 20 pixels wide around the text box and skips the box itself. The marker
    // ends at x and y 30, well before this frame starts near 180, so its blue is not counted.
    for (int y = top - 20; y < top + h + 20; ++y) {
        for (int x = left - 20; x < left + w + 20; ++x) {
            if (x >= left && x < left + w && y >= top && y < top + h) continue;
            const Rgb p = At(x, y);
            if (p[0] > 8 || p[1] > 8 || p[2] > 8) ++brightOutside;
        }
    }
    EXPECT_EQ(brightOutside, 0);
    SaveScreenshot("ui_text");
}

TEST_F(RenderInterfaceDevice, InjectedPixelsShowAndANewQueryShowsTheirReplacement) {
    ASSERT_TRUE(ready);
    RmlRenderInterface& ri = ui.GetRenderInterface();
    const std::vector<uint8_t> green = {0, 255, 0, 255};
    // One RGBA texel, 4 bytes for 1x1, is stretched over the whole element, so any point inside
    // shows the injected colour.
    ri.InjectTexture("dot", green, 1, 1);
    ASSERT_TRUE(ri.HasInjected("dot"));
    Rml::ElementDocument* doc = ShowDocument(
        "<img id='pic' src='inject://dot'/>",
        "#pic { position: absolute; left: 600px; top: 300px; width: 100px; height: 100px; }");
    ASSERT_NE(doc, nullptr);
    const Rgb first = FrameAndWait(650, 350, {0, 255, 0}, 0);
    EXPECT_EQ(first, (Rgb{0, 255, 0}));
    // Taken after the first texture is in use, so the check below can tell a replacement from an
    // added texture.
    const std::size_t texturesBefore = ri.TextureCount();

    const std::vector<uint8_t> magenta = {255, 0, 255, 255};
    ri.InjectTexture("dot", magenta, 1, 1);
    EXPECT_EQ(ri.TextureCount(), texturesBefore);  // the old one waits for release
    // RmlUi keeps textures by their source string, so the same string would go on showing the old
    // pixels. The new query makes it ask again, while the name looked up is still "dot".
    doc->GetElementById("pic")->SetAttribute("src", std::string("inject://dot?v=1"));
    const Rgb second = FrameAndWait(650, 350, {255, 0, 255}, 0);
    EXPECT_EQ(second, (Rgb{255, 0, 255}));
    // The replaced texture is destroyed by the frame two after its release.
    ASSERT_TRUE(Frame());
    ASSERT_TRUE(Frame());
    // Releases are queued and worked off by later frames. The wait above drew with the new source,
    // and the two extra frames give the queue time to empty.
    EXPECT_EQ(ri.PendingReleaseCount(), 0u);
    SaveScreenshot("ui_inject");
}

TEST_F(RenderInterfaceDevice, ReleasingAnInjectedHandleForgetsItsName) {
    ASSERT_TRUE(ready);
    RmlRenderInterface& ri = ui.GetRenderInterface();
    const std::vector<uint8_t> px = {10, 20, 30, 255, 40, 50, 60, 255};
    ri.InjectTexture("pair", px, 2, 1);
    Rml::Vector2i size;
    // Asks the interface directly, without RmlUi's own texture lookup in between. The query is no
    // part of the name, so "pair?v=7" finds "pair".
    const Rml::TextureHandle handle = ri.LoadTexture(size, "inject://pair?v=7");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(size.y, 1);
    EXPECT_EQ(ri.LoadTexture(size, "inject://pair"), handle);  // shared by every asker
    // One release is enough although the handle was handed out twice: the interface does not count
    // askers.
    ri.ReleaseTexture(handle);
    EXPECT_FALSE(ri.HasInjected("pair"));
    EXPECT_EQ(ri.LoadTexture(size, "inject://pair"), 0u);
    // A failed load also resets the size, which still held 2 from the successful calls.
    EXPECT_EQ(size.x, 0);
}

TEST_F(RenderInterfaceDevice, TexturesOfImpossibleSizesAreRefused) {
    ASSERT_TRUE(ready);
    RmlRenderInterface& ri = ui.GetRenderInterface();
    const std::size_t before = ri.TextureCount();
    ::testing::internal::CaptureStdout();
    // Three RGBA texels are 12 bytes, too few for the 2x2 sizes tried below.
    const std::vector<uint8_t> three(3 * 4, 255);
    ri.InjectTexture("short", three, 2, 2);  // 16 bytes needed
    EXPECT_EQ(ri.GenerateTexture({three.data(), three.size()}, {0, 16}), 0u);
    EXPECT_EQ(ri.GenerateTexture({three.data(), three.size()}, {2, 2}), 0u);
    // One texel wider than the device allows. The row carries its full byte count, so the size
    // limit is the reason left for refusing it.
    const Rml::Vector2i huge{static_cast<int>(ctx.maxImageDimension2D) + 1, 1};
    std::vector<uint8_t> row(static_cast<std::size_t>(huge.x) * 4, 255);
    EXPECT_EQ(ri.GenerateTexture({row.data(), row.size()}, huge), 0u);
    // The size starts at 5 so that the zero checked below must come from the call.
    Rml::Vector2i size{5, 5};
    // With nothing after the prefix there is no injected name to find, and the string ends up
    // being opened as a file path, hence the fopen message below.
    EXPECT_EQ(ri.LoadTexture(size, "inject://"), 0u);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ri.HasInjected("short"));
    EXPECT_EQ(ri.TextureCount(), before);
    EXPECT_EQ(size.x, 0);
    EXPECT_NE(out.find("RmlRenderInterface: refused injected texture \"short\" 2x2"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("RmlRenderInterface: LoadTexture src=\"inject://\"\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("RmlRenderInterface: LoadTexture(\"inject://\") failed: can't fopen\n"),
              std::string::npos)
        << out;
}

// Image files other than 8-bit PNG and JPEG never reach the decoder: the 16-bit PNM and a 16-bit
// PNG each give one failure line and no texture.
TEST_F(RenderInterfaceDevice, SixteenBitImageFilesAreRefusedWithOneLineEach) {
    ASSERT_TRUE(ready);
    RmlRenderInterface& ri = ui.GetRenderInterface();
    const std::size_t before = ri.TextureCount();
    const std::string dir = ::testing::TempDir();
    const struct {
        std::string path;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {dir + "sixteen_bit.pnm", test::kSixteenBitPnm, "not a PNG or JPEG image (unknown)"},
        {dir + "sixteen_bit.png", test::Png16Bytes(4, 4), "16-bit or unknown PNG bit depth 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before LoadTexture opens the file.
        std::ofstream(c.path, std::ios::binary) << c.bytes;
        ::testing::internal::CaptureStdout();
        Rml::Vector2i size{5, 5};
        EXPECT_EQ(ri.LoadTexture(size, c.path), 0u);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // Compares the whole output rather than searching it, so an extra line from a decoder
        // would fail the test too.
        EXPECT_EQ(out, "RmlRenderInterface: LoadTexture src=\"" + c.path +
                           "\"\nRmlRenderInterface: LoadTexture(\"" + c.path +
                           "\") failed: " + c.reason + "\n");
        EXPECT_EQ(size.x, 0);
        std::filesystem::remove(c.path);
    }
    EXPECT_EQ(ri.TextureCount(), before);
}

// A fresh interface: handle 1 is the white default texture, so the first one handed out is 2.
TEST_F(RenderInterfaceDevice, FirstTextureHandleIsTwoAndAnEmptySizeGivesNone) {
    ASSERT_TRUE(ready);
    RmlRenderInterface fresh;
    ASSERT_TRUE(fresh.Initialize(ctx, presenter.renderPass));
    // 64 bytes fit both 4x4 and 16x1, so one buffer serves both uploads.
    const std::vector<uint8_t> px(16 * 4, 200);
    // Zero bytes do match the zero bytes that 0x16 needs, so a comparison of byte counts would let
    // this through; the empty size itself must be refused. The next handle being 2 shows that a
    // refusal uses up no number.
    EXPECT_EQ(fresh.GenerateTexture({px.data(), 0}, {0, 16}), 0u);
    EXPECT_EQ(fresh.GenerateTexture({px.data(), px.size()}, {4, 4}), 2u);
    EXPECT_EQ(fresh.GenerateTexture({px.data(), px.size()}, {16, 1}), 3u);
    // The white default texture is left out of the count: handles 2 and 3 make 2.
    EXPECT_EQ(fresh.TextureCount(), 2u);
    // Shutdown also drops textures their owner has not released.
    fresh.Shutdown(ctx);
    EXPECT_EQ(fresh.TextureCount(), 0u);
}

TEST_F(RenderInterfaceDevice, AFrameDrawsAtMostHalfTheTransformRing) {
    ASSERT_TRUE(ready);
    RmlRenderInterface& ri = ui.GetRenderInterface();
    // A triangle one pixel in size keeps thousands of draws cheap; the count matters here, not the
    // picture.
    const Rml::Vertex v[3] = {{{0, 0}, {255, 255, 255, 255}, {0, 0}},
                              {{1, 0}, {255, 255, 255, 255}, {0, 0}},
                              {{0, 1}, {255, 255, 255, 255}, {0, 0}}};
    const int idx[3] = {0, 1, 2};
    const Rml::CompiledGeometryHandle g = ri.CompileGeometry({v, 3}, {idx, 3});
    ASSERT_NE(g, 0u);
    uint32_t drawn = 0;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {0, 0, 0, 1}, nullptr, [&](VkCommandBuffer cmd) {
        // BeginFrame supplies the command buffer and resets the draw count, so it has to come
        // before RenderGeometry.
        ri.BeginFrame(cmd, width, height);
        // 3000 requests exceed the 2048 named in the message by 952, and the excess must be
        // dropped.
        for (int i = 0; i < 3000; ++i) ri.RenderGeometry(g, {10.0f, 10.0f}, 0);
        drawn = ri.DrawsThisFrame();
    }));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(drawn, RmlRenderInterface::kMaxDrawsPerFrame);
    const std::string line = "RmlRenderInterface: more than 2048 draws in one frame";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and last match being the same place means the line occurs once, not 952 times.
    EXPECT_EQ(out.find(line), out.rfind(line)) << "one line per frame";
    // The next frame starts counting again.
    ASSERT_TRUE(presenter.Present(ctx, swapchain, {0, 0, 0, 1}, nullptr, [&](VkCommandBuffer cmd) {
        ri.BeginFrame(cmd, width, height);
        for (int i = 0; i < 10; ++i) ri.RenderGeometry(g, {10.0f, 10.0f}, 0);
        drawn = ri.DrawsThisFrame();
    }));
    EXPECT_EQ(drawn, 10u);
    ri.ReleaseGeometry(g);
}

TEST_F(RenderInterfaceDevice, RenderGeometryBeforeTheFirstFrameDrawsNothing) {
    ASSERT_TRUE(ready);
    RmlRenderInterface fresh;
    ASSERT_TRUE(fresh.Initialize(ctx, presenter.renderPass));
    const Rml::Vertex v[3] = {{{0, 0}, {255, 255, 255, 255}, {0, 0}},
                              {{1, 0}, {255, 255, 255, 255}, {0, 0}},
                              {{0, 1}, {255, 255, 255, 255}, {0, 0}}};
    const int idx[3] = {0, 1, 2};
    const Rml::CompiledGeometryHandle g = fresh.CompileGeometry({v, 3}, {idx, 3});
    // No BeginFrame has run, so there is no command buffer to record into, and the call must
    // return without counting a draw.
    fresh.RenderGeometry(g, {0, 0}, 0);
    EXPECT_EQ(fresh.DrawsThisFrame(), 0u);
    // Indices without vertices give no geometry, reported as handle 0.
    EXPECT_EQ(fresh.CompileGeometry({v, 0}, {idx, 3}), 0u);
    fresh.ReleaseGeometry(g);
    // Released geometry waits in the queue, since frames already submitted may still read its
    // buffers. No frame runs here, so Shutdown has to empty it.
    EXPECT_EQ(fresh.PendingReleaseCount(), 1u);
    fresh.Shutdown(ctx);
    EXPECT_EQ(fresh.PendingReleaseCount(), 0u);
}

TEST(ClampScissor, RegionsAreCutToTheFrame) {
    struct Case {
        int l, t, r, b;
        ScissorRect want;
    };
    // The input is four edges, the result an origin and a size. For -50 to 50 the left edge is cut
    // to 0 first and the width taken from there, giving 50 rather than 100. For 1200 to 1400 the
    // right edge is cut to 1280, giving 80. Sizes stop at 0, because a negative one would turn
    // huge as an unsigned Vulkan extent, and Vulkan also forbids negative scissor offsets.
    const Case cases[] = {
        {10, 20, 110, 220, {10, 20, 100, 200}},
        {-50, 400, 50, 500, {0, 400, 50, 100}},
        {-50, -30, 20, 10, {0, 0, 20, 10}},
        {300, 100, 200, 200, {300, 100, 0, 100}},  // right left of left: clips everything
        {1200, 700, 1400, 900, {1200, 700, 80, 20}},
        {-100, -100, -10, -10, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ScissorRect s = ClampScissor(c.l, c.t, c.r, c.b, 1280, 720);
        EXPECT_EQ(s.x, c.want.x) << c.l << "," << c.t;
        EXPECT_EQ(s.y, c.want.y) << c.l << "," << c.t;
        EXPECT_EQ(s.w, c.want.w) << c.l << "," << c.t;
        EXPECT_EQ(s.h, c.want.h) << c.l << "," << c.t;
    }
}

}  // namespace
}  // namespace kt::ui
