/*
 * Backs the three global pointers declared here with the vectors of an RspMemory object, whose
 * constructor sets them and whose destructor clears them, so only one such object should be alive
 * at a time. The wider accessors are built from narrower ones and place the high part at the lower
 * guest address. Bytes are found at the guest address XOR 3, because words are kept in host order.
 */
#include "rsp_memory.hpp"

#include "libtolvak/rsp_vu.hpp"

std::uint8_t* dmem = nullptr;
std::uint16_t* rspReciprocals = nullptr;
std::uint16_t* rspInverseSquareRoots = nullptr;

namespace rsptest {

std::vector<std::uint16_t> published_reciprocals() {
    std::vector<std::uint16_t> table(512);
    // The formula would give 0x20000 for k = 0, which is cut to 0 in 16 bits, so the largest entry
    // is set by hand.
    table[0] = 0xFFFF;
    for (std::uint64_t k = 1; k < 512; ++k) {
        // The cast drops the leading one of a 17-bit value: k = 511 gives 0x10040, stored as
        // 0x0040.
        table[k] = static_cast<std::uint16_t>(((std::uint64_t{1} << 34) / (k + 512) + 1) >> 8);
    }
    return table;
}

std::vector<std::uint16_t> published_inverse_roots() {
    std::vector<std::uint16_t> table(512);
    for (std::uint64_t k = 0; k < 512; ++k) {
        // Odd entries use the mantissa at half size, 256 to 511, and even ones 512 to 1022.
        const std::uint64_t a = (k & 1) ? (k + 512) >> 1 : k + 512;
        std::uint64_t b = 1u << 17;
        // Stops at the largest b for which a * b * b is below 2^44. The start value 2^17 meets
        // this for the largest a, 1022.
        while (a * (b + 1) * (b + 1) <= 0xFFFFFFFFFFFull) {
            ++b;
        }
        table[k] = static_cast<std::uint16_t>(b >> 1);
    }
    return table;
}

RspMemory::RspMemory()
        : rdram(kRdramSize), data(tolvak::rsp::vu::kDmemSize), reciprocals(published_reciprocals()),
          inverse_roots(published_inverse_roots()) {
    // The vectors must not be resized while the object lives, since a reallocation would leave the
    // globals pointing at freed storage.
    dmem = data.data();
    rspReciprocals = reciprocals.data();
    rspInverseSquareRoots = inverse_roots.data();
}

RspMemory::~RspMemory() {
    dmem = nullptr;
    rspReciprocals = nullptr;
    rspInverseSquareRoots = nullptr;
}

void RspMemory::set_rdram_u16(std::uint32_t address, std::uint16_t value) {
    // Guest bytes 0 and 1 of a word lie at indexes 3 and 2. Each byte is addressed on its own, so
    // the value may cross a word boundary.
    rdram[(address & tolvak::rsp::vu::kDramMask) ^ 3] = static_cast<std::uint8_t>(value >> 8);
    rdram[((address + 1) & tolvak::rsp::vu::kDramMask) ^ 3] = static_cast<std::uint8_t>(value);
}

std::uint16_t RspMemory::rdram_u16(std::uint32_t address) const {
    return static_cast<std::uint16_t>((rdram[(address & tolvak::rsp::vu::kDramMask) ^ 3] << 8) |
                                      rdram[((address + 1) & tolvak::rsp::vu::kDramMask) ^ 3]);
}

void RspMemory::set_rdram_u32(std::uint32_t address, std::uint32_t value) {
    set_rdram_u16(address, static_cast<std::uint16_t>(value >> 16));
    set_rdram_u16(address + 2, static_cast<std::uint16_t>(value));
}

void RspMemory::set_dmem_u8(std::uint32_t address, std::uint8_t value) {
    // The mask makes addresses wrap at the end of data memory.
    data[(address & tolvak::rsp::vu::kDmemMask) ^ 3] = value;
}

std::uint8_t RspMemory::dmem_u8(std::uint32_t address) const {
    return data[(address & tolvak::rsp::vu::kDmemMask) ^ 3];
}

void RspMemory::set_dmem_u16(std::uint32_t address, std::uint16_t value) {
    set_dmem_u8(address, static_cast<std::uint8_t>(value >> 8));
    set_dmem_u8(address + 1, static_cast<std::uint8_t>(value));
}

std::uint16_t RspMemory::dmem_u16(std::uint32_t address) const {
    return static_cast<std::uint16_t>((dmem_u8(address) << 8) | dmem_u8(address + 1));
}

void RspMemory::set_dmem_u32(std::uint32_t address, std::uint32_t value) {
    set_dmem_u16(address, static_cast<std::uint16_t>(value >> 16));
    set_dmem_u16(address + 2, static_cast<std::uint16_t>(value));
}

std::uint32_t RspMemory::dmem_u32(std::uint32_t address) const {
    return (std::uint32_t{dmem_u16(address)} << 16) | dmem_u16(address + 2);
}

} // namespace rsptest
