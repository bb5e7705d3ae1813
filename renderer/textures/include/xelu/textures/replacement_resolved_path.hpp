#pragma once

#include <cstdint>
#include <string>

namespace XELU {

// How a pack image is loaded.
enum class ReplacementOperation : uint32_t {
    Preload = 0,
    Stream = 1,
    Stall = 2,
    Auto = 3
};

// Where the sampling grid of a replacement sits relative to the game texture.
enum class ReplacementShift : uint32_t {
    None = 0,
    Half = 1,
    Auto = 2
};

// One image of a texture pack resolved for a texture key.
struct ReplacementResolvedPath {
    uint32_t directoryIndex = 0;
    uint64_t hash = 0;
    // Inside the source, canonical, '/' as separator.
    std::string relativePath;
    ReplacementOperation operation = ReplacementOperation::Preload;
    ReplacementOperation recordOperation = ReplacementOperation::Preload;
    ReplacementShift shift = ReplacementShift::None;
    ReplacementShift recordShift = ReplacementShift::None;
    bool preserveOriginalAlpha = false;
};

} // namespace XELU
