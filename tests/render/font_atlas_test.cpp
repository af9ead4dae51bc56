/*
 * Follows text from UTF-8 bytes to pixels on the screen. Strings are decoded to code points,
 * looked up in the atlas and turned into six vertices per visible glyph, with an optional
 * background plate placed in front of them in the vertex list. The layout tests need no GPU,
 * because they use a made-up atlas with round metrics; the device tests bake a real font, create
 * the pipelines and read the drawn window back. Offsets are metres relative to an anchor, with y
 * pointing up.
 */
#include "render/font_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/text_pipeline.h"
#include "render/voice_orb_pipeline.h"
#include "tests/support/gpu_fixture.h"

namespace kt::render {
namespace {

TEST(FontAtlasUtf8, DecodesLenientlyTable) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> code;
    };
    // A bad sequence gives one U+FFFD and decoding resumes one byte after its lead byte. So E2 82
    // 41 42 yields FFFD for E2, FFFD for the now stray 82, then A and B. A sequence cut off by the
    // end of the string gives a single FFFD and stops. Some literals are split because a
    // hexadecimal escape would otherwise swallow the letters A and B as further digits.
    const Case cases[] = {
        {"empty", "", {}},
        {"ascii", "Ab", {0x41, 0x62}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"truncated at the end", "A\xE2", {0x41, 0xFFFD}},
        {"truncated stops decoding", "\xE2\x82", {0xFFFD}},
        {"stray continuation",
         "\x80"
         "A",
         {0xFFFD, 0x41}},
        {"bad continuation is read again",
         "\xC3"
         "AB",
         {0xFFFD, 0x41, 0x42}},
        {"bad second continuation",
         "\xE2\x82"
         "AB",
         {0xFFFD, 0xFFFD, 0x41, 0x42}},
        {"lead bytes F8 to FF",
         "\xF8\xFF"
         "A",
         {0xFFFD, 0xFFFD, 0x41}},
        {"overlong kept", "\xC0\x80", {0}},
        {"surrogate kept", "\xED\xA0\x80", {0xD800}},
        {"mixed",
         "\xE2\x82\xAC"
         "Z\xE2",
         {0x20AC, 0x5A, 0xFFFD}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.bytes), c.code) << c.what;
}

void Bounds(const std::vector<BillboardVertex>& v, size_t from, size_t to, float* x0, float* y0,
            float* x1, float* y1) {
    *x0 = *y0 = 1e9f;
    *x1 = *y1 = -1e9f;
    // Covers vertices from up to but not including to, and looks at offsets only, not at anchors.
    // An empty range leaves the minimum above the maximum.
    for (size_t i = from; i < to; ++i) {
        *x0 = std::min(*x0, v[i].offset.x);
        *x1 = std::max(*x1, v[i].offset.x);
        *y0 = std::min(*y0, v[i].offset.y);
        *y1 = std::max(*y1, v[i].offset.y);
    }
}

TEST(FontAtlasPlate, RoundedRectIsAFanOfTwentyTriangles) {
    const glm::vec3 anchor(1, 2, 3);
    const glm::vec4 colour(0.1f, 0.2f, 0.3f, 0.4f);
    std::vector<BillboardVertex> v;
    AppendRoundedRect(anchor, 0.0f, 0.0f, 4.0f, 1.0f, 5.0f, colour, v);
    // Twenty triangles of three separate vertices each; the fan is written out as a plain triangle
    // list.
    ASSERT_EQ(v.size(), 60u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].anchor, anchor);
        // Glyph coordinates are not negative, so -1 tells plate vertices from textured ones.
        EXPECT_EQ(v[i].uv, glm::vec2(-1.0f, -1.0f));
        EXPECT_EQ(v[i].color, colour);
        EXPECT_GE(v[i].offset.x, -1e-5f);
        EXPECT_LE(v[i].offset.x, 4.0f + 1e-5f);
        EXPECT_GE(v[i].offset.y, -1e-5f);
        EXPECT_LE(v[i].offset.y, 1.0f + 1e-5f);
        // The first vertex of each triangle is the centre of the rectangle, here (4 / 2, 1 / 2).
        if (i % 3 == 0) {
            EXPECT_EQ(v[i].offset, glm::vec2(2.0f, 0.5f));
        }
    }
    // The radius is clamped to half the height: the first corner starts at (x0, y0 + 0.5).
    EXPECT_NEAR(v[1].offset.x, 0.0f, 1e-5f);
    EXPECT_NEAR(v[1].offset.y, 0.5f, 1e-5f);
    // The fan closes: the last triangle ends where the first began.
    EXPECT_EQ(v[59].offset, v[1].offset);

    struct Empty {
        float x0, y0, x1, y1;
    };
    // Zero width, zero height and a right edge left of the left edge all have to add nothing.
    for (const Empty& e : {Empty{0, 0, 0, 1}, Empty{0, 0, 1, 0}, Empty{1, 0, 0, 1}}) {
        std::vector<BillboardVertex> none;
        AppendRoundedRect(anchor, e.x0, e.y0, e.x1, e.y1, 0.1f, colour, none);
        EXPECT_TRUE(none.empty());
    }
}

