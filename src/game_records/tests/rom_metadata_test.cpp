// Reading the game data from a 32 MiB image.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_test/fresh_process.hpp"
#include "libtolvak/rom_digest.hpp"

namespace {

constexpr std::size_t image_size = tolvak::supported_rom_size;
// The reader's own offsets are private to its source file, so these repeat them and must be
// changed together with them.
constexpr std::size_t auto_aim = 0xC889C;
constexpr std::size_t weapons = 0xC52A8;
constexpr std::size_t weapon_size = 0xE8;

// The inverse of the reader's big-endian word: 0x40A00000 is stored as 40 A0 00 00. The caller
// must leave room for four bytes at the offset.
void put_word(std::vector<std::uint8_t>& rom, std::size_t offset, std::uint32_t value) {
    rom[offset] = static_cast<std::uint8_t>(value >> 24);
    rom[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    rom[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    rom[offset + 3] = static_cast<std::uint8_t>(value);
}

// An image every check accepts: auto-aim range 5.0, weapon k worth 1.0 with
// magazine k and parameter 100 + k, tuning halfword i = 0x0100 * i + 1, and
// printable text over the whole prompt area.
std::vector<std::uint8_t> good_image() {
    std::vector<std::uint8_t> rom(image_size, 0);
    put_word(rom, auto_aim, 0x40A00000); // 5.0
    for (std::size_t k = 0; k < 36; k++) {
        put_word(rom, weapons + k * weapon_size, 0x3F800000); // 1.0
        rom[weapons + k * weapon_size + 0x76] = static_cast<std::uint8_t>(k);
        rom[weapons + k * weapon_size + 0x2A] = static_cast<std::uint8_t>(100 + k);
    }
    // The index is the high byte and 1 the low byte, so halfword 33 reads back as 0x2101. Swapped
    // bytes would give 0x0121.
    for (std::size_t i = 0; i < 34; i++) {
        rom[0xC8814 + 2 * i] = static_cast<std::uint8_t>(i);
        rom[0xC8814 + 2 * i + 1] = 1;
    }
    // The range encloses every prompt span: the lowest starts at 0x1498F8D and the highest ends at
    // 0x14BFA70. Without this fill the zeroed image would fail the check for zero bytes.
    for (std::size_t offset = 0x1498F80; offset < 0x14BFA80; offset++) {
        rom[offset] = static_cast<std::uint8_t>('A' + offset % 26);
    }
    return rom;
}

// Turns the outcome into text, so that a table can list refusals and acceptance alike. An
// exception that is not a std::runtime_error passes through and fails the test.
std::string failure(const std::vector<std::uint8_t>& rom) {
    try {
        jorvo::rom::read_metadata(rom);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(RomMetadata, MetadataBeforeInitializationThrows) {
    // The current copy lasts as long as the process, and another test initialises it, so the empty
    // state has to be observed in a process of its own.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        try {
            jorvo::rom::metadata();
            ADD_FAILURE() << "metadata was handed out before initialisation";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "ROM metadata was used before validation");
        }
        // A failed initialisation leaves it uninitialised.
        EXPECT_THROW(jorvo::rom::initialize(std::vector<std::uint8_t>(16)), std::runtime_error);
        EXPECT_THROW(jorvo::rom::metadata(), std::logic_error);
    });
}

TEST(RomMetadata, ReadsTheValuesOfAGoodImage) {
    const std::vector<std::uint8_t> rom = good_image();
    jorvo::rom::initialize(rom);
    const jorvo::rom::Metadata* m = jorvo::rom::metadata();
    EXPECT_EQ(m->auto_aim_range, 5.0f);
    // Each weapon is given different bytes, so a wrong record stride or field offset would show as
    // a wrong number.
    EXPECT_EQ(m->weapons[34].magazine, 34);
    EXPECT_EQ(m->weapons[8].parameter, 108);
    EXPECT_EQ(m->weapons[35].value, 1.0f);
    EXPECT_EQ(m->tuning[0], 0x0001);
    EXPECT_EQ(m->tuning[33], 0x2101);
    ASSERT_EQ(m->prompts[0].size(), 17u);
    EXPECT_EQ(std::memcmp(m->prompts[0].data(), rom.data() + 0x1499926, 17), 0);
    // Prompts 0 and 1 start at the same byte, and the second is one byte shorter.
    EXPECT_EQ(m->prompts[1], m->prompts[0].substr(0, 16));
    EXPECT_EQ(m->prompts[66].size(), 13u);
    EXPECT_EQ(std::memcmp(m->prompts[66].data(), rom.data() + 0x1498FEF, 13), 0);
}

// Each case breaks one thing in a good image and names the expected message. The two accepted
// cases mark the limits of the checks: a weapon value may be negative, and a zero byte directly
// after the last table entry's 13 bytes belongs to no prompt.
TEST(RomMetadata, RefusesDamagedImages) {
    const struct {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(std::vector<std::uint8_t>& rom);
        const char* expected;
    } cases[] = {
        {"one byte short", [](std::vector<std::uint8_t>& r) { r.pop_back(); }, "Unsupported ROM metadata extent"},
        {"one byte long", [](std::vector<std::uint8_t>& r) { r.push_back(0); }, "Unsupported ROM metadata extent"},
        {"zero range", [](std::vector<std::uint8_t>& r) { put_word(r, auto_aim, 0); },
         "Invalid auto-aim range metadata"},
        {"infinite range", [](std::vector<std::uint8_t>& r) { put_word(r, auto_aim, 0x7F800000); },
         "Invalid auto-aim range metadata"},
        {"NaN range", [](std::vector<std::uint8_t>& r) { put_word(r, auto_aim, 0x7FC00000); },
         "Invalid auto-aim range metadata"},
        {"negative range", [](std::vector<std::uint8_t>& r) { put_word(r, auto_aim, 0xBF800000); },
         "Invalid auto-aim range metadata"},
        {"zero byte in a prompt", [](std::vector<std::uint8_t>& r) { r[0x14AD40E + 3] = 0; },
         "Invalid ROM prompt text"},
        {"negative infinite weapon",
         [](std::vector<std::uint8_t>& r) { put_word(r, weapons + 7 * weapon_size, 0xFF800000); },
         "Invalid weapon metadata"},
        {"NaN weapon", [](std::vector<std::uint8_t>& r) { put_word(r, weapons + 35 * weapon_size, 0x7FC00001); },
         "Invalid weapon metadata"},
        {"negative weapon", [](std::vector<std::uint8_t>& r) { put_word(r, weapons, 0xC0000000); }, "accepted"},
        {"zero byte past the last prompt", [](std::vector<std::uint8_t>& r) { r[0x1498FEF + 13] = 0; }, "accepted"},
    };
    std::vector<std::uint8_t> rom = good_image();
    const std::vector<std::uint8_t> pristine = rom;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Restoring the whole image also restores its size, which the first two cases change.
        rom = pristine;
        c.damage(rom);
        EXPECT_EQ(failure(rom), c.expected);
    }
}

// At 0x100 bytes the image ends far before the auto-aim offset 0xC889C, so a read ahead of the
// size check would leave the buffer.
TEST(RomMetadata, ExtentIsCheckedBeforeAnythingIsRead) {
    EXPECT_EQ(failure(std::vector<std::uint8_t>(0x100)), "Unsupported ROM metadata extent");
}

} // namespace
