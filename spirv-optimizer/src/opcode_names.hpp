#pragma once

#include <cstdint>

namespace morsk {

// The SPIR-V name of an opcode ("OpIAdd"), or "Unknown".
const char* opcodeName(std::uint32_t opcode);

} // namespace morsk
