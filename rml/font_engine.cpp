/*
 * Loads faces through FreeType, picks one for a requested family, weight and style, and rasterises
 * glyphs into atlas pages on first use. GetFont returns a cached SizedFont per face and pixel
 * size; its GetGlyph renders the glyph, asks the engine for room and copies the coverage in. Sized
 * fonts of one face share a single FT_Face, so the size is set again before a glyph is loaded.
 * Sized fonts point at faces and faces depend on the library, which fixes the order of teardown.
 */
#include "rml/font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "rml/string_utilities.h"
#include "rml/system_interface.h"

namespace Rml {

class FontFace {
public:
    FT_Face face = nullptr;
    std::vector<byte> data;  // FreeType reads the face from this memory while it lives
    String family;
    Style::FontWeight weight = Style::FontWeight::Normal;
    Style::FontStyle style = Style::FontStyle::Normal;
    bool fallback = false;
    int current_size = 0;
    FontEngine* engine = nullptr;
    // This body runs before the members are destroyed, so data is still there while FreeType
    // closes the face.
    ~FontFace() {
        if (face) FT_Done_Face(face);
    }
    bool SetSize(int pixel_size) {
        if (current_size == pixel_size) return true;
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return false;
        current_size = pixel_size;
        return true;
    }
};

// Every glyph bitmap is this far from its neighbours in the atlas, so that linear filtering
// never bleeds one glyph into another.
constexpr int kAtlasPadding = 1;
// Largest pixel size rasterised; bigger sizes are clamped.
constexpr int kMaxPixelSize = 256;

SizedFont::SizedFont(FontFace* face, int pixel_size) : face_(face), pixel_size_(pixel_size) {
    if (face_->SetSize(pixel_size)) {
        // FreeType gives these in 1/64 pixel: an ascender of 832 becomes 13.0. The descender is
        // negative below the baseline, hence the sign change. If the size cannot be set, both stay
        // 0.
        const FT_Size_Metrics& m = face_->face->size->metrics;
        ascent_ = static_cast<float>(m.ascender) / 64.0f;
        descent_ = -static_cast<float>(m.descender) / 64.0f;
    }
}

// Missing or failed glyphs are cached too, with zero advance and page -1, so they are not tried
// again. The returned reference stays valid as the map grows, because unordered_map does not move
// its elements.
const Glyph& SizedFont::GetGlyph(char32_t code_point) {
    auto it = glyphs_.find(code_point);
    if (it != glyphs_.end()) return it->second;
    Glyph glyph;
    if (code_point == U'\t') {
        // Faces hold no drawable tab; it takes the room of the four spaces that pre-formatted
        // text puts in its place.
        glyph.advance = 4.0f * GetGlyph(U' ').advance;
        return glyphs_.emplace(code_point, glyph).first->second;
    }
    FT_Face f = face_->face;
    const FT_UInt index = FT_Get_Char_Index(f, code_point);
    // A code point the face does not hold draws nothing and takes no room.
    if (index != 0 && face_->SetSize(pixel_size_) &&
        FT_Load_Glyph(f, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_GlyphSlot slot = f->glyph;
        glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
        glyph.bearing_x = slot->bitmap_left;
        glyph.bearing_y = slot->bitmap_top;
        const FT_Bitmap& bm = slot->bitmap;
        const int w = static_cast<int>(bm.width);
        const int h = static_cast<int>(bm.rows);
        // An empty bitmap, such as a space, keeps its advance but takes no atlas room. The size
        // limit guarantees a fit on a fresh page: 509 wide plus start 1 and padding 1 makes 511 of
        // 512.
        if (w > 0 && h > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY &&
            w < GlyphAtlasPage::kSize - 2 && h < GlyphAtlasPage::kSize - 2) {
            int x = 0, y = 0;
            const int page = face_->engine->Allocate(w, h, x, y);
            GlyphAtlasPage& p = *face_->engine->Pages()[static_cast<std::size_t>(page)];
            for (int row = 0; row < h; ++row) {
                const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
                for (int col = 0; col < w; ++col) {
                    byte* dst =
                        &p.pixels[(static_cast<std::size_t>(y + row) * GlyphAtlasPage::kSize +
                                   static_cast<std::size_t>(x + col)) *
                                  4];
                    // The same coverage in four channels is white premultiplied by its alpha.
                    dst[0] = dst[1] = dst[2] = dst[3] = src[col];
                }
            }
            ++p.version;
            glyph.width = w;
            glyph.height = h;
            glyph.page = page;
            glyph.atlas_x = x;
            glyph.atlas_y = y;
        }
    }
    return glyphs_.emplace(code_point, glyph).first->second;
}

float SizedFont::MeasureText(const String& text) {
    float width = 0.0f;
    for (std::size_t pos = 0; pos < text.size();) width += Advance(NextCodePoint(text, pos));
    return width;
}

FontEngine::FontEngine() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        Log::Message(Log::LT_ERROR, "FreeType failed to start");
        lib = nullptr;
    }
    library_ = lib;
}

