#pragma once
// Per-element drawing caches: compiled geometry handles, and the image the element shows.

#include <vector>

#include "rml/types.h"

namespace Rml {

class RenderInterface;
class Renderer;

struct GeometryBatch {
    CompiledGeometryHandle handle = 0;
    TextureHandle texture = 0;
    int atlas_page = -1;  // >= 0: drawn with that glyph atlas page's current texture
};

struct RenderState {
    Renderer* renderer = nullptr;
    RenderInterface* render_interface = nullptr;
    std::vector<GeometryBatch> batches;
    String image_source;  // resolved source of the image held, empty for none
    // What the geometry was built for besides layout: a change rebuilds it.
    float opacity = -1.0f;
    bool focused = false;
    bool open = false;
    ~RenderState();
    void ReleaseGeometry();
};

}  // namespace Rml
