#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "render/billboard.h"
#include "render/texture.h"

namespace kt::render {

// One baked glyph: its atlas rectangle as texture coordinates, the bitmap's top-left corner
// relative to the pen on the baseline (pixels, y down), its bitmap size and its advance.
struct FontGlyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float xoff = 0, yoff = 0;
    float width = 0, height = 0;
    float advance = 0;
};

// The glyph atlas of in-world text: fixed Unicode ranges of one TrueType font rasterised at 48
// pixels into a 1024 x 1024 texture, and the quads of name tags and floating texts laid out
// from it.
struct FontAtlas {
    Texture texture;
    std::unordered_map<uint32_t, FontGlyph> glyphs;
    uint32_t atlasWidth = 1024;
    uint32_t atlasHeight = 1024;
    float pixelSize = 48.0f;
    float lineHeight = 57.6f;
    float ascent = 38.4f;
    const FontGlyph* fallback = nullptr;

    // Rasterises printable ASCII, Latin-1, Latin Extended-A, general punctuation and U+25A1
    // (the fallback for everything else) and uploads the atlas.
    bool Bake(VulkanContext& ctx, const std::string& path);

    // The glyph of a code point; null for control characters; the fallback glyph (may be null)
    // for code points that were not baked.
    const FontGlyph* FindGlyph(uint32_t codePoint) const;

    // Width in pixels: the sum of the advances of the glyphs found.
    float MeasureText(const std::vector<uint32_t>& codePoints) const;

    // Appends the quads of `text` hanging from `anchor`, its bottom baseline `lift` metres up,
    // `height` metres per pixel size, centred line by line; with a plate colour of alpha above
    // 0, a rounded plate behind it first.
    void BuildTextQuads(std::string_view text, const glm::vec3& anchor, float lift, float height,
                        const glm::vec4& color, std::vector<BillboardVertex>& out,
                        const glm::vec4& plateColor) const;

    void Destroy(VulkanContext& ctx);
};

// Lenient UTF-8 decoding: malformed lead or continuation bytes give U+FFFD; a sequence cut off
// by the end gives U+FFFD and ends the text.
std::vector<uint32_t> DecodeUtf8(std::string_view text);

// A rounded rectangle from (x0, y0) to (x1, y1) (metres in the view plane) as a fan of 20
// triangles around its centre, untextured.
void AppendRoundedRect(const glm::vec3& anchor, float x0, float y0, float x1, float y1,
                       float radius, const glm::vec4& color, std::vector<BillboardVertex>& out);

}  // namespace kt::render
