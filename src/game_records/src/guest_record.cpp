#include "jorvo/guest_record.hpp"

#include <cstring>

#include "libtolvak/guest_memory.hpp"

namespace jorvo {
namespace {

constexpr std::uint32_t segment_mask = 0xE0000000u;
constexpr std::uint32_t kseg0_base = 0x80000000u;
constexpr std::uint32_t kseg1_base = 0xA0000000u;
constexpr std::uint32_t offset_mask = 0x1FFFFFFFu;

bool aligned(std::uint32_t pointer, std::uint32_t alignment) { return alignment != 0 && pointer % alignment == 0; }

} // namespace

std::optional<GuestRecord> GuestRecord::at(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                           std::uint32_t alignment) {
    const std::uint32_t segment = pointer & segment_mask;
    if (segment != kseg0_base && segment != kseg1_base) {
        return std::nullopt;
    }
    return kseg0(rdram, kseg0_base | (pointer & offset_mask), size, alignment);
}

std::optional<GuestRecord> GuestRecord::within(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t max_offset,
                                               std::uint32_t alignment) {
    if (max_offset >= tolvak::rdram_size) {
        return std::nullopt;
    }
    return at(rdram, pointer, tolvak::rdram_size - max_offset, alignment);
}

std::optional<GuestRecord> GuestRecord::kseg0(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                              std::uint32_t alignment) {
    if (rdram == nullptr || size > tolvak::rdram_size || (pointer & segment_mask) != kseg0_base ||
        (pointer & offset_mask) > tolvak::rdram_size - size || !aligned(pointer, alignment)) {
        return std::nullopt;
    }
    return GuestRecord(rdram, pointer, size);
}

std::uint32_t GuestRecord::u32(std::uint32_t offset) const {
    return fits(offset, 4) ? tolvak::read_u32(rdram_, address_ + offset) : 0;
}
std::uint16_t GuestRecord::u16(std::uint32_t offset) const {
    return fits(offset, 2) ? tolvak::read_u16(rdram_, address_ + offset) : 0;
}
std::uint8_t GuestRecord::u8(std::uint32_t offset) const {
    return fits(offset, 1) ? tolvak::read_u8(rdram_, address_ + offset) : 0;
}
float GuestRecord::f32(std::uint32_t offset) const {
    const std::uint32_t bits = u32(offset);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
void GuestRecord::set_u32(std::uint32_t offset, std::uint32_t value) const {
    if (fits(offset, 4)) {
        tolvak::write_u32(rdram_, address_ + offset, value);
    }
}
void GuestRecord::set_u16(std::uint32_t offset, std::uint16_t value) const {
    if (fits(offset, 2)) {
        tolvak::write_u16(rdram_, address_ + offset, value);
    }
}
void GuestRecord::set_u8(std::uint32_t offset, std::uint8_t value) const {
    if (fits(offset, 1)) {
        tolvak::write_u8(rdram_, address_ + offset, value);
    }
}
void GuestRecord::set_f32(std::uint32_t offset, float value) const {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    set_u32(offset, bits);
}

} // namespace jorvo
