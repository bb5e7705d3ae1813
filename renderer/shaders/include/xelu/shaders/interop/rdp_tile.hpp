#pragma once

// One RDP tile descriptor as the raster shaders sample it (64 bytes).
// stride and address are in bytes of TMEM; masks and maskt are 2^mask (0 for
// none); shifts and shiftt are scale factors; uls..lrt are raw 10.2 values.

#include <cstddef>
#include <cstdint>

namespace XELU::interop {

struct RDPTile {
    int32_t fmt = 0;
    int32_t siz = 0;
    int32_t stride = 0;
    int32_t address = 0;
    int32_t palette = 0;
    int32_t masks = 0;
    int32_t maskt = 0;
    float shifts = 0.0f;
    float shiftt = 0.0f;
    float uls = 0.0f;
    float ult = 0.0f;
    float lrs = 0.0f;
    float lrt = 0.0f;
    int32_t cms = 0;
    int32_t cmt = 0;
    // 0 samples through TMEM decoding; 1-9 select a native sampler pair.
    uint32_t nativeSampler = 0;
};

static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, fmt) == 0);
static_assert(offsetof(RDPTile, maskt) == 24);
static_assert(offsetof(RDPTile, shifts) == 28);
static_assert(offsetof(RDPTile, lrt) == 48);
static_assert(offsetof(RDPTile, cms) == 52);
static_assert(offsetof(RDPTile, cmt) == 56);
static_assert(offsetof(RDPTile, nativeSampler) == 60);

} // namespace XELU::interop
