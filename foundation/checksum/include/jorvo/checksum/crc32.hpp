#pragma once

#include <cstdint>
#include <span>

namespace jorvo {

// The zlib CRC-32 (reflected polynomial 0xEDB88320). Continuable:
// crc32(b, crc32(a)) == crc32(a followed by b).
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace jorvo
