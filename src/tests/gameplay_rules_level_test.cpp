// The game rules on the demo level's translated module, with the real host
// table: regenerating health over gameplay ticks around the game's damage
// routine, whose sites report the damage, and the recovery's save-state
// section; Hold to Sprint over ticks of the game's player update and Action
// press; the impact effects through the game's impact routine; the weapon
// and ammunition tuning through the game's inventory setup, pickups, laser
// and reload, and its save-state section; weapon modes and shared weapon
// slots through the weapon state machine, the weapon checks and the item
// removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo/log.h"
#include "demo_routines.h"
#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/health_regeneration.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "libtolvak/config.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

using tolvak::config::Config;

// Guest memory holds a float as its 32-bit pattern, so the word is read as an integer and its
// bytes copied into a float. The memcpy keeps the bits exactly and avoids reading an integer
// through a float pointer: a word of 0x3F800000 comes back as 1.0.
float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t bits(float value) {
    std::uint32_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// The level with Regenerating Health on (off when `on` is false).
struct Level {
    // The settings must be registered before an option is set by its key, and the level must have
    // been started before a tick can read its player. The last tick deals no damage, so a test's
    // own first tick is the second one of the epoch.
    explicit Level(bool on = true) : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        gameplay.set_option_value(qol::health_regeneration_key, std::uint32_t{on ? 1u : 0u});
        module.run(DEMO_ROUTINE_START);
        // A recovery of an earlier test is another epoch's.
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
        tick();
    }
    // A destructor's body runs before the members are destroyed, so the Config is still there to
    // take the value. Regeneration goes back to off for whichever test runs next.
    ~Level() { gameplay.set_option_value(qol::health_regeneration_key, std::uint32_t{0}); }

    // One gameplay tick: its start, the damage the game deals in it (0
    // none), its end.
    void tick(float damage = 0.0f, bool live = true) {
        // The damage has to fall between begin_tick and finish_tick, as it does in a game tick:
        // the damage routine's sites report to the recovery while the tick is open. The routine
        // gets the player as its first argument and the float's bits as its second. With the
        // default of 0 the routine isn't run at all, so the tick is a quiet one.
        health::begin_tick(rdram);
        if (damage > 0.0f) {
            module.run(0x8006D2E4, {DEMO_LEVEL_PLAYER, bits(damage)});
        }
        health::finish_tick(rdram, live);
    }
    // Quiet, live ticks only. The tests count in these: 300 of them use up the waiting time after
    // a hit, and the one after that is the first to heal.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            tick();
        }
    }
    // Health and armour lie in different guest records, the player's and its body's. A hit is
    // therefore checked in two places, and a write that strays from one record to the other shows
    // up.
    float health() const { return get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HEALTH); }
    float armour() const { return get_float(rdram, DEMO_LEVEL_BODY + DEMO_BODY_ARMOUR); }

    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    // Members are initialised in the order they are declared, whatever order the constructor lists
    // them in. The pointer is taken from the module, so it must stay declared after it.
    std::uint8_t* rdram;
};

// A hit of 0.2 splits into 0.1 from the armour and 0.1 from health, so health goes from 100 to
// 99.9 and armour from 50 to 49.9. After 300 quiet ticks nothing has moved. The 301st adds a
// third, which would make about 100.23, and the cap leaves exactly 100.
TEST(HealthRegeneration, HealsAThirdATickAfter300QuietTicksUpToExactly100) {
    Level level;
    level.tick(0.2f);
    const float hurt = level.health();
    EXPECT_FLOAT_EQ(hurt, 99.9f);
    EXPECT_FLOAT_EQ(level.armour(), 49.9f) << "the armour took half";
    level.ticks(300);
    // The comparison is exact, not approximate: during the count health must not be written with
    // even a slightly different value.
    EXPECT_EQ(level.health(), hurt) << "300 quiet ticks only count";
    level.tick();
    EXPECT_EQ(level.health(), 100.0f) << "a third, but never past 100";
    level.ticks(400);
    EXPECT_EQ(level.health(), 100.0f);
    EXPECT_FLOAT_EQ(level.armour(), 49.9f) << "armour never regenerates";
}

// From 99 the healing ticks give about 99.333, 99.667 and 100. A third has no exact float, so the
// sums are compared with EXPECT_FLOAT_EQ, which allows a few units in the last place.
TEST(HealthRegeneration, TheThirdsAddUpTickByTick) {
    Level level;
    level.tick(2.0f); // 1 from the armour, 1 from health: 99
    level.ticks(300);
    const float start = level.health();
    level.tick();
    EXPECT_FLOAT_EQ(level.health(), start + 1.0f / 3.0f);
    level.tick();
    level.tick();
    EXPECT_FLOAT_EQ(level.health(), 100.0f);
}

// Both rows report a hit at tick 150 through the damage hook alone, without lowering health.
// Reported for another actor, it changes nothing and healing comes at quiet tick 301 after the
// first hit. Reported for the player, it starts the count over although no health was lost, so
// healing comes at 150 + 301 = 451.
TEST(HealthRegeneration, OnlyThePlayersOwnDamageStartsTheCountOver) {
    const struct {
        const char* label;
        std::uint32_t actor; // the damage hook's s2 at tick 150
        int ticks_to_heal;   // quiet ticks after the damage until health rises
    } cases[] = {
        {"another actor", 0x80390000, 301},
        {"the player, with nothing lost", DEMO_LEVEL_PLAYER, 150 + 301},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        level.tick(0.2f);
        const float hurt = level.health();
        level.ticks(149);
        // This is tick 150, written out by hand because the hook must be called between the start
        // and the end of the tick, where the game's damage sites would call it. Level::tick could
        // only run the whole damage routine, which would take health away.
        health::begin_tick(level.rdram);
        tolvak_context ctx{};
        // The hook finds the damaged actor in s2, register 18. Guest registers are 64 bits wide
        // and a 32-bit address sits in them sign-extended, so an address from 0x80000000 up needs
        // the extension to look as it would in the game.
        ctx.r18 = tolvak::sign_extend(c.actor);
        jorvo_regeneration_damage(level.rdram, &ctx);
        health::finish_tick(level.rdram, true);
        // The 149 ticks before and the one by hand make 150, and one more is kept back for the
        // check below. For the first row 301 - 151 = 150 ticks run here, 300 quiet ticks in all;
        // for the second 451 - 151 = 300, making 450. Health must still be unchanged after them.
        level.ticks(c.ticks_to_heal - 151);
        EXPECT_EQ(level.health(), hurt);
        level.tick();
        EXPECT_GT(level.health(), hurt);
    }
}

TEST(HealthRegeneration, StartsOverOutOfLivePlayAndDoesNothingWhenOff) {
    {
        // The 200 ticks before the pause must count for nothing. Had the pause only held the
        // count, healing would have begun 101 ticks after it. Instead 300 live ticks pass with
        // health unchanged, and the next one heals.
        Level level;
        level.tick(0.2f);
        const float hurt = level.health();
        level.ticks(200);
        level.tick(0.0f, false); // a paused tick clears the recovery
        level.ticks(300);
        EXPECT_EQ(level.health(), hurt);
        level.tick();
        EXPECT_GT(level.health(), hurt);
    }
    // With the option off, 400 quiet ticks are well past the 300 that would otherwise be needed,
    // so a health still at 99.9 means that no healing runs at all.
    Level off(false);
    off.tick(0.2f);
    off.ticks(400);
    EXPECT_FLOAT_EQ(off.health(), 99.9f);
}

// The section of a recovery with the given fields.
std::vector<std::uint8_t> section(std::uint32_t schema, std::uint32_t actor, std::uint32_t body, float health,
                                  std::uint32_t count, std::uint32_t damaged, std::size_t size = 36) {
    // The section is nine 32-bit words, 36 bytes: schema at 0, actor at 4, body at 8, the 64-bit
    // epoch at 12 with its low half first, health at 20, a fixed 50.0 at 24, the count at 28 and
    // the damaged flag at 32. An offset changed here must change in the epoch patch of the restore
    // test too.
    std::vector<std::uint8_t> bytes(36);
    // Writes the value lowest byte first, by shifts, so the bytes are little-endian on any host:
    // 300, or 0x12C, becomes 2C 01 00 00.
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    };
    put(0, schema);
    put(4, actor);
    put(8, body);
    put(12, 7); // epoch, low half
    put(16, 0);
    put(20, bits(health));
    put(24, bits(50.0f));
    put(28, count);
    put(32, damaged);
    // The fields are always written to a full 36 bytes first and the size applied last. A smaller
    // size cuts the tail off, and a larger one adds zero bytes, so the rows with 35 and 37 bytes
    // differ from a good section in their length alone.
    bytes.resize(size);
    return bytes;
}

// Only prepares the section and drops the result without a commit, so a row that is accepted
// doesn't install its recovery. An accepted section gives a text of its own, which lets one table
// hold both outcomes. An exception that is not a runtime_error passes through and fails the test.
std::string refusal(const std::vector<std::uint8_t>& bytes) {
    try {
        state::prepare_health(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

// The rows sit on both sides of each limit. The actor 0x807FFF7C has 0x84 bytes left up to
// 0x80800000 and is accepted, while the one four bytes on is refused. A count of 300 is accepted
// and 301 is not. Actor and body may both be zero, which stands for no recovery, but an address in
// KSEG1 is refused even though it reaches the same memory.
TEST(HealthSection, RefusesWhatItCannotRestore) {
    // NaN compares false with every number, so it passes a range check that only looks for values
    // too low or too high. The row makes sure that such a health is refused.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"a whole section", section(1, DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY, 99.0f, 300, 1), "(accepted)"},
        {"no recovery", section(1, 0, 0, 0.0f, 0, 0), "(accepted)"},
        {"3 bytes", section(1, 0, 0, 0.0f, 0, 0, 3), "Truncated save-state section"},
        {"35 bytes", section(1, 0, 0, 0.0f, 0, 0, 35), "Truncated save-state section"},
        {"37 bytes", section(1, 0, 0, 0.0f, 0, 0, 37), "Trailing save-state section data"},
        {"schema 2", section(2, 0, 0, 0.0f, 0, 0), "Invalid health state schema"},
        {"damaged 2", section(1, 0, 0, 0.0f, 0, 2), "Save-state integer or boolean is outside its field range"},
        {"actor 0x807FFF80", section(1, 0x807FFF80, DEMO_LEVEL_BODY, 99.0f, 0, 0), "Invalid health recovery state"},
        {"actor 0x807FFF7C", section(1, 0x807FFF7C, DEMO_LEVEL_BODY, 99.0f, 0, 0), "(accepted)"},
        {"actor in KSEG1", section(1, 0xA0310000, DEMO_LEVEL_BODY, 99.0f, 0, 0), "Invalid health recovery state"},
        {"body 0x807FFE80", section(1, DEMO_LEVEL_PLAYER, 0x807FFE80, 99.0f, 0, 0), "Invalid health recovery state"},
        {"health NaN", section(1, DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY, nan, 0, 0), "Invalid health recovery state"},
        {"count 301", section(1, DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY, 99.0f, 301, 0), "Invalid health recovery state"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.bytes), c.message) << c.label;
    }
}

// Saved after 150 quiet ticks, the count must go on from 150 once restored: 150 more ticks
// complete the 300 without healing, and the next one heals. The second hit in between would
// otherwise have started the count over.
TEST(HealthSection, ARestoreContinuesTheCountInTheEpochOfItsCommit) {
    Level level;
    level.tick(0.2f);
    const float hurt = level.health();
    level.ticks(150);
    const std::vector<std::uint8_t> saved = state::capture_health(level.rdram);
    ASSERT_EQ(saved.size(), 36u);

    // Damage after the save; the restore brings the count of the save back
    // in a new epoch (a restored save state advances it).
    level.tick(0.2f);
    // The lifecycle event comes before the commit, since the commit stamps the recovery with the
    // epoch in force at that moment. The epoch is read in between so that the expected section can
    // be built from it.
    qol::notify_lifecycle(qol::LifecycleEvent::save_state_restored);
    const std::uint64_t epoch = qol::lifecycle_epoch();
    state::prepare_health(saved)->commit();
    const std::vector<std::uint8_t> restored = state::capture_health(level.rdram);
    std::vector<std::uint8_t> expected = saved;
    for (int i = 0; i < 8; ++i) {
        // The epoch fills bytes 12 to 19, lowest byte first. These eight are the only bytes in
        // which the restored section may differ from the saved one; player, health, count and the
        // rest must come back unchanged.
        expected[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(epoch >> (8 * i));
    }
    EXPECT_EQ(restored, expected);

    // The guest health is the save state's too (the RDRAM is restored).
    tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HEALTH, bits(hurt));
    tolvak::write_u32(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_ARMOUR, bits(49.9f));
    // The count was saved at 150, so these 150 ticks bring it to exactly 300. Health still being
    // equal to its value after the first hit shows that the restore did not skip ahead.
    level.ticks(150);
    EXPECT_EQ(level.health(), hurt);
    level.tick();
    EXPECT_GT(level.health(), hurt);
}

// Hold to Sprint on the level: each tick the sprint tick, player 0's
// controller read, the game's player update by a displacement of the test's
// and, when the test asks, the game's Action press.
struct Sprinting {
    // The lifecycle event after the start opens a new epoch, so a sprint request that an earlier
    // test published is out of date before the first tick. Unlike Level, no tick is run here,
    // because the sprint tests check the very first tick's factor.
    Sprinting() : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        gameplay.set_option_value(qol::sprint_key, std::uint32_t{1});
        module.run(DEMO_ROUTINE_START);
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    }
    ~Sprinting() { gameplay.set_option_value(qol::sprint_key, std::uint32_t{0}); }

    struct Held {
        // The tests fill this in with designated initialisers, which must name the fields in the
        // order they are declared here. A field moved or inserted out of order breaks the tables
        // below at compile time. The defaults describe a tick moving forward with its input
        // published and nothing else held.
        bool sprint = false, action = false, forward = true;
        std::uint16_t hand_bits = 0; // the hand's movement bits: 0x8 running
        float step = 0.25f;          // the tick's displacement along x and z
        bool publish = true;
        bool press = false; // the game's Action press after the update
    };

    // The factor the update applied to the tick's displacement.
    float tick(const Held& held) {
        // The order follows a game tick: the sprint state is advanced, the controller's input is
        // published, and only then does the player update move the player. What is published here
        // therefore applies to this very tick's displacement.
        sprint::begin_tick();
        // The fields are filled in after the object has been made, and the object ends with this
        // block, before the player update below runs. With publish false no object is made at all,
        // and the update meets only what an earlier tick left behind.
        if (held.publish) {
            sprint::InputPublication publication;
            publication.action = held.action;
            publication.sprint = held.sprint;
            publication.forward = held.forward;
            publication.player = 0;
        }
        tolvak::write_u16(rdram, DEMO_LEVEL_HAND + DEMO_HAND_SUPPORT, held.hand_bits);
        // The displacement is three words in scratch memory, x, y and z, with y at zero. The
        // game's update takes its address as the second argument.
        constexpr std::uint32_t displacement = LevelModule::scratch;
        tolvak::write_u32(rdram, displacement, bits(held.step));
        tolvak::write_u32(rdram, displacement + 4, 0);
        tolvak::write_u32(rdram, displacement + 8, bits(held.step));
        // With the position's x and z at zero beforehand, the position after the update is the
        // scaled displacement itself, and dividing by the step gives the factor. Without the reset
        // the steps of earlier ticks would add up in it.
        tolvak::write_u32(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION, 0);
        tolvak::write_u32(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION + 8, 0);
        module.run(0x80069DCC, {DEMO_LEVEL_PLAYER, displacement});
        const float x = get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION);
        const float z = get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION + 8);
        // Both axes get the same step, so a factor applied to only one of them shows here.
        EXPECT_EQ(x, z);
        // The press comes after the update, so it can affect the next tick's displacement at the
        // earliest. This is why the Action test expects a plain first tick.
        if (held.press) {
            module.run(0x8006899C, {DEMO_LEVEL_PLAYER});
        }
        // The default step of 0.25 is a power of two and the ramp's factors are multiples of 1/16,
        // so the division is exact and the tests can compare factors with plain equality.
        return x / held.step;
    }
    std::vector<float> ticks(const Held& held, int count) {
        std::vector<float> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(tick(held));
        }
        return out;
    }

    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    std::uint8_t* rdram;
};

