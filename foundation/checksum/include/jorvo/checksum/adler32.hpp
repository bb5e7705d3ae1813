#pragma once

#include <cstdint>
#include <span>

namespace jorvo {

// The zlib Adler-32 (two sums modulo 65521). Continuable:
// adler32(b, adler32(a)) == adler32(a followed by b); the value of no bytes
// is 1.
std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler = 1);

} // namespace jorvo
