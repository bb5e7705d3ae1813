// The one checked way for host code to reach a game record through a guest
// pointer taken from a register or from game memory. A record exists only
// when the pointer passes the rule of its form: the segment, the alignment
// for what is read through it, and room in the 8 MiB of RDRAM for every byte
// of the record; a pointer that fails gives no record, and callers give their
// neutral answer. Every access stays inside the record and is aligned for its
// width; one that is not reads 0 and writes nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace jorvo {

class GuestRecord {
public:
    // A KSEG0 or KSEG1 pointer (0x80000000 to 0xBFFFFFFF) that is a multiple
    // of alignment and whose RDRAM offset leaves room for size bytes.
    static std::optional<GuestRecord> at(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                         std::uint32_t alignment = 4);
    // The limit form: a KSEG0 or KSEG1 pointer whose RDRAM offset is at most
    // max_offset; the record runs from there to 8 MiB - max_offset bytes.
    static std::optional<GuestRecord> within(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t max_offset,
                                             std::uint32_t alignment = 4);
    // KSEG0 only, by the same rule.
    static std::optional<GuestRecord> kseg0(std::uint8_t* rdram, std::uint32_t pointer, std::uint32_t size,
                                            std::uint32_t alignment = 4);
    // Whether the kseg0 form takes the pointer, for pointers checked with no
    // memory at hand (those a save state carries).
    static bool kseg0_fits(std::uint32_t pointer, std::uint32_t size, std::uint32_t alignment = 4);

    // The record's KSEG0 address, also when it was reached through KSEG1.
    std::uint32_t address() const { return address_; }
    std::uint32_t size() const { return size_; }

    std::uint32_t u32(std::uint32_t offset) const;
    std::uint16_t u16(std::uint32_t offset) const;
    std::int16_t s16(std::uint32_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    std::uint8_t u8(std::uint32_t offset) const;
    float f32(std::uint32_t offset) const;
    void set_u32(std::uint32_t offset, std::uint32_t value) const;
    void set_u16(std::uint32_t offset, std::uint16_t value) const;
    void set_u8(std::uint32_t offset, std::uint8_t value) const;
    void set_f32(std::uint32_t offset, float value) const;

private:
    GuestRecord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
            : rdram_(rdram), address_(address), size_(size) {}
    bool fits(std::uint32_t offset, std::uint32_t width) const {
        return offset <= size_ && width <= size_ - offset && (address_ + offset) % width == 0;
    }
    std::uint8_t* rdram_;
    std::uint32_t address_;
    std::uint32_t size_;
};

} // namespace jorvo
