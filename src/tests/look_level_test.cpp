// Aiming and view on the demo level's translated module with the real host
// table: the auto-aim assistance's refusal and correction axes, its ranges
// and acquisition window, the options code's auto-aim setting, the camera
// builder's and the portal projection's lenses, and overlay 3's snowboard
// look, each at its sites in the level's routines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/gameplay/field_of_view.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/look_settings.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "jorvo/game_records/rom_metadata.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "libtolvak/config.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "tolvakinput/players.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

std::uint32_t field(const std::uint8_t* rdram, std::uint32_t index) {
    return tolvak::read_u32(rdram, DEMO_LEVEL_RECORD + 4 * index);
}
float float_field(const std::uint8_t* rdram, std::uint32_t index) { return std::bit_cast<float>(field(rdram, index)); }

// The options the program declares on its tabs; nothing is read or saved.
struct Options {
    Options() {
        qol::register_settings(gameplay);
        look::register_settings(general, false);
        fov::register_setting(graphics);
    }
    Config gameplay{"QOL", qol::config_id, false};
    Config general{"General", "general", false};
    Config graphics{"Graphics", "graphics", false};
};

// The demo ROM's game data, as the program reads it once the ROM is valid.
void read_rom_metadata() {
    std::ifstream in(DEMO_ROM_PATH, std::ios::binary);
    const std::vector<std::uint8_t> rom{std::istreambuf_iterator<char>(in), {}};
    jorvo::rom::initialize(rom);
}

// The level laid, its player holding the start's weapon.
LevelModule& level_started() {
    LevelModule& level = LevelModule::fresh();
    level.run(DEMO_ROUTINE_START);
    return level;
}

// One condition of the eligibility broken per row; the player's own
// auto-aim setting is off, so the game refuses unless the host assists.
TEST(AutoAimOnTheLevel, TheHostAssistsOnlyAnEligiblePlayerWithBothCorrectionAxes) {
    struct Row {
        const char* name;
        bool eligible;
        void (*spoil)(std::uint8_t*, Options&);
        std::uint32_t player;
    };
    const Row rows[] = {
        {"eligible", true, [](std::uint8_t*, Options&) {}, DEMO_LEVEL_PLAYER},
        {"auto-aim off", false,
         [](std::uint8_t*, Options& o) { o.general.set_option_value(look::auto_aim_key, false); }, DEMO_LEVEL_PLAYER},
        {"attract demo", false, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, address::demo_flag, 1); },
         DEMO_LEVEL_PLAYER},
        {"overlay 1", false, [](std::uint8_t* r, Options&) { tolvak::write_u16(r, address::overlay_number, 1); },
         DEMO_LEVEL_PLAYER},
        {"player record misaligned", false, [](std::uint8_t*, Options&) {}, DEMO_LEVEL_PLAYER + 2},
        {"player record past RDRAM", false, [](std::uint8_t*, Options&) {}, 0x807FFFA0},
        {"hand record misaligned", false,
         [](std::uint8_t* r, Options&) {
             tolvak::write_u32(r, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HAND, DEMO_LEVEL_HAND + 2);
         },
         DEMO_LEVEL_PLAYER},
        {"hand record past RDRAM", false,
         [](std::uint8_t* r, Options&) { tolvak::write_u32(r, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HAND, 0x807FFFF8); },
         DEMO_LEVEL_PLAYER},
        {"item 0", false, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, 0); },
         DEMO_LEVEL_PLAYER},
        {"item 22", false, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, 22); },
         DEMO_LEVEL_PLAYER},
        {"item 23", false, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, 23); },
         DEMO_LEVEL_PLAYER},
        {"item 32", false, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, 32); },
         DEMO_LEVEL_PLAYER},
        {"item 31", true, [](std::uint8_t* r, Options&) { tolvak::write_u8(r, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, 31); },
         DEMO_LEVEL_PLAYER},
    };
    EXPECT_EQ(jorvo_auto_aim_active(nullptr, DEMO_LEVEL_PLAYER), 0u) << "no RDRAM";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options options;
        options.general.set_option_value(look::auto_aim_key, true);
        LevelModule& level = level_started();
        std::uint8_t* rdram = level.rdram();
        row.spoil(rdram, options);
        level.run(0x8006F974, {row.player});
        EXPECT_EQ(field(rdram, DEMO_LEVEL_FIELD_AIM_GATE), row.eligible ? 0u : 1u);
        EXPECT_EQ(field(rdram, DEMO_LEVEL_FIELD_AIM_AXES), row.eligible ? 2u : 1u);
        // With the game's own setting on, the game assists, with its one
        // axis unless the host keeps both.
        tolvak::write_u8(rdram, address::auto_aim_setting, 1);
        level.run(0x8006F974, {row.player});
        EXPECT_EQ(field(rdram, DEMO_LEVEL_FIELD_AIM_GATE), 0u);
        EXPECT_EQ(field(rdram, DEMO_LEVEL_FIELD_AIM_AXES), row.eligible ? 2u : 1u);
    }
}

