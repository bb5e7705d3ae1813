// The runtime's whole-loop helpers against the byte loops they stand for,
// written with the memory macros of the generated code: random addresses on
// every alignment at both ends of the address window (runs that wrap from
// its end to its start included), KSEG1 addresses, overlapping copies, odd
// halfword addresses, empty runs, and differences anywhere in a compare.
#define TOLVAK_GENERATED_CODE
#include "tolvak.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "libtolvak/guest_memory.hpp"

namespace {

void copy_loop(uint8_t* rdram, uint32_t dst, uint32_t src, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        MEM_B(dst + k, 0) = MEM_B(src + k, 0);
    }
}
void fill_loop(uint8_t* rdram, uint32_t address, uint8_t value, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        MEM_B(address + k, 0) = static_cast<int8_t>(value);
    }
}
void fill_halfwords_loop(uint8_t* rdram, uint32_t address, uint16_t value, uint32_t count) {
    for (uint32_t k = 0; k < count; k++) {
        MEM_H(address + 2 * k, 0) = static_cast<int16_t>(value);
    }
}
uint32_t equal_loop(uint8_t* rdram, uint32_t a, uint32_t b, uint32_t count) {
    uint32_t k = 0;
    while (k < count && MEM_BU(a + k, 0) == MEM_BU(b + k, 0)) {
        k++;
    }
    return k;
}

// Two stretches of guest memory: the start of the window and its end.
constexpr uint32_t stretch = 512;
constexpr std::array<uint32_t, 2> stretch_offsets = {0, TOLVAK_RDRAM_WINDOW - stretch};

class LoopHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        memory_ = tolvak::GuestMemory::reserve();
        ASSERT_TRUE(memory_);
        rdram_ = memory_.rdram();
    }

    void randomise(std::mt19937& rng) {
        for (const uint32_t offset : stretch_offsets) {
            for (uint32_t i = 0; i < stretch; i++) {
                rdram_[offset + i] = static_cast<uint8_t>(rng() % 4); // few values: long equal runs
            }
        }
    }
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> bytes;
        for (const uint32_t offset : stretch_offsets) {
            bytes.insert(bytes.end(), rdram_ + offset, rdram_ + offset + stretch);
        }
        return bytes;
    }
    void restore(const std::vector<uint8_t>& bytes) {
        std::memcpy(rdram_, bytes.data(), stretch);
        std::memcpy(rdram_ + stretch_offsets[1], bytes.data() + stretch, stretch);
    }
    // A guest address inside one of the stretches, as KSEG0 or KSEG1,
    // leaving room for a run of up to 120 bytes (halfwords: 240) that may
    // wrap from the end stretch into the start one.
    static uint32_t address(std::mt19937& rng) {
        const uint32_t segment = tolvak::guest_base_address + (rng() % 2 == 0 ? 0 : TOLVAK_RDRAM_WINDOW);
        if (rng() % 2 == 0) {
            return segment + rng() % 200;
        }
        return segment + TOLVAK_RDRAM_WINDOW - 250 + rng() % 250;
    }

    tolvak::GuestMemory memory_;
    uint8_t* rdram_ = nullptr;
};

TEST_F(LoopHelpers, DoWhatTheirLoopsDo) {
    std::mt19937 rng(20261214);
    uint8_t* const rdram = rdram_; // the name the memory macros use
    for (int round = 0; round < 20000; round++) {
        randomise(rng);
        const std::vector<uint8_t> before = snapshot();
        const uint32_t a = address(rng);
        // Sources near the destination overlap it from either side.
        const uint32_t b = rng() % 3 == 0 ? a + rng() % 9 - 4 : address(rng);
        const uint32_t count = rng() % 121;
        const auto value = static_cast<uint16_t>(rng());
        switch (round % 4) {
        case 0: {
            copy_loop(rdram_, a, b, count);
            const std::vector<uint8_t> expected = snapshot();
            restore(before);
            tolvak_copy_bytes(rdram_, a, b, count);
            ASSERT_EQ(snapshot(), expected) << std::hex << "copy to " << a << " from " << b << " count " << count;
            break;
        }
        case 1: {
            fill_loop(rdram_, a, static_cast<uint8_t>(value), count);
            const std::vector<uint8_t> expected = snapshot();
            restore(before);
            tolvak_fill_bytes(rdram_, a, static_cast<uint8_t>(value), count);
            ASSERT_EQ(snapshot(), expected) << std::hex << "fill at " << a << " count " << count;
            break;
        }
        case 2: {
            // An odd address runs over the last byte of the window (the loop
            // faults there); odd ones at the start.
            const uint32_t at = (a & TOLVAK_PHYSICAL_ADDRESS_MASK) < stretch ? a : a & ~1u;
            fill_halfwords_loop(rdram_, at, value, count);
            const std::vector<uint8_t> expected = snapshot();
            restore(before);
            tolvak_fill_halfwords(rdram_, at, value, count);
            ASSERT_EQ(snapshot(), expected) << std::hex << "halfwords at " << at << " count " << count;
            break;
        }
        default: {
            // Equal runs: the first bytes of one side copied to the other,
            // then one byte changed somewhere.
            copy_loop(rdram_, b, a, rng() % 121);
            if (rng() % 4 != 0) {
                MEM_B(b + rng() % 121, 0) ^= static_cast<int8_t>(1 + rng() % 255);
            }
            ASSERT_EQ(tolvak_equal_bytes(rdram_, a, b, count), equal_loop(rdram_, a, b, count))
                << std::hex << "compare " << a << " with " << b << " count " << count;
            break;
        }
        }
    }
}

} // namespace
