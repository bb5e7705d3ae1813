/*
 * Answers texture lookups from one shared table and logs each of them: a test calls reset, fills
 * the table with add, passes cache to the code under test, then reads lookups.
 */
#include "texture_cache_double.hpp"

namespace xelu_test {

namespace {

class TableSlots final : public XELU::TextureSlots {
public:
    bool useTexture(uint64_t hash, uint64_t frame, uint32_t& textureIndex) override {
        lookups.emplace_back(hash, frame);
        // The first match wins, so a hash added twice answers with its earlier slot. On a miss
        // textureIndex is left unchanged, though the lookup is already logged.
        for (uint32_t slot = 0; slot < slots.size(); slot++) {
            if (slots[slot].first == hash) {
                textureIndex = slot;
                return true;
            }
        }
        return false;
    }

    XELU::Texture* getTexture(uint32_t slot) override { return (slot < slots.size()) ? slots[slot].second : nullptr; }

    std::vector<std::pair<uint64_t, XELU::Texture*>> slots;
    std::vector<std::pair<uint64_t, uint64_t>> lookups;
};

TableSlots table;

} // namespace

void TextureCacheDouble::reset() {
    table.slots.clear();
    table.lookups.clear();
}

void TextureCacheDouble::add(uint64_t hash, XELU::Texture* texture) { table.slots.emplace_back(hash, texture); }

const std::vector<std::pair<uint64_t, uint64_t>>& TextureCacheDouble::lookups() { return table.lookups; }

XELU::TextureSlots* TextureCacheDouble::cache() { return &table; }

} // namespace xelu_test
