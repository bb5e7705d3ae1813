#pragma once

// One RSP fog setting (8 bytes).

#include <cstddef>

namespace XELU::interop {

struct RSPFog {
    float mul = 0.0f;
    float offset = 0.0f;
};

static_assert(sizeof(RSPFog) == 8);
static_assert(offsetof(RSPFog, mul) == 0);
static_assert(offsetof(RSPFog, offset) == 4);

} // namespace XELU::interop
