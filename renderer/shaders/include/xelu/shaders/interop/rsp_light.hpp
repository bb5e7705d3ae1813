#pragma once

// One RSP light (48 bytes): a direction or a position, its colour and its
// copy, and the point-light attenuation constants.

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct RSPLight {
    float3 posDir;
    float3 col;
    float3 colc;
    uint32_t kc = 0;
    uint32_t kl = 0;
    uint32_t kq = 0;
};

static_assert(sizeof(RSPLight) == 48);
static_assert(offsetof(RSPLight, posDir) == 0);
static_assert(offsetof(RSPLight, col) == 12);
static_assert(offsetof(RSPLight, colc) == 24);
static_assert(offsetof(RSPLight, kc) == 36);
static_assert(offsetof(RSPLight, kl) == 40);
static_assert(offsetof(RSPLight, kq) == 44);

} // namespace XELU::interop