using Factors = std::vector<float>;

// The ramp covers 0.75 in four steps of 0.1875: 1.1875, 1.375, 1.5625, 1.75 on the way up and the
// same values backwards on the way down. When the running bit goes, the full factor stays for two
// more ticks before it starts to fall.
TEST(Sprint, RampsUpWhileRunningAndDownTwoTicksAfter) {
    {
        Sprinting level;
        EXPECT_EQ(level.ticks({.sprint = false, .hand_bits = 0x8}, 3), (Factors{1, 1, 1})) << "nothing held";
        EXPECT_EQ(level.ticks({.sprint = true, .forward = false, .hand_bits = 0x8}, 2), (Factors{1, 1}))
            << "no forward movement";
    }
    {
        // A player running from the level's first tick gets the full 1.75 at once, without a ramp.
        // The seven ticks after the running bit has gone are the two held ones, the four steps
        // down and one more that stays at 1.
        Sprinting level;
        EXPECT_EQ(level.ticks({.sprint = true, .hand_bits = 0x8}, 3), (Factors{1.75f, 1.75f, 1.75f}));
        EXPECT_EQ(level.ticks({.sprint = true, .hand_bits = 0}, 7),
                  (Factors{1.75f, 1.75f, 1.5625f, 1.375f, 1.1875f, 1.0f, 1.0f}));
    }
    {
        // Two ticks with sprint held but without running come first, and these make the
        // difference: from there the factor climbs step by step instead of starting at 1.75.
        Sprinting level;
        EXPECT_EQ(level.ticks({.sprint = true, .hand_bits = 0}, 2), (Factors{1, 1}));
        EXPECT_EQ(level.ticks({.sprint = true, .hand_bits = 0x8}, 5),
                  (Factors{1.1875f, 1.375f, 1.5625f, 1.75f, 1.75f}));
    }
}

// Sprint is held and the running bit set in each row, so the factor would be 1.75 but for the one
// condition the label names. Three ticks are run, so that a ramp starting late would be seen as
// well.
TEST(Sprint, LeavesStepsItMustNotScaleAsTheyAre) {
    const struct {
        const char* label;
        Sprinting::Held held;
    } cases[] = {
        {"a step above 0.35", {.sprint = true, .hand_bits = 0x8, .step = 0.4f}},
        {"a forbidding movement bit", {.sprint = true, .hand_bits = 0x8 | 0x40}},
        {"the scope up", {.sprint = true, .hand_bits = 0x8 | 0x1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sprinting level;
        EXPECT_EQ(level.ticks(c.held, 3), (Factors{1, 1, 1}));
    }
    // A request of the last lifecycle is stale.
    Sprinting level;
    // Leaves a valid request behind. The next tick publishes nothing, so if the request outlived
    // the lifecycle event it would still give 1.75 there. The tick after that publishes anew and
    // gets the full factor at once.
    level.tick({.sprint = true, .hand_bits = 0x8});
    qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    EXPECT_EQ(level.tick({.sprint = true, .hand_bits = 0x8, .publish = false}), 1.0f);
    EXPECT_EQ(level.tick({.sprint = true, .hand_bits = 0x8}), 1.75f);
    // The option off: nothing scales.
    level.gameplay.set_option_value(qol::sprint_key, std::uint32_t{0});
    EXPECT_EQ(level.tick({.sprint = true, .hand_bits = 0x8}), 1.0f);
}

// Action sprints only after an Action press the game did not fall back to
// reloading on (what the press acts on, s6, was never zero in its
// sequence), the tick before, and only with the flags of a held press.
TEST(Sprint, ActionSprintsOnlyWhereThePressActedOnNothing) {
    // The byte the game's press handling keeps its flags in, at +0x3A of its record. The rows show
    // how it is read: 0x4 is needed for the sprint, and 0x10 beside it, making 0x14, rules the
    // sprint out.
    constexpr std::uint32_t interaction_flags = 0x80115094 + 0x3A;
    // Sprint itself is never held here, only Action. In the first row tick 1 moves at 1 because
    // its press comes after the update, and ticks 2 and 3 find a press of the tick before and move
    // at 1.75. The other rows press just as often but never qualify.
    const struct {
        const char* label;
        std::uint8_t handed; // the hand's incoming item: what the press acts on
        std::uint8_t flags;
        Factors factors;
    } cases[] = {
        {"a press acting on an item", 5, 0x4, {1, 1.75f, 1.75f}},
        {"a press falling back to reloading", 0, 0x4, {1, 1, 1}},
        {"without the flag of a held press", 5, 0x0, {1, 1, 1}},
        {"a press that ends", 5, 0x14, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sprinting level;
        tolvak::write_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_INCOMING, c.handed);
        tolvak::write_u8(level.rdram, interaction_flags, c.flags);
        EXPECT_EQ(level.ticks({.action = true, .hand_bits = 0x8, .press = true}, 3), c.factors);
    }
}

// Impact effects on the level: shots through the game's impact routine,
// whose particle routine counts what it emits by type in the level record.
struct Impacts {
    // The setting is applied before the level starts, and the impact tick is begun last, so each
    // test has the whole budget of dust puffs for its first shots.
    explicit Impacts(std::uint32_t setting = 1) : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        gameplay.set_option_value(qol::impact_effects_key, setting);
        module.run(DEMO_ROUTINE_START);
        jorvo_begin_impact_tick();
    }
    // This option goes back to 1, the constructor's own default, and not to 0 as the options of
    // the other fixtures do.
    ~Impacts() { gameplay.set_option_value(qol::impact_effects_key, std::uint32_t{1}); }

    // A shot at the level's character (true) or at the wall ahead, with the
    // wall's normal along z.
    void shoot(bool character, float normal_z = -1.0f, float x = 0.0f) {
        // The hit record is three words of position, three of the surface normal and the surface
        // at +0x18. It is written anew for every shot, so a bad normal or position given to one
        // shot doesn't carry over to the next.
        put(DEMO_LEVEL_HIT + 0x00, x);
        put(DEMO_LEVEL_HIT + 0x04, 1.75f);
        put(DEMO_LEVEL_HIT + 0x08, 50.0f);
        put(DEMO_LEVEL_HIT + 0x0C, 0.0f);
        put(DEMO_LEVEL_HIT + 0x10, 0.0f);
        put(DEMO_LEVEL_HIT + 0x14, normal_z);
        tolvak::write_u32(rdram, DEMO_LEVEL_HIT + 0x18, DEMO_LEVEL_SURFACE);
        // The second argument decides which kind of hit it is: the character's record, or zero for
        // a hit on the world. The hit record is the same in both cases, surface included.
        module.run(0x800561BC, {DEMO_LEVEL_SHOT, character ? DEMO_LEVEL_TARGET : 0u, DEMO_LEVEL_HIT});
    }
    void put(std::uint32_t address, float value) { tolvak::write_u32(rdram, address, bits(value)); }
    // Blood, dust and other particles emitted.
    std::vector<std::uint32_t> particles() const {
        return {field(DEMO_LEVEL_FIELD_BLOOD_PUFFS), field(DEMO_LEVEL_FIELD_DUST_PUFFS),
                field(DEMO_LEVEL_FIELD_PARTICLES)};
    }
    // The level record is an array of 32-bit words, so field number f lies at byte 4 * f.
    std::uint32_t field(std::uint32_t f) const { return tolvak::read_u32(rdram, DEMO_LEVEL_RECORD + 4 * f); }

    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    std::uint8_t* rdram;
};

using Counts = std::vector<std::uint32_t>;

// The blood puff takes the place of the game's spark, which is why the count of other particles
// stays at 0 after the character hit. Dust comes on top of the game's debris: nine world hits give
// nine debris but only eight puffs, and once a new tick has begun the tenth hit adds one of each.
TEST(ImpactEffects, ACharacterHitBleedsAndAWorldHitRaisesDustEightTimesATick) {
    Impacts level;
    level.shoot(true);
    EXPECT_EQ(level.particles(), (Counts{1, 0, 0})) << "the game's spark became a blood puff";
    for (int i = 0; i < 9; ++i) {
        level.shoot(false);
    }
    EXPECT_EQ(level.particles(), (Counts{1, 8, 9})) << "nine hits: the game's debris each, eight dust puffs";
    jorvo_begin_impact_tick();
    level.shoot(false);
    EXPECT_EQ(level.particles(), (Counts{1, 9, 10})) << "a new tick, a new budget";
}

TEST(ImpactEffects, LeavesTheGamesOwnEffectsWhereTheyDoNotApply) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        Impacts level;
        // Both hits keep the game's own debris and get no dust. The eight good shots that follow
        // still raise eight puffs, so the two refused ones were turned away before they could use
        // up any of the budget.
        level.shoot(false, 1.02f);
        level.shoot(false, -1.0f, nan);
        EXPECT_EQ(level.particles(), (Counts{0, 0, 2})) << "a normal above 1.01 and a position not finite";
        for (int i = 0; i < 8; ++i) {
            level.shoot(false);
        }
        EXPECT_EQ(level.particles(), (Counts{0, 8, 10})) << "the refused hits kept the budget";
    }
    {
        Impacts level;
        // The particle table has 76 bytes an entry, and a zero at +0x45 marks an entry as not
        // ready. The blood puff uses entry 27 and the dust puff entry 25, so clearing both leaves
        // the game's spark and its debris, two other particles in all.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_PARTICLES + 76 * 27 + 0x45, 0);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_PARTICLES + 76 * 25 + 0x45, 0);
        level.shoot(true);
        level.shoot(false);
        EXPECT_EQ(level.particles(), (Counts{0, 0, 2})) << "blood and dust not ready";
    }
    {
        Impacts level;
        // Both marks are set before either shot, the kind in the shot's record and the flag in its
        // source's. The character hit keeps its spark and the world hit raises no dust.
        tolvak::write_u32(level.rdram, DEMO_LEVEL_SHOT + 0x1C, 5);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_SHOT_SOURCE + 0x64, 0x800);
        level.shoot(true);
        level.shoot(false);
        EXPECT_EQ(level.particles(), (Counts{0, 0, 2})) << "a source with 0x800 and a shot of kind 5";
    }
    {
        Impacts level;
        // The table's entry count is at +8 and its pointer at +4. A count of 27 leaves entries 0
        // to 26, so 27 is the first one missing. The count then goes back to 32 before the pointer
        // is moved by two bytes, so that the second refusal can only come from the alignment.
        tolvak::write_u32(level.rdram, DEMO_PARTICLE_TABLE + 8, 27);
        level.shoot(true);
        EXPECT_EQ(level.particles(), (Counts{0, 0, 1})) << "a table without entry 27";
        tolvak::write_u32(level.rdram, DEMO_PARTICLE_TABLE + 8, 32);
        tolvak::write_u32(level.rdram, DEMO_PARTICLE_TABLE + 4, DEMO_LEVEL_PARTICLES + 2);
        level.shoot(true);
        EXPECT_EQ(level.particles(), (Counts{0, 0, 2})) << "a misaligned table";
    }
}

