// Not built yet: the display-list state's frame end (a full sync ends
// nothing and records no workload) and the texture manager (it queues
// nothing and hands out no hash, 0).
#include "jorvo/unbuilt.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/displaylist/texture_manager.hpp"

namespace XELU {

void State::fullSync() { jorvo::not_built_yet("XELU::State::fullSync"); }

uint64_t TextureManager::uploadTexture(State *, const LoadTile &, TextureCache *, uint64_t, uint16_t, uint16_t, uint32_t) {
    jorvo::not_built_yet("XELU::TextureManager::uploadTexture");
    return 0;
}

uint64_t TextureManager::uploadTMEM(State *, const LoadTile &, TextureCache *, uint64_t, uint16_t, uint16_t, uint16_t,
    uint16_t, uint32_t) {
    jorvo::not_built_yet("XELU::TextureManager::uploadTMEM");
    return 0;
}

void TextureManager::uploadEmpty(State *, TextureCache *, uint64_t, uint16_t, uint16_t, uint64_t) {
    jorvo::not_built_yet("XELU::TextureManager::uploadEmpty");
}

void TextureManager::removeHashes(const std::vector<uint64_t> &) {
    jorvo::not_built_yet("XELU::TextureManager::removeHashes");
}

} // namespace XELU
