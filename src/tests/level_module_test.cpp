// The demo level on its translated module, with the real host function
// table: the level start lays the records the host reads at the release's
// addresses (read back through the host's names for them), the player
// update moves by the tick's displacement, and the weapon cycle and the
// gadget scan walk the inventory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/game_records/game_records.hpp"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

std::uint32_t word(std::uint8_t* rdram, std::uint32_t address) { return tolvak::read_u32(rdram, address); }

void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

// The records of player `p`, each as the host's check of it would reach it.
struct Player {
    std::optional<GuestRecord> player, body, hand, camera;
};
Player player_records(std::uint8_t* rdram, std::uint32_t p) {
    Player r;
    r.player = GuestRecord::kseg0(rdram, word(rdram, address::players + 4 * p), 0x80);
    if (r.player) {
        r.body = GuestRecord::kseg0(rdram, r.player->u32(0x6C), 0x414);
        r.hand = GuestRecord::kseg0(rdram, r.player->u32(0x68), 0x3C);
    }
    r.camera = GuestRecord::kseg0(rdram, word(rdram, address::cameras + 4 * p), 0x104);
    return r;
}

TEST(LevelModule, TheLevelStartLaysEveryRecordAtItsAddress) {
    LevelModule& level = LevelModule::fresh();
    std::uint8_t* rdram = level.rdram();
    level.run(DEMO_ROUTINE_START);

    // The state words of a level in single-player play.
    EXPECT_EQ(static_cast<std::int16_t>(tolvak::read_u16(rdram, address::overlay_number)), 17);
    EXPECT_EQ(tolvak::read_u8(rdram, address::demo_flag), 0u);
    EXPECT_EQ(word(rdram, address::multiplayer), 0u);
    EXPECT_EQ(word(rdram, address::menu_object), 0u);

    const Player r = player_records(rdram, 0);
    ASSERT_TRUE(r.player && r.body && r.hand && r.camera);
    for (std::uint32_t p = 1; p < 4; ++p) {
        EXPECT_EQ(word(rdram, address::players + 4 * p), 0u) << p;
        EXPECT_EQ(word(rdram, address::cameras + 4 * p), 0u) << p;
        EXPECT_EQ(word(rdram, address::bodies + 4 * p), 0u) << p;
    }
    EXPECT_EQ(word(rdram, address::bodies), r.body->address()) << "the body table holds the player's body";

    // Player: in the room, standing on the floor, facing +z, whole.
    const std::optional<GuestRecord> room = GuestRecord::kseg0(rdram, r.player->u32(0x20), 0x10);
    ASSERT_TRUE(room);
    EXPECT_EQ(room->f32(0x00), -50.0f);
    EXPECT_EQ(room->f32(0x04), 50.0f);
    EXPECT_EQ(room->f32(0x08), -50.0f);
    EXPECT_EQ(room->f32(0x0C), 50.0f);
    EXPECT_EQ(r.player->f32(0x24), 0.0f);
    EXPECT_EQ(r.player->f32(0x28), 1.0f);
    EXPECT_EQ(r.player->f32(0x2C), 0.0f);
    EXPECT_EQ(r.player->f32(0x3C), 0.0f);
    EXPECT_EQ(r.player->f32(0x40), 0.0f);
    EXPECT_EQ(r.player->f32(0x74), 100.0f);
    EXPECT_EQ(r.player->u16(0x78), 2u);
    EXPECT_EQ(r.player->u16(0x7A), 1u);
    EXPECT_EQ(r.player->u16(0x7C), 0u);

    // Body: player index 0, armour, the weapon state idle, the inventory's
    // entries and owned slots, the HUD record.
    EXPECT_EQ(r.body->u8(0x182), 0u);
    EXPECT_EQ(r.body->f32(0x60), 50.0f);
    EXPECT_EQ(r.body->f32(0x3C), 1.0f) << "unzoomed";
    const std::optional<GuestRecord> weapon_state = GuestRecord::kseg0(rdram, r.body->u32(0xA8), 0x7C, 2);
    ASSERT_TRUE(weapon_state);
    EXPECT_EQ(weapon_state->u16(0x7A), 0u);
    EXPECT_TRUE(GuestRecord::kseg0(rdram, r.body->u32(0x410), 0x10));
    // The inventory lists weapons, gadgets and the two goggles (0x15 and
    // 0x1B, not counted); gadgets from 40 on are counted only.
    const std::vector<std::uint32_t> listed = {4, 9, 20, 33, 36, 6, 10, 15, 22, 34, 0x15, 0x1B};
    std::vector<std::uint32_t> carried;
    for (std::uint32_t i = 0; i < 29; ++i) {
        const std::uint16_t entry = r.body->u16(0x13A + 2 * i);
        if (entry >> 8 == 1) {
            carried.push_back(tolvak::read_u16(rdram, address::inventory_items + 16 * (entry & 0xFF) + 6));
        }
    }
    EXPECT_EQ(carried, listed);
    const std::map<std::uint32_t, std::uint32_t> counts = {{4, 1},  {6, 1},  {9, 1},  {10, 1}, {15, 1},
                                                           {20, 1}, {22, 1}, {33, 1}, {34, 1}, {36, 1},
                                                           {46, 3}, {47, 3}, {50, 3}, {54, 3}};
    for (std::uint32_t slot = 0; slot < address::item_count; ++slot) {
        const auto found = counts.find(slot);
        EXPECT_EQ(r.body->u8(0x1FC + 8 * slot), found != counts.end() ? found->second : 0u) << slot;
    }

    // Hand: the held handgun, floor and ceiling, walkable support.
    EXPECT_EQ(r.hand->u8(0x0E), 4u);
    EXPECT_EQ(r.hand->u8(0x0F), 0u);
    EXPECT_EQ(r.hand->u16(0x0C), 0x0008u);
    EXPECT_EQ(r.hand->f32(0x38), 1.0f);
    const std::optional<GuestRecord> floor = GuestRecord::kseg0(rdram, r.hand->u32(0x00), 0x44);
    const std::optional<GuestRecord> ceiling = GuestRecord::kseg0(rdram, r.hand->u32(0x04), 0xB0);
    ASSERT_TRUE(floor && ceiling);
    EXPECT_EQ((floor->f32(0x1C) + floor->f32(0x40)) / 2, 0.0f);
    EXPECT_EQ(ceiling->f32(0xAC), 10.0f);

    // Camera: every float the camera query checks in its range, its room.
    for (const std::uint32_t offset : {0x10u, 0x14u, 0x18u}) {
        EXPECT_TRUE(std::isfinite(r.camera->f32(offset))) << offset;
    }
    for (const std::uint32_t offset : {0x34u, 0x38u, 0x78u, 0x7Cu}) {
        EXPECT_LE(std::fabs(r.camera->f32(offset)), 1e6f) << offset;
    }
    for (const std::uint32_t offset : {0x4Cu, 0x68u, 0x6Cu}) {
        EXPECT_GE(r.camera->f32(offset), 1e-6f) << offset;
        EXPECT_LE(r.camera->f32(offset), 1e6f) << offset;
    }
    EXPECT_EQ(r.camera->u32(0xF4), room->address());
    EXPECT_EQ(r.camera->f32(0x14), 1.75f) << "the eye above the player";
    EXPECT_TRUE(std::isfinite(r.body->f32(0x24)) && std::isfinite(r.body->f32(0x28)));

    // The item table: 59 records, the selectable weapons negative at +0.
    for (std::uint32_t item = 0; item < address::item_count; ++item) {
        const std::int16_t kind =
            static_cast<std::int16_t>(tolvak::read_u16(rdram, address::item_table + address::item_record_size * item));
        const bool weapon = (item >= 1 && item <= 25 && item != 26) || (item >= 27 && item <= 32) || item == 38;
        EXPECT_EQ(kind < 0, weapon) << item;
        EXPECT_LE(tolvak::read_u8(rdram, address::item_table + address::item_record_size * item + 0x80), 31u);
    }
}