// The hooks are called directly, with the registers the impact routine would hold: s7 the
// character, s2 the shot, s3 the surface and the stack pointer. The whole RDRAM is compared,
// because with the setting at 0 a hook must not even prepare arguments on the stack.
TEST(ImpactEffects, OriginalWritesNoGuestByte) {
    Impacts level(0);
    // Room is left below this stack pointer, because the world hook is checked in a frame 0x60
    // bytes lower.
    const std::uint32_t sp = LevelModule::stack_top - 0x200;
    // A character hit's and a world hit's registers and frames, as the
    // impact routine has them at its sites.
    tolvak_context ctx{};
    ctx.r23 = tolvak::sign_extend(DEMO_LEVEL_TARGET);
    ctx.r18 = tolvak::sign_extend(DEMO_LEVEL_SHOT);
    ctx.r19 = tolvak::sign_extend(DEMO_LEVEL_SURFACE);
    ctx.r29 = tolvak::sign_extend(sp);
    const std::vector<std::uint8_t> before(level.rdram, level.rdram + tolvak::rdram_size);
    jorvo_character_impact(level.rdram, &ctx);
    jorvo_world_impact(level.rdram, &ctx);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), level.rdram));
    // Enhanced, the same calls write the puffs' arguments.
    level.gameplay.set_option_value(qol::impact_effects_key, std::uint32_t{1});
    jorvo_character_impact(level.rdram, &ctx);
    // The character hook only changes the arguments waiting in the caller's frame, for a particle
    // call that the game makes itself. Nothing makes that call here, so no blood is counted at the
    // end.
    EXPECT_EQ(tolvak::read_u32(level.rdram, sp + 0x18), 27u);
    EXPECT_EQ(tolvak::read_u32(level.rdram, sp + 0x24), 0xB01818C0u);
    jorvo_world_impact(level.rdram, &ctx);
    // The world hook works in a frame of its own, 0x60 bytes below the caller's, and makes the
    // particle call itself. This is where the one dust puff in the last line comes from.
    EXPECT_EQ(tolvak::read_u32(level.rdram, sp - 0x60 + 0x18), 25u);
    EXPECT_EQ(tolvak::read_u32(level.rdram, sp - 0x60 + 0x28), 0x80808010u);
    EXPECT_EQ(level.particles(), (Counts{0, 1, 0}));
}

// Invincible friendly characters: shots at the level's character through
// the game's impact routine and its character update.
TEST(InvincibleFriendlies, ShotsSpareProtectedCharactersAndSleepingDartsStillWork) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An unprotected hit costs 10 health: 40 becomes 30, and 0 becomes -10. Protection needs the
    // option, class 2 or 3, and a health above zero; NaN is not above zero, so that character is
    // hit like any other. A dart with the source flag 0x800 puts even a protected character to
    // sleep without hurting it.
    const struct {
        const char* label;
        bool on;
        std::uint32_t character_class;
        float health;
        std::uint16_t item; // the shot's source item
        std::uint32_t source_flags;
        float health_after;
        std::uint32_t blood; // puffs: the particle of the hit
        bool asleep;
    } cases[] = {
        {"a friendly", true, 2, 40.0f, 0, 0, 40.0f, 0, false},
        {"a civilian", true, 3, 40.0f, 0, 0, 40.0f, 0, false},
        {"an enemy", true, 1, 40.0f, 0, 0, 30.0f, 1, false},
        {"a friendly, the option off", false, 2, 40.0f, 0, 0, 30.0f, 1, false},
        {"a friendly at health 0", true, 2, 0.0f, 0, 0, -10.0f, 1, false},
        {"a friendly with health NaN", true, 2, nan, 0, 0, nan, 1, false},
        {"a friendly, a sleeping dart", true, 2, 40.0f, 34, 0x800, 40.0f, 0, true},
        {"a friendly, a dart without the sleep flag", true, 2, 40.0f, 34, 0, 40.0f, 0, false},
        {"an enemy, a sleeping dart (no blood from a dart)", true, 1, 40.0f, 34, 0x800, 30.0f, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Impacts level;
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{c.on ? 1u : 0u});
        // The class is kept in bits 21 and up of the body's word at +0x88: class 2 is stored as
        // 0x400000 and class 3 as 0x600000. The write replaces the whole word, so its other bits
        // are zero in every row.
        tolvak::write_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x88, c.character_class << 21);
        level.put(DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH, c.health);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_SHOT_SOURCE, c.item);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_SHOT_SOURCE + 0x64, c.source_flags);
        // Two routines have to run for one hit. The impact leaves its damage pending on the body,
        // and the character update then takes it from the health, so the health is read only after
        // both.
        level.shoot(true);
        level.module.run(0x8007CC78, {DEMO_LEVEL_TARGET});
        const float after = get_float(level.rdram, DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH);
        // NaN is not equal even to itself, so the row that expects it needs a test of its own;
        // EXPECT_EQ would fail on the right result.
        if (std::isnan(c.health_after)) {
            EXPECT_TRUE(std::isnan(after));
        } else {
            EXPECT_EQ(after, c.health_after);
        }
        EXPECT_EQ(level.particles()[0], c.blood);
        EXPECT_EQ((tolvak::read_u32(level.rdram, DEMO_LEVEL_TARGET + 0x60) & 0x100) != 0, c.asleep);
        // The fixture's destructor only restores the impact effects, so this option has to be
        // turned off here before the next row or test.
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{0});
    }
}

// The character update's damage filter: a protected character's pending
// damage and hurt flags go; a sleeping dart's sleep stays.
TEST(InvincibleFriendlies, TheDamageUpdateFiltersAProtectedCharactersHurt) {
    // Each row puts 25 of damage on the body together with the item it came from. Health staying
    // at 40 and the pending damage at 0 means that it was thrown away, not applied. The bit 0x100
    // stays only when the item is 34, the dart; with any other item it is cleared along with the
    // hurt flags.
    const struct {
        const char* label;
        std::uint32_t item;
        std::uint32_t flags, flags_after;
    } cases[] = {
        {"a hit", 0, 0x440001E2, 0x00000000},
        {"asleep from a dart", 34, 0x00000100, 0x00000100},
        {"asleep, hit by another item", 7, 0x00000100, 0x00000000},
        {"other flags stay", 0, 0x00000001, 0x00000001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Impacts level;
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{1});
        // The class is not written here: the level's own character is already one the option
        // protects.
        tolvak::write_u32(level.rdram, DEMO_LEVEL_TARGET + 0x60, c.flags);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x60, 25);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x64, c.item);
        level.module.run(0x8007CC78, {DEMO_LEVEL_TARGET});
        EXPECT_EQ(get_float(level.rdram, DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH), 40.0f);
        EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x60), 0u);
        EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LEVEL_TARGET + 0x60), c.flags_after);
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{0});
    }
}

// The protection query at the blast routine's site: a protected character
// is skipped, so its body gets none of the blast's damage.
TEST(InvincibleFriendlies, BlastsSkipProtectedCharacters) {
    // The first row meets every condition for protection, and each of the unprotected rows breaks
    // just one of them: class, option, health, kind or single player.
    const struct {
        const char* label;
        bool on;
        std::uint32_t character_class;
        std::uint16_t kind;
        float health;
        std::uint32_t multiplayer;
        std::uint32_t pending; // the body's damage after the blast
    } cases[] = {
        {"a friendly", true, 2, 1, 40.0f, 0, 0},
        {"a civilian", true, 3, 1, 40.0f, 0, 0},
        {"an enemy", true, 1, 1, 40.0f, 0, DEMO_BLAST_DAMAGE},
        {"a friendly, the option off", false, 2, 1, 40.0f, 0, DEMO_BLAST_DAMAGE},
        {"a friendly at health 0", true, 2, 1, 0.0f, 0, DEMO_BLAST_DAMAGE},
        {"a friendly of another kind", true, 2, 2, 40.0f, 0, DEMO_BLAST_DAMAGE},
        {"a friendly in a multiplayer match", true, 2, 1, 40.0f, 1, DEMO_BLAST_DAMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Impacts level;
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{c.on ? 1u : 0u});
        tolvak::write_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x88, c.character_class << 21);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_TARGET + DEMO_PLAYER_KIND, c.kind);
        level.put(DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH, c.health);
        tolvak::write_u32(level.rdram, 0x80102ED8, c.multiplayer);
        level.module.run(0x8005BF84, {DEMO_LEVEL_TARGET});
        // The damage is read where the blast leaves it, on the body, without running the character
        // update. A character the blast skipped has a plain 0 there, and so the test doesn't
        // depend on the update's own filter.
        EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LEVEL_TARGET_BODY + 0x60), c.pending);
        level.gameplay.set_option_value(qol::invincible_npcs_key, std::uint32_t{0});
    }
}

// Guided weapons: the game's guided-target publication answers the guided
// flag of the item record s8 points at, whether or not the aim is held.
TEST(GuidedWeapons, PublishTheGuidedTargetForAGuidedItemRecord) {
    // Records lie this many bytes apart in the table. The routine's s8 is the table's start plus
    // this size times the item's number, and the test uses the same sum to reach a record's flags
    // at +0x60.
    constexpr std::uint32_t record_size = DEMO_ITEM_SIZE;
    const struct {
        const char* label;
        std::uint32_t item; // func_80069250's s8 := the item's record
        std::uint32_t aiming;
        std::uint32_t published;
    } cases[] = {
        {"the guided weapon", DEMO_GUIDED_ITEM, 0, 1},
        {"the guided weapon, aiming", DEMO_GUIDED_ITEM, 1, 1},
        {"another weapon", DEMO_GUIDED_ITEM + 1, 0, 0},
        {"another weapon, aiming (the game's own rule)", DEMO_GUIDED_ITEM + 1, 1, 1},
        {"the first record, flagged", 0, 0, 1},
        {"the last record, flagged", DEMO_ITEM_COUNT - 1, 0, 1},
        {"one past the table, flagged", DEMO_ITEM_COUNT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LevelModule& module = LevelModule::fresh();
        std::uint8_t* rdram = module.rdram();
        module.run(DEMO_ROUTINE_START);
        // The level flags only its own guided weapon, so the first and last records, and the one
        // past the end, get their flag here. The last of these is flagged too so that its 0 must
        // come from the end of the table and not from a missing flag.
        if (c.item != DEMO_GUIDED_ITEM && c.item != DEMO_GUIDED_ITEM + 1) {
            tolvak::write_u32(rdram, DEMO_ITEM_TABLE + record_size * c.item + 0x60, DEMO_ITEM_GUIDED);
        }
        EXPECT_EQ(module.run(0x80069250, {c.item, c.aiming}).r2, c.published);
    }
    // s8 inside a flagged record rather than at its start: v0 stays.
    LevelModule& module = LevelModule::fresh();
    std::uint8_t* rdram = module.rdram();
    module.run(DEMO_ROUTINE_START);
    const std::uint32_t guided = DEMO_ITEM_TABLE + record_size * DEMO_GUIDED_ITEM;
    for (const std::uint32_t s8 : {guided + 4, guided - 8, guided | 0x20000000u}) {
        // Sets the guided flag at the very place each address would read it from, so that a
        // refusal can only come from the address. The mask clears bit 29, which turns the KSEG1
        // address into the KSEG0 one for the same memory.
        tolvak::write_u32(rdram, (s8 & 0x9FFFFFFFu) + 0x60, DEMO_ITEM_GUIDED);
        tolvak_context ctx{};
        ctx.r30 = tolvak::sign_extend(s8);
        // Neither 0 nor 1, so an answer of either kind that the hook writes into v0 is told apart
        // from no answer.
        ctx.r2 = 7;
        jorvo_guided_target_enabled(rdram, &ctx);
        EXPECT_EQ(ctx.r2, 7u) << std::hex << s8;
    }
}

// Civilian health: characters spawned through the game's spawn routine,
// whose site hands the new record over in v0.
struct Spawning {
    Spawning() : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        module.run(DEMO_ROUTINE_START);
    }
    // Two groups of tests share this fixture, one for each option, so both are turned off
    // whichever of them the test had set.
    ~Spawning() {
        gameplay.set_option_value(qol::civilian_health_key, std::uint32_t{0});
        gameplay.set_option_value(qol::keep_corpses_key, std::uint32_t{0});
    }
    float health() const { return get_float(rdram, DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_HEALTH); }

    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    std::uint8_t* rdram;
};

