/*
 * Bakes ranges of a TrueType font into a single coverage texture and lays out text from it as
 * camera-plane triangles around an anchor point. Bake must succeed before any text appears: it
 * fills the line metrics, the glyph map and the texture that the layout reads. Text is decoded
 * from UTF-8 to code points, split into lines, measured, and turned into six vertices per visible
 * glyph. Layout works in bake pixels with y up and is scaled to metres only when vertices are
 * written.
 */
#include "render/font_atlas.h"

#include <numbers>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace kt::render {

namespace {

// Passed to stb_truetype as a positive size, which means the pixel distance from ascent to
// descent, not the em size. Bake scales the font's metrics by the same rule, so line spacing and
// glyph bitmaps agree.
constexpr float kBakePixels = 48.0f;
constexpr int kAtlasSide = 1024;

struct BakeRange {
    uint32_t first;
    int count;
};
// First code point and count: {0x20, 95} covers 0x20 to 0x7E, leaving out the delete character
// 0x7F. The ranges do not overlap, so each code point gets one entry in the glyph map.
constexpr BakeRange kRanges[] = {
    {0x20, 95}, {0xA0, 96}, {0x100, 128}, {0x2010, 32}, {0x25A1, 1},
};

// TrueType numbers are big-endian. The cast to a signed type matters for the descent, which is
// normally negative: 0xFF 0x38 gives -200.
int16_t ReadInt16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// Ascent, descent and line gap from the hhea table; false when the font has none that
// stb_truetype can find within the file.
bool HheaMetrics(const std::vector<uint8_t>& data, float* ascent, float* descent, float* gap) {
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) {
        return false;
    }
    // The last field read below ends at byte 10 of the table, so ten bytes must remain. Testing
    // the offset against the size first keeps the unsigned subtraction from wrapping.
    if (info.hhea <= 0 || static_cast<size_t>(info.hhea) > data.size() ||
        data.size() - static_cast<size_t>(info.hhea) < 10) {
        return false;
    }
    const uint8_t* hhea = data.data() + info.hhea;
    *ascent = ReadInt16(hhea + 4);
    *descent = ReadInt16(hhea + 6);
    *gap = ReadInt16(hhea + 8);
    // Bake divides by this difference, so zero or less counts as having no metrics.
    return *ascent - *descent > 0;
}

BillboardVertex Vertex(const glm::vec3& anchor, float x, float y, float u, float v,
                       const glm::vec4& color) {
    return {anchor, {x, y}, {u, v}, color};
}

}  // namespace

