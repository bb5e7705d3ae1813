// The HUD crosshair's colour over an RDRAM of the test's own: the held
// item, the grapple's readiness and scope bit, the target, and records that
// do not check out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jorvo/gameplay/native_aim.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace {

using jorvo::crosshair::Target;

// Fixture addresses, spaced so that the fields used at their offsets do not overlap. For example,
// the HUD pointer at body + 0x410 is at 0x80100510, below the hand record.
constexpr std::uint32_t player = 0x80100000;
constexpr std::uint32_t body = 0x80100100;
constexpr std::uint32_t hand = 0x80100700;
constexpr std::uint32_t hud = 0x80100800;
// A value that is none of the crosshair colours, so a skipped write can be told from a written
// one.
constexpr std::uint32_t untouched = 0x12345678;

// Builds the chain the update follows: the player points to the body at 0x6C and to the hand at
// 0x68, and the body points to the HUD at 0x410. The buffer is declared last but still exists
// before the constructor body writes to it.
struct Records {
    Records(std::uint8_t item, std::uint16_t support) {
        tolvak::write_u32(rdram(), player + 0x6C, body);
        tolvak::write_u32(rdram(), player + 0x68, hand);
        tolvak::write_u32(rdram(), body + 0x410, hud);
        tolvak::write_u8(rdram(), hand + 0x0E, item);
        tolvak::write_u16(rdram(), hand + 0x0C, support);
        tolvak::write_u32(rdram(), hud + 0x10, untouched);
    }
    std::uint8_t* rdram() { return bytes.data(); }
    std::uint32_t colour() { return tolvak::read_u32(rdram(), hud + 0x10); }
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(tolvak::rdram_size);
};

// With item 36, the grapple, readiness picks green or red and the target is ignored. With another
// item the target decides and readiness is ignored. Bit 0 of the support word stops the write, but
// only while the grapple is held: 0x0009 leaves the colour alone, 0x0008 does not.
TEST(Crosshair, ColoursByTheTargetOrTheGrapplesReadiness) {
    const struct {
        const char* label;
        std::uint8_t item;
        std::uint16_t support;
        bool ready;
        Target target;
        std::uint32_t colour;
    } cases[] = {
        {"an enemy", 4, 0, false, Target::enemy, jorvo::crosshair::red},
        {"a friendly", 4, 0, true, Target::friendly, jorvo::crosshair::green},
        {"nobody", 4, 0, true, Target::none, jorvo::crosshair::white},
        {"the scope bit without the grapple", 4, 1, false, Target::enemy, jorvo::crosshair::red},
        {"the grapple ready", 36, 0x0008, true, Target::enemy, jorvo::crosshair::green},
        {"the grapple not ready", 36, 0x0008, false, Target::friendly, jorvo::crosshair::red},
        {"the grapple's scope bit", 36, 0x0009, true, Target::none, untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Records records(c.item, c.support);
        jorvo::crosshair::update_colour(records.rdram(), player, c.ready, c.target);
        EXPECT_EQ(records.colour(), c.colour);
    }
}

// The out-of-range addresses put the field that is read exactly at 0x80800000, the end of RDRAM:
// 0x807FFF94 + 0x6C, 0x807FFBF0 + 0x410, 0x807FFFF4 + 0x0C and 0x807FFFF0 + 0x10. A check of the
// record's start alone would let them through. KSEG1 addresses name the same memory and are
// accepted.
TEST(Crosshair, ChangesNothingThroughRecordsThatDoNotCheckOut) {
    const struct {
        const char* label;
        std::uint32_t address, value; // written before; 0 none
        std::uint32_t player;
        bool changes;
    } cases[] = {
        {"the player through KSEG1", 0, 0, player | 0x20000000u, true},
        {"the player in KSEG2", 0, 0, 0xC0100000, false},
        {"the player past RDRAM", 0, 0, 0x807FFF94, false},
        {"the body past RDRAM", player + 0x6C, 0x807FFBF0, player, false},
        {"the body at address 0", player + 0x6C, 0, player, false},
        {"the hand past RDRAM", player + 0x68, 0x807FFFF4, player, false},
        {"the HUD past RDRAM", body + 0x410, 0x807FFFF0, player, false},
        {"the HUD through KSEG1", body + 0x410, hud | 0x20000000u, player, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Records records(4, 0);
        // The address marks whether a row patches a pointer, not the value, so a row can plant a
        // pointer of 0.
        if (c.address != 0) {
            tolvak::write_u32(records.rdram(), c.address, c.value);
        }
        jorvo::crosshair::update_colour(records.rdram(), c.player, false, Target::enemy);
        // The colour is read at the fixture's own HUD address, whatever pointer the row broke.
        EXPECT_EQ(records.colour(), c.changes ? jorvo::crosshair::red : untouched);
    }
    // Without RDRAM the call has to return before it reads anything. Coming back at all is the
    // check.
    jorvo::crosshair::update_colour(nullptr, player, false, Target::enemy);
}

} // namespace