// A spawned character starts at 40 health, so doubled it has 80. All three conditions are needed
// together: the option, class 3 and an empty hand.
TEST(CivilianHealth, DoublesTheHealthOfUnarmedCiviliansOnly) {
    const struct {
        const char* label;
        bool twice;
        std::uint32_t character_class;
        std::uint8_t held;
        float health;
    } cases[] = {
        {"a civilian", true, 3, 0, 80.0f},
        {"a civilian, the option off", false, 3, 0, 40.0f},
        {"a civilian holding an item", true, 3, 5, 40.0f},
        {"an enemy", true, 1, 0, 40.0f},
        {"a friendly", true, 2, 0, 40.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Spawning level;
        level.gameplay.set_option_value(qol::civilian_health_key, std::uint32_t{c.twice ? 1u : 0u});
        // The hand's item is written before the spawn, because the hook looks at it during the
        // spawn routine. Written later it would come too late to prevent the doubling.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_CIVILIAN_HAND + DEMO_HAND_ITEM, c.held);
        const auto ctx = level.module.run(
            0x80079CB4, {DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_HAND, DEMO_LEVEL_CIVILIAN_BODY, c.character_class});
        // The spawn routine returns the new record in v0 and the hook reads it from there. The
        // caller still needs it, so it must come out as it went in.
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.r2), DEMO_LEVEL_CIVILIAN);
        EXPECT_EQ(level.health(), c.health);
    }
}

// The hand and body records v0 points at are checked before they are read:
// a record past RDRAM, misaligned or outside KSEG0 and KSEG1 leaves the
// health as it is.
TEST(CivilianHealth, RefusesRecordsItCannotRead) {
    constexpr std::uint32_t civilian = DEMO_LEVEL_CIVILIAN, hand = DEMO_LEVEL_CIVILIAN_HAND,
                            body = DEMO_LEVEL_CIVILIAN_BODY;
    // An address in KSEG1 is accepted here for the character and the body, as it reaches the same
    // memory as KSEG0. The rows near 0x80800000 are aligned and in the right segment, but their
    // records would run past the end of RDRAM.
    const struct {
        const char* label;
        std::uint32_t v0, hand, body;
        float health;
    } cases[] = {
        {"all in KSEG0", civilian, hand, body, 80.0f},
        {"the body through KSEG1", civilian, hand, body | 0x20000000u, 80.0f},
        {"the character through KSEG1", civilian | 0x20000000u, hand, body, 80.0f},
        {"no character", 0, hand, body, 40.0f},
        {"no hand", civilian, 0, body, 40.0f},
        {"a misaligned character", civilian + 2, hand, body, 40.0f},
        {"a misaligned hand", civilian, hand + 1, body, 40.0f},
        {"a misaligned body", civilian, hand, body + 2, 40.0f},
        {"a hand past RDRAM", civilian, 0x807FFFF8u, body, 40.0f},
        {"a body past RDRAM", civilian, hand, 0x807FFF80u, 40.0f},
        {"a character past RDRAM", 0x807FFFA0u, hand, body, 40.0f},
        {"a body in KSEG2", civilian, hand, body | 0x40000000u, 40.0f},
        {"a hand in KUSEG", civilian, hand & 0x1FFFFFFFu, body, 40.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Spawning level;
        // The spawn runs with the option still off and with good records, which leaves the
        // character at 40. Only then is the option turned on, the row's pointers put in place and
        // the hook called by hand, so the doubling can only come from that call.
        level.module.run(0x80079CB4, {civilian, hand, body, 3});
        level.gameplay.set_option_value(qol::civilian_health_key, std::uint32_t{1});
        tolvak::write_u32(level.rdram, civilian + DEMO_PLAYER_HAND, c.hand);
        tolvak::write_u32(level.rdram, civilian + DEMO_PLAYER_BODY, c.body);
        tolvak_context ctx{};
        ctx.r2 = tolvak::sign_extend(c.v0);
        const std::vector<std::uint8_t> before(level.rdram, level.rdram + tolvak::rdram_size);
        jorvo_apply_civilian_health(level.rdram, &ctx);
        EXPECT_EQ(level.health(), c.health);
        // Only the rows that are refused compare all of the RDRAM. In the accepted rows the health
        // itself has changed, so the copies must differ.
        if (c.health == 40.0f) {
            EXPECT_TRUE(std::equal(before.begin(), before.end(), level.rdram)) << "a guest byte changed";
        }
    }
}

// Corpses that stay: a dead civilian through the game's character update,
// whose fade lowers the byte +0x82 once its death animation has ended.
TEST(KeepCorpses, KeepsOnlyASinglePlayerCorpseWhoseDeathAnimationEnded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // Every row after the first two changes one thing from the first, and each change lets the
        // fade run: three updates bring the byte down to 0x66, while a kept corpse stays at 0xFF.
        // A health of 0.5 is not dead yet, and NaN doesn't count as dead either.
        const char* label;
        bool on;
        std::uint32_t multiplayer;
        std::uint16_t action;
        float health;
        std::uint32_t flags;       // the character's +0x60
        std::uint8_t body_removal; // the body's +0x82
        std::uint8_t alpha;        // +0x82 after three updates
    } cases[] = {
        {"a corpse", true, 0, 28, 0.0f, 0, 0, 0xFF},
        {"a corpse of the other death", true, 0, 169, -5.0f, 0, 0, 0xFF},
        {"the option off", false, 0, 28, 0.0f, 0, 0, 0x66},
        {"in a multiplayer match", true, 1, 28, 0.0f, 0, 0, 0x66},
        {"another action", true, 0, 27, 0.0f, 0, 0, 0x66},
        {"health left", true, 0, 28, 0.5f, 0, 0, 0x66},
        {"health NaN", true, 0, 28, nan, 0, 0, 0x66},
        {"the flag bit 0", true, 0, 28, 0.0f, 1, 0, 0x66},
        {"a scripted removal", true, 0, 28, 0.0f, 0, 4, 0x66},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Spawning level;
        level.gameplay.set_option_value(qol::keep_corpses_key, std::uint32_t{c.on ? 1u : 0u});
        // The spawn comes first because it sets the record up; the dead state is then written over
        // it. Kind 76 and phase 12 are the same for all rows, and only the fields of the table
        // vary.
        level.module.run(0x80079CB4, {DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_HAND, DEMO_LEVEL_CIVILIAN_BODY, 3});
        tolvak::write_u32(level.rdram, 0x80102ED8, c.multiplayer);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_KIND, 76);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_ACTION, c.action);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_PHASE, 12);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_HEALTH, bits(c.health));
        tolvak::write_u32(level.rdram, DEMO_LEVEL_CIVILIAN + 0x60, c.flags);
        // The same offset, +0x82, means two things in two records: on the body it asks for a
        // scripted removal, on the character it is the fade that the test reads at the end.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_CIVILIAN_BODY + 0x82, c.body_removal);
        for (int i = 0; i < 3; ++i) {
            level.module.run(0x8007CC78, {DEMO_LEVEL_CIVILIAN});
        }
        EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_CIVILIAN + DEMO_CORPSE_ALPHA), c.alpha);
    }
}

// The character record must be a KSEG0 record that fits in RDRAM, and so
// must its body; nothing is written otherwise.
TEST(KeepCorpses, RefusesRecordsOutsideKseg0OrPastRdram) {
    // Stricter than the civilian hook: an address through KSEG1 is refused here for both records,
    // although it would reach the right memory.
    const struct {
        const char* label;
        std::uint32_t actor, body;
        std::uint32_t kept;
    } cases[] = {
        {"in KSEG0", DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_BODY, 1},
        {"the character through KSEG1", DEMO_LEVEL_CIVILIAN | 0x20000000u, DEMO_LEVEL_CIVILIAN_BODY, 0},
        {"the body through KSEG1", DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_BODY | 0x20000000u, 0},
        {"a misaligned character", DEMO_LEVEL_CIVILIAN + 2, DEMO_LEVEL_CIVILIAN_BODY, 0},
        {"a body past RDRAM", DEMO_LEVEL_CIVILIAN, 0x807FFF80u, 0},
        {"a misaligned body", DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_BODY + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Spawning level;
        level.gameplay.set_option_value(qol::keep_corpses_key, std::uint32_t{1});
        // Clearing the top three bits and the low two, then adding KSEG0's base, gives the real
        // record behind each row's address. The setup goes there, so every condition for a kept
        // corpse is met and only the address given to the hook can lead to a refusal.
        const std::uint32_t actor = (c.actor & 0x1FFFFFFCu) | 0x80000000u;
        level.module.run(0x80079CB4, {actor, DEMO_LEVEL_CIVILIAN_HAND, DEMO_LEVEL_CIVILIAN_BODY, 3});
        tolvak::write_u16(level.rdram, actor + DEMO_PLAYER_KIND, 76);
        tolvak::write_u16(level.rdram, actor + DEMO_PLAYER_ACTION, 28);
        tolvak::write_u16(level.rdram, actor + DEMO_PLAYER_PHASE, 12);
        tolvak::write_u32(level.rdram, actor + DEMO_PLAYER_HEALTH, bits(0.0f));
        tolvak::write_u32(level.rdram, actor + DEMO_PLAYER_BODY, c.body);
        // Starting from 0x80 shows both outcomes: a kept corpse is written to 0xFF, and a refused
        // one keeps 0x80. Starting at 0xFF, the two could not be told apart.
        tolvak::write_u8(level.rdram, actor + DEMO_CORPSE_ALPHA, 0x80);
        EXPECT_EQ(jorvo_keep_corpse(level.rdram, c.actor), c.kept);
        EXPECT_EQ(tolvak::read_u8(level.rdram, actor + DEMO_CORPSE_ALPHA), c.kept != 0 ? 0xFF : 0x80);
    }
}

// The crouch height: the game's crouch blend over a crouching player whose
// displayed pose stands at 1 and whose native pose is at 0.5; the blend
// alone moves it halfway.
TEST(CrouchHeight, TheDisplayedPoseTakesTheNativeHeightWhileCrouching) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The blend alone takes the displayed height from 1 halfway to 0.5, so 0.75 means that the
    // hook did nothing. With the native height copied first, both ends are 0.5 and the blend stays
    // there. The copy needs kind 2, action 1, phase 6, one of the four animations and a finite
    // native height.
    const struct {
        const char* label;
        std::uint16_t kind, action, phase, animation;
        float native;
        float displayed; // after the blend
    } cases[] = {
        {"crouching", 2, 1, 6, 381, 0.5f, 0.5f},
        {"the second crouch animation", 2, 1, 6, 387, 0.5f, 0.5f},
        {"the third", 2, 1, 6, 393, 0.5f, 0.5f},
        {"the fourth", 2, 1, 6, 399, 0.5f, 0.5f},
        {"another animation", 2, 1, 6, 382, 0.5f, 0.75f},
        {"another phase", 2, 1, 5, 381, 0.5f, 0.75f},
        {"no action", 2, 0, 6, 381, 0.5f, 0.75f},
        {"a character, not the player", 1, 1, 6, 381, 0.5f, 0.75f},
        // Copied, the blend would give NaN (infinity less infinity).
        {"a native height of infinity", 2, 1, 6, 381, inf, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LevelModule& module = LevelModule::fresh();
        std::uint8_t* rdram = module.rdram();
        module.run(DEMO_ROUTINE_START);
        module.run(DEMO_ROUTINE_CROUCH, {50});
        // These fields are written after the crouch routine, so a row's values replace what that
        // routine set up. The animation belongs to the hand's record, the rest to the player's.
        tolvak::write_u16(rdram, DEMO_LEVEL_CROUCHER + DEMO_PLAYER_KIND, c.kind);
        tolvak::write_u16(rdram, DEMO_LEVEL_CROUCHER + DEMO_PLAYER_ACTION, c.action);
        tolvak::write_u16(rdram, DEMO_LEVEL_CROUCHER + DEMO_PLAYER_PHASE, c.phase);
        tolvak::write_u16(rdram, DEMO_LEVEL_CROUCHER_HAND + DEMO_HAND_ANIMATION, c.animation);
        tolvak::write_u32(rdram, DEMO_LEVEL_DISPLAYED_POSE + 0xC, bits(1.0f));
        tolvak::write_u32(rdram, DEMO_LEVEL_NATIVE_POSE + 0xC, bits(c.native));
        module.run(0x80006130, {DEMO_LEVEL_CROUCHER});
        const float after = get_float(rdram, DEMO_LEVEL_DISPLAYED_POSE + 0xC);
        if (std::isnan(c.displayed)) {
            EXPECT_TRUE(std::isnan(after)) << after;
        } else {
            EXPECT_EQ(after, c.displayed);
        }
    }
}

// Records the hook cannot read whole leave the displayed height as it is.
TEST(CrouchHeight, RefusesRecordsOutsideKseg0OrPastRdram) {
    // A pose's height is at +0xC, so a pose at 0x807FFFF4 would have it at 0x80800000, the first
    // byte past RDRAM, even though the pose itself begins inside. In all the refused rows the
    // displayed height stays at the 1 the test wrote.
    const struct {
        const char* label;
        std::uint32_t actor, hand, displayed, native;
        float after;
    } cases[] = {
        {"all in place", DEMO_LEVEL_CROUCHER, DEMO_LEVEL_CROUCHER_HAND, DEMO_LEVEL_DISPLAYED_POSE,
         DEMO_LEVEL_NATIVE_POSE, 0.5f},
        {"the player through KSEG1", DEMO_LEVEL_CROUCHER | 0x20000000u, DEMO_LEVEL_CROUCHER_HAND,
         DEMO_LEVEL_DISPLAYED_POSE, DEMO_LEVEL_NATIVE_POSE, 1.0f},
        {"a misaligned hand", DEMO_LEVEL_CROUCHER, DEMO_LEVEL_CROUCHER_HAND + 2, DEMO_LEVEL_DISPLAYED_POSE,
         DEMO_LEVEL_NATIVE_POSE, 1.0f},
        {"a hand past RDRAM", DEMO_LEVEL_CROUCHER, 0x807FFF80u, DEMO_LEVEL_DISPLAYED_POSE, DEMO_LEVEL_NATIVE_POSE,
         1.0f},
        {"a displayed pose past RDRAM", DEMO_LEVEL_CROUCHER, DEMO_LEVEL_CROUCHER_HAND, 0x807FFFF4u,
         DEMO_LEVEL_NATIVE_POSE, 1.0f},
        {"a native pose in KSEG1", DEMO_LEVEL_CROUCHER, DEMO_LEVEL_CROUCHER_HAND, DEMO_LEVEL_DISPLAYED_POSE,
         DEMO_LEVEL_NATIVE_POSE | 0x20000000u, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LevelModule& module = LevelModule::fresh();
        std::uint8_t* rdram = module.rdram();
        module.run(DEMO_ROUTINE_START);
        module.run(DEMO_ROUTINE_CROUCH, {50});
        // The bad pointers go into the player's and the hand's real records, as the hook would
        // find them in the game. Only the player's own address is handed to the hook directly.
        tolvak::write_u32(rdram, DEMO_LEVEL_CROUCHER + DEMO_PLAYER_HAND, c.hand);
        tolvak::write_u32(rdram, DEMO_LEVEL_CROUCHER_HAND + DEMO_HAND_DISPLAYED_POSE, c.displayed);
        tolvak::write_u32(rdram, DEMO_LEVEL_CROUCHER_HAND + DEMO_HAND_NATIVE_POSE, c.native);
        tolvak::write_u32(rdram, DEMO_LEVEL_DISPLAYED_POSE + 0xC, bits(1.0f));
        // Of the whole RDRAM only the displayed height may change, and only
        // when every record is in place.
        std::vector<std::uint8_t> expected(rdram, rdram + tolvak::rdram_size);
        // The copy is taken after the setup, and write_u32 works on it just as on the RDRAM, since
        // both are plain byte arrays. For a refused row this writes the 1 that is already there,
        // so no change at all is allowed.
        tolvak::write_u32(expected.data(), DEMO_LEVEL_DISPLAYED_POSE + 0xC, bits(c.after));
        jorvo_crouch_blend_height(rdram, c.actor);
        EXPECT_EQ(get_float(rdram, DEMO_LEVEL_DISPLAYED_POSE + 0xC), c.after);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rdram)) << "another guest byte changed";
    }
}

