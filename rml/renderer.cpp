/*
 * Draws a context's elements through the render interface. Render walks a cached paint list, which
 * CollectStacking builds from the element tree by z-index and clipping, recompiles the geometry of
 * entries that changed and draws their batches. Geometry lives in an element's RenderState in the
 * element's own coordinates and is placed by a translation when drawn. Images are counted by
 * resolved source and freed at the start of a frame once unused; glyph atlas pages are uploaded
 * again when their version changes. One extra state, owned by the renderer, holds the option list
 * of the open select.
 */
#include "rml/renderer.h"

#include <algorithm>
#include <cmath>

#include "rml/context.h"
#include "rml/core.h"
#include "rml/element_document.h"
#include "rml/font_engine.h"
#include "rml/form_controls.h"
#include "rml/scrolling.h"
#include "rml/render_state.h"
#include "rml/string_utilities.h"

namespace Rml {
namespace {

// Steps per quarter circle: 6 steps give 7 points per corner and 28 points per outline.
constexpr int kCornerSegments = 6;

// Scales the colour channels by the final alpha, so geometry carries premultiplied colours. Red
// 200 with alpha 128 at opacity 0.5 gives a = 0.251, so red becomes 50 and alpha 64. Opacity has
// to lie in 0 to 1, or the results would not fit in a byte.
Colourb Premultiply(Colourb c, float opacity) {
    const float a = static_cast<float>(c.alpha) / 255.0f * opacity;
    auto ch = [&](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(v) * a));
    };
    return Colourb(ch(c.red), ch(c.green), ch(c.blue),
                   static_cast<std::uint8_t>(std::lround(a * 255.0f)));
}

// A rectangle in the element's own coordinates that geometry is cut to.
struct ClipRect {
    // The defaults are far beyond screen coordinates, so a default ClipRect cuts nothing in
    // practice.
    float x0 = -1e9f, y0 = -1e9f, x1 = 1e9f, y1 = 1e9f;
};

// Vertices and indices of one batch.
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<int> indices;

    void Quad(float x0, float y0, float x1, float y1, Colourb c, Vector2f uv0 = {},
              Vector2f uv1 = {}) {
        // Empty and fully transparent quads add nothing, so a mesh that gathers just these stays
        // empty and gets no batch.
        if (x1 <= x0 || y1 <= y0 || c.alpha == 0) return;
        // Indices count from the start of this mesh, so one mesh can take many shapes and still be
        // drawn in one call.
        const int base = static_cast<int>(vertices.size());
        vertices.push_back({{x0, y0}, c, uv0});
        vertices.push_back({{x1, y0}, c, {uv1.x, uv0.y}});
        vertices.push_back({{x1, y1}, c, uv1});
        vertices.push_back({{x0, y1}, c, {uv0.x, uv1.y}});
        for (int i : {0, 1, 2, 0, 2, 3}) indices.push_back(base + i);
    }

    // A quad cut to `clip`, its texture coordinates cut in proportion.
    void ClippedQuad(float x0, float y0, float x1, float y1, Colourb c, const ClipRect& clip,
                     Vector2f uv0 = {}, Vector2f uv1 = {}) {
        // Besides skipping empty quads, this keeps the divisions by x1 - x0 and y1 - y0 below from
        // dividing by zero.
        if (x1 <= x0 || y1 <= y0) return;
        const float cx0 = std::max(x0, clip.x0), cy0 = std::max(y0, clip.y0);
        const float cx1 = std::min(x1, clip.x1), cy1 = std::min(y1, clip.y1);
        if (cx1 <= cx0 || cy1 <= cy0) return;
        // Interpolates over the uncut quad: for x from 10 to 30 with u from 0 to 0.2, a cut at x =
        // 15 gives u = 0.2 * 5 / 20 = 0.05, so a half-cut glyph is not squeezed.
        auto u = [&](float x) { return uv0.x + (uv1.x - uv0.x) * (x - x0) / (x1 - x0); };
        auto v = [&](float y) { return uv0.y + (uv1.y - uv0.y) * (y - y0) / (y1 - y0); };
        Quad(cx0, cy0, cx1, cy1, c, {u(cx0), v(cy0)}, {u(cx1), v(cy1)});
    }

    // Outline of a rectangle with rounded corners, clockwise from the top-left corner.
    static std::vector<Vector2f> RoundedOutline(float x0, float y0, float x1, float y1,
                                                const float radius[4]) {
        std::vector<Vector2f> points;
        const float cx[4] = {x0 + radius[0], x1 - radius[1], x1 - radius[2], x0 + radius[3]};
        const float cy[4] = {y0 + radius[0], y0 + radius[1], y1 - radius[2], y1 - radius[3]};
        // With y pointing down, 180 degrees is the left end of the top-left arc and 270 its top,
        // so the arcs follow one another clockwise.
        const float start[4] = {180.0f, 270.0f, 0.0f, 90.0f};
        for (int corner = 0; corner < 4; ++corner) {
            // A corner of radius 0 still adds its 7 points, all in the same place. The fixed
            // number lets RoundedRing pair the points of two outlines by index.
            for (int s = 0; s <= kCornerSegments; ++s) {
                const float angle =
                    (start[corner] + 90.0f * static_cast<float>(s) / kCornerSegments) *
                    3.14159265f / 180.0f;
                points.push_back({cx[corner] + radius[corner] * std::cos(angle),
                                  cy[corner] + radius[corner] * std::sin(angle)});
            }
        }
        return points;
    }

    // A fan of triangles around the centre point: 28 outline points give 29 vertices and 28
    // triangles. The modulo joins the last point to the first.
    void RoundedRect(float x0, float y0, float x1, float y1, const float radius[4], Colourb c) {
        if (c.alpha == 0 || x1 <= x0 || y1 <= y0) return;
        const auto outline = RoundedOutline(x0, y0, x1, y1, radius);
        const int centre = static_cast<int>(vertices.size());
        vertices.push_back({{(x0 + x1) / 2, (y0 + y1) / 2}, c, {}});
        for (const Vector2f& p : outline) vertices.push_back({p, c, {}});
        const int n = static_cast<int>(outline.size());
        for (int i = 0; i < n; ++i) {
            indices.push_back(centre);
            indices.push_back(centre + 1 + i);
            indices.push_back(centre + 1 + (i + 1) % n);
        }
    }

    // Fills the band between two outlines. Outer and inner points alternate in the vertex list, so
    // point i has its outer vertex at base + 2 * i and its inner one right after; two triangles
    // join it to the next point.
    void RoundedRing(float x0, float y0, float x1, float y1, const float radius[4],
                     const float width[4], Colourb c) {
        if (c.alpha == 0) return;
        float inner[4];
        // The inner radius is the outer one less the thicker of the two borders that meet at the
        // corner: radius 8 with left 2 and top 3 gives 5. Where the border is thicker than the
        // radius, the inner corner is square.
        const float side_w[4][2] = {{width[kLeft], width[kTop]},
                                    {width[kRight], width[kTop]},
                                    {width[kRight], width[kBottom]},
                                    {width[kLeft], width[kBottom]}};
        for (int i = 0; i < 4; ++i)
            inner[i] = std::max(radius[i] - std::max(side_w[i][0], side_w[i][1]), 0.0f);
        const auto outer = RoundedOutline(x0, y0, x1, y1, radius);
        const auto in = RoundedOutline(x0 + width[kLeft], y0 + width[kTop], x1 - width[kRight],
                                       y1 - width[kBottom], inner);
        const int base = static_cast<int>(vertices.size());
        const int n = static_cast<int>(outer.size());
        for (int i = 0; i < n; ++i) {
            vertices.push_back({outer[static_cast<std::size_t>(i)], c, {}});
            vertices.push_back({in[static_cast<std::size_t>(i)], c, {}});
        }
        for (int i = 0; i < n; ++i) {
            const int a = base + 2 * i, b = base + 2 * ((i + 1) % n);
            for (int k : {a, b, a + 1, b, b + 1, a + 1}) indices.push_back(k);
        }
    }
};