TEST(AutoAimOnTheLevel, TheBoundsAreDoubledOnlyWhileTheAreaIsReduced) {
    struct Row {
        std::uint32_t area;
        std::uint8_t item;
        float x;
        float y;
    };
    const Row rows[] = {{0, DEMO_LEVEL_HELD_ITEM, 2.0f, 4.0f},
                        {1, DEMO_LEVEL_HELD_ITEM, DEMO_AIM_BOUND_X, DEMO_AIM_BOUND_Y},
                        {0, 22, DEMO_AIM_BOUND_X, DEMO_AIM_BOUND_Y}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "area " << row.area << ", item " << int{row.item});
        Options options;
        options.general.set_option_value(look::auto_aim_key, true);
        options.general.set_option_value(look::auto_aim_area_key, row.area);
        LevelModule& level = level_started();
        tolvak::write_u8(level.rdram(), address::auto_aim_setting, 1);
        tolvak::write_u8(level.rdram(), DEMO_LEVEL_HAND + DEMO_HAND_ITEM, row.item);
        level.run(0x8006F974, {DEMO_LEVEL_PLAYER});
        EXPECT_EQ(float_field(level.rdram(), DEMO_LEVEL_FIELD_AIM_BOUND_X), row.x);
        EXPECT_EQ(float_field(level.rdram(), DEMO_LEVEL_FIELD_AIM_BOUND_Y), row.y);
    }
}