// An atlas with three made-up glyphs and metrics chosen so that the layout is easy to follow:
// line height 60, ascent 40, pixel size 48.
class FontAtlasLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // Layout only needs the handle to be non-null, since an atlas without an image produces no
        // quads. The value must not reach Vulkan.
        atlas.texture.image = reinterpret_cast<VkImage>(uintptr_t{1});  // "baked"
        atlas.lineHeight = 60.0f;
        atlas.ascent = 40.0f;
        // In order: the texture rectangle (left, top, right, bottom), the x and y offset from the
        // pen, width, height and advance. The y offset counts downwards, so -30 puts the top 30
        // pixels above the baseline.
        atlas.glyphs['A'] = {0.1f, 0.2f, 0.3f, 0.4f, 1.0f, -30.0f, 20.0f, 30.0f, 24.0f};
        atlas.glyphs[' '] = {0, 0, 0, 0, 0, 0, 0, 0, 12.0f};
        atlas.glyphs[0x25A1] = {0.5f, 0.5f, 0.6f, 0.6f, 0.0f, -10.0f, 10.0f, 10.0f, 16.0f};
        // Set after the last insertion, because it points at an entry inside the map.
        atlas.fallback = &atlas.glyphs[0x25A1];
    }
    // Takes the made-up handle away again before the atlas is destroyed.
    void TearDown() override { atlas.texture.image = VK_NULL_HANDLE; }

    // With a plate alpha of zero no plate is made and the list starts with the first glyph.
    // Otherwise the first 60 vertices are the plate.
    std::vector<BillboardVertex> Build(const std::string& text, float plateAlpha = 0.0f) {
        std::vector<BillboardVertex> v;
        // s = 0.48 / 48 = 0.01 m per pixel; lift 0.2 m = 20 pixels.
        atlas.BuildTextQuads(text, anchor, 0.2f, 0.48f, colour, v, glm::vec4(0, 0, 0, plateAlpha));
        return v;
    }

    FontAtlas atlas;
    const glm::vec3 anchor{5.0f, 6.0f, 7.0f};
    const glm::vec4 colour{1.0f, 1.0f, 1.0f, 0.5f};
};

TEST_F(FontAtlasLayout, OneGlyphQuadSitsOnTheBaseline) {
    const auto v = Build("A");
    ASSERT_EQ(v.size(), 6u);
    // d = 60 - 40 + 20 = 40 pixels; pen starts at -24 / 2.
    const float left = (-12.0f + 1.0f - 1.5f) * 0.01f;
    const float right = (-12.0f + 1.0f + 20.0f + 1.5f) * 0.01f;
    const float top = (40.0f + 30.0f + 1.5f) * 0.01f;
    // The glyph is as tall as its offset, so without the border its lower edge is the baseline at
    // 40 pixels.
    const float bottom = (40.0f + 30.0f - 30.0f - 1.5f) * 0.01f;
    // The texture rectangle grows by the same 1.5 pixels, measured in a 1024-pixel atlas, so the
    // glyph is not stretched.
    const float du = 1.5f / 1024.0f;
    const glm::vec2 tl(left, top), bl(left, bottom), br(right, bottom), tr(right, top);
    // Two triangles sharing the diagonal from top left to bottom right.
    const glm::vec2 positions[6] = {tl, bl, br, tl, br, tr};
    const glm::vec2 uvs[6] = {{0.1f - du, 0.2f - du}, {0.1f - du, 0.4f + du},
                              {0.3f + du, 0.4f + du}, {0.1f - du, 0.2f - du},
                              {0.3f + du, 0.4f + du}, {0.3f + du, 0.2f - du}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(v[i].offset.x, positions[i].x, 1e-5f) << i;
        EXPECT_NEAR(v[i].offset.y, positions[i].y, 1e-5f) << i;
        EXPECT_NEAR(v[i].uv.x, uvs[i].x, 1e-6f) << i;
        EXPECT_NEAR(v[i].uv.y, uvs[i].y, 1e-6f) << i;
        EXPECT_EQ(v[i].anchor, anchor);
        EXPECT_EQ(v[i].color, colour);
    }
}

