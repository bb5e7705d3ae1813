// The gameplay options on the demo level's translated module, with the real
// host table: the hooks at their sites in the level's routines, the options
// declared on configurations of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "level_module.hpp"
#include "libtolvak/config.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

// The options as the program declares them; nothing is read or saved.
struct Options {
    Options() {
        qol::register_settings(gameplay);
        cheats::register_settings(cheats);
    }
    Config gameplay{"QOL", qol::config_id, false};
    Config cheats{"Cheats", cheats::config_id, false};
};

std::vector<std::uint32_t> cheat_flags(const std::uint8_t* rdram) {
    return {tolvak::read_u32(rdram, address::cheat_invulnerability), tolvak::read_u8(rdram, address::cheat_all_weapons),
            tolvak::read_u8(rdram, address::cheat_all_gadgets), tolvak::read_u8(rdram, address::cheat_all_missions)};
}

TEST(OptionsOnTheLevel, TheBombStartsAt900WithTheLongerTimerAndAtItsOwnCountdownWithout) {
    Options options;
    for (const std::uint32_t longer : {1u, 0u}) {
        SCOPED_TRACE(longer);
        LevelModule& level = LevelModule::fresh();
        options.gameplay.set_option_value(qol::extended_bomb_timer_key, longer);
        level.load_overlay(DEMO_OVL_16_ROM_START, DEMO_OVL_16_ROM_END);
        const tolvak_context ctx = level.run(DEMO_BOMB_ROUTINE);
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r2), longer == 1 ? 900u : DEMO_BOMB_COUNTDOWN);
    }
}

TEST(OptionsOnTheLevel, TheWorldInitialiserAdvancesBothEpochsOnce) {
    LevelModule& level = LevelModule::fresh();
    const std::uint64_t lifecycle = qol::lifecycle_epoch();
    const std::uint64_t inventory = qol::inventory_epoch();
    level.run(0x800449A0);
    EXPECT_EQ(qol::lifecycle_epoch(), lifecycle + 1);
    EXPECT_EQ(qol::inventory_epoch(), inventory + 1);
    EXPECT_EQ(tolvak::read_u32(level.rdram(), address::players), DEMO_LEVEL_PLAYER) << "the world is laid";
}

TEST(OptionsOnTheLevel, InitializeInstallsTheCheatsRowTheCartridgeCarries) {
    Options options;
    LevelModule& level = LevelModule::fresh();
    std::uint8_t* rdram = level.rdram();
    EXPECT_EQ(tolvak::read_u16(rdram, address::options_entry), DEMO_OPTIONS_ENTRY_STOCK_TYPE);
    EXPECT_EQ(tolvak::read_u32(rdram, address::options_entry + 4), DEMO_OPTIONS_ENTRY_STOCK_CALLBACK);
    ASSERT_TRUE(cheats::initialize(rdram));
    EXPECT_EQ(tolvak::read_u16(rdram, address::options_entry), DEMO_OPTIONS_ENTRY_INSTALLED_TYPE);
    EXPECT_EQ(tolvak::read_u32(rdram, address::options_entry + 4), DEMO_MENU_TRANSITION);
}

// The profile's flags (1, 0, 1, 0) and a clear both differ from the mask
// chosen here in every flag or in some: each routine's own write shows
// unless the hook after it wrote the mask.
TEST(OptionsOnTheLevel, TheFlagsAreTheMaskAgainRightAfterEachOfTheGamesResets) {
    Options options;
    options.cheats.set_option_value(cheats::all_weapons_key, true);
    options.cheats.set_option_value(cheats::all_missions_key, true);
    for (const std::uint32_t routine : {0x8002D240u, 0x8002D850u, 0x8002CE18u}) {
        SCOPED_TRACE(routine);
        LevelModule& level = LevelModule::fresh();
        level.run(0x800449A0);
        tolvak::write_u32(level.rdram(), address::cheat_invulnerability, 7);
        level.run(routine);
        EXPECT_EQ(cheat_flags(level.rdram()), (std::vector<std::uint32_t>{0, 1, 0, 1}));
    }
}

} // namespace
} // namespace jorvo::test
