// The slot lookups that the framebuffer side makes of the texture cache: the
// slot of a texture by its hash, for a frame, and the texture in a slot.
// Framebuffer operations take this interface rather than the cache, so that
// their tests answer from a table of their own.
#pragma once

#include <cstdint>

namespace XELU {

struct Texture;

class TextureSlots {
public:
    // true with the slot when a texture with the hash is in the map; marks it
    // used in the frame.
    virtual bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) = 0;
    // The slot must be below the slot count.
    virtual Texture* getTexture(uint32_t slot) = 0;

protected:
    TextureSlots() = default;
    TextureSlots(const TextureSlots&) = default;
    TextureSlots& operator=(const TextureSlots&) = default;
    ~TextureSlots() = default;
};

} // namespace XELU
