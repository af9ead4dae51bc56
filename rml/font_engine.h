#pragma once
// Font faces loaded through FreeType, sized instances with glyph metrics, and the glyph atlas
// pages the renderer turns into textures.

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rml/types.h"

namespace Rml {

// One page of rasterised glyphs: premultiplied RGBA8, white with the glyph's coverage.
struct GlyphAtlasPage {
    static constexpr int kSize = 512;
    std::vector<byte> pixels = std::vector<byte>(static_cast<std::size_t>(kSize) * kSize * 4, 0);
    int version = 0;  // grows with every glyph added, so textures know to refresh
    int cursor_x = 1, cursor_y = 1, row_height = 0;
};

struct Glyph {
    float advance = 0.0f;
    int bearing_x = 0, bearing_y = 0;  // pen position to the bitmap's top-left, y up
    int width = 0, height = 0;
    int page = -1;  // -1: nothing to draw (space, or missing from the face)
    int atlas_x = 0, atlas_y = 0;
};

class FontFace;

// A face at one pixel size.
class SizedFont {
public:
    SizedFont(FontFace* face, int pixel_size);
    float Ascent() const { return ascent_; }
    float Descent() const { return descent_; }  // positive, below the baseline
    float LineHeight() const { return ascent_ + descent_; }
    int PixelSize() const { return pixel_size_; }
    // A tab draws nothing and advances by four spaces.
    const Glyph& GetGlyph(char32_t code_point);
    float Advance(char32_t code_point) { return GetGlyph(code_point).advance; }
    float MeasureText(const String& text);
    FontFace* Face() const { return face_; }

private:
    FontFace* face_;
    int pixel_size_;
    float ascent_ = 0.0f;
    float descent_ = 0.0f;
    std::unordered_map<char32_t, Glyph> glyphs_;
};

class FontEngine {
public:
    FontEngine();
    ~FontEngine();
    FontEngine(const FontEngine&) = delete;
    FontEngine& operator=(const FontEngine&) = delete;

    bool LoadFace(const String& path, bool fallback, Style::FontWeight weight, int face_index);
    // The face of `family` nearest to weight and style at `pixel_size`; null without faces.
    SizedFont* GetFont(const String& family, Style::FontWeight weight, Style::FontStyle style,
                       float pixel_size);
    std::vector<std::unique_ptr<GlyphAtlasPage>>& Pages() { return pages_; }
    // Finds room for a w x h bitmap; returns the page index and position.
    int Allocate(int w, int h, int& x, int& y);
    void* Library() const { return library_; }

private:
    void* library_ = nullptr;  // FT_Library
    std::vector<std::unique_ptr<FontFace>> faces_;
    std::map<std::pair<FontFace*, int>, std::unique_ptr<SizedFont>> sized_;
    std::vector<std::unique_ptr<GlyphAtlasPage>> pages_;
};

// The engine of the running library; null before Initialise and after Shutdown.
FontEngine* GetFontEngine();

}  // namespace Rml