// Fall damage: a fall at 11 units a tick lands through the game's movement
// resolver, whose landing deals 1 of damage (half of it to the armour)
// unless the host skips it.
TEST(FallDamage, TheGrapplesProtectionAndTheCheatsSkipTheLandingDamageOfTheCurrentPlayerInSinglePlayer) {
    // The landing's 1 of damage takes half a point from health, so 99.5 is a landing that hurt and
    // 100 one that was skipped. The cheats and the grapple's protection both stop working in a
    // multiplayer match or when they concern another player, and the oxygen cheat has no say in
    // it.
    const struct {
        const char* label;
        const char* cheat; // nullptr none
        std::uint32_t multiplayer;
        bool current; // the player is the current player
        float health;
        std::uint32_t grappled = 0; // the grapple's protected player, 0 none
        bool stale = false;         // the protection of an earlier epoch
    } cases[] = {
        {"no cheat", nullptr, 0, true, 99.5f},
        {"no fall damage", cheats::no_fall_damage_key, 0, true, 100.0f},
        {"invulnerability", cheats::invulnerability_key, 0, true, 100.0f},
        {"infinite oxygen", cheats::infinite_oxygen_key, 0, true, 99.5f},
        {"no fall damage in a multiplayer match", cheats::no_fall_damage_key, 1, true, 99.5f},
        {"no fall damage, another player", cheats::no_fall_damage_key, 0, false, 99.5f},
        {"the grapple's protection", nullptr, 0, true, 100.0f, DEMO_LEVEL_PLAYER},
        {"the grapple's protection in a multiplayer match", nullptr, 1, true, 99.5f, DEMO_LEVEL_PLAYER},
        {"the grapple's protection of another player", nullptr, 0, true, 99.5f, DEMO_LEVEL_TARGET},
        {"the grapple's protection of an earlier epoch", nullptr, 0, true, 99.5f, DEMO_LEVEL_PLAYER, true},
    };
    Config cheat_options{"Cheats", cheats::config_id, false};
    cheats::register_settings(cheat_options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LevelModule& module = LevelModule::fresh();
        std::uint8_t* rdram = module.rdram();
        module.run(DEMO_ROUTINE_START);
        if (c.cheat != nullptr) {
            cheat_options.set_option_value(c.cheat, true);
        }
        tolvak::write_u32(rdram, 0x80102ED8, c.multiplayer);
        if (!c.current) {
            // Another character's address takes the place of the current player's, while the
            // player that falls stays the same. The cheat then no longer applies to it.
            tolvak::write_u32(rdram, 0x8010A500, DEMO_LEVEL_TARGET);
        }
        // The epoch is advanced before the protection is stamped with it, so that the one in force
        // is current and the stale one, lower by 1, belongs to the epoch just ended.
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
        grapple::fall_protected_player = c.grappled;
        grapple::fall_protection_epoch = qol::lifecycle_epoch() - (c.stale ? 1 : 0);
        tolvak::write_u32(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_FALL, bits(-11.0f));
        module.run(0x8006E648, {DEMO_LEVEL_PLAYER});
        // The protection is a global that outlives the row, so it is cleared at once, before the
        // checks.
        grapple::fall_protected_player = 0;
        EXPECT_EQ(get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HEALTH), c.health);
        // This holds in every row: skipping the damage must not skip the landing, so the fall ends
        // whether or not it hurt.
        EXPECT_EQ(get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_FALL), 0.0f) << "the fall has landed";
        if (c.cheat != nullptr) {
            cheat_options.set_option_value(c.cheat, false);
        }
    }
}

// The resolver's registers: s1 must be the current player, aligned and in
// RDRAM, and s2 its body.
TEST(FallDamage, AsksAboutTheCurrentPlayerAndItsBodyOnly) {
    const struct {
        const char* label;
        std::uint32_t s1, s2;
        std::uint32_t skipped;
    } cases[] = {
        {"the player and its body", DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY, 1},
        {"another body", DEMO_LEVEL_PLAYER, DEMO_LEVEL_TARGET_BODY, 0},
        {"a misaligned player", DEMO_LEVEL_PLAYER + 2, DEMO_LEVEL_BODY, 0},
        {"a player in KSEG2", DEMO_LEVEL_PLAYER | 0x40000000u, DEMO_LEVEL_BODY, 0},
    };
    Config cheat_options{"Cheats", cheats::config_id, false};
    cheats::register_settings(cheat_options);
    cheat_options.set_option_value(cheats::no_fall_damage_key, true);
    // One level serves all the rows, since the hook is only asked a question here and the rows
    // differ in nothing but the registers.
    LevelModule& module = LevelModule::fresh();
    std::uint8_t* rdram = module.rdram();
    module.run(DEMO_ROUTINE_START);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tolvak_context ctx{};
        ctx.r17 = tolvak::sign_extend(c.s1);
        ctx.r18 = tolvak::sign_extend(c.s2);
        EXPECT_EQ(jorvo_should_skip_fall_damage(rdram, &ctx), c.skipped);
    }
    // A player record past RDRAM that is the current player.
    tolvak::write_u32(rdram, 0x8010A500, 0x807FFF88u);
    tolvak_context ctx{};
    ctx.r17 = tolvak::sign_extend(0x807FFF88u);
    ctx.r18 = 0;
    // The same address was stored as the current player's, so the comparison with s1 succeeds and
    // only the check of the record's end can refuse it. The two calls below give no memory or no
    // context, and must answer 0 without reading either.
    EXPECT_EQ(jorvo_should_skip_fall_damage(rdram, &ctx), 0u);
    EXPECT_EQ(jorvo_should_skip_fall_damage(nullptr, &ctx), 0u);
    EXPECT_EQ(jorvo_should_skip_fall_damage(rdram, nullptr), 0u);
    cheat_options.set_option_value(cheats::no_fall_damage_key, false);
}

// Ladders: player 0 leaves a ladder in the game's player update, climbing
// off at the top (exit phase 2) or jumping off (4) with the jump held one
// tick.
struct Climbing {
    // The displacement of 12 bytes is set to zero, so the player update moves nothing by itself
    // and what changes in the player comes from the ladder.
    Climbing() : module(LevelModule::fresh()), rdram(module.rdram()) {
        module.run(DEMO_ROUTINE_START);
        for (std::uint32_t i = 0; i < 12; i += 4) {
            tolvak::write_u32(rdram, LevelModule::scratch + i, 0);
        }
    }
    // Both bytes are written before each update, because the exit changes them: a finished exit
    // leaves the phase at 0. A jump held for 1 tick is the shortest tap there is.
    void update(std::uint8_t phase) {
        tolvak::write_u8(rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER, phase);
        tolvak::write_u8(rdram, DEMO_LEVEL_BODY + DEMO_BODY_JUMP_HELD, 1);
        module.run(0x80069DCC, {DEMO_LEVEL_PLAYER, LevelModule::scratch});
    }
    float player(std::uint32_t offset) const { return get_float(rdram, DEMO_LEVEL_PLAYER + offset); }
    LevelModule& module;
    std::uint8_t* rdram;
};

// The modern look's pitch and its pending turn are dropped before the game lines the player up. So
// the pitch goes to 0 and not to half of 100, the yaw doesn't take the 8 that were waiting, and
// those 8 are cleared so that no later tick applies them.
TEST(Ladders, ClimbingOffTheTopDropsTheModernLookBeforeTheAlignment) {
    Climbing level;
    tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PITCH, bits(100.0f));
    tolvak::write_u32(level.rdram, DEMO_LOOK_YAW, bits(8.0f));
    const float yaw = level.player(DEMO_PLAYER_YAW);
    level.update(DEMO_LADDER_EXITING);
    EXPECT_EQ(level.player(DEMO_PLAYER_PITCH), 0.0f) << "the game alone would halve it to 50";
    EXPECT_EQ(level.player(DEMO_PLAYER_YAW), yaw) << "the game alone would turn it by 8";
    EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LOOK_YAW), 0u);
    EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER), 0u);
    // A player record past its limit is not touched.
    tolvak::write_u32(level.rdram, DEMO_LOOK_YAW, bits(8.0f));
    tolvak_context ctx{};
    // The record would begin inside RDRAM but not fit, so the hook must return before its first
    // write. The pending look of 8 staying in place shows that.
    ctx.r18 = tolvak::sign_extend(0x807FFF84u);
    jorvo_ladder_exit_pose(level.rdram, &ctx);
    EXPECT_EQ(get_float(level.rdram, DEMO_LOOK_YAW), 8.0f);
}

// Aiming (the scope up) would suspend the game's ladder exit; a committed
// exit goes on.
TEST(Ladders, AimingCannotSuspendACommittedExit) {
    Climbing level;
    tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PITCH, bits(100.0f));
    // The bit 0x1 for the scope up together with 0x8 for running, the same two bits the sprint
    // tests use.
    tolvak::write_u16(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_SUPPORT, 0x0009);
    level.update(DEMO_LADDER_EXITING);
    EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER), 0u);
    EXPECT_EQ(level.player(DEMO_PLAYER_PITCH), 0.0f);
}

// The jump was held for a single tick, which by itself would give 0.5. The launch takes it as
// three ticks and so reaches 1.5. The state of 18 shows that the game's own launch ran, and the
// sound counter that its sound was left out.
TEST(Ladders, AJumpOffRunsTheGamesLaunchAtFullStrengthWithoutItsSound) {
    Climbing level;
    level.update(DEMO_LADDER_JUMPING);
    EXPECT_EQ(level.player(DEMO_PLAYER_FALL), 1.5f) << "a tap launches as three ticks held: 3 x 0.5";
    EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER_STATE), 18u);
    EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LEVEL_RECORD + 4 * DEMO_LEVEL_FIELD_JUMP_SOUNDS), 0u);
}

