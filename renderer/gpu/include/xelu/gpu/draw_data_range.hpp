#pragma once

// The part of a growing CPU array that is new since its last upload: element
// indices first (inclusive) to end (exclusive).

#include <cstdint>

namespace XELU {

struct DrawDataRange {
    uint64_t first = 0;
    uint64_t end = 0;

    bool empty() const { return first >= end; }
    friend bool operator==(const DrawDataRange&, const DrawDataRange&) = default;
};

} // namespace XELU