// Adds the glyphs of `text` with its pen at `origin` (baseline) to the meshes of their pages.
void AddText(std::vector<Mesh>& pages, SizedFont* font, const String& text, Vector2f origin,
             Colourb colour, const ClipRect& clip = {}) {
    // Without a font nothing is added, so callers may pass the result of a failed font lookup.
    if (!font) return;
    const float inv = 1.0f / static_cast<float>(GlyphAtlasPage::kSize);
    float x = origin.x;
    for (std::size_t pos = 0; pos < text.size();) {
        const Glyph& g = font->GetGlyph(NextCodePoint(text, pos));
        // A glyph without a page still moves the pen below. The test on x is a cheap skip for text
        // outside the clip; ClippedQuad does the exact cut.
        if (g.page >= 0 && x + g.advance >= clip.x0 && x <= clip.x1) {
            if (pages.size() <= static_cast<std::size_t>(g.page))
                pages.resize(static_cast<std::size_t>(g.page) + 1);
            // Glyphs are placed on whole units while the pen keeps its fraction, so rounding does
            // not add up along the line. With an advance of 7.4 the pen goes 0, 7.4, 14.8 and the
            // glyphs start from 0, 7, 15.
            const float gx = std::round(x) + static_cast<float>(g.bearing_x);
            const float gy = std::round(origin.y) - static_cast<float>(g.bearing_y);
            pages[static_cast<std::size_t>(g.page)].ClippedQuad(
                gx, gy, gx + static_cast<float>(g.width), gy + static_cast<float>(g.height), colour,
                clip, {static_cast<float>(g.atlas_x) * inv, static_cast<float>(g.atlas_y) * inv},
                {static_cast<float>(g.atlas_x + g.width) * inv,
                 static_cast<float>(g.atlas_y + g.height) * inv});
        }
        x += g.advance;
    }
}

