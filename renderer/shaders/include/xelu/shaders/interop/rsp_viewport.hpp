/*
 * Pins a viewport's scale and translation to two tightly packed float3, the second starting at
 * byte 12.
 */
#pragma once

// One RSP viewport (24 bytes).

#include <cstddef>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct RSPViewport {
    float3 scale;
    float3 translate;
};

static_assert(sizeof(RSPViewport) == 24);
static_assert(offsetof(RSPViewport, scale) == 0);
static_assert(offsetof(RSPViewport, translate) == 12);

} // namespace XELU::interop
