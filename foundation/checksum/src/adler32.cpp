#include "jorvo/checksum/adler32.hpp"

#include <algorithm>
#include <cstddef>

namespace jorvo {
namespace {

constexpr std::uint32_t modulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr std::size_t block_bytes = 5552;

} // namespace

std::uint32_t adler32(std::span<const std::uint8_t> bytes, std::uint32_t adler) {
    std::uint32_t a = adler & 0xFFFFu;
    std::uint32_t b = adler >> 16;
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), block_bytes);
        for (const std::uint8_t byte : bytes.first(take)) {
            a += byte;
            b += a;
        }
        a %= modulus;
        b %= modulus;
        bytes = bytes.subspan(take);
    }
    return (b << 16) | a;
}

} // namespace jorvo
