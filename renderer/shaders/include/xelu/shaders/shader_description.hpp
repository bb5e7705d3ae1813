#pragma once

// The key of one raster material: the RDP colour combiner, the RDP other
// modes and the render flags of a draw call, laid out exactly as
// interop::RenderParams (20 bytes, no padding).

#include <cstddef>
#include <cstdint>
#include <string>

#include "xelu/shaders/interop/render_params.hpp"

namespace XELU {

struct ShaderDescription {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;

    friend bool operator==(const ShaderDescription&, const ShaderDescription&) = default;

    // XXH3-64 (seed 0) of the 20 bytes as they lie in memory.
    uint64_t hash() const;

    // The shader-language body that declares `rp` and assigns the five words.
    std::string toShader() const;
};

static_assert(sizeof(ShaderDescription) == sizeof(interop::RenderParams));
static_assert(offsetof(ShaderDescription, ccL) == offsetof(interop::RenderParams, ccL));
static_assert(offsetof(ShaderDescription, ccH) == offsetof(interop::RenderParams, ccH));
static_assert(offsetof(ShaderDescription, omL) == offsetof(interop::RenderParams, omL));
static_assert(offsetof(ShaderDescription, omH) == offsetof(interop::RenderParams, omH));
static_assert(offsetof(ShaderDescription, flags) == offsetof(interop::RenderParams, flags));

} // namespace XELU