// The game's range is kept unless it is zero; zero (the hardest
// difficulty) becomes the ROM's range for an eligible player in
// single-player play. Both routines: the camera's and the player's.
TEST(AutoAimOnTheLevel, TheHardestDifficultysZeroRangeIsTheRomsInSinglePlayerOnly) {
    read_rom_metadata();
    ASSERT_EQ(jorvo::rom::metadata()->auto_aim_range, 5.0f) << "the demo ROM's range";
    struct Row {
        const char* name;
        std::uint8_t difficulty;
        std::uint32_t multiplayer;
        bool auto_aim;
        std::uint8_t item;
        float range;
    };
    const Row rows[] = {
        {"the game's own range", 1, 0, true, DEMO_LEVEL_HELD_ITEM, DEMO_AUTO_AIM_RANGE},
        {"hardest, single-player", 2, 0, true, DEMO_LEVEL_HELD_ITEM, 5.0f},
        {"hardest, multiplayer", 2, 1, true, DEMO_LEVEL_HELD_ITEM, 0.0f},
        {"hardest, auto-aim off", 2, 0, false, DEMO_LEVEL_HELD_ITEM, 0.0f},
        {"hardest, holding item 22", 2, 0, true, 22, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options options;
        options.general.set_option_value(look::auto_aim_key, row.auto_aim);
        LevelModule& level = level_started();
        std::uint8_t* rdram = level.rdram();
        tolvak::write_u8(rdram, address::difficulty, row.difficulty);
        tolvak::write_u32(rdram, address::multiplayer, row.multiplayer);
        tolvak::write_u8(rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, row.item);
        EXPECT_EQ(level.run(0x8006F90C, {DEMO_LEVEL_CAMERA}).f0.fl, row.range) << "the camera's";
        EXPECT_EQ(level.run(0x8006591C, {DEMO_LEVEL_PLAYER}).f0.fl, row.range) << "the player's";
    }
    // A native range that is not zero, a NaN too, is the game's.
    Options options;
    options.general.set_option_value(look::auto_aim_key, true);
    LevelModule& level = level_started();
    tolvak::write_u8(level.rdram(), address::difficulty, 2);
    const std::uint32_t nan = bits(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(jorvo_auto_aim_range(level.rdram(), DEMO_LEVEL_PLAYER, nan), nan);
    EXPECT_EQ(jorvo_auto_aim_range(level.rdram(), DEMO_LEVEL_PLAYER, bits(-3.0f)), bits(-3.0f));
    EXPECT_EQ(jorvo_auto_aim_range(level.rdram(), DEMO_LEVEL_PLAYER, bits(0.0f)), bits(5.0f));
}

// The options code stores a player's own setting and hands it to the host
// option; a player the game does not have changes nothing.
TEST(AutoAimOnTheLevel, TheOptionsCodesChoiceBecomesTheHostOption) {
    Options options;
    LevelModule& level = level_started();
    level.run(0x80022118, {4, 1});
    EXPECT_FALSE(look::settings().auto_aim);
    level.run(0x80022118, {2, 1});
    EXPECT_TRUE(look::settings().auto_aim);
    EXPECT_EQ(tolvak::read_u8(level.rdram(), address::auto_aim_setting + 2 * address::player_settings_stride), 1);
    level.run(0x80022118, {0, 0});
    EXPECT_FALSE(look::settings().auto_aim);
}

// Player 0's camera: the builder's two lenses and the portal projection's;
// another camera keeps the authored lenses.
TEST(FieldOfViewOnTheLevel, ThePlayersCameraTakesTheSettingAndTheScopeKeepsItsMagnification) {
    const std::string model = jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + JORVO_FOV_MODEL +
                                                         "' 41F00000 | grep '^90 '");
    ASSERT_EQ(model.substr(0, 12), "90 41F00000 ") << model;
    const float scope_at_90 =
        std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(model.substr(12), nullptr, 16)));
    Options options;
    options.graphics.set_option_value(fov::field_of_view_key, 90.0);
    LevelModule& level = level_started();
    std::uint8_t* rdram = level.rdram();
    level.run(0x80038000, {DEMO_LEVEL_CAMERA});
    level.run(0x800484F8, {DEMO_LEVEL_CAMERA});
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_LENS), 90.0f);
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_SCOPE_LENS), scope_at_90);
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_PORTAL_LENS), 90.0f);

    tolvak::write_u32(rdram, address::cameras, 0);
    level.run(0x80038000, {DEMO_LEVEL_CAMERA});
    level.run(0x800484F8, {DEMO_LEVEL_CAMERA});
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_LENS), DEMO_BASE_LENS);
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_SCOPE_LENS), DEMO_SCOPE_LENS);
    EXPECT_EQ(float_field(rdram, DEMO_LEVEL_FIELD_PORTAL_LENS), DEMO_BASE_LENS);
}

