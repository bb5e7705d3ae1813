// A fake RSP environment for tests: RDRAM, data memory and the lookup tables
// built the published way, with helpers that address them as the guest does.
#ifndef RSPTOLVAK_TESTS_RSP_MEMORY_HPP
#define RSPTOLVAK_TESTS_RSP_MEMORY_HPP

#include <cstdint>
#include <vector>

namespace rsptest {

// 16 MiB of RDRAM plus room for a DMA that starts near its end.
inline constexpr std::uint32_t kRdramSize = 0x1000000 + 0x2000;

struct RspMemory {
    RspMemory();  // points dmem and the tables at this object's storage
    ~RspMemory(); // and back at nothing

    std::vector<std::uint8_t> rdram;
    std::vector<std::uint8_t> data;
    std::vector<std::uint16_t> reciprocals;
    std::vector<std::uint16_t> inverse_roots;

    // Big-endian access by guest (physical) address, words in host order.
    void set_rdram_u16(std::uint32_t address, std::uint16_t value);
    std::uint16_t rdram_u16(std::uint32_t address) const;
    void set_rdram_u32(std::uint32_t address, std::uint32_t value);
    void set_dmem_u8(std::uint32_t address, std::uint8_t value);
    std::uint8_t dmem_u8(std::uint32_t address) const;
    void set_dmem_u16(std::uint32_t address, std::uint16_t value);
    std::uint16_t dmem_u16(std::uint32_t address) const;
    void set_dmem_u32(std::uint32_t address, std::uint32_t value);
    std::uint32_t dmem_u32(std::uint32_t address) const;
};

// The tables as published: reciprocals of 512..1023 and inverse square roots
// of the odd/even mantissas, by exhaustive integer search.
std::vector<std::uint16_t> published_reciprocals();
std::vector<std::uint16_t> published_inverse_roots();

} // namespace rsptest

#endif