// The comparisons are strict, so a box that merely touches the rectangle's edge does not intersect
// it.
bool Intersects(const ElementBox& b, const Rectanglei& r) {
    return b.absolute.x < static_cast<float>(r.Right()) &&
           b.absolute.y < static_cast<float>(r.Bottom()) &&
           b.absolute.x + b.size.x > static_cast<float>(r.Left()) &&
           b.absolute.y + b.size.y > static_cast<float>(r.Top());
}

// Rectangles that do not overlap give an empty one, not one of negative size: 0 to 10 with 20 to
// 30 gives left 20 and right 10, which is then raised to 20.
Rectanglei Intersect(const Rectanglei& a, const Rectanglei& b) {
    Rectanglei r{{std::max(a.Left(), b.Left()), std::max(a.Top(), b.Top())},
                 {std::min(a.Right(), b.Right()), std::min(a.Bottom(), b.Bottom())}};
    if (r.p1.x < r.p0.x) r.p1.x = r.p0.x;
    if (r.p1.y < r.p0.y) r.p1.y = r.p0.y;
    return r;
}

// Rounds outwards so that partly covered pixels stay inside: a box at 10.4, 20 wide with borders
// of 1, spans 11.4 to 29.4 and gives 11 to 30. The max keeps the size from going negative when the
// borders are wider than the box.
Rectanglei PaddingRect(const ElementBox& b) {
    const auto x0 = static_cast<int>(std::floor(b.absolute.x + b.border[kLeft]));
    const auto y0 = static_cast<int>(std::floor(b.absolute.y + b.border[kTop]));
    const auto x1 = static_cast<int>(std::ceil(b.absolute.x + b.size.x - b.border[kRight]));
    const auto y1 = static_cast<int>(std::ceil(b.absolute.y + b.size.y - b.border[kBottom]));
    return {{x0, y0}, {std::max(x0, x1), std::max(y0, y1)}};
}

// Multiplies the opacity of the element and its ancestors: 0.5 inside 0.5 gives 0.25.
// CompileElement compares the product, so a change on an ancestor rebuilds the descendants as
// well.
float EffectiveOpacity(const Element* e) {
    float o = 1.0f;
    for (; e; e = e->GetParentNode()) o *= e->GetComputedValues().opacity;
    return o;
}

}  // namespace

// Gives back both the geometry and this state's use of its image. The renderer is held as a raw
// pointer, so a state with an image has to be destroyed before its renderer.
RenderState::~RenderState() {
    ReleaseGeometry();
    if (renderer && !image_source.empty()) renderer->ReleaseImage(image_source);
}

// Can be called repeatedly, since the batches are cleared. The textures in them are not released
// here: they belong to the renderer's image and atlas tables.
void RenderState::ReleaseGeometry() {
    for (const GeometryBatch& b : batches)
        if (render_interface && b.handle) render_interface->ReleaseGeometry(b.handle);
    batches.clear();
}

Renderer::Renderer(Context* context) : context_(context) {}

Renderer::~Renderer() {
    // Goes first because the state's destructor hands its geometry back to the render interface,
    // which has to happen even on the early return below.
    overlay_state_.reset();
    RenderInterface* ri = Interface();
    if (!ri) return;
    for (const auto& [source, image] : images_)
        if (image.handle) ri->ReleaseTexture(image.handle);
    for (const AtlasTexture& a : atlas_)
        if (a.handle) ri->ReleaseTexture(a.handle);
}

RenderInterface* Renderer::Interface() const { return context_->GetRenderInterface(); }

// Resolves the source against the document's URL, moves the element's use from its old image to
// the new one and returns the image's size, or zero if it could not be loaded. An empty source
// just drops the old image.
Vector2i Renderer::AcquireImage(Element* element, const String& src) {
    String source;
    if (!src.empty()) {
        const ElementDocument* doc = element->GetOwnerDocument();
        SystemInterface fallback;
        SystemInterface* system = GetSystemInterface() ? GetSystemInterface() : &fallback;
        system->JoinPath(source, doc ? doc->GetSourceURL() : String(), src);
    }
    RenderState* state = element->GetRenderState();
    // The element already counts as a user of this image; going on would release and acquire it
    // again.
    if (state && state->image_source == source) {
        auto it = images_.find(source);
        return it == images_.end() ? Vector2i() : it->second.size;
    }
    if (!state) {
        element->SetRenderState(std::make_unique<RenderState>());
        state = element->GetRenderState();
        state->renderer = this;
        state->render_interface = Interface();
    }
    // Releasing the old image lowers its count but keeps its texture, so switching back before the
    // next frame loads nothing.
    if (!state->image_source.empty()) ReleaseImage(state->image_source);
    state->image_source = source;
    if (source.empty()) return {};
    Image& image = images_[source];
    // A source no element showed since the last frame still holds its texture: it is loaded
    // again only when it was never loaded or the last frame let it go.
    if (image.users++ == 0 && !image.loaded) {
        // Set before the attempt and kept on failure, so a source that cannot be loaded is not
        // tried again for as long as its entry stays in the table. The count was already raised in
        // the condition, whether or not a load follows.
        image.loaded = true;
        if (RenderInterface* ri = Interface()) {
            Vector2i size;
            image.handle = ri->LoadTexture(size, source);
            image.size = image.handle ? size : Vector2i();
        }
    }
    return image.size;
}

