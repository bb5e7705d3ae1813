// The framebuffer tests' oracle: records laid out as little-endian bytes, and
// their XXH3-64 as the xxhsum tool computes it (jorvo_test::xxhsum_h3), which
// is independent of the library the renderer links.
#pragma once

#include <cstdint>
#include <vector>

#include "jorvo_test/reference_tool.hpp"

namespace xelu_test {

using jorvo_test::xxhsum_h3;

inline void appendLE32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

} // namespace xelu_test
