// The interface of an embedded module as spirv-cross reflects it, and
// spirv-val's verdict on it: Debian's SPIR-V tools as the oracle.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "xelu/shaders/shader_module.hpp"

namespace XELU::testing {

struct ReflectedResource {
    uint32_t set = 0;
    uint32_t binding = 0;
    // "sb", "rwsb", "ubo", "sampler", or the image type as GLSL names it
    // ("texture2D", "utexture1D", "usamplerBuffer", "image2D", "uimageBuffer"...).
    std::string kind;
    // The storage image's format ("rgba8", "r16ui"...), "" when Unknown.
    std::string format;

    friend bool operator==(const ReflectedResource&, const ReflectedResource&) = default;
};

struct ShaderReflection {
    std::string entryPoint;
    std::string stage; // "vert", "frag" or "comp"
    std::array<uint32_t, 3> groupSize = {0, 0, 0};
    bool hasPushConstants = false;
    std::vector<uint32_t> pushOffsets;        // member offsets in order
    uint32_t pushSize = 0;                    // last member's offset plus its size
    std::vector<uint32_t> uboSizes;           // block size of each constant buffer
    std::vector<ReflectedResource> resources; // sorted by set, then binding
    std::vector<uint32_t> inputLocations;
    std::vector<uint32_t> outputLocations;
};

// Runs spirv-cross --reflect on the module's words; fails the test and returns
// an empty reflection when the tool does not answer.
ShaderReflection reflect(const ShaderModule& module);

// spirv-val --target-env vulkan1.1 on the module's words: "" when valid,
// else the tool's output.
std::string validate(const ShaderModule& module);

} // namespace XELU::testing
