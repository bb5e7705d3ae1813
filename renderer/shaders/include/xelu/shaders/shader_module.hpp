#pragma once

// A SPIR-V module that the program carries inside itself. The words are
// 4-byte aligned and live for the whole run, so readers (the render API, the
// SPIR-V optimiser) may use them in place.

#include <cstdint>
#include <span>
#include <string_view>

namespace XELU {

struct ShaderModule {
    const char* name = nullptr;
    const std::uint32_t* words = nullptr;
    std::uint32_t wordCount = 0;

    std::uint64_t byteSize() const { return std::uint64_t(wordCount) * 4; }
};

// Every embedded module, in the order the build declares them.
std::span<const ShaderModule* const> embeddedShaderModules();

// The module of that name, or null.
const ShaderModule* findShaderModule(std::string_view name);

} // namespace XELU