// The player update moves the player record a0 by the three floats at a1,
// then keeps it inside the room.
struct MoveCase {
    const char* label;
    float dx, dy, dz;
    float x, y, z;
};
void PrintTo(const MoveCase& row, std::ostream* out) { *out << row.label; }
class PlayerUpdate : public ::testing::TestWithParam<MoveCase> {};

TEST_P(PlayerUpdate, MovesByTheTicksDisplacement) {
    LevelModule& level = LevelModule::fresh();
    std::uint8_t* rdram = level.rdram();
    level.run(DEMO_ROUTINE_START);
    const MoveCase& row = GetParam();
    put_float(rdram, LevelModule::scratch, row.dx);
    put_float(rdram, LevelModule::scratch + 4, row.dy);
    put_float(rdram, LevelModule::scratch + 8, row.dz);
    const std::uint32_t player = word(rdram, address::players);
    level.run(0x80069DCC, {player, LevelModule::scratch});
    const std::optional<GuestRecord> record = GuestRecord::kseg0(rdram, player, 0x30);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->f32(0x24), row.x);
    EXPECT_EQ(record->f32(0x28), row.y);
    EXPECT_EQ(record->f32(0x2C), row.z);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlayerUpdate,
                         ::testing::Values(MoveCase{"exactly_the_displacement", 1.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f},
                                           MoveCase{"none", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
                                           MoveCase{"into_the_wall", -80.0f, 0.0f, 60.0f, -50.0f, 1.0f, 50.0f},
                                           MoveCase{"through_the_floor", 0.0f, -3.0f, 0.0f, 0.0f, 1.0f, 0.0f},
                                           MoveCase{"through_the_ceiling", 0.0f, 20.0f, 0.0f, 0.0f, 9.5f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.label); });