// The texture is left alone here; ReleaseUnusedImages frees it at the start of the next Render if
// no element has taken it up by then.
void Renderer::ReleaseImage(const String& source) {
    auto it = images_.find(source);
    if (it != images_.end() && it->second.users > 0) --it->second.users;
}

void Renderer::ReleaseUnusedImages() {
    RenderInterface* ri = Interface();
    for (auto it = images_.begin(); it != images_.end();) {
        if (it->second.users > 0) {
            ++it;
            continue;
        }
        if (it->second.handle && ri) ri->ReleaseTexture(it->second.handle);
        // erase returns the next entry, which is why the loop header does not advance the iterator
        // itself.
        it = images_.erase(it);
    }
}

TextureHandle Renderer::ImageTexture(const String& source) const {
    auto it = images_.find(source);
    return it == images_.end() ? 0 : it->second.handle;
}

// Returns the current texture of an atlas page, or 0 for a page that does not exist. The table
// grows on demand, so a page can be asked for before the ones below it.
TextureHandle Renderer::AtlasHandle(int page) {
    FontEngine* fonts = GetFontEngine();
    RenderInterface* ri = Interface();
    if (!fonts || !ri || page < 0 || static_cast<std::size_t>(page) >= fonts->Pages().size())
        return 0;
    if (atlas_.size() <= static_cast<std::size_t>(page))
        atlas_.resize(static_cast<std::size_t>(page) + 1);
    AtlasTexture& a = atlas_[static_cast<std::size_t>(page)];
    const GlyphAtlasPage& p = *fonts->Pages()[static_cast<std::size_t>(page)];
    // The whole page is uploaded as a new texture when its version differs, and the old handle
    // dies with it. Batches therefore store the page number and ask here when they are drawn.
    if (a.version != p.version) {
        if (a.handle) ri->ReleaseTexture(a.handle);
        a.handle = ri->GenerateTexture(Span<const byte>(p.pixels.data(), p.pixels.size()),
                                       {GlyphAtlasPage::kSize, GlyphAtlasPage::kSize});
        a.version = p.version;
    }
    return a.handle;
}

// Builds the list on first use and returns the cached one afterwards. The reference is to a
// member, so a rebuild changes what a caller holds.
const std::vector<PaintEntry>& Renderer::PaintList() {
    if (!paint_list_valid_) BuildPaintList();
    return paint_list_;
}

namespace {

// One z-indexed element with its whole subtree, already in paint order, so that it can be moved as
// a block when layers are sorted.
struct Layer {
    int z;
    std::size_t sequence;
    std::vector<PaintEntry> entries;
};

}  // namespace

// Collects `element`'s subtree in paint order: in-flow content in tree order, then positioned
// elements with a z-index ordered by it (stable). Documents make no layer of their own, so
// z-indexes compare across documents.
static void CollectStacking(Element* element, bool clipped, Rectanglei clip,
                            const Rectanglei& viewport, std::vector<PaintEntry>& flow,
                            std::vector<Layer>& layers, std::size_t& sequence) {
    for (const ElementPtr& owned : element->Children()) {
        Element* c = owned.get();
        const ElementBox& b = c->Box();
        if (!b.displayed) continue;
        const ComputedValues& v = c->GetComputedValues();
        if (v.display == Display::None || v.visibility == Visibility::Hidden) continue;
        // Elements with their own z-index become a layer. Their z-indexed descendants gather in
        // `nested`, not in the caller's list, so a child with z 100 inside a layer of z 1 still
        // paints below a sibling layer of z 2.
        if (!c->IsTextNode() && v.position != Position::Static && !v.z_index_auto) {
            Layer layer{v.z_index, sequence++, {}};
            std::vector<Layer> nested;
            const Rectanglei own_clip = clip;
            // The element itself, then its subtree, form one layer.
            if (!clipped || Intersects(b, own_clip))
                layer.entries.push_back({c, clipped, own_clip, false});
            bool child_clipped = clipped;
            // The element itself was added with the clip it inherited; its own overflow narrows
            // the clip for its children alone.
            Rectanglei child_clip = clip;
            if (v.overflow_x != Overflow::Visible || v.overflow_y != Overflow::Visible) {
                child_clip = clipped ? Intersect(clip, PaddingRect(b)) : PaddingRect(b);
                child_clipped = true;
            }
            std::vector<PaintEntry> inner;
            CollectStacking(c, child_clipped, child_clip, viewport, inner, nested, sequence);
            // Within the layer the order is the element, nested layers below zero, in-flow
            // content, then nested layers from zero up. The stable sort leaves layers of equal z
            // in tree order.
            std::stable_sort(nested.begin(), nested.end(),
                             [](const Layer& a, const Layer& l) { return a.z < l.z; });
            for (Layer& n : nested)
                if (n.z < 0)
                    layer.entries.insert(layer.entries.end(), n.entries.begin(), n.entries.end());
            layer.entries.insert(layer.entries.end(), inner.begin(), inner.end());
            for (Layer& n : nested)
                if (n.z >= 0)
                    layer.entries.insert(layer.entries.end(), n.entries.begin(), n.entries.end());
            layers.push_back(std::move(layer));
            continue;
        }
        Rectanglei own_clip = clipped ? clip : viewport;
        bool own_clipped = clipped;
        if (IsTextField(c)) {
            own_clip = own_clipped ? Intersect(own_clip, PaddingRect(b)) : PaddingRect(b);
            own_clipped = true;
        }
        const bool visible = !own_clipped || Intersects(b, own_clip);
        // An element outside the viewport gets no entry, but its children are still visited below,
        // since they may lie outside its box.
        if (visible && Intersects(b, viewport)) flow.push_back({c, own_clipped, own_clip, false});
        bool child_clipped = clipped;
        Rectanglei child_clip = clip;
        if (!c->IsTextNode() &&
            (v.overflow_x != Overflow::Visible || v.overflow_y != Overflow::Visible)) {
            child_clip = clipped ? Intersect(clip, PaddingRect(b)) : PaddingRect(b);
            child_clipped = true;
        }
        // Passes on the same `flow` and `layers`, so z-indexed descendants of an ordinary element
        // join the nearest enclosing layer, or the top level if there is none.
        CollectStacking(c, child_clipped, child_clip, viewport, flow, layers, sequence);
    }
}

