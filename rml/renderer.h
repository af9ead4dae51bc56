#pragma once
// Draws a context: keeps the paint order (z-index across documents), compiles each element's
// geometry once, owns the image and glyph textures, and issues the render-interface calls.

#include <map>
#include <memory>
#include <vector>

#include "rml/element.h"
#include "rml/render_interface.h"
#include "rml/render_state.h"

namespace Rml {

// One element in paint order with the clip rectangle its ancestors impose.
struct PaintEntry {
    Element* element = nullptr;
    bool clipped = false;
    Rectanglei clip;
    bool overlay = false;  // the option list of an open select, drawn over everything
};

class Renderer {
public:
    explicit Renderer(Context* context);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void Render();
    // Paint order, rebuilt after layout or a change of document order.
    const std::vector<PaintEntry>& PaintList();
    void InvalidatePaintList() { paint_list_valid_ = false; }

    // The texture shown by an image element: loaded once per distinct source and released by
    // the first Render after no element shows it, so a source released and asked for again in
    // between keeps its texture. Returns the texture's size, (0, 0) when there is none.
    Vector2i AcquireImage(Element* element, const String& source);
    void ReleaseImage(const String& source);
    TextureHandle ImageTexture(const String& source) const;
    // Draw calls issued by the last Render (for measurements).
    int LastDrawCalls() const { return last_draw_calls_; }

private:
    struct Image {
        TextureHandle handle = 0;
        Vector2i size;
        int users = 0;
        bool loaded = false;  // LoadTexture was asked (its handle may be 0)
    };
    struct AtlasTexture {
        TextureHandle handle = 0;
        int version = -1;
    };
    void ReleaseUnusedImages();
    void BuildPaintList();
    void Collect(Element* element, bool clipped, Rectanglei clip, std::vector<PaintEntry>& out);
    void CompileElement(Element* element, bool overlay);
    TextureHandle AtlasHandle(int page);
    RenderInterface* Interface() const;

    Context* context_;
    std::unique_ptr<RenderState> overlay_state_;
    std::vector<PaintEntry> paint_list_;
    bool paint_list_valid_ = false;
    std::map<String, Image> images_;
    std::vector<AtlasTexture> atlas_;
    int last_draw_calls_ = 0;
};

}  // namespace Rml