// The weapon cycle (func_8007092C) and the gadget scan (func_80070B40) of
// player 0: the incoming item when set, else the next owned item of the
// kind in the inventory's order, wrapping at the end.
struct CycleCase {
    const char* label;
    std::uint32_t routine;
    std::vector<std::uint8_t> inventory; // inventory items of the entries
    std::uint8_t held;
    std::uint8_t incoming;
    std::uint8_t expected;
};
void PrintTo(const CycleCase& row, std::ostream* out) { *out << row.label; }
class Cycle : public ::testing::TestWithParam<CycleCase> {};

constexpr std::uint32_t weapon_cycle = 0x8007092C;
constexpr std::uint32_t gadget_scan = 0x80070B40;
// Inventory items of the builder's table: 3 slot 4, 6 slot 9, 15 slot 20,
// 24 slot 33, 27 slot 36.
const std::vector<std::uint8_t> level_inventory{3, 6, 15, 24, 27};

TEST_P(Cycle, EquipsTheIncomingOrTheNextOwnedItem) {
    LevelModule& level = LevelModule::fresh();
    std::uint8_t* rdram = level.rdram();
    level.run(DEMO_ROUTINE_START);
    const CycleCase& row = GetParam();
    const Player r = player_records(rdram, 0);
    ASSERT_TRUE(r.player && r.body && r.hand);
    for (std::uint32_t i = 0; i < 29; ++i) {
        r.body->set_u16(0x13A + 2 * i, i < row.inventory.size() ? 0x100 | row.inventory[i] : 0);
    }
    r.hand->set_u8(0x0E, row.held);
    r.hand->set_u8(0x0F, row.incoming);
    level.run(row.routine, {r.player->address()});
    EXPECT_EQ(r.hand->u8(0x0E), row.expected);
    EXPECT_EQ(r.hand->u8(0x0F), 0u);
    if (row.routine == gadget_scan) {
        EXPECT_EQ(r.body->u8(0x188), row.held) << "the scan saves the held item";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Cycle,
    ::testing::Values(CycleCase{"weapon_next", weapon_cycle, level_inventory, 4, 0, 9},
                      CycleCase{"weapon_wraps_at_the_end", weapon_cycle, level_inventory, 20, 0, 4},
                      CycleCase{"weapon_incoming_set", weapon_cycle, level_inventory, 4, 20, 20},
                      CycleCase{"weapon_from_a_gadget_takes_the_first", weapon_cycle, level_inventory, 33, 0, 4},
                      CycleCase{"weapon_none_owned", weapon_cycle, {}, 4, 0, 4},
                      CycleCase{"weapon_only_gadgets", weapon_cycle, {24, 27}, 36, 0, 36},
                      CycleCase{"gadget_from_a_weapon", gadget_scan, level_inventory, 9, 0, 33},
                      CycleCase{"gadget_wraps_at_the_end", gadget_scan, level_inventory, 36, 0, 33},
                      CycleCase{"gadget_incoming_set", gadget_scan, level_inventory, 4, 36, 36},
                      CycleCase{"gadget_none_owned", gadget_scan, {3, 6}, 4, 0, 4}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace jorvo::test
