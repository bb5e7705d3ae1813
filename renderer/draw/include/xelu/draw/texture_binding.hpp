#pragma once

// How the framebuffer renderer's texture descriptors are filled in a frame:
// texture-cache slots and framebuffer tile copies, each at one descriptor
// index of the frame's texture set.

#include <cstddef>
#include <cstdint>

#include "vondo/render_interface.hpp"

namespace XELU {

// What a texture-cache descriptor shows.
enum class CachedTextureSource : uint8_t {
    // The slot's replacement when replacements are active and it has one,
    // else its texture, or its raw TMEM image when it has no texture.
    Slot = 0,
    // The game texture (or raw TMEM) whose alpha a replacement keeps.
    GameTexture = 1,
    // The raw TMEM image whose alpha a replacement keeps.
    RawTMEM = 2,
};

struct CachedTextureBinding {
    uint32_t descriptorIndex = 0; // In the texture set.
    uint32_t textureIndex = 0;    // Slot of the texture map.
    CachedTextureSource source = CachedTextureSource::Slot;
};

// A tile-copy texture bound for this frame.
struct DynamicTextureView {
    const vondo::RenderTexture* texture = nullptr;
    uint32_t descriptorIndex = 0;
    const vondo::RenderTextureView* view = nullptr; // Null: the whole texture.
};

// The call tiles a batch of framebuffers draws with, [begin, end) in the
// workload's tile list; the tiles outside it are left as they are. A batch
// must not bind the tiles of framebuffers drawn after it: their textures are
// hashed and published only once the batch is back in RDRAM.
struct TileRange {
    size_t begin = 0;
    size_t end = SIZE_MAX;
};

} // namespace XELU
