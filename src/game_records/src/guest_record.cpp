/*
 * Turns a guest pointer into a bounds-checked view of RDRAM. The three factories share one address
 * check, tolvak::rdram_address: within first rewrites its limit as a size, and kseg0 first narrows
 * the segment. A record keeps the translated address, so the accessors add their offset to that
 * and ask fits about the access width before touching memory. A refused read gives zero and a
 * refused write does nothing; neither reports an error.
 */
#include "jorvo/game_records/guest_record.hpp"

#include "tolvak/memory/guest_memory.hpp"

namespace jorvo {

std::optional<GuestRecord> GuestRecord::at(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                           std::uint32_t alignment) {
    const std::optional<std::uint32_t> address = tolvak::rdram_address(pointer, size, alignment);
    if (rdram == nullptr || !address) {
        return std::nullopt;
    }
    return GuestRecord(rdram, *address, size);
}

std::optional<GuestRecord> GuestRecord::within(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t max_offset,
                                               std::uint32_t alignment) {
    // Refusing the limit here keeps the subtraction below from wrapping or giving a size of zero.
    // With 8 MiB of RDRAM, a max_offset of 0x7FFF94 leaves 0x6C bytes, so the highest KSEG0
    // pointer accepted is 0x807FFF94.
    if (max_offset >= tolvak::rdram_size) {
        return std::nullopt;
    }
    return at(rdram, pointer, tolvak::rdram_size - max_offset, alignment);
}

std::optional<GuestRecord> GuestRecord::kseg0(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                              std::uint32_t alignment) {
    if (!kseg0_fits(pointer, size, alignment)) {
        return std::nullopt;
    }
    return at(rdram, pointer, size, alignment);
}

bool GuestRecord::kseg0_fits(std::uint32_t pointer, std::uint32_t size, std::uint32_t alignment) {
    // The segment needs its own comparison because rdram_address accepts KSEG1 pointers as well.
    return (pointer & tolvak::segment_mask) == tolvak::kseg0_base &&
           tolvak::rdram_address(pointer, size, alignment).has_value();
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
    return fits(offset, 4) ? tolvak::read_f32(rdram_, address_ + offset) : 0.0f;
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
    if (fits(offset, 4)) {
        tolvak::write_f32(rdram_, address_ + offset, value);
    }
}

} // namespace jorvo
