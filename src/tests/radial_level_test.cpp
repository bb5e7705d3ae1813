// The radial menu's game hooks on the demo level's translated module with
// the real host table: the inventory the player-control routine publishes,
// a pending weapon or weapon-slot gadget handed to the weapon cycle, a
// pending gadget seeding the gadget scan, a pending special item toggled by
// the game's own routine, each at its site and with its log line.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/gameplay/native_queries.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/radial_menu.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

std::uint64_t mask(std::initializer_list<unsigned> items) {
    std::uint64_t bits = 0;
    for (const unsigned item : items) {
        bits |= std::uint64_t{1} << item;
    }
    return bits;
}

// Standard error between the capture's start and lines(), by prefix.
class ErrorLines {
public:
    ErrorLines() { ::testing::internal::CaptureStderr(); }
    ~ErrorLines() { ::testing::internal::GetCapturedStderr(); }
    std::vector<std::string> lines(const std::string& prefix) {
        const std::string text = ::testing::internal::GetCapturedStderr();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> found;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return found;
    }
};

// The level laid, player 0 holding the start's weapon, every menu closed
// and without requests; the player's inventory published by one run of the
// player-control routine (no button pressed).
class RadialOnTheLevel : public ::testing::Test {
protected:
    void SetUp() override {
        for (radial::MenuState& s : radial::players) {
            s = radial::MenuState{};
        }
        level.run(DEMO_ROUTINE_START);
        control();
        log.lines("");
    }
    void control() { level.run(0x80065D90, {0}); }
    std::uint8_t held() const { return tolvak::read_u8(rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM); }
    std::uint8_t view_state() const { return tolvak::read_u8(rdram, DEMO_LEVEL_BODY + DEMO_BODY_VIEW); }
    void set_rounds_of(std::uint8_t item, std::uint16_t rounds) {
        const std::uint8_t type = tolvak::read_u8(rdram, DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * item + 0x80);
        tolvak::write_u16(rdram, DEMO_LEVEL_BODY + DEMO_BODY_ROUNDS + 2 * type, rounds);
    }
    void carry(std::uint8_t item, std::uint8_t count) {
        tolvak::write_u8(rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * item, count);
    }

    LevelModule& level = LevelModule::fresh();
    std::uint8_t* rdram = level.rdram();
    radial::MenuState& menu = radial::players[0];
    ErrorLines log;
};

// The level's inventory: weapons with and without rounds, weapon-slot
// gadgets, gadgets carried by count and both goggles; the held handgun.
TEST_F(RadialOnTheLevel, TheSyncPublishesTheInventoryAsTheGameSeesIt) {
    EXPECT_EQ(radial::published_weapons[0].load(), mask({9, 10, 15, 20, 22}));
    EXPECT_EQ(radial::published_gadgets[0].load(), mask({33, 34, 36, 46, 47, 50, 54, 55, 56}));
    EXPECT_EQ(radial::published_equipment[0].load(), 4u) << "the handgun, no scope, no zoom";
    std::vector<unsigned> counts;
    for (std::size_t i = 0; i < radial::resource_count; ++i) {
        counts.push_back(radial::published_resource[i].load());
    }
    std::vector<unsigned> expected(radial::resource_count, 0);
    for (const unsigned item : {4, 6, 9, 10, 15, 20, 22, 33, 34, 36, 55, 56}) {
        expected[item] = 1;
    }
    for (const unsigned item : {46, 47, 50, 54}) {
        expected[item] = DEMO_LEVEL_GADGET_COUNT;
    }
    EXPECT_EQ(counts, expected);
    // Names of the weapons and gadgets on the rings, through the game's text
    // service; item 50 has none.
    const std::uint64_t named = radial::named_items.load();
    for (const unsigned item : {9u, 22u, 33u, 47u}) {
        ASSERT_TRUE((named >> item) & 1u) << item;
        EXPECT_EQ(std::string(radial::item_names[item].data()),
                  (item < 10 ? "ITEM 0" : "ITEM ") + std::to_string(item));
    }
    ASSERT_TRUE((named >> DEMO_LEVEL_UNNAMED_ITEM) & 1u);
    EXPECT_EQ(std::string(radial::item_names[DEMO_LEVEL_UNNAMED_ITEM].data()), "");
    EXPECT_FALSE((named >> 4) & 1u) << "a weapon without rounds is on no ring";

    // A change of the inventory writes the line; an unchanged one does not.
    set_rounds_of(4, 5);
    control();
    control();
    EXPECT_EQ(log.lines("JORVO_RADIAL inventory"),
              std::vector<std::string>{"JORVO_RADIAL inventory player=0 weapons=0x0000508610 "
                                       "gadgets=0x1C4C01600000000 possessions=0x44C01600508650 "
                                       "ammo=0x1600508610"});
}

// The first sync of a player logs even empty masks; the next one does not.
TEST_F(RadialOnTheLevel, TheFirstSyncOfAPlayerLogsItsEmptyMasks) {
    constexpr std::uint32_t empty_body = 0x80400000;
    tolvak_context ctx{};
    ctx.r29 = tolvak::sign_extend(LevelModule::stack_top);
    ctx.r17 = tolvak::sign_extend(empty_body);
    ctx.r18 = tolvak::sign_extend(DEMO_LEVEL_PLAYER);
    ctx.r19 = 3;
    jorvo_radial_sync(rdram, &ctx);
    jorvo_radial_sync(rdram, &ctx);
    EXPECT_EQ(log.lines("JORVO_RADIAL inventory"),
              std::vector<std::string>{"JORVO_RADIAL inventory player=3 weapons=0x0000000000 gadgets=0x00000000000000 "
                                       "possessions=0x00000000000000 ammo=0x0000000000"});
    EXPECT_EQ(radial::published_weapons[3].load(), 0u);
    ctx.r19 = 4;
    jorvo_radial_sync(rdram, &ctx);
    EXPECT_TRUE(log.lines("JORVO_RADIAL").empty()) << "slot 4 is no player";
}