// The launch runs on a copy of the context: the caller's registers stay.
TEST(Ladders, TheLaunchLeavesTheCallersRegistersAsTheyWere) {
    Climbing level;
    tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER, DEMO_LADDER_JUMPING);
    tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_JUMP_HELD, 1);
    tolvak_context ctx{};
    ctx.r17 = tolvak::sign_extend(DEMO_LEVEL_BODY);
    ctx.r18 = tolvak::sign_extend(DEMO_LEVEL_PLAYER);
    ctx.r29 = tolvak::sign_extend(LevelModule::stack_top - 0x100);
    // Register 8 and these two float registers are ones a called routine is free to overwrite, so
    // they would show it if the launch had run on the caller's own context.
    ctx.r8 = 0x1234;
    ctx.f2.d = -7.0;
    ctx.f6.fl = 2.5f;
    // This pointer leads into ctx itself. The copy below holds the same pointer value, not one
    // into the copy, so the byte comparison matches as long as the hook leaves ctx alone.
    ctx.f_odd = &ctx.f0.u32h;
    tolvak_context before = ctx;
    jorvo_ladder_jump(level.rdram, &ctx);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    EXPECT_EQ(level.player(DEMO_PLAYER_FALL), 1.5f);
    EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER_STATE), 18u);
}

TEST(Ladders, NoLaunchUnlessTheBodyIsJumpingOffWithAPlayerOnFootAndAHand) {
    // Each row breaks a single condition, and the jump is held in all of them. The last two
    // addresses start inside RDRAM, but the records there would reach past its end.
    const struct {
        const char* label;
        std::uint8_t exit_phase;
        std::uint16_t phase; // the player's +0x7C
        std::uint32_t hand;  // the player's +0x68
        std::uint32_t body;  // s1
    } cases[] = {
        {"climbing off", DEMO_LADDER_EXITING, 0, DEMO_LEVEL_HAND, DEMO_LEVEL_BODY},
        {"the player on the ladder", DEMO_LADDER_JUMPING, 1, DEMO_LEVEL_HAND, DEMO_LEVEL_BODY},
        {"no hand", DEMO_LADDER_JUMPING, 0, 0, DEMO_LEVEL_BODY},
        {"a hand past its limit", DEMO_LADDER_JUMPING, 0, 0x807FFFF4u, DEMO_LEVEL_BODY},
        {"a body past its limit", DEMO_LADDER_JUMPING, 0, DEMO_LEVEL_HAND, 0x807FFE7Cu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Climbing level;
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER, c.exit_phase);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_JUMP_HELD, 1);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PHASE, c.phase);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HAND, c.hand);
        tolvak_context ctx{};
        ctx.r17 = tolvak::sign_extend(c.body);
        ctx.r18 = tolvak::sign_extend(DEMO_LEVEL_PLAYER);
        ctx.r29 = tolvak::sign_extend(LevelModule::stack_top - 0x100);
        jorvo_ladder_jump(level.rdram, &ctx);
        // Neither the fall speed nor the ladder state may have moved. Either of them changing
        // alone would mean a launch that was begun and then abandoned.
        EXPECT_EQ(level.player(DEMO_PLAYER_FALL), 0.0f);
        EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_LADDER_STATE), 0u);
    }
}

// Infinite oxygen: the game's breathing routine under water with the cheat
// on keeps the oxygen full; off, or in a multiplayer match, it runs out.
TEST(InfiniteOxygen, KeepsTheOxygenFullOnlyWithTheCheatInSinglePlayer) {
    // Full oxygen is 1350 and a tick under water costs 1, so 40 ticks leave 1310.
    const struct {
        const char* label;
        bool cheat;
        std::uint32_t multiplayer;
        std::uint16_t oxygen; // after 40 ticks under water
    } cases[] = {
        {"the cheat on", true, 0, 1350},
        {"the cheat off", false, 0, 1310},
        {"in a multiplayer match", true, 1, 1310},
    };
    // The variable has the name of the namespace and hides it here, yet cheats:: still finds the
    // namespace, because the name before :: is looked up among namespaces and types only.
    Config cheats{"Cheats", cheats::config_id, false};
    cheats::register_settings(cheats);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LevelModule& module = LevelModule::fresh();
        std::uint8_t* rdram = module.rdram();
        module.run(DEMO_ROUTINE_START);
        cheats.set_option_value(cheats::infinite_oxygen_key, c.cheat);
        tolvak::write_u32(rdram, 0x80102ED8, c.multiplayer);
        // A first run out of the water, with 0 as its second argument, comes before the 40 under
        // water, which pass 1.
        module.run(0x80069BC8, {DEMO_LEVEL_PLAYER, 0});
        for (int i = 0; i < 40; ++i) {
            module.run(0x80069BC8, {DEMO_LEVEL_PLAYER, 1});
        }
        EXPECT_EQ(tolvak::read_u16(rdram, DEMO_LEVEL_BODY + DEMO_BODY_OXYGEN), c.oxygen);
        // In 40 ticks the oxygen is far from used up, so the breathing routine must not have taken
        // health in any row, with the cheat or without.
        EXPECT_EQ(get_float(rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HEALTH), 100.0f);
    }
    cheats.set_option_value(cheats::infinite_oxygen_key, false);
}

// Weapons and ammunition on the level: the inventory setup, the pickups,
// the mission's darts, the laser and the reload through the game's
// routines, the tuning checked against the ROM image's own bytes.
const std::vector<std::uint8_t>& demo_rom() {
    // A static local is set up once, on the first call, so the image is read from disk a single
    // time for all the tests. If the file can't be opened the vector stays empty, and the first
    // rom.at in rom_value then throws.
    static const std::vector<std::uint8_t> image = [] {
        std::ifstream in(DEMO_ROM_PATH, std::ios::binary);
        return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in), {}};
    }();
    return image;
}

// The ROM image's big-endian value of the main section's guest address
// (the boot image is ROM 0x1000 on at 0x80000400).
std::uint32_t rom_value(const std::vector<std::uint8_t>& rom, std::uint32_t address, std::uint32_t width) {
    // The address 0x80000410 lies 0x10 into the section and so at 0x1010 in the image. The bytes
    // are put together highest first, as the guest stores them, and at() throws for an address
    // outside the image instead of reading past it.
    const std::size_t at = address - 0x80000400u + 0x1000u;
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        value = value << 8 | rom.at(at + i);
    }
    return value;
}

// The guest address of a field of an item's record. The same address works for the RDRAM and,
// through rom_value, for the ROM image. With DEMO_ITEM_COUNT as the item it gives the end of the
// table.
std::uint32_t item_at(std::uint32_t item, std::uint32_t offset) {
    return DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * item + offset;
}

// The level with Double Watch Darts as asked; the world's initialisation
// has set player 0's inventory up once.
struct Armoury {
    // The darts option is set before the start, because the start already runs an inventory setup
    // and the darts in force are taken over at a setup. Changed later, the option waits for the
    // next one.
    explicit Armoury(bool double_darts = false) : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        darts(double_darts);
        module.run(DEMO_ROUTINE_START);
    }
    ~Armoury() { darts(false); }
    void darts(bool on) { gameplay.set_option_value(qol::double_darts_key, std::uint32_t{on ? 1u : 0u}); }
    void setup() { module.run(0x80064630, {DEMO_LEVEL_PLAYER}); }
    // Number and argument are packed into one word and run as an event of the level's script, so
    // the game's routines are reached through the level and not called one by one.
    void event(std::uint32_t number, std::uint32_t argument) {
        module.run(DEMO_ROUTINE_RUN_EVENT, {DEMO_EVENT(number, argument)});
    }
    std::uint32_t field(std::uint32_t f) const { return tolvak::read_u32(rdram, DEMO_LEVEL_RECORD + 4 * f); }
    std::uint32_t laser() const { return tolvak::read_u32(rdram, DEMO_LEVEL_BODY + DEMO_BODY_AMMUNITION); }

    const std::vector<std::uint8_t>& image = demo_rom(); // read by the test, not through the metadata
    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    std::uint8_t* rdram;
};

TEST(WeaponTuning, EveryInventorySetupWritesTheTablesFromTheRomImage) {
    for (const bool double_darts : {false, true}) {
        SCOPED_TRACE(double_darts ? "Double Watch Darts" : "original darts");
        Armoury level(double_darts);
        // With the one at the start, the inventory has now been set up three times. A tuning that
        // doubled what it found in memory would be at eight times the original, so the tables must
        // be worked out from the ROM's values each time.
        level.setup();
        level.setup();
        const std::vector<std::uint8_t>& rom = level.image;

        // The tables as the ROM image holds them, then the tuning.
        std::vector<std::uint8_t> expected(level.rdram, level.rdram + tolvak::rdram_size);
        const std::uint32_t items_end = item_at(DEMO_ITEM_COUNT, 0);
        const std::uint32_t types_end = DEMO_AMMUNITION_TYPES + 4 * 17;
        for (std::uint32_t a = DEMO_ITEM_TABLE; a < items_end; ++a) {
            tolvak::write_u8(expected.data(), a, static_cast<std::uint8_t>(rom_value(rom, a, 1)));
        }
        for (std::uint32_t a = DEMO_AMMUNITION_TYPES; a < types_end; ++a) {
            tolvak::write_u8(expected.data(), a, static_cast<std::uint8_t>(rom_value(rom, a, 1)));
        }
        std::uint8_t* e = expected.data();
        // The level's own mark of its guided weapon.
        const std::uint32_t guided = item_at(DEMO_GUIDED_ITEM, 0x60);
        tolvak::write_u32(e, guided, tolvak::read_u32(e, guided) | DEMO_ITEM_GUIDED);
        // The value is doubled as a float: its bits are read from the ROM, turned into a number,
        // added to itself and turned back. Doubling the word itself would change the exponent
        // wrongly.
        for (const std::uint32_t item : {1u, 2u, 35u}) {
            const float value = std::bit_cast<float>(rom_value(rom, item_at(item, 0x0C), 4));
            tolvak::write_u32(e, item_at(item, 0x0C), bits(value + value));
        }
        const std::pair<std::uint32_t, std::uint8_t> magazines[] = {{9, 60}, {10, 40}, {11, 50}, {12, 50}, {13, 45}};
        for (const auto& [item, size] : magazines) {
            // A magazine's size lies in two neighbouring bytes of the item's record, and both have
            // to be changed alike.
            tolvak::write_u8(e, item_at(item, 0x82), size);
            tolvak::write_u8(e, item_at(item, 0x83), size);
        }
        // The field is one byte, so a doubled count is reduced modulo 256 before it is written to
        // both places.
        const std::uint32_t darts = rom_value(rom, item_at(34, 0x82), 1) * (double_darts ? 2 : 1) % 256;
        tolvak::write_u8(e, item_at(34, 0x82), static_cast<std::uint8_t>(darts));
        tolvak::write_u8(e, item_at(34, 0x83), static_cast<std::uint8_t>(darts));
        tolvak::write_u32(e, item_at(7, 0x20), 0);
        for (const std::uint32_t item : {3u, 8u}) {
            const std::uint32_t v = rom_value(rom, item_at(item, 0x36), 1);
            // Adding 2 before the division rounds up: for 10 it gives 22 / 3 = 7, where 20 / 3
            // would be cut to 6, and for 9 it gives 20 / 3 = 6 exactly as wanted.
            tolvak::write_u8(e, item_at(item, 0x36), static_cast<std::uint8_t>((2 * v + 2) / 3)); // 2v/3 rounded up
        }
        // An ammunition type takes 4 bytes, two 16-bit values, so these four addresses are both
        // values of types 1 and 2. For type 16 below only the second value changes, and only with
        // the darts doubled.
        for (const std::uint32_t a : {DEMO_AMMUNITION_TYPES + 4, DEMO_AMMUNITION_TYPES + 6, DEMO_AMMUNITION_TYPES + 8,
                                      DEMO_AMMUNITION_TYPES + 10}) {
            tolvak::write_u16(e, a, static_cast<std::uint16_t>(2 * rom_value(rom, a, 2)));
        }
        const std::uint32_t dart_rounds = DEMO_AMMUNITION_TYPES + 4 * 16 + 2;
        tolvak::write_u16(e, dart_rounds,
                          static_cast<std::uint16_t>(rom_value(rom, dart_rounds, 2) * (double_darts ? 2 : 1)));

        // Outside the two tables the expected bytes are a copy of the same RDRAM and would match
        // in any case, so only these ranges are compared. Subtracting 0x80000000 turns a guest
        // address into an offset.
        EXPECT_TRUE(std::equal(expected.begin() + (DEMO_ITEM_TABLE - 0x80000000u),
                               expected.begin() + (items_end - 0x80000000u),
                               level.rdram + (DEMO_ITEM_TABLE - 0x80000000u)))
            << "the item table";
        EXPECT_TRUE(std::equal(expected.begin() + (DEMO_AMMUNITION_TYPES - 0x80000000u),
                               expected.begin() + (types_end - 0x80000000u),
                               level.rdram + (DEMO_AMMUNITION_TYPES - 0x80000000u)))
            << "the ammunition types";
        EXPECT_EQ(get_float(level.rdram, item_at(1, 0x0C)),
                  2.0f * std::bit_cast<float>(rom_value(rom, item_at(1, 0x0C), 4)));
    }
}