TEST_F(FontAtlasLayout, LinesSpacesControlsAndFallback) {
    const auto single = Build("A");
    struct Case {
        const char* text;
        size_t vertices;
        float shiftX;  // pixels the first quad moves against "A"
    };
    // Lines are centred, so a wider line starts further left by half the extra width. "A A"
    // measures 24 + 12 + 24 = 60 and starts at -30 instead of -12, a shift of -18. With the
    // fallback the width is 24 + 16 = 40, which shifts it by -8.
    const Case cases[] = {
        {"A\n", 6, 0.0f},              // a trailing line feed adds no line
        {"\nA", 6, 0.0f},              // the empty top line stacks above; "A" stays the bottom line
        {"\tA", 6, 0.0f},              // a control character neither draws nor advances
        {"A A", 12, -18.0f},           // the space advances (line 60 px wide, pen starts at -30)
        {"A\xE4\xB8\xAD", 12, -8.0f},  // U+4E2D draws the fallback and advances by 16
    };
    for (const Case& c : cases) {
        const auto v = Build(c.text);
        ASSERT_EQ(v.size(), c.vertices) << c.text;
        EXPECT_NEAR(v[0].offset.x, single[0].offset.x + c.shiftX * 0.01f, 1e-5f) << c.text;
        // The height is the same in all cases because text is stacked upwards from a fixed bottom
        // line.
        EXPECT_NEAR(v[0].offset.y, single[0].offset.y, 1e-5f) << c.text;
    }
    const auto fallback = Build("\xE4\xB8\xAD");
    ASSERT_EQ(fallback.size(), 6u);
    // The left texture edge is that of the fallback glyph, less the border.
    EXPECT_NEAR(fallback[0].uv.x, 0.5f - 1.5f / 1024.0f, 1e-6f);

    // Two lines: the top line's baseline is one line height above the bottom one's.
    const auto two = Build("A\nA");
    ASSERT_EQ(two.size(), 12u);
    // The first six vertices belong to the top line. The distance is 60 pixels at 0.01 m each.
    EXPECT_NEAR(two[0].offset.y - two[6].offset.y, 0.6f, 1e-5f);
    EXPECT_NEAR(two[6].offset.y, single[0].offset.y, 1e-5f);

    EXPECT_TRUE(Build("").empty());
    // Without an image the same text gives no vertices at all.
    atlas.texture.image = VK_NULL_HANDLE;
    EXPECT_TRUE(Build("A").empty());
}

TEST_F(FontAtlasLayout, PlateGoesFirstAndFramesTheText) {
    const auto v = Build("A", 0.55f);
    // 60 plate vertices and 6 for the glyph. The plate has to come first so that the glyph is
    // drawn over it.
    ASSERT_EQ(v.size(), 66u);
    float x0, y0, x1, y1;
    Bounds(v, 0, 60, &x0, &y0, &x1, &y1);
    // pad_x = 12, pad_y = 2.88 pixels; the line is 24 pixels wide.
    EXPECT_NEAR(x0, -(12.0f + 12.0f) * 0.01f, 1e-5f);
    EXPECT_NEAR(x1, (12.0f + 12.0f) * 0.01f, 1e-5f);
    // The plate spans the line from its ascent to its descent: the baseline at 40 plus 40 up, and
    // 40 less the remaining 20 down. With the padding that is 82.88 and 17.12 pixels.
    EXPECT_NEAR(y1, (40.0f + 40.0f + 2.88f) * 0.01f, 1e-5f);
    EXPECT_NEAR(y0, (40.0f - 20.0f - 2.88f) * 0.01f, 1e-5f);
    for (size_t i = 0; i < 60; ++i) EXPECT_EQ(v[i].uv, glm::vec2(-1.0f, -1.0f));
    for (size_t i = 60; i < 66; ++i) EXPECT_GE(v[i].uv.x, 0.0f);

    // A lone line feed: one empty line, no glyphs, a plate 2 x pad_x wide.
    const auto empty = Build("\n", 0.55f);
    // The plate is still drawn although there is no glyph to put on it.
    ASSERT_EQ(empty.size(), 60u);
    Bounds(empty, 0, 60, &x0, &y0, &x1, &y1);
    EXPECT_NEAR(x1 - x0, 24.0f * 0.01f, 1e-5f);

    // An empty top line keeps its room in the plate.
    const auto tall = Build("\nA", 0.55f);
    float tx0, ty0, tx1, ty1;
    Bounds(tall, 0, 60, &tx0, &ty0, &tx1, &ty1);
    // y1 now holds the top of the plate around the lone empty line, which is one line high. The
    // second line raises the top by one line height, 60 pixels or 0.6 m.
    EXPECT_NEAR(ty1 - y1, 0.6f, 1e-5f);
}