// Free look leaves the yaw as it is; every broken condition lets the game
// recentre it.
TEST(SnowboardOnTheLevel, OnlyTheFirstPlayerOnTheSnowboardInOverlay3LooksFreely) {
    constexpr std::uint32_t other_player = LevelModule::scratch;
    struct Row {
        const char* name;
        bool free;
        std::uint32_t player;
        void (*spoil)(std::uint8_t*, Options&);
    };
    const Row rows[] = {
        {"free look", true, DEMO_LEVEL_PLAYER, [](std::uint8_t*, Options&) {}},
        {"option off", false, DEMO_LEVEL_PLAYER,
         [](std::uint8_t*, Options& o) { o.gameplay.set_option_value(qol::skelvane_free_look_key, std::uint32_t{0}); }},
        {"overlay 17", false, DEMO_LEVEL_PLAYER,
         [](std::uint8_t* r, Options&) { tolvak::write_u16(r, address::overlay_number, 17); }},
        {"not the first player", false, other_player, [](std::uint8_t*, Options&) {}},
        {"on foot", false, DEMO_LEVEL_PLAYER,
         [](std::uint8_t* r, Options&) { tolvak::write_u16(r, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PHASE, 0); }},
        {"attract demo", false, DEMO_LEVEL_PLAYER,
         [](std::uint8_t* r, Options&) { tolvak::write_u8(r, address::demo_flag, 1); }},
        {"multiplayer", false, DEMO_LEVEL_PLAYER,
         [](std::uint8_t* r, Options&) { tolvak::write_u32(r, address::multiplayer, 1); }},
        {"player record misaligned", false, DEMO_LEVEL_PLAYER + 2, [](std::uint8_t*, Options&) {}},
    };
    EXPECT_EQ(jorvo_snowboard_free_look_active(nullptr, DEMO_LEVEL_PLAYER), 0u) << "no RDRAM";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options options;
        options.gameplay.set_option_value(qol::skelvane_free_look_key, std::uint32_t{1});
        LevelModule& level = level_started();
        std::uint8_t* rdram = level.rdram();
        level.load_overlay(DEMO_OVL_03_ROM_START, DEMO_OVL_03_ROM_END);
        tolvak::write_u16(rdram, address::overlay_number, 3);
        for (const std::uint32_t player : {DEMO_LEVEL_PLAYER, other_player}) {
            tolvak::write_u16(rdram, player + DEMO_PLAYER_PHASE, DEMO_SNOWBOARDING);
            tolvak::write_u32(rdram, player + DEMO_PLAYER_YAW, bits(700.0f));
        }
        row.spoil(rdram, options);
        if (row.player % 4 != 0) {
            // The routine's own store through the record would raise the
            // console's address error: only the hook is asked.
            EXPECT_EQ(jorvo_snowboard_free_look_active(rdram, row.player), 0u);
            continue;
        }
        const std::uint32_t looked = row.player;
        const tolvak_context ctx = level.run(DEMO_SNOWBOARD_ROUTINE, {row.player});
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r2), 1u) << "the route's step";
        EXPECT_EQ(std::bit_cast<float>(tolvak::read_u32(rdram, looked + DEMO_PLAYER_YAW)), row.free ? 700.0f : 0.0f);
    }
}

// The gameplay tick stands still while a radial menu is shown in
// single-player play: it returns at its top with its frame undone.
TEST(RadialOnTheLevel, TheTickStandsStillWhileARingIsShownInSinglePlayerOnly) {
    struct Row {
        const char* name;
        std::int32_t shown;
        bool single_player;
        bool frozen;
    };
    const Row rows[] = {{"no ring", -1, true, false},
                        {"a ring in single-player play", 0, true, true},
                        {"a ring in multiplayer", 2, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options options;
        LevelModule& level = level_started();
        tolvakinput::players::set_single_player_mode(row.single_player);
        radial::shown_player = row.shown;
        const std::uint32_t ticks = field(level.rdram(), DEMO_LEVEL_FIELD_TICK);
        const tolvak_context ctx = level.run(0x80016FCC);
        radial::shown_player = -1;
        EXPECT_EQ(field(level.rdram(), DEMO_LEVEL_FIELD_TICK), row.frozen ? ticks : ticks + 1);
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r29), LevelModule::stack_top - 0x40) << "the frame undone";
    }
}

} // namespace
} // namespace jorvo::test
