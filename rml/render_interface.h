#pragma once
// The drawing back end. The library compiles each element's geometry once and then draws it by
// handle; the virtual operations keep a fixed slot order that back ends rely on.

#include "rml/types.h"
#include "rml/variant.h"

namespace Rml {

enum class ClipMaskOperation { Set, SetInverse, Intersect };
enum class BlendMode { Blend, Replace };

class RenderInterface {
public:
    virtual ~RenderInterface();

    virtual CompiledGeometryHandle CompileGeometry(Span<const Vertex> vertices,
                                                   Span<const int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation,
                                TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    // Sets `texture_dimensions` and returns the handle, or 0 when the source cannot be loaded.
    virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
    // `source` holds tightly packed RGBA8 rows with premultiplied alpha.
    virtual TextureHandle GenerateTexture(Span<const byte> source, Vector2i source_dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;

    virtual void EnableClipMask(bool enable);
    virtual void RenderToClipMask(ClipMaskOperation operation, CompiledGeometryHandle geometry,
                                  Vector2f translation);
    // Null means identity.
    virtual void SetTransform(const Matrix4f* transform);
    virtual LayerHandle PushLayer();
    virtual void CompositeLayers(LayerHandle source, LayerHandle destination, BlendMode blend_mode,
                                 Span<const CompiledFilterHandle> filters);
    virtual void PopLayer();
    virtual TextureHandle SaveLayerAsTexture();
    virtual CompiledFilterHandle SaveLayerAsMaskImage();
    virtual CompiledFilterHandle CompileFilter(const String& name, const Dictionary& parameters);
    virtual void ReleaseFilter(CompiledFilterHandle filter);
    virtual CompiledShaderHandle CompileShader(const String& name, const Dictionary& parameters);
    virtual void RenderShader(CompiledShaderHandle shader, CompiledGeometryHandle geometry,
                              Vector2f translation, TextureHandle texture);
    virtual void ReleaseShader(CompiledShaderHandle shader);
};

// Accepted by CreateContext for platforms with an input method; unused here.
class TextInputHandler {
public:
    virtual ~TextInputHandler();
};

}  // namespace Rml