void Renderer::BuildPaintList() {
    paint_list_.clear();
    const Vector2i dims = context_->GetDimensions();
    const Rectanglei viewport{{0, 0}, dims};
    std::vector<PaintEntry> flow;
    std::vector<Layer> layers;
    std::size_t sequence = 0;
    // Starts at the root's children; the root itself gets no entry. The viewport serves as the
    // clip value but is marked as not clipping.
    CollectStacking(context_->GetRootElement(), false, viewport, viewport, flow, layers, sequence);
    std::stable_sort(layers.begin(), layers.end(),
                     [](const Layer& a, const Layer& b) { return a.z < b.z; });
    // The same split as inside a layer: negative z-indexes go beneath the in-flow content of the
    // documents, zero and above on top of it.
    for (Layer& l : layers)
        if (l.z < 0) paint_list_.insert(paint_list_.end(), l.entries.begin(), l.entries.end());
    paint_list_.insert(paint_list_.end(), flow.begin(), flow.end());
    for (Layer& l : layers)
        if (l.z >= 0) paint_list_.insert(paint_list_.end(), l.entries.begin(), l.entries.end());
    // An open select's options go over everything; each option gets a box for the pointer.
    if (auto* select = static_cast<ElementFormControlSelect*>(context_->GetOpenSelect())) {
        const ElementBox& sb = select->Box();
        if (sb.displayed) {
            // Not clipped, so a scrolled container around the select does not cut its list. Render
            // draws the list from this one entry.
            paint_list_.push_back({select, false, viewport, true});
            const float line = select->GetComputedValues().line_height;
            for (int i = 0; i < select->GetNumOptions(); ++i) {
                Element* option = select->GetOption(i);
                // Options are stacked below the select's box, one line height apart: with a box 20
                // high and lines of 18, option 2 starts 56 below the select's top. CompileElement
                // paints its rows at the same offsets, and the two have to agree or the pointer
                // would hit a different option than the one shown.
                ElementBox& ob = option->MutableBox();
                ob.displayed = true;
                ob.absolute =
                    sb.absolute + Vector2f(0.0f, sb.size.y + static_cast<float>(i) * line);
                ob.size = {sb.size.x, line};
                paint_list_.push_back({option, false, viewport, true});
            }
        }
    }
    paint_list_valid_ = true;
}

