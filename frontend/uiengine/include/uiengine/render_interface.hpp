// What the engine draws through: immediate geometry (20-byte vertices,
// 32-bit indices, a texture and a translation), one scissor region, one
// transform, and textures loaded by source name or generated from RGBA8
// pixels. Each context draws its documents through the one its platform
// names, in Context::Render.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uiengine/layout_box.hpp"
#include "uiengine/types.hpp"

namespace uiengine {

class Context;
class ElementRenderer;
namespace detail {
struct TextureDatabase;
}

// 0 draws untextured (an opaque white texel); other handles come from
// LoadTexture and GenerateTexture.
using TextureHandle = uint64_t;

struct Vertex {
    Vector2f position;  // pixels, before the translation and the transform
    Colourb colour;     // not premultiplied
    Vector2f tex_coord; // 0..1 over the texture
};
static_assert(sizeof(Vertex) == 20, "the render interface takes 20-byte vertices");

class RenderInterface {
public:
    virtual ~RenderInterface() = default;

    // Triangles of `indices` into `vertices`, each vertex moved by
    // `translation` before the current transform applies.
    virtual void RenderGeometry(const Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    // Whether draws are clipped to the scissor region (context pixels).
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
    // The transform of the draws that follow; null for none.
    virtual void SetTransform(const Matrix4f* transform) = 0;

    // The texture registered under `source`; false when it cannot be had.
    virtual bool LoadTexture(TextureHandle& texture, Vector2i& dimensions, const std::string& source) = 0;
    // A texture of `dimensions` RGBA8 pixels, rows top first.
    virtual bool GenerateTexture(TextureHandle& texture, const uint8_t* rgba, Vector2i dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
};

// A texture an element makes for itself from RGBA8 pixels (rows top first)
// that a generator writes: generated through the render interface of the
// context that draws it, once, and released with its owner or with that
// context, whichever ends first. Used under the UI lock.
class GeneratedTexture {
public:
    using Generator = std::function<bool(std::vector<uint8_t>& rgba, Vector2i& dimensions)>;
    explicit GeneratedTexture(Generator generator) : generator_(std::move(generator)) {}
    ~GeneratedTexture();
    GeneratedTexture(const GeneratedTexture&) = delete;
    GeneratedTexture& operator=(const GeneratedTexture&) = delete;
    // The texture for the context `renderer` draws; false when the
    // generator or the render interface failed (tried again at the next
    // call).
    bool Get(ElementRenderer& renderer, TextureHandle& texture);

private:
    Generator generator_;
    std::weak_ptr<detail::TextureDatabase> owner_;
    TextureHandle handle_ = 0;
};

// What an element's own drawing (Element::OnRender) draws through: its
// context's render interface, with the element's clip and transform.
class ElementRenderer {
public:
    virtual ~ElementRenderer() = default;
    // The content box's top-left in context pixels (before transforms).
    virtual Vector2f GetContentOffset() const = 0;
    // Triangles as RenderInterface::RenderGeometry takes them.
    virtual void RenderGeometry(const Vertex* vertices, int num_vertices, const int* indices, int num_indices,
                                TextureHandle texture, const Vector2f& translation) = 0;
    virtual RenderInterface& GetRenderInterface() = 0;
    // The context being drawn.
    virtual Context& GetContext() = 0;
};

} // namespace uiengine