// The weapon cycle equips what the menu chose, or keeps the game's own
// choice when the request no longer fits.
TEST_F(RadialOnTheLevel, TheWeaponCycleTakesAPendingRequest) {
    struct Row {
        const char* name;
        std::uint8_t weapon;   // 0: none pending
        std::uint8_t gadget;   // 0: none pending
        bool emptied;          // the weapon's rounds run out before the cycle
        std::uint8_t equipped; // what the cycle equips (9 is the game's own next weapon)
        bool weapon_kept;      // the weapon request stays pending
        const char* line;
    };
    const Row rows[] = {
        {"a weapon", 20, 0, false, 20, false, "JORVO_RADIAL state=applied player=0 mode=weapon item=20"},
        {"a weapon-slot gadget before a weapon", 20, 34, false, 34, true,
         "JORVO_RADIAL state=applied player=0 mode=gadget item=34"},
        {"a weapon emptied before the cycle", 20, 0, true, 9, false,
         "JORVO_RADIAL state=rejected player=0 mode=weapon item=20 reason=not_selectable"},
        {"a gadget of the scan is left to it", 0, 47, false, 9, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        menu.pending_weapon = row.weapon != 0 ? radial::request(row.weapon) : 0;
        menu.pending_gadget = row.gadget != 0 ? radial::request(row.gadget) : 0;
        if (row.emptied) {
            set_rounds_of(row.weapon, 0);
        }
        level.run(0x8007092C, {DEMO_LEVEL_PLAYER});
        EXPECT_EQ(held(), row.equipped);
        EXPECT_EQ(menu.pending_weapon, row.weapon_kept ? radial::request(row.weapon) : 0u);
        EXPECT_EQ(log.lines("JORVO_RADIAL state="),
                  row.line != nullptr ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    }
    // A request of an earlier lifecycle is consumed without a word.
    SetUp();
    menu.pending_weapon = radial::request(20);
    qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    level.run(0x8007092C, {DEMO_LEVEL_PLAYER});
    EXPECT_EQ(held(), 9u);
    EXPECT_EQ(menu.pending_weapon, 0u);
    EXPECT_TRUE(log.lines("JORVO_RADIAL state=").empty());
}

// The gadget scan lands on the pending gadget: seeded one below it (54 for
// 40), it advances to the next carried gadget.
TEST_F(RadialOnTheLevel, TheGadgetScanIsSeededToLandOnThePendingGadget) {
    struct Row {
        const char* name;
        std::uint8_t gadget;
        std::uint8_t equipped;
        const char* line;
    };
    const Row rows[] = {
        {"gadget 47, seeded 46", 47, 47, "JORVO_RADIAL state=applied player=0 mode=gadget item=47"},
        {"gadget 40, seeded 54", 40, 40, "JORVO_RADIAL state=applied player=0 mode=gadget item=40"},
        {"a gadget no longer carried is dropped", 50, 33, nullptr},
        {"a weapon-slot gadget is the weapon cycle's", 34, 33, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.gadget == 40) {
            carry(40, 1);
            control();
            log.lines("");
        }
        if (row.gadget == 50) {
            carry(50, 0);
        }
        menu.pending_gadget = radial::request(row.gadget);
        level.run(0x80070B40, {DEMO_LEVEL_PLAYER});
        EXPECT_EQ(held(), row.equipped);
        EXPECT_EQ(menu.pending_gadget, row.gadget == 34 ? radial::request(34) : 0u);
        EXPECT_EQ(log.lines("JORVO_RADIAL state="),
                  row.line != nullptr ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    }
}

// A pending special item goes through the game's own toggle routine, only
// while the player still owns it.
TEST_F(RadialOnTheLevel, ASpecialItemIsToggledByTheGamesRoutine) {
    menu.pending_special = radial::request(56);
    control();
    EXPECT_EQ(view_state(), 2u) << "X-ray on";
    EXPECT_EQ(log.lines("JORVO_RADIAL state="),
              std::vector<std::string>{"JORVO_RADIAL state=applied player=0 mode=special item=56 special=0x1B "
                                       "view_state=0->2 view_flags=0x00000004"});
    menu.pending_special = radial::request(55);
    control();
    EXPECT_EQ(view_state(), 1u) << "night vision in its place";
    EXPECT_EQ(log.lines("JORVO_RADIAL state="),
              std::vector<std::string>{"JORVO_RADIAL state=applied player=0 mode=special item=55 special=0x15 "
                                       "view_state=2->1 view_flags=0x00000002"});

    // The goggles' entries gone from the inventory: nothing toggles.
    for (std::uint32_t i = 0; i < DEMO_INVENTORY_ENTRIES; ++i) {
        tolvak::write_u16(rdram, DEMO_LEVEL_BODY + DEMO_BODY_INVENTORY + 2 * i, 0);
    }
    menu.pending_special = radial::request(55);
    control();
    EXPECT_EQ(view_state(), 1u);
    EXPECT_EQ(log.lines("JORVO_RADIAL state="),
              std::vector<std::string>{
                  "JORVO_RADIAL state=rejected player=0 mode=special item=55 special=0x15 reason=not_owned"});
    EXPECT_EQ(menu.pending_special, 0u) << "consumed";
}

} // namespace
} // namespace jorvo::test
