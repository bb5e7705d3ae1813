// State of the signal processor as translated microcode sees it: data memory,
// vector registers, accumulator, flags, divider and the DMA registers.
#ifndef LIBTOLVAK_RSP_VU_HPP
#define LIBTOLVAK_RSP_VU_HPP

#include <cstdint>
#include <cstring>

#include "libtolvak/rsp.hpp"

// The RSP data memory (4,096 bytes, stored like RDRAM as 32-bit words in host
// byte order, so byte n lives at n ^ 3) and the reciprocal and inverse square
// root tables (512 entries each). They belong to the host; the module defines
// these pointers and its initialisation points them at the host's copies.
extern std::uint8_t* dmem;
extern std::uint16_t* rspReciprocals;
extern std::uint16_t* rspInverseSquareRoots;

namespace tolvak::rsp::vu {

// The data memory and the instruction memory, 4 KiB each; addresses in
// either wrap at its size.
inline constexpr std::uint32_t kDmemSize = 0x1000;
inline constexpr std::uint32_t kDmemMask = kDmemSize - 1;
inline constexpr std::uint32_t kImemSize = 0x1000;
inline constexpr std::uint32_t kImemMask = kImemSize - 1;

// The 24 RDRAM address bits the DMA sees, and the 8-byte aligned address its
// RDRAM register keeps.
inline constexpr std::uint32_t kDramMask = 0xFFFFFF;
inline constexpr std::uint32_t kDramDmaMask = kDramMask & ~7u;

// One vector register: eight 16-bit elements, element 0 first. In memory
// order element 0 holds bytes 0 (high) and 1 (low).
struct Vector {
    std::uint16_t e[8];
};

// Status register bits as read through coprocessor 0 register 4.
inline constexpr std::uint32_t kStatusSignal0 = 1u << 7;

struct RspState {
    Vector v[32];
    // Accumulator per element: a 48-bit value kept sign-extended.
    std::int64_t acc[8];
    // VCO: bits 0-7 carry, bits 8-15 not-equal. VCC: bits 0-7 compare
    // (less or equal), bits 8-15 clip (greater or equal). VCE: bits 0-7.
    std::uint16_t vco;
    std::uint16_t vcc;
    std::uint8_t vce;
    // Divider: the high half given by VRCPH/VRSQH, the high half of the last
    // result, and whether the next low-half op uses the double-precision input.
    std::uint16_t div_in;
    std::uint16_t div_out;
    bool div_dp;
    // Coprocessor 0: DMA addresses, the signal bits and the semaphore.
    std::uint32_t mem_addr;
    std::uint32_t dram_addr;
    std::uint32_t signals;
    std::uint32_t semaphore;
};

// ---------------------------------------------------------------------------
// Data memory, big-endian as the RSP sees it, wrapping at 4 KiB.
// ---------------------------------------------------------------------------
inline std::uint8_t dmem_u8(std::uint32_t address) { return dmem[(address & kDmemMask) ^ 3u]; }

inline void dmem_set_u8(std::uint32_t address, std::uint8_t value) { dmem[(address & kDmemMask) ^ 3u] = value; }

inline std::uint16_t dmem_u16(std::uint32_t address) {
    return static_cast<std::uint16_t>((dmem_u8(address) << 8) | dmem_u8(address + 1));
}

inline void dmem_set_u16(std::uint32_t address, std::uint16_t value) {
    dmem_set_u8(address, static_cast<std::uint8_t>(value >> 8));
    dmem_set_u8(address + 1, static_cast<std::uint8_t>(value));
}

inline std::uint32_t dmem_u32(std::uint32_t address) {
    address &= kDmemMask;
    if ((address & 3u) == 0) {
        std::uint32_t word;
        std::memcpy(&word, dmem + address, sizeof word);
        return word;
    }
    return (std::uint32_t{dmem_u8(address)} << 24) | (std::uint32_t{dmem_u8(address + 1)} << 16) |
           (std::uint32_t{dmem_u8(address + 2)} << 8) | dmem_u8(address + 3);
}

inline void dmem_set_u32(std::uint32_t address, std::uint32_t value) {
    address &= kDmemMask;
    if ((address & 3u) == 0) {
        std::memcpy(dmem + address, &value, sizeof value);
        return;
    }
    dmem_set_u8(address, static_cast<std::uint8_t>(value >> 24));
    dmem_set_u8(address + 1, static_cast<std::uint8_t>(value >> 16));
    dmem_set_u8(address + 2, static_cast<std::uint8_t>(value >> 8));
    dmem_set_u8(address + 3, static_cast<std::uint8_t>(value));
}

// Scalar loads and stores (any alignment).
inline std::uint32_t load_s8(std::uint32_t a) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(dmem_u8(a))));
}
inline std::uint32_t load_u8(std::uint32_t a) { return dmem_u8(a); }
inline std::uint32_t load_s16(std::uint32_t a) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(dmem_u16(a))));
}
inline std::uint32_t load_u16(std::uint32_t a) { return dmem_u16(a); }
inline std::uint32_t load_u32(std::uint32_t a) { return dmem_u32(a); }
inline void store_u8(std::uint32_t a, std::uint32_t v) { dmem_set_u8(a, static_cast<std::uint8_t>(v)); }
inline void store_u16(std::uint32_t a, std::uint32_t v) { dmem_set_u16(a, static_cast<std::uint16_t>(v)); }
inline void store_u32(std::uint32_t a, std::uint32_t v) { dmem_set_u32(a, v); }

// Vector register bytes in memory order.
inline std::uint8_t vector_byte(const Vector& v, unsigned byte) {
    byte &= 15u;
    const std::uint16_t element = v.e[byte >> 1];
    return static_cast<std::uint8_t>((byte & 1u) ? element : element >> 8);
}

inline void set_vector_byte(Vector& v, unsigned byte, std::uint8_t value) {
    byte &= 15u;
    std::uint16_t& element = v.e[byte >> 1];
    if (byte & 1u) {
        element = static_cast<std::uint16_t>((element & 0xFF00u) | value);
    } else {
        element = static_cast<std::uint16_t>((element & 0x00FFu) | (value << 8));
    }
}

} // namespace tolvak::rsp::vu

#endif
