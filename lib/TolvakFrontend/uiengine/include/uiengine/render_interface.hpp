// What the engine draws through: immediate geometry (20-byte vertices,
// 32-bit indices, a texture and a translation), one scissor region, one
// transform, and textures loaded by source name or generated from RGBA8
// pixels. The program registers one implementation; contexts draw their
// documents through it in Context::Render.
#pragma once

#include <cstdint>
#include <string>

#include "uiengine/layout_box.hpp"
#include "uiengine/types.hpp"

namespace uiengine {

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

// The implementation every context draws through (not owned; null for
// none). Replacing it forgets every texture taken from the previous one.
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

// Releases the texture loaded for `source`: the next draw that uses the
// source loads it again.
void ReleaseTexture(const std::string& source);

} // namespace uiengine
