#include "texture_cache_double.hpp"

namespace xelu_test {

namespace {

struct Table {
    std::vector<std::pair<uint64_t, XELU::Texture*>> slots;
    std::vector<std::pair<uint64_t, uint64_t>> lookups;
};

Table table;
alignas(XELU::TextureCache) unsigned char cacheStorage[sizeof(XELU::TextureCache)];

} // namespace

void TextureCacheDouble::reset() { table = Table(); }

void TextureCacheDouble::add(uint64_t hash, XELU::Texture* texture) { table.slots.emplace_back(hash, texture); }

const std::vector<std::pair<uint64_t, uint64_t>>& TextureCacheDouble::lookups() { return table.lookups; }

XELU::TextureCache* TextureCacheDouble::cache() { return reinterpret_cast<XELU::TextureCache*>(cacheStorage); }

} // namespace xelu_test

namespace XELU {

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) {
    xelu_test::table.lookups.emplace_back(hash, frame);
    for (uint32_t slot = 0; slot < xelu_test::table.slots.size(); slot++) {
        if (xelu_test::table.slots[slot].first == hash) {
            textureIndex = slot;
            return true;
        }
    }
    return false;
}

Texture* TextureCache::getTexture(uint32_t slot) {
    return (slot < xelu_test::table.slots.size()) ? xelu_test::table.slots[slot].second : nullptr;
}

} // namespace XELU
