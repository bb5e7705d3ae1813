// The runtime's whole-loop helpers against the byte loops they stand for,
// written with the memory macros of the generated code: random addresses on
// every alignment at both ends of the open address window (runs that start
// at its start and runs that end exactly at its end included), overlapping
// copies, odd halfword addresses, empty runs, and differences anywhere in a
// compare. Addresses outside the window fault, in the loop and the helper.
#define TOLVAK_GENERATED_CODE
#include "tolvak.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "tolvak/memory/guest_memory.hpp"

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
// The halfword store of MEM_H, as bytes copied to the place MEM_H names: at
// an odd address an int16_t store there would be misaligned.
void fill_halfwords_loop(uint8_t* rdram, uint32_t address, uint16_t value, uint32_t count) {
    const auto halfword = static_cast<int16_t>(value);
    for (uint32_t k = 0; k < count; k++) {
        std::memcpy(rdram + (TOLVAK_RDRAM_OFFSET(address + 2 * k, 0) ^ 2), &halfword, sizeof halfword);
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
    // The first guest address of a run of length bytes inside one of the
    // stretches: near the window's start (often at it) or ending near its
    // end (often exactly at it).
    static uint32_t address(std::mt19937& rng, uint32_t length) {
        const uint32_t slack = rng() % 4 == 0 ? 0 : rng() % 200;
        if (rng() % 2 == 0) {
            return tolvak::guest_base_address + slack;
        }
        return tolvak::guest_base_address + TOLVAK_RDRAM_WINDOW - length - slack;
    }
    // Another run of length bytes a few bytes from the one at a, on
    // either side, inside the window: a copy ahead of its source repeats
    // the source's first bytes (a fill at distance 1, a pattern below 4,
    // single words below 16, quads from 16 on), one behind moves bytes
    // forward.
    static uint32_t near(std::mt19937& rng, uint32_t a, uint32_t length) {
        static constexpr std::array<uint32_t, 22> distances = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11,
                                                               12, 13, 15, 16, 17, 19, 20, 31, 32, 33, 64};
        const uint32_t distance = distances[rng() % distances.size()];
        const uint32_t offset = a - tolvak::guest_base_address;
        const bool below = rng() % 2 == 0 ? offset >= distance : offset + length + distance > TOLVAK_RDRAM_WINDOW;
        return below ? a - distance : a + distance;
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
        const uint32_t count = rng() % 4 == 0 ? rng() % 241 : rng() % 41;
        const uint32_t length = round % 4 == 2 ? 2 * count : count; // halfwords take two bytes each
        const uint32_t a = address(rng, length);
        // Sources near the destination overlap it from either side.
        const uint32_t b = rng() % 3 == 0 ? near(rng, a, length) : address(rng, length);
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
            const uint32_t at = a - tolvak::guest_base_address < stretch ? a : a & ~1u;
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
            copy_loop(rdram_, b, a, rng() % 2 == 0 ? count : rng() % (count + 1));
            if (count != 0 && rng() % 4 != 0) {
                MEM_B(b + rng() % count, 0) ^= static_cast<int8_t>(1 + rng() % 255);
            }
            ASSERT_EQ(tolvak_equal_bytes(rdram_, a, b, count), equal_loop(rdram_, a, b, count))
                << std::hex << "compare " << a << " with " << b << " count " << count;
            break;
        }
        }
    }
}

// Translated code reaches guest memory by plain addition: an address outside
// KSEG0's open window (KSEG1, below KSEG0, an empty gap) faults instead of
// reaching RDRAM, in a plain access and in a helper's run alike.
TEST(LoopHelpersDeathTest, AddressesOutsideTheOpenWindowFault) {
    tolvak::GuestMemory memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    uint8_t* const rdram = memory.rdram();
    MEM_W(0x9FFFFFFCu, 0) = 1; // the window's last word is open
    EXPECT_DEATH(MEM_W(0xA0000000u, 0) = 1, "");
    EXPECT_DEATH(MEM_W(0x80000000u, -4) = 1, "");
    EXPECT_DEATH(tolvak_copy_bytes(rdram, 0xA0000100u, 0x80000100u, 64), "");
    EXPECT_DEATH(tolvak_fill_bytes(rdram, 0x9FFFFFF0u, 0, 17), "");
    volatile uint32_t equal = 0; // a result nobody reads would let the loads go
    EXPECT_DEATH(equal = tolvak_equal_bytes(rdram, 0x80000000u, 0xA0000000u, 64), "");
    EXPECT_DEATH(equal = static_cast<uint32_t>(MEM_W(0xA0000000u, 0)), "");
    static_cast<void>(equal);
}

} // namespace