// The lead byte gives the sequence length and the top bits, and each continuation byte adds six
// more. Example: 0xC3 0xA9 starts with 3, then 3 * 64 + 0x29 gives 0xE9.
std::vector<uint32_t> DecodeUtf8(std::string_view text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const size_t end = text.size();
    size_t p = 0;
    while (p < end) {
        const auto lead = static_cast<uint8_t>(text[p]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++p;
            continue;
        }
        size_t extra = 0;
        uint32_t value = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            value = lead & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        // The sequence needs extra + 1 bytes including the lead, so extra equal to the bytes left
        // is already too long. This test also keeps the loop below inside the text.
        if (extra >= end - p) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t i = 1; i <= extra; ++i) {
            const auto c = static_cast<uint8_t>(text[p + i]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            value = (value << 6) | (c & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded again by
        // itself: 0xC3 0x41 gives U+FFFD and then "A".
        if (!ok) {
            out.push_back(0xFFFD);
            ++p;
            continue;
        }
        out.push_back(value);
        p += extra + 1;
    }
    return out;
}

void AppendRoundedRect(const glm::vec3& anchor, float x0, float y0, float x1, float y1,
                       float radius, const glm::vec4& color, std::vector<BillboardVertex>& out) {
    const float halfW = (x1 - x0) / 2.0f;
    const float halfH = (y1 - y0) / 2.0f;
    // Written as negated comparisons so that NaN sizes are dropped along with empty and reversed
    // rectangles.
    if (!(halfW > 0.0f) || !(halfH > 0.0f)) return;
    // Capped at half the shorter side, where the arcs of neighbouring corners meet.
    const float r = std::min({halfW, halfH, radius});
    // Arc centre and start angle of each corner, counter-clockwise with y up from (x0, y0). Each
    // arc takes five points in steps of pi / 8, a quarter turn, and ends in the direction where
    // the next one starts, so the 20 points form a closed outline.
    const float corners[4][3] = {
        {x0 + r, y0 + r, std::numbers::pi_v<float>},
        {x1 - r, y0 + r, 3.0f * std::numbers::pi_v<float> / 2.0f},
        {x1 - r, y1 - r, 0.0f},
        {x0 + r, y1 - r, std::numbers::pi_v<float> / 2.0f},
    };
    float px[20], py[20];
    for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 5; ++k) {
            const float a =
                corners[c][2] + static_cast<float>(k) * std::numbers::pi_v<float> / 8.0f;
            px[c * 5 + k] = corners[c][0] + r * std::cos(a);
            py[c * 5 + k] = corners[c][1] + r * std::sin(a);
        }
    }
    const float cx = (x0 + x1) / 2.0f;
    const float cy = (y0 + y1) / 2.0f;
    out.reserve(out.size() + 60);
    for (int k = 0; k < 20; ++k) {
        // The last triangle wraps round to point 0 and closes the fan. Texture coordinates of -1
        // mark the vertices as untextured.
        const int n = (k + 1) % 20;
        out.push_back(Vertex(anchor, cx, cy, -1.0f, -1.0f, color));
        out.push_back(Vertex(anchor, px[k], py[k], -1.0f, -1.0f, color));
        out.push_back(Vertex(anchor, px[n], py[n], -1.0f, -1.0f, color));
    }
}