TEST_F(FontAtlasLayout, GlyphLookupAndMeasure) {
    EXPECT_EQ(atlas.FindGlyph('A'), &atlas.glyphs['A']);
    // Control characters have no glyph and do not get the fallback either, unlike a printable
    // character that is absent from the atlas.
    EXPECT_EQ(atlas.FindGlyph(0x09), nullptr);
    EXPECT_EQ(atlas.FindGlyph(0x7F), nullptr);
    EXPECT_EQ(atlas.FindGlyph(0x4E2D), atlas.fallback);
    // The tab adds nothing and the absent character counts with the fallback's advance, 76 pixels
    // in total.
    EXPECT_FLOAT_EQ(atlas.MeasureText({'A', 'A', 0x09, 0x4E2D, ' '}), 24 + 24 + 16 + 12);
    atlas.fallback = nullptr;
    EXPECT_EQ(atlas.FindGlyph(0x4E2D), nullptr);
    // With no fallback set, an absent character is skipped and adds no width.
    EXPECT_FLOAT_EQ(atlas.MeasureText({'A', 0x4E2D}), 24.0f);
}

using FontAtlasDevice = testing::GpuTest;

TEST_F(FontAtlasDevice, BakesTheNameTagFont) {
    ASSERT_TRUE(ready);
    FontAtlas missing;
    ::testing::internal::CaptureStdout();
    // A font that cannot be read makes the bake return false with a single line on standard
    // output.
    EXPECT_FALSE(missing.Bake(ctx, "UI/Fonts/NoSuchFont.ttf"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[FontAtlas] could not read UI/Fonts/NoSuchFont.ttf\n");

    FontAtlas atlas;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(atlas.Bake(ctx, "UI/Fonts/DejaVuSans.ttf"));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log, "[FontAtlas] baked UI/Fonts/DejaVuSans.ttf at 48px into 1024x1024 (" +
                       std::to_string(atlas.glyphs.size()) + " glyphs)\n");
    // Every range is covered by this font except a few invisible format characters of the
    // punctuation block, which have neither a bitmap nor an advance.
    EXPECT_LE(atlas.glyphs.size(), 352u);
    EXPECT_GE(atlas.glyphs.size(), 340u);
    for (uint32_t cp :
         {0x20u, 0x41u, 0x7Eu, 0xA0u, 0xE9u, 0xFFu, 0x141u, 0x17Fu, 0x2014u, 0x2026u}) {
        EXPECT_NE(atlas.glyphs.find(cp), atlas.glyphs.end()) << std::hex << cp;
    }
    // The fallback must be the map's own entry, not a copy, hence the comparison of addresses.
    EXPECT_EQ(atlas.fallback, &atlas.glyphs.at(0x25A1));
    EXPECT_EQ(atlas.FindGlyph(0x4E2D), atlas.fallback);
    const FontGlyph& space = atlas.glyphs.at(' ');
    // A space has no bitmap, but it must stay in the map because its advance separates words.
    EXPECT_EQ(space.width, 0.0f);
    EXPECT_GT(space.advance, 0.0f);
    // DejaVu Sans: hhea ascent 1901, descent -483, line gap 0 units.
    EXPECT_NEAR(atlas.lineHeight, 48.0f, 1e-3f);
    // The font is scaled so that ascent plus descent, 1901 + 483 = 2384 units, fill 48 pixels. The
    // ascent is then about 38.3 pixels.
    EXPECT_NEAR(atlas.ascent, 1901.0f * 48.0f / 2384.0f, 1e-3f);
    EXPECT_EQ(atlas.texture.format, VK_FORMAT_R8G8B8A8_SRGB);
    atlas.Destroy(ctx);
    // Emptying the map would leave the fallback pointing at a removed entry, so both have to be
    // reset together.
    EXPECT_TRUE(atlas.glyphs.empty());
    EXPECT_EQ(atlas.fallback, nullptr);
}

TEST_F(FontAtlasDevice, MissingShaderFailsPipelineCreation) {
    ASSERT_TRUE(ready);
    testing::TestPresenter presenter;
    Swapchain swapchain;
    // The presenter is created from the swapchain, and the pipelines need the presenter's render
    // pass, which fixes the order of these calls.
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    TextPipeline text;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(text.Create(ctx, presenter.renderPass, "Shaders/missing.vert.spv",
                             "Shaders/text.frag.spv"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/missing.vert.spv\n");
    VoiceOrbPipeline orbs;
    ::testing::internal::CaptureStdout();
    // Here the vertex shader exists and only the fragment shader is missing. This pipeline adds a
    // line of its own after the loader's message.
    EXPECT_FALSE(orbs.Create(ctx, presenter.renderPass, "Shaders/voiceorb.vert.spv",
                             "Shaders/missing.frag.spv"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ShaderModule: failed to open Shaders/missing.frag.spv\n"
              "VoiceOrbPipeline: failed to load shader modules\n");
    // Destroy is called on both pipelines although their creation failed, so it has to cope with
    // objects that were only partly set up.
    text.Destroy(ctx);
    orbs.Destroy(ctx);
    presenter.Destroy(ctx);
    swapchain.Destroy(ctx);
}

// A name tag and an orb drawn through their pipelines onto the screen. The view-projection maps
// one metre to 360 pixels around the centre of the 1280 x 720 window.
TEST_F(FontAtlasDevice, NameTagAndOrbAppearOnScreen) {
    ASSERT_TRUE(ready);
    Swapchain swapchain;
    testing::TestPresenter presenter;
    FontAtlas atlas;
    TextPipeline text;
    VoiceOrbPipeline orbs;
    ASSERT_TRUE(swapchain.Create(ctx, 1280, 720));
    ASSERT_TRUE(presenter.Create(ctx, swapchain));
    // Framebuffers can only be made once the render pass exists.
    ASSERT_TRUE(swapchain.CreateFramebuffers(ctx, presenter.renderPass));
    ASSERT_TRUE(atlas.Bake(ctx, "UI/Fonts/DejaVuSans.ttf"));
    ASSERT_TRUE(
        text.Create(ctx, presenter.renderPass, "Shaders/text.vert.spv", "Shaders/text.frag.spv"));
    // The text pipeline samples the atlas, so the atlas must be baked and bound before anything is
    // drawn.
    ASSERT_TRUE(text.BindFontAtlas(ctx, atlas));
    ASSERT_TRUE(orbs.Create(ctx, presenter.renderPass, "Shaders/voiceorb.vert.spv",
                            "Shaders/voiceorb.frag.spv"));

    const glm::vec3 tagAnchor(0.0f, -0.3f, 0.0f);
    std::vector<BillboardVertex> tag;
    atlas.BuildTextQuads("Test", tagAnchor, 0.0f, 0.3f, glm::vec4(1.0f), tag,
                         glm::vec4(0.0f, 0.0f, 0.0f, 0.9f));
    // More than 60 vertices means that glyphs follow the plate.
    ASSERT_GT(tag.size(), 60u);
    ASSERT_TRUE(text.UploadVertices(ctx, tag, 1));
    std::vector<BillboardVertex> orbList;
    VoiceOrbPipeline::AppendOrb(glm::vec3(-1.2f, 0.4f, 0.0f), 0.1f, 0.1f,
                                glm::vec4(0.0f, 1.0f, 0.0f, 1.0f), orbList);
    ASSERT_TRUE(orbs.UploadVertices(ctx, orbList, 1));

    BillboardPushConstants push;
    push.viewProj = glm::mat4(1.0f);
    // The window is 1280 pixels wide, so one metre becomes 0.5625 of its half width of 640, which
    // is 360 pixels. Vertically the half height is already 360, and the minus sign is there
    // because y points down in Vulkan's clip space.
    push.viewProj[0][0] = 360.0f / 640.0f;
    push.viewProj[1][1] = -1.0f;
    // Moves the anchors, which lie at z = 0, to depth 0.5, inside Vulkan's range of 0 to 1.
    push.viewProj[3][2] = 0.5f;
    const std::array<float, 4> clear = {0.2f, 0.3f, 0.6f, 1.0f};
    ASSERT_TRUE(presenter.Present(ctx, swapchain, clear, nullptr, [&](VkCommandBuffer cmd) {
        text.Draw(cmd, &push, 1);
        orbs.Draw(cmd, &push, 1);
        orbs.Draw(cmd, &push, 0);  // slot 0 holds nothing: draws nothing
    }));

    // Repeats the projection on the CPU. The orb centre, for example, is at 640 - 1.2 * 360 = 208
    // and 360 - 0.5 * 360 = 180.
    auto toPixel = [](const glm::vec3& anchor, glm::vec2 offset) {
        return glm::vec2(640.0f + (anchor.x + offset.x) * 360.0f,
                         360.0f - (anchor.y + offset.y) * 360.0f);
    };
    const glm::vec2 orbCentre = toPixel(glm::vec3(-1.2f, 0.4f, 0.0f), glm::vec2(0.0f, 0.1f));
    // A frame may reach the screen some time after it was presented. Waiting for the orb's green
    // makes sure that the capture below contains this frame.
    const auto seen = WaitForScreenPixel(static_cast<uint32_t>(orbCentre.x),
                                         static_cast<uint32_t>(orbCentre.y), {0, 255, 0}, 2);
    EXPECT_EQ(seen, (std::array<uint8_t, 3>{0, 255, 0}));

    testing::XwdScreen screen;
    std::string error;
    ASSERT_TRUE(testing::ReadXwdScreen(testing::XvfbScreenPath(), screen, error)) << error;
    // The clear colour is given in linear values, and the screen holds them sRGB-encoded.
    const std::array<uint8_t, 3> clearRgb = {testing::SrgbEncode(0.2f), testing::SrgbEncode(0.3f),
                                             testing::SrgbEncode(0.6f)};
    auto at = [&](glm::vec2 p) {
        const uint8_t* px = screen.Pixel(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
        return std::array<uint8_t, 3>{px[0], px[1], px[2]};
    };
    // The orb quad's corner lies outside the disc: the clear colour shows there.
    const glm::vec2 orbCorner = toPixel(glm::vec3(-1.2f, 0.4f, 0.0f), glm::vec2(0.095f, 0.195f));
    EXPECT_EQ(at(orbCorner), clearRgb);

    // Inside the text rectangle: near-white glyph pixels on a dark plate.
    float x0, y0, x1, y1;
    // Skips the 60 plate vertices so that only the glyph quads are measured.
    Bounds(tag, 60, tag.size(), &x0, &y0, &x1, &y1);
    const glm::vec2 a = toPixel(tagAnchor, glm::vec2(x0, y1));  // top-left
    const glm::vec2 b = toPixel(tagAnchor, glm::vec2(x1, y0));  // bottom-right
    int white = 0, dark = 0, other = 0;
    // Staying two pixels inside keeps rounding at the rectangle's edges out of the counts.
    for (int y = static_cast<int>(a.y) + 2; y < static_cast<int>(b.y) - 2; ++y) {
        for (int x = static_cast<int>(a.x) + 2; x < static_cast<int>(b.x) - 2; ++x) {
            const auto p = at(glm::vec2(static_cast<float>(x), static_cast<float>(y)));
            if (p[0] > 220 && p[1] > 220 && p[2] > 220) {
                ++white;
            } else if (p[0] < 80 && p[1] < 80 && p[2] < 110) {
                ++dark;
            } else {
                // Pixels that are neither, such as smoothed glyph edges, are counted only for the
                // failure message.
                ++other;
            }
        }
    }
    EXPECT_GT(white, 400) << "dark " << dark << " other " << other;
    // Glyph strokes are thin, so most of the rectangle must show the plate.
    EXPECT_GT(dark, white) << "white " << white << " other " << other;
    // Left of the plate the clear colour is untouched.
    Bounds(tag, 0, 60, &x0, &y0, &x1, &y1);
    // 0.05 m is 18 pixels left of the plate's edge, at half its height.
    const glm::vec2 outside = toPixel(tagAnchor, glm::vec2(x0 - 0.05f, (y0 + y1) / 2.0f));
    EXPECT_EQ(at(outside), clearRgb);

    presenter.Destroy(ctx);
    orbs.Destroy(ctx);
    // The text pipeline goes before the atlas it is bound to, and the swapchain, which was created
    // first, goes last.
    text.Destroy(ctx);
    atlas.Destroy(ctx);
    swapchain.Destroy(ctx);
}

}  // namespace
}  // namespace kt::render
