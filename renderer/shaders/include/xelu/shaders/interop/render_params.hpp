#pragma once

// The five words that select a material of the raster shaders: colour
// combiner, other modes and render flags (20 bytes). The specialisation
// constant ids order them differently: 0 omL, 1 omH, 2 ccL, 3 ccH, 4 flags.

#include <cstddef>
#include <cstdint>

namespace XELU::interop {

using RenderFlags = uint32_t;

struct RenderParams {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    RenderFlags flags = 0;
};

static_assert(sizeof(RenderParams) == 20);
static_assert(offsetof(RenderParams, ccL) == 0);
static_assert(offsetof(RenderParams, ccH) == 4);
static_assert(offsetof(RenderParams, omL) == 8);
static_assert(offsetof(RenderParams, omH) == 12);
static_assert(offsetof(RenderParams, flags) == 16);

} // namespace XELU::interop