// A failure before the metrics are set leaves the atlas fields as they were. If only the upload
// fails, the metrics and glyphs are already replaced, so the result must be checked.
bool FontAtlas::Bake(VulkanContext& ctx, const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> data;
    if (file) {
        data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (data.empty()) {
        std::printf("[FontAtlas] could not read %s\n", path.c_str());
        return false;
    }

    std::vector<uint8_t> coverage(size_t{kAtlasSide} * kAtlasSide, 0);
    stbtt_pack_context pack;
    // The padding of 2 pixels between glyphs leaves room for the 1.5 pixel margin that
    // BuildTextQuads samples around each one.
    if (!stbtt_PackBegin(&pack, coverage.data(), kAtlasSide, kAtlasSide, kAtlasSide, 2, nullptr)) {
        std::printf("[FontAtlas] stbtt_PackBegin failed\n");
        return false;
    }
    // Without oversampling a bitmap pixel is a layout pixel, so the packed rectangle's size can
    // serve directly as the glyph's size.
    stbtt_PackSetOversampling(&pack, 1, 1);
    std::vector<std::vector<stbtt_packedchar>> chars;
    std::vector<stbtt_pack_range> ranges;
    // The pack ranges hold raw pointers into these arrays, so the arrays must be fully sized first
    // and outlive the packing call.
    for (const BakeRange& r : kRanges) chars.emplace_back(static_cast<size_t>(r.count));
    for (size_t i = 0; i < std::size(kRanges); ++i) {
        stbtt_pack_range range{};
        range.font_size = kBakePixels;
        range.first_unicode_codepoint_in_range = static_cast<int>(kRanges[i].first);
        range.num_chars = kRanges[i].count;
        range.chardata_for_range = chars[i].data();
        ranges.push_back(range);
    }
    const int packed =
        stbtt_PackFontRanges(&pack, data.data(), 0, ranges.data(), static_cast<int>(ranges.size()));
    // Ends the packing before the result is tested, so its working memory is released on both
    // paths.
    stbtt_PackEnd(&pack);
    if (!packed) {
        std::printf("[FontAtlas] glyphs did not fit in %dx%d\n", kAtlasSide, kAtlasSide);
        return false;
    }

    float fontAscent = 0, fontDescent = 0, fontGap = 0;
    if (HheaMetrics(data, &fontAscent, &fontDescent, &fontGap)) {
        // Example: ascent 1900, descent -500 and gap 0 give a scale of 48 / 2400 = 0.02, a line
        // height of 48 and an ascent of 38. Without metrics, 1.2 and 0.8 times the bake size are
        // used.
        const float scale = kBakePixels / (fontAscent - fontDescent);
        lineHeight = (fontAscent - fontDescent + fontGap) * scale;
        ascent = fontAscent * scale;
    } else {
        lineHeight = 57.6f;
        ascent = 38.4f;
    }
    pixelSize = kBakePixels;
    atlasWidth = kAtlasSide;
    atlasHeight = kAtlasSide;

    glyphs.clear();
    // The fallback points into the map, so it is dropped with the old entries and set again once
    // the map is full.
    fallback = nullptr;
    const float side = static_cast<float>(kAtlasSide);
    for (size_t i = 0; i < std::size(kRanges); ++i) {
        for (int c = 0; c < kRanges[i].count; ++c) {
            const stbtt_packedchar& pc = chars[i][static_cast<size_t>(c)];
            // A space has no bitmap but does have an advance and is kept; entries with neither are
            // left out and later resolve to the fallback.
            if (pc.x0 >= pc.x1 && !(pc.xadvance > 0.0f)) continue;
            FontGlyph g;
            g.u0 = pc.x0 / side;
            g.v0 = pc.y0 / side;
            g.u1 = pc.x1 / side;
            g.v1 = pc.y1 / side;
            g.xoff = pc.xoff;
            g.yoff = pc.yoff;
            g.width = static_cast<float>(pc.x1 - pc.x0);
            g.height = static_cast<float>(pc.y1 - pc.y0);
            g.advance = pc.xadvance;
            glyphs[kRanges[i].first + static_cast<uint32_t>(c)] = g;
        }
    }
    if (auto it = glyphs.find(0x25A1); it != glyphs.end()) {
        fallback = &it->second;
    } else if (auto q = glyphs.find('?'); q != glyphs.end()) {
        fallback = &q->second;
    }

    // Colour stays white throughout and coverage goes into alpha, so filtering across a glyph's
    // edge changes only its opacity.
    std::vector<uint8_t> rgba(coverage.size() * 4);
    for (size_t i = 0; i < coverage.size(); ++i) {
        rgba[i * 4 + 0] = 255;
        rgba[i * 4 + 1] = 255;
        rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = coverage[i];
    }
    if (!texture.CreateFromRGBA8(ctx, rgba.data(), atlasWidth, atlasHeight, "FontAtlas", false)) {
        std::printf("[FontAtlas] texture upload failed\n");
        return false;
    }
    std::printf("[FontAtlas] baked %s at %gpx into %ux%u (%zu glyphs)\n", path.c_str(),
                static_cast<double>(pixelSize), atlasWidth, atlasHeight, glyphs.size());
    return true;
}

// Controls give null rather than the fallback, so they take no width and draw nothing. Only codes
// below 0x20 and 0x7F count as controls here; 0x80 to 0x9F get the fallback.
const FontGlyph* FontAtlas::FindGlyph(uint32_t codePoint) const {
    if (auto it = glyphs.find(codePoint); it != glyphs.end()) return &it->second;
    if (codePoint < 0x20 || codePoint == 0x7F) return nullptr;
    return fallback;
}

// Uses the same lookup and advances as the pen in BuildTextQuads, without kerning; the two must
// agree or lines would be off centre.
float FontAtlas::MeasureText(const std::vector<uint32_t>& codePoints) const {
    float width = 0.0f;
    for (uint32_t cp : codePoints) {
        if (const FontGlyph* g = FindGlyph(cp)) width += g->advance;
    }
    return width;
}

void FontAtlas::BuildTextQuads(std::string_view text, const glm::vec3& anchor, float lift,
                               float height, const glm::vec4& color,
                               std::vector<BillboardVertex>& out,
                               const glm::vec4& plateColor) const {
    if (text.empty() || texture.image == VK_NULL_HANDLE || !(pixelSize > 0.0f)) return;
    // Metres per bake pixel. The height must be above zero, because the lift is divided by this
    // scale below.
    const float s = height / pixelSize;

    // Trailing line breaks are dropped so they do not push the text up, while empty lines in
    // between keep their space. At least one line remains.
    std::vector<std::vector<uint32_t>> lines(1);
    for (uint32_t cp : DecodeUtf8(text)) {
        if (cp == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(cp);
        }
    }
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();

    const float n = static_cast<float>(lines.size());
    const float L = lineHeight;
    const float A = ascent;
    // Baseline of the last line: the room below a baseline plus the lift in pixels. With line
    // height 57.6, ascent 38.4, scale 0.01 and lift 0.1 this is 19.2 + 10 = 29.2 pixels, or 0.292
    // metres.
    const float d = L - A + lift / s;
    float widest = 0.0f;
    std::vector<float> widths;
    for (const auto& line : lines) {
        widths.push_back(MeasureText(line));
        widest = std::max(widest, widths.back());
    }
    out.reserve(out.size() + text.size() * 6 + 6);

    // The plate spans from the top of the first line to the bottom of the last, plus padding. It
    // is appended before the glyphs so that they come after it in drawing order.
    if (plateColor.a > 0.0f) {
        const float padY = pixelSize * 0.06f;
        const float padX = pixelSize * 0.25f;
        const float top = (A + (n - 1.0f) * L + d + padY) * s;
        const float bottom = (d - (L - A) - padY) * s;
        const float radius = std::min(L * s * 0.3f, (top - bottom) / 2.0f);
        AppendRoundedRect(anchor, -(widest / 2.0f + padX) * s, bottom, (widest / 2.0f + padX) * s,
                          top, radius, plateColor, out);
    }

    // Each quad grows by 1.5 pixels on every side and its texture rectangle by the same 1.5
    // texels, so soft edges are not cut off and the glyph keeps its size.
    const float P = 1.5f;
    const float du = 1.5f / static_cast<float>(atlasWidth);
    const float dv = 1.5f / static_cast<float>(atlasHeight);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        float pen = -widths[i] / 2.0f;
        const float b = (n - 1.0f - static_cast<float>(i)) * L + d;
        for (uint32_t cp : lines[i]) {
            const FontGlyph* g = FindGlyph(cp);
            if (!g) continue;
            if (g->width > 0.0f && g->height > 0.0f) {
                const float left = (pen + g->xoff - P) * s;
                const float right = (pen + g->xoff + g->width + P) * s;
                // The glyph's offset runs downwards while the layout runs upwards, so it is
                // subtracted: an offset of -30 puts the top 30 pixels above the baseline.
                const float top = (b - g->yoff + P) * s;
                const float bottom = (b - g->yoff - g->height - P) * s;
                const BillboardVertex tl = Vertex(anchor, left, top, g->u0 - du, g->v0 - dv, color);
                const BillboardVertex bl =
                    Vertex(anchor, left, bottom, g->u0 - du, g->v1 + dv, color);
                const BillboardVertex br =
                    Vertex(anchor, right, bottom, g->u1 + du, g->v1 + dv, color);
                const BillboardVertex tr =
                    Vertex(anchor, right, top, g->u1 + du, g->v0 - dv, color);
                out.insert(out.end(), {tl, bl, br, tl, br, tr});
            }
            pen += g->advance;
        }
    }
}

// Afterwards FindGlyph returns null for every code point until the next Bake.
void FontAtlas::Destroy(VulkanContext& ctx) {
    texture.Destroy(ctx);
    glyphs.clear();
    fallback = nullptr;
}

}  // namespace kt::render