// Two limits show in the table: doubling 20,000 would give 40,000 and is held at 32766, and
// doubling 30,000 would give 60,000 and is held at 16383. Item 4 isn't doubled on any path. By the
// first weapon path item 10 brings one magazine, and by the second item 13 brings two.
TEST(WeaponTuning, PickupsGrantTheirOwnQuantities) {
    const std::vector<std::uint8_t> rom = demo_rom();
    // The magazine comes from the ROM and so has the size before the tuning, not the tuned one
    // that the guest's table holds by then.
    const auto magazine = [&](std::uint32_t item) { return rom_value(rom, item_at(item, 0x82), 1); };
    const struct {
        const char* label;
        std::uint32_t pickup;
        bool double_darts;
        std::uint32_t magazine, rounds;
    } cases[] = {
        {"item 9 with 20,000 rounds", DEMO_PICKUP(0, 9, 20000), false, magazine(9), 32766},
        {"item 13 doubled", DEMO_PICKUP(0, 13, 7), false, magazine(13), 14},
        {"item 4 as the game grants it", DEMO_PICKUP(0, 4, 20), false, magazine(4), 20},
        {"ammunition of type 1 doubled", DEMO_PICKUP(1, 1, 30), false, 0, 60},
        {"ammunition of type 3, 30,000", DEMO_PICKUP(1, 3, 30000), false, 0, 16383},
        {"darts of type 16", DEMO_PICKUP(1, 16, 7), false, 0, 7},
        {"darts of type 16 doubled", DEMO_PICKUP(1, 16, 7), true, 0, 14},
        {"item 10 by the first weapon path", DEMO_PICKUP(2, 10, 5), false, 0, magazine(10)},
        {"item 13 by the second", DEMO_PICKUP(3, 13, 5), false, 0, 2 * magazine(13)},
        {"item 4 by the second", DEMO_PICKUP(3, 4, 5), false, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level(c.double_darts);
        level.event(DEMO_LEVEL_EVENT_PICKUP, c.pickup);
        EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_MAGAZINE), c.magazine);
        EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_ROUNDS), c.rounds);
    }
}

// The darts are doubled by the setting in force, not by the option as it stands: 12 stay 12 until
// a setup has run, and are 24 afterwards. None stay none.
TEST(WeaponTuning, DoubleWatchDartsTakesEffectAtTheNextInventorySetup) {
    Armoury level;
    level.darts(true);
    level.event(DEMO_LEVEL_EVENT_DARTS, 12);
    EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_ROUNDS), 12u) << "before the next setup";
    level.setup();
    level.event(DEMO_LEVEL_EVENT_DARTS, 12);
    EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_ROUNDS), 24u);
    level.event(DEMO_LEVEL_EVENT_DARTS, 0);
    EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_ROUNDS), 0u);
}

// Each shot costs 1, of which a quarter is drawn. The quarters are carried until they make a whole
// unit, so the counter shows 10, 10, 10 and then 9.
TEST(WeaponTuning, TheLaserDrawsAQuarterOfItsCostAndCarriesTheRestPerBody) {
    Armoury level;
    std::vector<std::uint32_t> counters;
    for (int shot = 0; shot < 4; ++shot) {
        level.event(DEMO_LEVEL_EVENT_LASER, 1);
        counters.push_back(level.laser());
    }
    EXPECT_EQ(counters, (std::vector<std::uint32_t>{10, 10, 10, 9}));

    // Three shots carry three quarters; a shot with another body takes the
    // record over, and back with the first body they are gone.
    for (int shot = 0; shot < 3; ++shot) {
        level.event(DEMO_LEVEL_EVENT_LASER, 1);
    }
    constexpr std::uint32_t other = LevelModule::scratch;
    for (std::uint32_t i = 0; i < DEMO_BODY_SIZE; i += 4) {
        // The whole body is copied, so the second one is complete and belongs to the same player
        // number. That makes both bodies use the same record, which is what the test is after. Its
        // counter starts at 9 as well.
        tolvak::write_u32(level.rdram, other + i, tolvak::read_u32(level.rdram, DEMO_LEVEL_BODY + i));
    }
    tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_BODY, other);
    level.event(DEMO_LEVEL_EVENT_LASER, 1);
    EXPECT_EQ(tolvak::read_u32(level.rdram, other + DEMO_BODY_AMMUNITION), 9u);
    tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_BODY, DEMO_LEVEL_BODY);
    // Had the first body kept its three quarters, this shot would have completed a unit and left
    // 8. It stays at 9 because the other body's shot took the record over, so a new count begins.
    level.event(DEMO_LEVEL_EVENT_LASER, 1);
    EXPECT_EQ(level.laser(), 9u) << "the first body's three quarters were dropped";
}

TEST(WeaponTuning, TheLaserLeavesCostsItMustNotTouch) {
    // A cost of 5 makes a whole draw of 1 with a quarter left to carry. The rows that are refused
    // keep the cost they came with. The counter has to be exactly 0x118 into the body, and the
    // misaligned body and the two out of range have theirs moved along with them, so that only the
    // body is wrong.
    const struct {
        const char* label;
        std::uint32_t body, counter, cost, index;
    } cases[] = {
        {"in place", DEMO_LEVEL_BODY, DEMO_LEVEL_BODY + 0x118, 5, 0},
        {"the counter elsewhere", DEMO_LEVEL_BODY, DEMO_LEVEL_BODY + 0x11C, 5, 0},
        {"cost 0", DEMO_LEVEL_BODY, DEMO_LEVEL_BODY + 0x118, 0, 0},
        {"cost 128", DEMO_LEVEL_BODY, DEMO_LEVEL_BODY + 0x118, 128, 0},
        {"a misaligned body", DEMO_LEVEL_BODY + 2, DEMO_LEVEL_BODY + 0x11A, 5, 0},
        {"a body past 0x807FFCE8", 0x807FFCECu, 0x807FFE04u, 5, 0},
        {"a body in KSEG2", DEMO_LEVEL_BODY | 0x40000000u, (DEMO_LEVEL_BODY | 0x40000000u) + 0x118, 5, 0},
        {"player index 4", DEMO_LEVEL_BODY, DEMO_LEVEL_BODY + 0x118, 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_PLAYER, static_cast<std::uint8_t>(c.index));
        const std::vector<std::uint8_t> before(level.rdram, level.rdram + tolvak::rdram_size);
        const std::vector<std::uint8_t> charges = state::capture_weapons(level.rdram);
        tolvak_context ctx{};
        // The hook finds the body in s0, the counter's address in a1 and the cost in s2, and it
        // hands the new cost back in s2. The game then does the subtraction itself, which is why
        // no guest byte may change here.
        ctx.r16 = tolvak::sign_extend(c.body);
        ctx.r5 = tolvak::sign_extend(c.counter);
        ctx.r18 = c.cost;
        jorvo_laser_ammo_cost(level.rdram, &ctx);
        // The one row that applies is found by its label, so a change to that text has to be made
        // here too.
        const bool applies = std::string(c.label) == "in place";
        EXPECT_EQ(ctx.r18, applies ? 1u : c.cost);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), level.rdram)) << "a guest byte changed";
        // The carried quarters are kept by the host and show only in the captured section. It must
        // change in the row that applies, where a remainder of 1 is recorded, and in no other.
        EXPECT_EQ(state::capture_weapons(level.rdram) == charges, !applies);
    }
}

TEST(WeaponTuning, ReloadsOfItems3And8RunHalfAsFastAgain) {
    constexpr std::uint32_t state_record = DEMO_LEVEL_WEAPON_STATE;
    // The frame starts at 0, so after one run it holds the step that was applied: 1 becomes 1.5
    // and 0.5 becomes 0.75. It takes the right item, animation 48, state 5 and a body that points
    // back at this very record.
    const struct {
        const char* label;
        std::uint32_t item;
        std::uint16_t animation, state;
        std::uint32_t weapon_state; // the body's pointer
        float step, after;
    } cases[] = {
        {"item 3", 3, 48, 5, state_record, 1.0f, 1.5f},
        {"item 8", 8, 48, 5, state_record, 0.5f, 0.75f},
        {"item 4", 4, 48, 5, state_record, 1.0f, 1.0f},
        {"another animation", 3, 47, 5, state_record, 1.0f, 1.0f},
        {"another state", 3, 48, 4, state_record, 1.0f, 1.0f},
        {"the body's weapon state elsewhere", 3, 48, 5, state_record + 0x10, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        tolvak::write_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, static_cast<std::uint8_t>(c.item));
        tolvak::write_u32(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_WEAPON_STATE, c.weapon_state);
        tolvak::write_u32(level.rdram, state_record + DEMO_WEAPON_OWNER, DEMO_LEVEL_PLAYER);
        tolvak::write_u16(level.rdram, state_record + DEMO_WEAPON_ANIMATION, c.animation);
        tolvak::write_u16(level.rdram, state_record + DEMO_WEAPON_STATE, c.state);
        tolvak::write_u32(level.rdram, state_record + DEMO_WEAPON_STEP, bits(c.step));
        tolvak::write_u32(level.rdram, state_record + DEMO_WEAPON_FRAME, bits(0.0f));
        level.module.run(0x80002EF0, {state_record});
        EXPECT_EQ(get_float(level.rdram, state_record + DEMO_WEAPON_FRAME), c.after);
        EXPECT_EQ(get_float(level.rdram, state_record + DEMO_WEAPON_STEP), c.step) << "the shared step is kept";
    }
    // The script's reload: four steps of 1.5 for item 3.
    Armoury level;
    level.event(DEMO_LEVEL_EVENT_RELOAD, 3);
    EXPECT_EQ(std::bit_cast<float>(level.field(DEMO_LEVEL_FIELD_RELOAD_FRAME)), 6.0f);
}

// The section is ten little-endian words, 40 bytes: schema, darts, and a body with its remainder
// for each of four players. The list is taken by value because it is brought to four pairs here,
// and the added ones are zero, which stands for no body. The size is applied last, to cut the end
// off or add zero bytes.
std::vector<std::uint8_t> weapon_section(std::uint32_t schema, std::uint32_t darts,
                                         std::vector<std::pair<std::uint32_t, std::uint32_t>> laser,
                                         std::size_t size = 40) {
    std::vector<std::uint32_t> words{schema, darts};
    laser.resize(4);
    for (const auto& [body, remainder] : laser) {
        words.push_back(body);
        words.push_back(remainder);
    }
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
    }
    bytes.resize(size);
    return bytes;
}

