// The two texture-cache lookups that framebuffer operations make, answered
// from a table the test fills.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "xelu/textures/texture_slots.hpp"

namespace xelu_test {

struct TextureCacheDouble {
    static void reset();
    // Publishes the texture under the hash, in the next slot.
    static void add(uint64_t hash, XELU::Texture* texture);
    // (hash, frame) of every lookup, in order.
    static const std::vector<std::pair<uint64_t, uint64_t>>& lookups();
    static XELU::TextureSlots* cache();
};

} // namespace xelu_test
