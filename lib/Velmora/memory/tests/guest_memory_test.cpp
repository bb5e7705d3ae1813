/*
 * Checks the reservation against the kernel's own list of mappings, and the guest accessors
 * against known byte patterns. Release and move are judged by looking up the old address range
 * again, so a leaked mapping shows even when the object says it is empty. The death tests run the
 * bad write in a child process, which keeps the fault from ending the test program. The last test
 * reads and writes the same word at three widths to hold the storage order fixed.
 */
#include "tolvak/memory/guest_memory.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One entry of /proc/self/maps: a half-open address range and four permission characters, such as
// rw-p or ---p.
struct Mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::string perms;
};

// The process's mappings that overlap [start, end), as the kernel lists them.
std::vector<Mapping> mappings_in(std::uintptr_t start, std::uintptr_t end) {
    std::vector<Mapping> found;
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in{line};
        std::string range, perms;
        in >> range >> perms;
        const auto dash = range.find('-');
        const auto a = std::stoull(range.substr(0, dash), nullptr, 16);
        const auto b = std::stoull(range.substr(dash + 1), nullptr, 16);
        // Half-open overlap: a mapping that ends exactly at start or begins exactly at end is a
        // neighbour and is left out.
        if (a < end && b > start) {
            found.push_back({static_cast<std::uintptr_t>(a), static_cast<std::uintptr_t>(b), perms});
        }
    }
    return found;
}

TEST(GuestMemory, ReservesFourGiBWithTheFirst512MiBOpen) {
    auto memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    const auto base = reinterpret_cast<std::uintptr_t>(memory.rdram());
    const auto maps = mappings_in(base, base + 0x100000000ull);
    ASSERT_FALSE(maps.empty());
    // Opening the first part splits the mapping by permission, so the sizes are summed per kind:
    // 0x20000000 open and 0xE0000000 closed make 4 GiB.
    std::uintptr_t open = 0, closed = 0;
    for (const auto& m : maps) {
        ASSERT_GE(m.start, base);
        ASSERT_LE(m.end, base + 0x100000000ull);
        (m.perms.substr(0, 3) == "rw-" ? open : closed) += m.end - m.start;
        EXPECT_EQ(m.perms[3], 'p');
        if (m.perms.substr(0, 3) == "rw-") {
            EXPECT_EQ(m.start, base);
        } else {
            EXPECT_EQ(m.perms.substr(0, 3), "---");
        }
    }
    EXPECT_EQ(open, 0x20000000u);
    EXPECT_EQ(closed, 0xE0000000u);

    memory.rdram()[0] = 1;
    memory.rdram()[0x1FFFFFFF] = 2;
    EXPECT_EQ(memory.rdram()[0x1FFFFFFF], 2);

    EXPECT_TRUE(memory.release());
    EXPECT_FALSE(memory);
    EXPECT_TRUE(mappings_in(base, base + 0x100000000ull).empty());
}

TEST(GuestMemoryDeathTest, AccessPastTheOpenPartFaults) {
    auto memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    volatile std::uint8_t* past = memory.rdram() + 0x20000000;
    EXPECT_DEATH(*past = 1, "");
    // A guest address below KSEG0 wraps into the closed part, not into host memory.
    volatile std::uint8_t* low = memory.rdram() + tolvak::guest_offset(0x00001000u);
    // 0x00001000 less 0x80000000 wraps to offset 0x80001000, well past the 0x20000000 open bytes.
    EXPECT_DEATH(*low = 1, "");
}

TEST(GuestMemoryDeathTest, ASmallerOpenPartFaultsPastItsEnd) {
    auto memory = tolvak::GuestMemory::reserve(tolvak::rdram_size);
    ASSERT_TRUE(memory);
    memory.rdram()[tolvak::rdram_size - 1] = 3;
    EXPECT_EQ(memory.rdram()[tolvak::rdram_size - 1], 3);
    volatile std::uint8_t* past = memory.rdram() + tolvak::rdram_size;
    EXPECT_DEATH(*past = 1, "");
    EXPECT_FALSE(tolvak::GuestMemory::reserve(0));
}

TEST(GuestMemory, MovedReservationIsReleasedOnce) {
    auto a = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(a);
    const auto base = reinterpret_cast<std::uintptr_t>(a.rdram());
    tolvak::GuestMemory b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    // Assigning an empty object makes b release what it held; base was saved earlier because
    // neither object can give the address any more.
    b = tolvak::GuestMemory{};
    EXPECT_TRUE(mappings_in(base, base + 0x100000000ull).empty());
}

// The guest sees big-endian memory through host-order words.
TEST(GuestAddresses, BytesAndHalfwordsSeeBigEndianWords) {
    auto memory = tolvak::GuestMemory::reserve();
    ASSERT_TRUE(memory);
    std::uint8_t* rdram = memory.rdram();
    // On a little-endian host this word lies in memory as 44 33 22 11. Reading guest byte
    // 0x80001000 goes to host offset 0x1003 (XOR 3) and finds 0x11; the halfword there goes to
    // 0x1002 (XOR 2) and gives 0x1122.
    tolvak::write_u32(rdram, 0x80001000u, 0x11223344u);
    EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(rdram + 0x1000), 0x11223344u);
    const std::uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    for (std::uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(tolvak::read_u8(rdram, 0x80001000u + i), bytes[i]) << i;
    }
    EXPECT_EQ(tolvak::read_u16(rdram, 0x80001000u), 0x1122);
    EXPECT_EQ(tolvak::read_u16(rdram, 0x80001002u), 0x3344);
    tolvak::write_u8(rdram, 0x80001001u, 0xAB);
    tolvak::write_u16(rdram, 0x80001002u, 0xCDEF);
    // Byte 1 became 0xAB, giving 0x11AB3344, and then the low halfword became 0xCDEF.
    EXPECT_EQ(tolvak::read_u32(rdram, 0x80001000u), 0x11ABCDEFu);
    EXPECT_EQ(tolvak::guest_address(rdram, rdram + 0x1234), 0x80001234u);
    EXPECT_EQ(tolvak::sign_extend(0x80000000u), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(tolvak::sign_extend(0x7FFFFFFFu), 0x000000007FFFFFFFull);
}

} // namespace
