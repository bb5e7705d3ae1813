#pragma once

// The two look-at vectors of texture-coordinate generation (24 bytes).

#include <cstddef>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct RSPLookAt {
    float3 x;
    float3 y;
};

static_assert(sizeof(RSPLookAt) == 24);
static_assert(offsetof(RSPLookAt, x) == 0);
static_assert(offsetof(RSPLookAt, y) == 12);

} // namespace XELU::interop