// Like refusal, it only prepares the section and never commits it, so the laser records in force
// stay as they are.
std::string weapon_refusal(const std::vector<std::uint8_t>& bytes) {
    try {
        state::prepare_weapons(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

// A body is accepted from 0x80000000 up to 0x807FFE78, where 0x188 bytes are left before
// 0x80800000. A remainder counts quarters, so it can be 3 at most; 4 would already be a unit. Only
// KSEG0 addresses are accepted, although a body may reach the game through KSEG1.
TEST(WeaponSection, RefusesWhatItCannotRestore) {
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"a whole section", weapon_section(1, 1, {{DEMO_LEVEL_BODY, 3}}), "(accepted)"},
        {"body 0x80000000", weapon_section(1, 0, {{0x80000000, 0}}), "(accepted)"},
        {"body 0x807FFE78, the last", weapon_section(1, 0, {{0x807FFE78, 0}}), "(accepted)"},
        {"body 0x807FFE79, a byte past", weapon_section(1, 0, {{0x807FFE79, 0}}), "Invalid laser charge state"},
        {"body 0x807FFE7C", weapon_section(1, 0, {{0x807FFE7C, 0}}), "Invalid laser charge state"},
        {"3 bytes", weapon_section(1, 0, {}, 3), "Truncated save-state section"},
        {"39 bytes", weapon_section(1, 0, {}, 39), "Truncated save-state section"},
        {"41 bytes", weapon_section(1, 0, {}, 41), "Trailing save-state section data"},
        {"schema 2", weapon_section(2, 0, {}), "Invalid weapon state schema"},
        {"darts 2", weapon_section(1, 2, {}), "Save-state integer or boolean is outside its field range"},
        {"remainder 4", weapon_section(1, 0, {{DEMO_LEVEL_BODY, 4}}), "Invalid laser charge state"},
        {"body in KUSEG", weapon_section(1, 0, {{0x00310100, 0}}), "Invalid laser charge state"},
        {"body in KSEG1", weapon_section(1, 0, {{0xA0310100, 0}}), "Invalid laser charge state"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weapon_refusal(c.bytes), c.message) << c.label;
    }
}

// Whatever record an inventory setup leaves, the section captured after it
// restores. Player 0's record starts as the level body's with a remainder
// of 3; the setup starts it anew for a body it takes, by the body's KSEG0
// address, or as no body for one past the last a section holds (the laser
// never draws from such a body); one past what the setup takes leaves it.
TEST(WeaponSection, EveryRecordAnInventorySetupLeavesRestores) {
    constexpr std::uint32_t uncached = 0x20000000;
    const std::pair<std::uint32_t, std::uint32_t> before{DEMO_LEVEL_BODY, 3};
    const struct {
        const char* label;
        std::uint32_t player; // the setup's a0
        std::uint32_t body;   // the player's body pointer
        std::pair<std::uint32_t, std::uint32_t> recorded;
    } cases[] = {
        {"the level's body", DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY, {DEMO_LEVEL_BODY, 0}},
        {"the body through KSEG1", DEMO_LEVEL_PLAYER, DEMO_LEVEL_BODY | uncached, {DEMO_LEVEL_BODY, 0}},
        {"the player through KSEG1", DEMO_LEVEL_PLAYER | uncached, DEMO_LEVEL_BODY, {DEMO_LEVEL_BODY, 0}},
        {"a body at 0x807FFE78", DEMO_LEVEL_PLAYER, 0x807FFE78, {0x807FFE78, 0}},
        {"a body at 0xA07FFE78", DEMO_LEVEL_PLAYER, 0xA07FFE78, {0x807FFE78, 0}},
        {"a body at 0x807FFE7C", DEMO_LEVEL_PLAYER, 0x807FFE7C, {0, 0}},
        {"a body at 0xA07FFE7C", DEMO_LEVEL_PLAYER, 0xA07FFE7C, {0, 0}},
        {"a body at 0x807FFE80", DEMO_LEVEL_PLAYER, 0x807FFE80, before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        // Puts the three quarters in place through the section itself, so that each row shows
        // whether the setup started the record anew or left it alone.
        state::prepare_weapons(weapon_section(1, 0, {before}))->commit();
        tolvak::write_u32(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_BODY, c.body);
        if (c.body != DEMO_LEVEL_BODY) {
            // Player index 0 at the body's +0x182, wherever it lies.
            const std::uint32_t index = (c.body & ~uncached) + DEMO_BODY_PLAYER;
            // For the body at 0x807FFE80 the index would be at 0x80800002, past the RDRAM, so
            // nothing is written. At 0x807FFE7C it is at 0x807FFFFE and still fits, so the setup
            // can take that body although a section can't hold it.
            if (index < tolvak::guest_base_address + tolvak::rdram_size) {
                tolvak::write_u8(level.rdram, index, 0);
            }
        }
        tolvak_context ctx{};
        ctx.r4 = tolvak::sign_extend(c.player);
        jorvo_weapon_initialize(level.rdram, &ctx);
        const std::vector<std::uint8_t> saved = state::capture_weapons(level.rdram);
        // The whole section is compared, so the setup must also have left the other three players'
        // records empty and the darts off.
        EXPECT_EQ(saved, weapon_section(1, 0, {c.recorded}));
        EXPECT_EQ(weapon_refusal(saved), "(accepted)");
    }
}

TEST(WeaponSection, ACommitInstallsTheDartsInForceAndTheLaserRecords) {
    Armoury level(true);
    for (int shot = 0; shot < 3; ++shot) {
        level.event(DEMO_LEVEL_EVENT_LASER, 1);
    }
    const std::vector<std::uint8_t> saved = state::capture_weapons(level.rdram);
    EXPECT_EQ(saved, weapon_section(1, 1, {{DEMO_LEVEL_BODY, 3}}));

    // After the save: the quarters spent, the darts off at a new setup.
    level.event(DEMO_LEVEL_EVENT_LASER, 1);
    // Four shots in all have drawn one unit, so the saved remainder of 3 is used up by now. The
    // setup that follows fills the laser again and turns the darts off, which leaves nothing of
    // the saved state for the commit to lean on.
    ASSERT_EQ(level.laser(), 9u);
    level.darts(false);
    level.setup();
    ASSERT_EQ(level.laser(), static_cast<std::uint32_t>(DEMO_LEVEL_LASER_CHARGE));
    state::prepare_weapons(saved)->commit();
    EXPECT_EQ(state::capture_weapons(level.rdram), saved);
    level.event(DEMO_LEVEL_EVENT_LASER, 1);
    EXPECT_EQ(level.laser(), DEMO_LEVEL_LASER_CHARGE - 1u) << "the saved three quarters and this shot's make a unit";
    level.event(DEMO_LEVEL_EVENT_DARTS, 12);
    EXPECT_EQ(level.field(DEMO_LEVEL_FIELD_GRANTED_ROUNDS), 24u) << "the saved darts setting";
}

// Weapon modes on the level: the weapon state machine, the two weapon
// checks that find a weapon out of ammunition, and the item removal.
TEST(WeaponModes, TheStateMachineRaisesTheRememberedVariantOfTheIncomingWeapon) {
    // Items 1 and 2 are one family: mode 0 raises 1, the base, and mode 1 raises 2, its variant. A
    // mode of 2 would lead out of the family and is ignored. Where a condition fails, the incoming
    // item is raised as it is.
    const struct {
        const char* label;
        bool remember;
        std::uint8_t incoming, owned, mode, index;
        std::uint8_t raised;
    } cases[] = {
        {"item 1 remembered in mode 1", true, 1, 1, 1, 0, 2},    {"the option off", false, 1, 1, 1, 0, 1},
        {"a variant back to the base", true, 2, 1, 0, 0, 1},     {"a mode that leaves the family", true, 1, 1, 2, 0, 1},
        {"a family the body does not own", true, 1, 0, 1, 0, 1}, {"player index 4", true, 1, 1, 1, 4, 1},
        {"an item past the table", true, 59, 1, 1, 0, 59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        level.gameplay.set_option_value(qol::remember_weapon_modes_key, std::uint32_t{c.remember ? 1u : 0u});
        // The body keeps 8 bytes for each item, with the owned flag first and the mode at +2. The
        // added 8 picks item 1, which also holds the mode for its variant, item 2.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8, c.owned);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 + 2, c.mode);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_PLAYER, c.index);
        level.event(DEMO_LEVEL_EVENT_RAISE, c.incoming);
        EXPECT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM), c.raised);
    }
}

TEST(WeaponModes, AWeaponOutOfAmmunitionKeepsItsModeOnlyWithTheOption) {
    // Items 4 and 7 have no rounds, item 9 has; 7 is a variant of 6.
    const struct {
        const char* label;
        bool remember;
        std::uint8_t item;
        bool cycled; // through the weapon cycle, else the held weapon's check
        std::uint8_t mode_after;
    } cases[] = {
        {"the cycle, option off", false, 4, true, 0},       {"the cycle, option on", true, 4, true, 1},
        {"the held check, option off", false, 4, false, 0}, {"the held check, option on", true, 4, false, 1},
        {"a weapon with rounds", false, 9, false, 1},       {"a variant, option off", false, 7, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        level.gameplay.set_option_value(qol::remember_weapon_modes_key, std::uint32_t{c.remember ? 1u : 0u});
        // Here the entry is the row's own item, so for item 7 it is the variant's entry and not
        // that of its base, item 6.
        const std::uint32_t mode = DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * c.item + 2;
        tolvak::write_u8(level.rdram, mode, 1);
        // The two ways lead to two different checks in the game. The cycle is given the item as
        // the incoming one and finds it empty while switching, and the other check looks at the
        // item already in the hand.
        if (c.cycled) {
            level.event(DEMO_LEVEL_EVENT_SET_INCOMING, c.item);
            level.event(DEMO_LEVEL_EVENT_CYCLE_WEAPON, 0);
        } else {
            tolvak::write_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM, c.item);
            level.event(DEMO_LEVEL_EVENT_EMPTY, 0);
        }
        // Makes sure that the item is in the hand after either way. Otherwise a mode left
        // unchanged could simply mean that the check never came to this item.
        ASSERT_EQ(tolvak::read_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_ITEM), c.item);
        EXPECT_EQ(tolvak::read_u8(level.rdram, mode), c.mode_after);
    }
}

TEST(SharedEquipment, ASlotStaysOwnedWhileAnotherEntryUsesIt) {
    // Inventory item 25 (the darts' slot 34) is removed; the inventory's item
    // 16 (slot 22) is made to share its slot, or the removed item's slot is
    // game data past the table.
    const struct {
        // The low byte of an inventory entry is the item, 0x10 for 16, and the high byte its kind.
        // Only an entry of kind 1 with the same slot keeps the slot owned. In the last row the
        // byte is 0 before and must stay 0, since past the table it is no owned flag.
        const char* label;
        std::uint16_t other_slot, removed_slot, other_entry;
        std::uint8_t owned_before, owned_after;
    } cases[] = {
        {"a slot of its own", 22, 34, 0x0110, 1, 0},
        {"a slot another entry uses", 34, 34, 0x0110, 1, 1},
        {"another entry of another kind", 34, 34, 0x0210, 1, 0},
        {"a slot past the table (59)", 59, 59, 0x0110, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        const std::uint32_t items = DEMO_INVENTORY_ITEMS + 6;
        tolvak::write_u16(level.rdram, items + DEMO_INVENTORY_ITEM_SIZE * 16, c.other_slot);
        tolvak::write_u16(level.rdram, items + DEMO_INVENTORY_ITEM_SIZE * 25, c.removed_slot);
        std::uint32_t other = 0;
        // The entry's place in the inventory depends on the level, so it is searched for by its
        // value. The row's entry is then written over it, which in one row changes the kind and in
        // the others nothing.
        for (std::uint32_t i = 0; i < DEMO_INVENTORY_ENTRIES; ++i) {
            if (tolvak::read_u16(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_INVENTORY + 2 * i) == 0x0110) {
                other = DEMO_LEVEL_BODY + DEMO_BODY_INVENTORY + 2 * i;
            }
        }
        ASSERT_NE(other, 0u) << "the level's inventory holds item 16";
        tolvak::write_u16(level.rdram, other, c.other_entry);
        const std::uint32_t owned = DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * c.removed_slot;
        tolvak::write_u8(level.rdram, owned, c.owned_before);
        level.event(DEMO_LEVEL_EVENT_REMOVE, 25);
        EXPECT_EQ(tolvak::read_u8(level.rdram, owned), c.owned_after);
    }
}

// The hooks alone with records they must not read through: no guest byte
// changes.
TEST(WeaponModes, TheHooksRefuseRecordsOutsideRdramOrMisaligned) {
    // Each hook reads its own registers: the first takes the player in a0, the second the item in
    // s0 and the body in s4, the third the body in a0 and the inventory item in a1. The registers
    // a hook doesn't read are zero in its rows.
    const struct {
        const char* label;
        void (*hook)(std::uint8_t*, tolvak_context*);
        std::uint32_t r4, r5, r16, r20;
    } cases[] = {
        {"a misaligned player", jorvo_restore_weapon_mode, DEMO_LEVEL_PLAYER + 2, 0, 0, 0},
        {"a player past RDRAM", jorvo_restore_weapon_mode, 0x807FFFA0u, 0, 0, 0},
        {"a misaligned body", jorvo_weapon_mode_fallback, 0, 0, 4, DEMO_LEVEL_BODY + 1},
        {"a body past RDRAM", jorvo_weapon_mode_fallback, 0, 0, 4, 0x807FFC00u},
        {"item 59", jorvo_weapon_mode_fallback, 0, 0, 59, DEMO_LEVEL_BODY},
        {"a removal from a body past RDRAM", jorvo_preserve_shared_equipment, 0x807FFC00u, 25, 0, 0},
        {"a removal from a body in KSEG1", jorvo_preserve_shared_equipment, DEMO_LEVEL_BODY | 0x20000000u, 25, 0, 0},
        {"inventory item 29", jorvo_preserve_shared_equipment, DEMO_LEVEL_BODY, 29, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Armoury level;
        // The hooks need opposite settings to do anything: restoring a mode needs the option on,
        // while the fallback clears a mode only with it off. Each is set so that the hook would
        // act if the records were good.
        level.gameplay.set_option_value(qol::remember_weapon_modes_key,
                                        std::uint32_t{c.hook == jorvo_restore_weapon_mode ? 1u : 0u});
        // Every condition but the one of the row holds.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * 4 + 2, 1);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_INCOMING, 1);
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 + 2, 1);
        // The darts' slot starts as not owned, so a removal that wrongly went through and kept the
        // slot would write a flag there and be seen.
        tolvak::write_u8(level.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * 34, 0);
        const std::vector<std::uint8_t> before(level.rdram, level.rdram + tolvak::rdram_size);
        tolvak_context ctx{};
        // Only a0 and s4 carry addresses, so only these are sign-extended; a1 and s0 hold small
        // item numbers that look the same either way.
        ctx.r4 = tolvak::sign_extend(c.r4);
        ctx.r5 = c.r5;
        ctx.r16 = c.r16;
        ctx.r20 = tolvak::sign_extend(c.r20);
        c.hook(level.rdram, &ctx);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), level.rdram)) << "a guest byte changed";
    }
}

} // namespace
} // namespace jorvo::test
