// Addresses and offsets in the error details of mod loading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvak::mods {

// The value in lower-case hexadecimal without a prefix, zero-padded to at
// least `digits` digits.
inline std::string hex(std::uint32_t value, int digits = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

} // namespace tolvak::mods