// Rebuilds the batches of one entry if something they depend on changed. It fills a mesh for plain
// shapes, one for the image and one per glyph atlas page, then compiles them in that order, which
// is also the drawing order.
void Renderer::CompileElement(Element* e, bool overlay) {
    RenderInterface* ri = Interface();
    RenderState* state = overlay ? overlay_state_.get() : e->GetRenderState();
    // A state made by AcquireImage starts with opacity -1, which no product of real opacities
    // equals, so its first pass through here does build geometry.
    const float opacity = EffectiveOpacity(e);
    Element* focus = context_->GetFocusElement();
    // Focus is part of the geometry because the caret and the selection are drawn just for the
    // focused field, so gaining or losing it has to force a rebuild.
    const bool focused = focus == e;
    const bool open =
        e->GetTagName() == "select" && static_cast<ElementFormControlSelect*>(e)->IsOpen();
    // The option list of an open select is rebuilt every frame it shows; it is one element.
    if (!overlay && state && !e->GeometryDirty() && state->opacity == opacity &&
        state->focused == focused && state->open == open)
        return;
    if (!state) {
        if (overlay) {
            overlay_state_ = std::make_unique<RenderState>();
            state = overlay_state_.get();
        } else {
            e->SetRenderState(std::make_unique<RenderState>());
            state = e->GetRenderState();
        }
        state->renderer = this;
    }
    state->render_interface = ri;
    // The old handles have to be released before the new batches are added, or drawing would show
    // both.
    state->ReleaseGeometry();
    state->opacity = opacity;
    state->focused = focused;
    state->open = open;
    if (!overlay) e->SetGeometryDirty(false);

    Mesh solid;
    std::vector<Mesh> text;
    TextureHandle image = 0;
    Mesh image_mesh;
    const ElementBox& b = e->Box();
    const ComputedValues& v = e->GetComputedValues();
    const Colourb text_colour = Premultiply(v.color, opacity);

    // Runs are positioned relative to the element's box, like the other shapes here; Render adds
    // the absolute position.
    if (e->IsTextNode()) {
        auto* node = static_cast<ElementText*>(e);
        for (const TextRun& run : node->runs)
            AddText(text, node->font, run.text, run.baseline, text_colour);
    } else {
        const float w = b.size.x, h = b.size.y;
        const float radius[4] = {v.border_radius[0], v.border_radius[1], v.border_radius[2],
                                 v.border_radius[3]};
        const bool rounded = radius[0] > 0 || radius[1] > 0 || radius[2] > 0 || radius[3] > 0;
        const Colourb bg = Premultiply(v.background_color, opacity);
        if (rounded)
            solid.RoundedRect(0, 0, w, h, radius, bg);
        else
            solid.Quad(0, 0, w, h, bg);
        const float* bw = b.border.data();
        if (bw[0] > 0 || bw[1] > 0 || bw[2] > 0 || bw[3] > 0) {
            // A rounded border is a single ring in the colour of the top side; the square case
            // below can colour its four sides separately.
            if (rounded) {
                solid.RoundedRing(0, 0, w, h, radius, bw,
                                  Premultiply(v.border_color[kTop], opacity));
            } else {
                solid.Quad(0, 0, w, bw[kTop], Premultiply(v.border_color[kTop], opacity));
                solid.Quad(0, h - bw[kBottom], w, h, Premultiply(v.border_color[kBottom], opacity));
                // The side bars run between the top and bottom ones, so that translucent borders
                // do not overlap and darken at the corners.
                solid.Quad(0, bw[kTop], bw[kLeft], h - bw[kBottom],
                           Premultiply(v.border_color[kLeft], opacity));
                solid.Quad(w - bw[kRight], bw[kTop], w, h - bw[kBottom],
                           Premultiply(v.border_color[kRight], opacity));
            }
        }
        // From here on cx, cy, cw and ch describe the content box, inside border and padding: a
        // box 100 wide with borders of 1 and paddings of 4 gives cx = 5 and cw = 90.
        const float cx = bw[kLeft] + b.padding[kLeft], cy = bw[kTop] + b.padding[kTop];
        const float cw = w - cx - bw[kRight] - b.padding[kRight];
        const float ch = h - cy - bw[kBottom] - b.padding[kBottom];
        const String& tag = e->GetTagName();
        if (tag == "img") {
            // The handle is copied into the batch, so a new image shows once the geometry is
            // rebuilt. It stays valid meanwhile, because this state counts as a user of the image.
            image = state->image_source.empty() ? 0 : ImageTexture(state->image_source);
            if (image)
                image_mesh.Quad(cx, cy, cx + cw, cy + ch,
                                Premultiply(Colourb(255, 255, 255), opacity), {0, 0}, {1, 1});
        } else if (IsTextField(e)) {
            auto* control = static_cast<ElementFormControl*>(e);
            const FieldLayout& field = control->Field();
            const bool multi = tag == "textarea";
            const TextSelection sel =
                multi ? static_cast<ElementFormControlTextArea*>(e)->GetTextSelection()
                      : static_cast<ElementFormControlInput*>(e)->GetTextSelection();
            const String value = control->GetValue();
            // Selection offsets are in the value; the shown text may be a mask of it.
            auto shown_offset = [&](std::size_t value_offset) {
                if (field.shown.size() == value.size())
                    return std::min(value_offset, field.shown.size());
                // Maps by characters when the byte lengths differ. If the value is "é1" (3 bytes)
                // and the shown text "**", offset 2 in the value is one character in and becomes
                // offset 1 in the shown text.
                const std::size_t n =
                    CountCodePoints(value, 0, std::min(value_offset, value.size()));
                std::size_t p = 0;
                for (std::size_t i = 0; i < n && p < field.shown.size(); ++i)
                    p = NextBoundary(field.shown, p);
                return p;
            };
            const Vector2f scroll = control->TextScroll();
            // A single line is centred in the content box: with a height of 20 and a line of 16 it
            // starts 2 down. The max keeps a line taller than the box at its top.
            const Vector2f shift(
                cx - scroll.x,
                cy - scroll.y + (multi ? 0.0f : std::max((ch - field.line_height) / 2.0f, 0.0f)));
            // Text scrolled out of the field is cut at its padding box.
            const ClipRect clip{bw[kLeft], bw[kTop], w - bw[kRight], h - bw[kBottom]};
            // Lines scrolled out of view are skipped whole, which saves walking their glyphs in a
            // long text area.
            auto line_shown = [&](const FieldLayout::Line& line) {
                return shift.y + line.y < clip.y1 && shift.y + line.y + field.line_height > clip.y0;
            };
            if (focused && !sel.Empty()) {
                const std::size_t s0 = shown_offset(sel.Begin()), s1 = shown_offset(sel.End());
                Colourb highlight = v.color;
                // Replaces the text colour's alpha, so the highlight is a translucent tint. It
                // goes into the plain mesh, which is drawn before the glyphs.
                highlight.alpha = 90;
                for (const FieldLayout::Line& line : field.lines) {
                    const std::size_t a = std::max(s0, line.begin), z = std::min(s1, line.end);
                    if (a > z || (a == z && !(s0 <= line.end && s1 > line.end))) continue;
                    if (!line_shown(line)) continue;
                    const Vector2f pa = field.PositionOf(a), pz = field.PositionOf(z);
                    // A strip of 4 stands for the selected line break, and is what makes a
                    // selected empty line visible.
                    const float extra = s1 > line.end ? 4.0f : 0.0f;
                    solid.ClippedQuad(shift.x + pa.x, shift.y + line.y, shift.x + pz.x + extra,
                                      shift.y + line.y + field.line_height,
                                      Premultiply(highlight, opacity), clip);
                }
            }
            for (const FieldLayout::Line& line : field.lines)
                if (line_shown(line))
                    AddText(text, field.font, field.shown.substr(line.begin, line.end - line.begin),
                            shift + Vector2f(0.0f, line.y + field.ascent), text_colour, clip);
            if (focused) {
                // The caret is the moving end of the selection, or its single position when
                // nothing is selected, so it is drawn in both cases.
                const Vector2f p = field.PositionOf(shown_offset(sel.caret));
                solid.ClippedQuad(shift.x + p.x, shift.y + p.y, shift.x + p.x + 1.0f,
                                  shift.y + p.y + field.line_height,
                                  Premultiply(v.caret_color, opacity), clip);
            }
        } else if (tag == "input") {
            auto* input = static_cast<ElementFormControlInput*>(e);
            const String type = input->GetType();
            if (type == "checkbox" && input->IsChecked()) {
                // The mark leaves a fifth of the shorter side free all round: in a 20 by 16 box
                // the inset is 3.2.
                const float inset = std::min(cw, ch) * 0.2f;
                solid.Quad(cx + inset, cy + inset, cx + cw - inset, cy + ch - inset, text_colour);
            } else if (type == "range") {
                Colourb track = v.color;
                track.alpha = static_cast<std::uint8_t>(track.alpha / 2);
                solid.Quad(cx, cy + ch / 2 - 1, cx + cw, cy + ch / 2 + 1,
                           Premultiply(track, opacity));
                const float min = input->GetAttribute<float>("min", 0.0f),
                            max = input->GetAttribute<float>("max", 100.0f);
                // Equal or reversed limits put the thumb at the start instead of dividing by zero.
                const float fraction =
                    max > min ? (input->GetRangeValue() - min) / (max - min) : 0.0f;
                const float thumb = std::min(8.0f, cw);
                // The travel is shortened by the thumb's width so that it stays inside the content
                // box: with cw = 108 and a thumb of 8, a quarter of the range puts it at cx + 25,
                // and the full range ends flush at the right.
                const float tx = cx + fraction * (cw - thumb);
                solid.Quad(tx, cy, tx + thumb, cy + ch, text_colour);
            }
        } else if (tag == "select") {
            auto* select = static_cast<ElementFormControlSelect*>(e);
            SizedFont* font = GetFontEngine()
                                  ? GetFontEngine()->GetFont(v.font_family, v.font_weight,
                                                             v.font_style, v.font_size)
                                  : nullptr;
            // Half the space between the line height and the font's own goes above the text: an
            // ascent of 12 with lines of 20 and a font height of 16 gives a baseline at 14.
            const float ascent =
                font ? font->Ascent() + (v.line_height - font->LineHeight()) / 2.0f : 0.0f;
            // The closed box shows the selected option, if there is one, cut 12 short of the right
            // edge so that it does not run under the arrow.
            if (!overlay) {
                if (Element* option = select->GetOption(select->GetSelection()))
                    AddText(text, font, option->GetInnerText(),
                            {cx, cy + std::max((ch - v.line_height) / 2.0f, 0.0f) + ascent},
                            text_colour, ClipRect{-1e9f, -1e9f, cx + cw - 12.0f, 1e9f});
                // A small arrow at the right tells a select from a text field.
                const float ax = cx + cw - 10.0f, ay = cy + ch / 2.0f - 2.0f;
                // Four rows, one unit high, narrow from 8 to 6, 4 and 2 and form a triangle
                // pointing down.
                for (int row = 0; row < 4; ++row)
                    solid.Quad(ax + static_cast<float>(row), ay + static_cast<float>(row),
                               ax + 8.0f - static_cast<float>(row),
                               ay + static_cast<float>(row) + 1.0f, text_colour);
            }
        }
        // A scrolled box shows where its view is.
        if (ScrollbarGeometry bar; VerticalScrollbar(e, bar)) {
            Colourb colour = v.color;
            // Two fifths of the text colour's alpha, so 255 becomes 102 and the content under the
            // thumb shows through.
            colour.alpha = static_cast<std::uint8_t>(colour.alpha * 2 / 5);
            solid.Quad(bar.x0, bar.thumb_y0, bar.x1, bar.thumb_y1, Premultiply(colour, opacity));
        }
    }
    if (overlay) {
        // The option list of an open select, below the select's box.
        solid = Mesh();
        // Drops what was gathered above for the closed box; that belongs to the select's ordinary
        // entry, and the overlay state holds just the list.
        text.clear();
        auto* select = static_cast<ElementFormControlSelect*>(e);
        SizedFont* font = GetFontEngine() ? GetFontEngine()->GetFont(v.font_family, v.font_weight,
                                                                     v.font_style, v.font_size)
                                          : nullptr;
        const float line = v.line_height;
        const float ascent = font ? font->Ascent() + (line - font->LineHeight()) / 2.0f : 0.0f;
        const float top = b.size.y;
        // The list covers other content, so it gets an opaque background even if the select has
        // none or a translucent one. The element's opacity still applies.
        Colourb back = v.background_color.alpha ? v.background_color : Colourb(40, 40, 40, 255);
        back.alpha = 255;
        solid.Quad(0, top, b.size.x, top + line * static_cast<float>(select->GetNumOptions()),
                   Premultiply(back, opacity));
        for (int i = 0; i < select->GetNumOptions(); ++i) {
            const float y = top + line * static_cast<float>(i);
            // Added after the background in the same mesh, so it paints over it and beneath the
            // option's text.
            if (i == select->GetSelection()) {
                Colourb highlight = v.color;
                highlight.alpha = 70;
                solid.Quad(0, y, b.size.x, y + line, Premultiply(highlight, opacity));
            }
            AddText(text, font, select->GetOption(i)->GetInnerText(), {4.0f, y + ascent},
                    text_colour);
        }
    }
    // Without a render interface the state is left with no batches, and Render passes over it.
    if (!ri) return;
    // Empty meshes and failed compiles add no batch, so the handles kept in a state are non-zero.
    auto compile = [&](const Mesh& mesh, TextureHandle texture, int page) {
        if (mesh.indices.empty()) return;
        const CompiledGeometryHandle handle = ri->CompileGeometry(mesh.vertices, mesh.indices);
        if (handle) state->batches.push_back({handle, texture, page});
    };
    // Glyph meshes come last to lie over shapes and image. They carry their page number in place
    // of a texture, which Render looks up.
    compile(solid, 0, -1);
    compile(image_mesh, image, -1);
    for (std::size_t page = 0; page < text.size(); ++page)
        compile(text[page], 0, static_cast<int>(page));
}