FontEngine::~FontEngine() {
    sized_.clear();
    faces_.clear();
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool FontEngine::LoadFace(const String& path, bool fallback, Style::FontWeight weight,
                          int face_index) {
    if (!library_) return false;
    String bytes;
    if (!ReadFileOrLog(path, "font face", bytes)) return false;
    auto face = std::make_unique<FontFace>();
    face->data.assign(bytes.begin(), bytes.end());
    if (face->data.empty() ||
        FT_New_Memory_Face(static_cast<FT_Library>(library_), face->data.data(),
                           static_cast<FT_Long>(face->data.size()), face_index, &face->face) != 0) {
        // Cleared so that ~FontFace does not call FT_Done_Face on a face that was not opened.
        face->face = nullptr;
        Log::Message(Log::LT_ERROR, "Failed to read font face '" + path + "'");
        return false;
    }
    FT_Select_Charmap(face->face, FT_ENCODING_UNICODE);
    // Stored in lower case and compared exactly in GetFont, which therefore expects a lower-case
    // family.
    face->family = ToLower(face->face->family_name ? face->face->family_name : "");
    const bool bold = (face->face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    face->weight = weight != Style::FontWeight::Auto ? weight
                   : bold                            ? Style::FontWeight::Bold
                                                     : Style::FontWeight::Normal;
    face->style = (face->face->style_flags & FT_STYLE_FLAG_ITALIC) ? Style::FontStyle::Italic
                                                                   : Style::FontStyle::Normal;
    face->fallback = fallback;
    face->engine = this;
    faces_.push_back(std::move(face));
    return true;
}

// The lowest score wins, and the face loaded first on a tie. The penalties rank the criteria:
// another family costs 100000, another style 1000, and weight its distance. For an upright 400, an
// upright 700 face (300) beats an italic 400 one (1000). A face is returned even when no family
// matches.
SizedFont* FontEngine::GetFont(const String& family, Style::FontWeight weight,
                               Style::FontStyle style, float pixel_size) {
    if (faces_.empty()) return nullptr;
    FontFace* best = nullptr;
    int best_score = 1 << 30;
    const int want_weight = weight == Style::FontWeight::Auto ? 400 : static_cast<int>(weight);
    for (const auto& face : faces_) {
        int score = 0;
        if (face->family != family) score += 100000;
        score += std::abs(static_cast<int>(face->weight) - want_weight);
        if (face->style != style) score += 1000;
        if (score < best_score) {
            best_score = score;
            best = face.get();
        }
    }
    // Whole pixels within limits: 15.6 shares the instance of 16, 0.3 becomes 1 and 300 becomes
    // 256.
    const int size = std::clamp(static_cast<int>(std::lround(pixel_size)), 1, kMaxPixelSize);
    auto& slot = sized_[{best, size}];
    if (!slot) slot = std::make_unique<SizedFont>(best, size);
    return slot.get();
}

// Fills the last page in rows from left to right. At cursor_x 500 a bitmap 20 wide needs 521, so a
// new row starts below the tallest glyph of the current one. When the height runs out a page is
// added, and earlier pages get no more glyphs. The caller must make sure that the bitmap fits an
// empty page.
int FontEngine::Allocate(int w, int h, int& x, int& y) {
    if (pages_.empty()) pages_.push_back(std::make_unique<GlyphAtlasPage>());
    GlyphAtlasPage* page = pages_.back().get();
    if (page->cursor_x + w + kAtlasPadding > GlyphAtlasPage::kSize) {
        page->cursor_x = 1;
        page->cursor_y += page->row_height + kAtlasPadding;
        page->row_height = 0;
    }
    if (page->cursor_y + h + kAtlasPadding > GlyphAtlasPage::kSize) {
        pages_.push_back(std::make_unique<GlyphAtlasPage>());
        page = pages_.back().get();
    }
    x = page->cursor_x;
    y = page->cursor_y;
    page->cursor_x += w + kAtlasPadding;
    page->row_height = std::max(page->row_height, h);
    return static_cast<int>(pages_.size()) - 1;
}

}  // namespace Rml
