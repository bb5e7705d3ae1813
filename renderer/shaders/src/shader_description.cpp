#include "xelu/shaders/shader_description.hpp"

#include <bit>

#include <xxhash.h>

namespace XELU {

// Material ids must agree between machines: the words are hashed as the
// little-endian bytes they are in memory here.
static_assert(std::endian::native == std::endian::little);

uint64_t ShaderDescription::hash() const { return XXH3_64bits(this, sizeof(ShaderDescription)); }

std::string ShaderDescription::toShader() const {
    std::string text;
    text.reserve(160);
    text += "RenderParams rp;";
    text += "rp.omL = " + std::to_string(omL) + "U;";
    text += "rp.omH = " + std::to_string(omH) + "U;";
    text += "rp.ccL = " + std::to_string(ccL) + "U;";
    text += "rp.ccH = " + std::to_string(ccH) + "U;";
    text += "rp.flags = " + std::to_string(flags) + ";";
    return text;
}

} // namespace XELU