// Draws one frame: frees unused images, brings the paint list up to date, then compiles and draws
// its entries back to front, keeping scissor changes few.
void Renderer::Render() {
    RenderInterface* ri = Interface();
    last_draw_calls_ = 0;
    // Images dropped since the last frame and not asked for again go now; one that markup
    // rebuilt in between (the same source on a new element) kept its texture.
    ReleaseUnusedImages();
    if (!ri) return;
    const std::vector<PaintEntry>& list = PaintList();
    // Clears a transform that other drawing may have left set, since positions here are plain
    // translations.
    ri->SetTransform(nullptr);
    bool scissor = false;
    Rectanglei current;
    for (const PaintEntry& entry : list) {
        Element* e = entry.element;
        // Option entries are in the list for the pointer; their rows were already drawn with the
        // select's overlay entry.
        if (entry.overlay && e->GetTagName() == "option") continue;
        CompileElement(e, entry.overlay);
        RenderState* state = entry.overlay ? overlay_state_.get() : e->GetRenderState();
        // Checked before the scissor code, so an entry with nothing to draw causes no state
        // change.
        if (!state || state->batches.empty()) continue;
        if (entry.clipped) {
            if (!scissor) ri->EnableScissorRegion(true);
            // Neighbouring entries often share a clip, so the region is sent just when it differs
            // or when the scissor was off.
            if (!scissor || !(current == entry.clip)) ri->SetScissorRegion(entry.clip);
            scissor = true;
            current = entry.clip;
        } else if (scissor) {
            ri->EnableScissorRegion(false);
            scissor = false;
        }
        for (const GeometryBatch& batch : state->batches) {
            // Looked up now, not when compiled: a batch from an earlier frame has to use the
            // page's present texture, which may have been replaced since.
            const TextureHandle texture =
                batch.atlas_page >= 0 ? AtlasHandle(batch.atlas_page) : batch.texture;
            // The position is applied here and not built into the vertices, so an element that
            // merely moved keeps its compiled geometry.
            ri->RenderGeometry(batch.handle, e->Box().absolute, texture);
            ++last_draw_calls_;
        }
    }
    // Leaves the scissor off for whatever is drawn next, as the loop may end on a clipped entry.
    if (scissor) ri->EnableScissorRegion(false);
}

}  // namespace Rml
