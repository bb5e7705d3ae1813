// Fields of the other mode's high word that the state tests set.
#pragma once

#include <cstdint>

namespace XELU::testing {

// The cycle type, bits 20-21.
constexpr uint32_t OneCycle = 0u << 20;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t CopyCycle = 2u << 20;
constexpr uint32_t FillCycle = 3u << 20;
// Texture LOD, bit 16.
constexpr uint32_t TextureLOD = 1u << 16;

} // namespace XELU::testing
