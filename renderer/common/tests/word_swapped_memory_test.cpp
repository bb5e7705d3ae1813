/*
 * Checks byte access to guest memory whose 32-bit words are stored in host order, so that a caller
 * sees plain guest byte order. Reads and writes are compared with a simple per-byte model at many
 * alignments and lengths. The remaining tests pin down which views can be built, which ranges are
 * accepted and the exact error texts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "xelu/common/word_swapped_memory.hpp"

namespace {

using XELU::WordSwappedMemory;
using XELU::WritableWordSwappedMemory;

// Not zero, so a view that forgets to subtract its base address fails.
constexpr uint32_t Base = 0x1000;

// Guest memory as the runtime keeps it: 32-bit words in host order. A
// guest halfword at an even address a is the host halfword at a ^ 2, a guest
// word at an aligned address is the host word there.
struct GuestImage {
    std::vector<uint8_t> host = std::vector<uint8_t>(64);

    // The offset must be a multiple of 4, because the address swaps below work only within one
    // aligned word.
    void setWord(uint32_t guestOffset, uint32_t value) { std::memcpy(host.data() + guestOffset, &value, 4); }
    uint16_t halfword(uint32_t guestOffset) const {
        uint16_t value;
        std::memcpy(&value, host.data() + (guestOffset ^ 2), 2);
        return value;
    }
    // On a little-endian host the guest's first byte of a word is the host's last: offset 0 maps
    // to 3, and 5 to 6.
    uint8_t byte(uint32_t guestOffset) const { return host[guestOffset ^ 3]; }
};

TEST(WordSwappedMemory, ReadsGuestOrderAtEveryAlignmentAndLength) {
    GuestImage image;
    for (uint32_t w = 0; w < 16; w++) {
        // The bytes of word w are 0x10 + w, 0x20 + w, 0x30 + w and 0x40 + w, so all 64 are
        // distinct and a misplaced byte cannot pass unnoticed.
        image.setWord(w * 4, 0x10203040u + w * 0x01010101u);
    }
    const WordSwappedMemory memory(image.host.data(), image.host.size(), Base);
    // These starts and lengths combine partial words at the head, whole words in the middle and
    // partial words at the tail.
    for (uint32_t start = 0; start < 8; start++) {
        for (uint32_t length = 0; length <= 13; length++) {
            // The extra byte is a guard behind the range, and it also keeps the pointer non-null
            // when the length is 0.
            std::vector<uint8_t> out(length + 1, 0xEE);
            memory.read(Base + start, out.data(), length);
            for (uint32_t i = 0; i < length; i++) {
                ASSERT_EQ(out[i], image.byte(start + i)) << "start " << start << " length " << length << " byte " << i;
            }
            EXPECT_EQ(out[length], 0xEE) << "wrote past the range";
        }
    }
    // The halfword and word rules of the runtime give the same values.
    std::array<uint8_t, 4> word{};
    memory.read(Base + 8, word.data(), 4);
    EXPECT_EQ((uint32_t(word[0]) << 24) | (uint32_t(word[1]) << 16) | (uint32_t(word[2]) << 8) | word[3], 0x12223242u);
    // Guest bytes 6 and 7 are the low half of word 1, 0x11213141, so both sides give 0x3141.
    memory.read(Base + 6, word.data(), 2);
    EXPECT_EQ(uint16_t((word[0] << 8) | word[1]), image.halfword(6));
}

TEST(WordSwappedMemory, WritesLandWhereReadsFindThem) {
    for (uint32_t start = 0; start < 8; start++) {
        for (uint32_t length = 0; length <= 13; length++) {
            GuestImage image;
            std::vector<uint8_t> before = image.host;
            const WritableWordSwappedMemory memory(image.host.data(), image.host.size(), Base);
            std::vector<uint8_t> source(length);
            for (uint32_t i = 0; i < length; i++) {
                // Never zero, so a written byte always differs from the zeroed image.
                source[i] = uint8_t(0xA0 + i);
            }
            memory.write(Base + start, source.data(), length);
            // The whole image is compared, not just the range, because a partial word write could
            // damage its neighbours in the same word.
            for (uint32_t k = 0; k < image.host.size(); k++) {
                const bool inside = k >= start && k < start + length;
                ASSERT_EQ(image.byte(k), inside ? source[k - start] : 0)
                    << "start " << start << " length " << length << " k " << k;
            }
        }
    }
}

TEST(WordSwappedMemory, RefusesUnboundedOrMisalignedAllocations) {
    // Only construction is tested, so the claimed sizes need not match these eight bytes; no row
    // may go on to read through its view. The limit is what a 32-bit offset can span: 4 GiB
    // passes, one word more does not.
    uint8_t bytes[8] = {};
    struct Case {
        const char* label;
        const uint8_t* data;
        uint64_t size;
        bool valid;
    } cases[] = {
        {"empty view", nullptr, 0, true},
        {"two words", bytes, 8, true},
        {"size not a multiple of 4", bytes, 6, false},
        {"null with bytes", nullptr, 8, false},
        {"above 4 GiB", bytes, (uint64_t(1) << 32) + 4, false},
        {"exactly 4 GiB", bytes, uint64_t(1) << 32, true},
    };
    for (const Case& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(WordSwappedMemory(c.data, c.size)) << c.label;
        } else {
            try {
                WordSwappedMemory memory(c.data, c.size);
                ADD_FAILURE() << c.label << ": accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Word-swapped memory requires a bounded word-aligned guest allocation")
                    << c.label;
            }
        }
    }
}

// The address is checked before the count, so an address past the end fails even for an empty
// range, while the end itself, Base + 64, is accepted with count 0. Base - 1 must not wrap into a
// large offset that reads as valid, and a count of 2^40 must stay 64 bits wide, since cut to 32
// bits it would be 0 and pass.
TEST(WordSwappedMemory, RangeChecksNameWhatIsOutside) {
    GuestImage image;
    WritableWordSwappedMemory memory(image.host.data(), image.host.size(), Base);
    uint8_t buffer[128] = {};
    struct Case {
        const char* label;
        uint32_t address;
        uint64_t count;
        const char* message; // null: accepted
    } cases[] = {
        {"below the base", Base - 1, 1, "Guest memory address outside its allocation"},
        {"past the end", Base + 65, 0, "Guest memory address outside its allocation"},
        {"empty range at the end", Base + 64, 0, nullptr},
        {"whole view", Base, 64, nullptr},
        {"one byte too many", Base + 60, 5, "Guest memory byte range outside its allocation"},
        {"huge count", Base, uint64_t(1) << 40, "Guest memory byte range outside its allocation"},
    };
    for (const Case& c : cases) {
        for (int writing = 0; writing < 2; writing++) {
            try {
                if (writing) {
                    memory.write(c.address, buffer, c.count);
                } else {
                    memory.read(c.address, buffer, c.count);
                }
                // Reached only when nothing was thrown, so a row that expects a message fails
                // here.
                EXPECT_EQ(c.message, nullptr) << c.label;
            } catch (const std::out_of_range& e) {
                // Stops the test first, as an accepted row has no text to compare with.
                ASSERT_NE(c.message, nullptr) << c.label << ": " << e.what();
                EXPECT_STREQ(e.what(), c.message) << c.label;
            }
        }
    }
    try {
        memory.read(Base, nullptr, 4);
        ADD_FAILURE() << "null destination accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Null guest memory read destination");
    }
    try {
        memory.write(Base, nullptr, 4);
        ADD_FAILURE() << "null source accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Null guest memory write source");
    }
    // A null pointer is an error only when there are bytes to move, so empty buffers can be passed
    // as they are.
    EXPECT_NO_THROW(memory.read(Base, nullptr, 0));
    EXPECT_NO_THROW(memory.write(Base, nullptr, 0));
}

} // namespace
