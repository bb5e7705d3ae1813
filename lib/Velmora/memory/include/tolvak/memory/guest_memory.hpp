// Guest memory: the 4 GiB host reservation whose base is the guest's RDRAM,
// and the address rules every host function uses to reach guest records.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tolvak.h"

namespace tolvak {

// Guest KSEG0 address 0x80000000 is offset 0 of the reservation. Any 32-bit
// guest address lands inside the 4 GiB, so a stray address faults on the
// inaccessible part instead of touching host memory. The same values as the
// generated code's address macros.
inline constexpr std::uint32_t guest_base_address = TOLVAK_GUEST_BASE_ADDRESS;
inline constexpr std::uint64_t guest_reservation_size = 0x100000000ull;
inline constexpr std::uint64_t guest_writable_size = TOLVAK_RDRAM_WINDOW;
static_assert(guest_writable_size == std::uint64_t{TOLVAK_PHYSICAL_ADDRESS_MASK} + 1,
              "the writable part is the physical address space");
// The game's RDRAM: the first 8 MiB of guest memory (osMemSize).
inline constexpr std::uint32_t rdram_size = 0x800000u;
// The guest address just past RDRAM, wide enough that a record's end
// compares with it without wrapping.
inline constexpr std::uint64_t rdram_end = std::uint64_t{guest_base_address} + rdram_size;
// The guest address just past the readable and writable part: RDRAM, the
// mods' memory and the guest heap lie below it.
inline constexpr std::uint64_t guest_window_end = std::uint64_t{guest_base_address} + guest_writable_size;
// The cartridge ROM, drive ROM and flash handle records (92 bytes each) the
// runtime keeps directly after RDRAM.
inline constexpr std::uint32_t pi_handles_address = guest_base_address + rdram_size;
inline constexpr std::uint32_t pi_handle_size = 0x5C;

// One private anonymous reservation of 4 GiB without access, the first
// 512 MiB (or a given smaller part) readable and writable. Move-only; releases the mapping when
// destroyed unless release() already did.
class GuestMemory {
public:
    GuestMemory() = default;
    ~GuestMemory();
    GuestMemory(GuestMemory&& other) noexcept;
    GuestMemory& operator=(GuestMemory&& other) noexcept;
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    // Reserves and opens the guest memory, the first `writable` bytes
    // readable and writable (a multiple of the page size, at most the whole
    // reservation); an empty object when either the reservation or the
    // protection change failed (nothing stays mapped).
    static GuestMemory reserve(std::uint64_t writable = guest_writable_size);

    // Unmaps the reservation; false when the system refused. Afterwards the
    // object is empty either way.
    bool release();

    std::uint8_t* rdram() const { return base_; }
    explicit operator bool() const { return base_ != nullptr; }

private:
    explicit GuestMemory(std::uint8_t* base) : base_(base) {}
    std::uint8_t* base_ = nullptr;
};

// Host offset of a guest address: the address less 0x80000000 in 32-bit
// arithmetic.
constexpr std::uint32_t guest_offset(std::uint32_t address) { return address - guest_base_address; }

// RDRAM offset of a cached (0x80...) or uncached (0xA0...) guest address:
// both reach the same byte.
constexpr std::uint32_t physical_address(std::uint32_t address) { return address & TOLVAK_PHYSICAL_ADDRESS_MASK; }

// The two segments through which the game reaches RDRAM: KSEG0 (cached,
// from guest_base_address) and KSEG1 (uncached); the top three bits of an
// address name its segment.
inline constexpr std::uint32_t segment_mask = ~TOLVAK_PHYSICAL_ADDRESS_MASK;
inline constexpr std::uint32_t kseg0_base = guest_base_address;
inline constexpr std::uint32_t kseg1_base = guest_base_address + TOLVAK_RDRAM_WINDOW;

// The address rule for a guest pointer that host code follows: `size` bytes
// at a KSEG0 or KSEG1 address, a multiple of `alignment`, all inside RDRAM.
// The bound is checked on the masked address, the one that is read, so an
// uncached address reaches the same byte as its cached twin and nothing
// past RDRAM. Gives the KSEG0 address of the first byte, or nothing.
constexpr std::optional<std::uint32_t> rdram_address(std::uint32_t address, std::uint32_t size = 1,
                                                     std::uint32_t alignment = 1) {
    const std::uint32_t segment = address & segment_mask;
    const std::uint32_t offset = physical_address(address);
    if ((segment != kseg0_base && segment != kseg1_base) || size > rdram_size || offset > rdram_size - size ||
        alignment == 0 || address % alignment != 0) {
        return std::nullopt;
    }
    return kseg0_base | offset;
}

// Guest address of a host pointer into guest memory.
inline std::uint32_t guest_address(const std::uint8_t* rdram, const void* p) {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - rdram) + guest_base_address;
}

// Host pointer to the record at a guest address (records are word aligned,
// so their words sit at the same offsets on both sides).
template <typename T>
T* guest_ptr(std::uint8_t* rdram, std::uint32_t address) {
    return reinterpret_cast<T*>(rdram + guest_offset(address));
}

// Words are stored in host byte order; bytes are addressed with the address
// XOR 3 and halfwords with the address XOR 2.
inline std::uint32_t read_u32(const std::uint8_t* rdram, std::uint32_t address) {
    return *reinterpret_cast<const std::uint32_t*>(rdram + guest_offset(address));
}
inline void write_u32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) {
    *reinterpret_cast<std::uint32_t*>(rdram + guest_offset(address)) = value;
}
inline std::uint16_t read_u16(const std::uint8_t* rdram, std::uint32_t address) {
    return *reinterpret_cast<const std::uint16_t*>(rdram + guest_offset(address ^ 2u));
}
inline void write_u16(std::uint8_t* rdram, std::uint32_t address, std::uint16_t value) {
    *reinterpret_cast<std::uint16_t*>(rdram + guest_offset(address ^ 2u)) = value;
}
inline std::uint8_t read_u8(const std::uint8_t* rdram, std::uint32_t address) {
    return rdram[guest_offset(address ^ 3u)];
}
inline void write_u8(std::uint8_t* rdram, std::uint32_t address, std::uint8_t value) {
    rdram[guest_offset(address ^ 3u)] = value;
}
// Floats are words, stored in host order like every other word.
inline float read_f32(const std::uint8_t* rdram, std::uint32_t address) {
    return std::bit_cast<float>(read_u32(rdram, address));
}
inline void write_f32(std::uint8_t* rdram, std::uint32_t address, float value) {
    write_u32(rdram, address, std::bit_cast<std::uint32_t>(value));
}

// The zero-terminated byte string at a guest address, without the zero; it
// ends at the end of the writable window when no zero comes before, and is
// empty for an address outside the window.
inline std::string read_guest_string(const std::uint8_t* rdram, std::uint32_t address) {
    std::string text;
    for (std::uint32_t at = address; guest_offset(at) < guest_writable_size; ++at) {
        const std::uint8_t byte = read_u8(rdram, at);
        if (byte == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// 32-bit guest values travel in 64-bit registers sign-extended.
constexpr std::uint64_t sign_extend(std::uint32_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

} // namespace tolvak
