// The cache's slot lookups that the framebuffer side makes through
// TextureSlots.
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.use(hash, frame, textureIndex);
}

Texture* TextureCache::getTexture(uint32_t slot) {
    std::lock_guard lock(textureMapMutex);
    return textureMap.get(slot);
}

} // namespace XELU
