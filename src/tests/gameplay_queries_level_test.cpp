// The host's queries on the demo level's translated module, with the real
// host table: the aim routine, the ammunition and equipment tests, the text
// service and the objectives list run on a query's private context, their
// capture hooks at their sites.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/native_queries.hpp"
#include "jorvo/gameplay/objectives.hpp"
#include "jorvo/prompts/prompts.hpp"
#include "jorvo_tolvak.h"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/heap.hpp"

namespace jorvo::test {
namespace {

using native::Objective;
using native::Queries;

// The bits are copied unconverted, so a NaN or an infinity reaches guest memory as it is. The word
// goes through the integer writer: 1.0f is stored as 0x3F800000.
void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    const std::uint32_t bits = tolvak::read_u32(rdram, address);
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The level record is read as an array of 4-byte words, so field 3 lies 12 bytes in.
std::uint32_t record_field(const std::uint8_t* rdram, std::uint32_t field) {
    return tolvak::read_u32(rdram, DEMO_LEVEL_RECORD + 4 * field);
}

// A game thread's context whose stack pointer is sp.
tolvak_context caller(std::uint32_t sp) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    // Guest registers are wider than an address, and a 32-bit address is held sign-extended:
    // 0x80000400 becomes 0xFFFFFFFF80000400.
    ctx.r29 = tolvak::sign_extend(sp);
    return ctx;
}

// The level laid, with a caller below the module's stack top.
struct Level {
    // Members are initialised in the order they are declared, and rdram is taken from module, so
    // module must stay declared first. It is a reference: a Level does not own the module it runs.
    Level() : module(LevelModule::fresh()), rdram(module.rdram()), ctx(caller(LevelModule::stack_top - 0x100)) {
        module.run(DEMO_ROUTINE_START);
    }
    LevelModule& module;
    std::uint8_t* rdram;
    tolvak_context ctx;
};

TEST(QueryObject, IsUsableOnlyWithAnAlignedStackInsideRdram) {
    Level level;
    // Each refused value breaks one rule. 0x800003F8 is a multiple of 8 but lies just under the
    // lowest accepted 0x80000400; 0x807FEF04 is in range but only a multiple of 4; 0x80800008 is
    // past the end of the 8 MB; 0x00100000 is no KSEG0 address. The end itself, 0x80800000, is
    // accepted, since a stack grows down from its pointer.
    const struct {
        std::uint32_t sp;
        bool usable;
    } cases[] = {{0x80000400, true},  {0x80800000, true},  {0x807FEF00, true}, {0x800003F8, false},
                 {0x807FEF04, false}, {0x80800008, false}, {0x00100000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sp);
        const tolvak_context ctx = caller(c.sp);
        Queries queries(level.rdram, &ctx);
        EXPECT_EQ(queries.usable(), c.usable);
        if (!c.usable) {
            render::NativeCamera camera;
            std::array<Objective, 8> objectives{};
            // Starts at a value no failing call should leave, so the check for 0 below proves that
            // the refused call cleared it.
            std::size_t count = 7;
            EXPECT_FALSE(queries.camera(DEMO_LEVEL_PLAYER, camera));
            EXPECT_FALSE(queries.ammo(DEMO_LEVEL_BODY, 4));
            EXPECT_FALSE(queries.equipment(DEMO_LEVEL_BODY, 4));
            EXPECT_EQ(queries.text(2), 0u);
            EXPECT_FALSE(queries.objectives(objectives, count));
            EXPECT_EQ(count, 0u);
        }
    }
    // The other argument is good in both of these, so each null pointer is shown to be enough on
    // its own to make the object unusable.
    Queries without_rdram(nullptr, &level.ctx);
    EXPECT_FALSE(without_rdram.usable());
    Queries without_caller(level.rdram, nullptr);
    EXPECT_FALSE(without_caller.usable());
}

// The aim the routine should report, from glm: the eye above the position;
// the aim matrix turns by the yaw about y, then by the pitch about x
// (positive down, as the view looks); its first column across the view,
// its third the shot.
struct Aim {
    glm::vec3 origin, axis, direction;
};
Aim expected_aim(glm::vec3 position, float eye, float yaw_units, float pitch_units) {
    // A full turn is 4096 units, so a yaw of 512 is 45 degrees and one of 1024 is 90 degrees.
    const float turn = 2.0f * glm::pi<float>() / 4096.0f;
    // The right-hand factor acts first on a vector, so the pitch tilts within the frame that the
    // yaw then turns. With yaw 1024 and pitch 0 the third column is (1, 0, 0) and the first (0, 0,
    // -1). The pitch leaves the first column as it is, because a turn about x does not move the x
    // axis.
    const glm::mat4 rotation = glm::rotate(glm::mat4(1.0f), yaw_units * turn, glm::vec3(0, 1, 0)) *
                               glm::rotate(glm::mat4(1.0f), pitch_units * turn, glm::vec3(1, 0, 0));
    return {position + glm::vec3(0, eye, 0), glm::vec3(rotation[0]), glm::vec3(rotation[2])};
}

TEST(CameraQuery, ReportsTheAimOfTheGamesRoutineWithoutFiring) {
    Level level;
    // The cases mix both signs of yaw and pitch with positions away from the origin, so a swapped
    // axis, a wrong sign or a wrong order of the two turns shows up in at least one of them.
    const struct {
        glm::vec3 position;
        float yaw, pitch;
    } cases[] = {{{0, 1, 0}, 0, 0},         {{3.5f, 1, -2}, 512, 0},  {{-10, 2.5f, 7}, -700, 300},
                 {{20, 1, 20}, 1024, -200}, {{0, 4, -30}, 1000, 100}, {{-5, 1, 5}, -1000, -450}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaw);
        for (int i = 0; i < 3; ++i) {
            put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION + 4 * i, c.position[i]);
        }
        put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_YAW, c.yaw);
        put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PITCH, c.pitch);
        // The shot count and the whole caller context are taken before the query and compared
        // after it. The query runs guest code, so without its private context and its capture hook
        // both could change.
        const std::uint32_t shots = record_field(level.rdram, DEMO_LEVEL_FIELD_SHOTS);
        const tolvak_context before = level.ctx;

        Queries queries(level.rdram, &level.ctx);
        render::NativeCamera camera;
        ASSERT_TRUE(queries.camera(DEMO_LEVEL_PLAYER, camera));
        const Aim aim = expected_aim(c.position, DEMO_LEVEL_EYE_HEIGHT, c.yaw, c.pitch);
        for (int i = 0; i < 3; ++i) {
            // The routine and glm reach these numbers by separate float arithmetic, so they are
            // compared within a tolerance and not bit for bit.
            EXPECT_NEAR(camera.origin[i], aim.origin[i], 1e-5) << i;
            EXPECT_NEAR(camera.axis[i], aim.axis[i], 1e-5) << i;
            EXPECT_NEAR(camera.direction[i], aim.direction[i], 1e-5) << i;
        }
        EXPECT_EQ(camera.room, DEMO_LEVEL_ROOM);
        EXPECT_EQ(record_field(level.rdram, DEMO_LEVEL_FIELD_SHOTS), shots) << "a query never fires";
        EXPECT_EQ(std::memcmp(&before, &level.ctx, sizeof before), 0) << "the caller's registers are untouched";
    }
}

// The counterpart of the test above: a plain run of the routine does move the counter. Without
// this, an unchanged count after a query would prove nothing.
TEST(CameraQuery, TheGameFiringTheSameRoutineCountsAShot) {
    Level level;
    const std::uint32_t shots = record_field(level.rdram, DEMO_LEVEL_FIELD_SHOTS);
    level.module.run(0x8006832C, {DEMO_LEVEL_PLAYER});
    EXPECT_EQ(record_field(level.rdram, DEMO_LEVEL_FIELD_SHOTS), shots + 1);
}

TEST(CameraQuery, RefusesEveryUnsaneInputBeforeRunningTheGame) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each case spoils a single float in the camera or the body and leaves the rest as the level
    // laid it. Besides NaN and the infinities, finite values of great size are refused with either
    // sign, and the field at 0x4C must be above zero. The field at 0x68 is refused when it is
    // nearly zero, as with 1e-7.
    const struct {
        std::uint32_t address;
        float value;
    } cases[] = {
        {DEMO_LEVEL_CAMERA + 0x10, nan},    {DEMO_LEVEL_CAMERA + 0x14, inf},   {DEMO_LEVEL_CAMERA + 0x18, -inf},
        {DEMO_LEVEL_CAMERA + 0x34, 2e6f},   {DEMO_LEVEL_CAMERA + 0x38, -2e6f}, {DEMO_LEVEL_CAMERA + 0x78, nan},
        {DEMO_LEVEL_CAMERA + 0x7C, 1.5e6f}, {DEMO_LEVEL_CAMERA + 0x4C, 0.0f},  {DEMO_LEVEL_CAMERA + 0x4C, -60.0f},
        {DEMO_LEVEL_CAMERA + 0x68, 1e-7f},  {DEMO_LEVEL_CAMERA + 0x6C, 2e6f},  {DEMO_LEVEL_BODY + 0x24, nan},
        {DEMO_LEVEL_BODY + 0x28, -2e6f},    {DEMO_LEVEL_BODY + 0x28, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Level level;
        put_float(level.rdram, c.address, c.value);
        // The routine would fail on this if it ran.
        put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_YAW, nan);
        Queries queries(level.rdram, &level.ctx);
        render::NativeCamera camera;
        // A room left over from an earlier answer must not survive a refusal, so the output starts
        // with a room of 7 and has to come back as 0.
        camera.room = 7;
        EXPECT_FALSE(queries.camera(DEMO_LEVEL_PLAYER, camera));
        EXPECT_EQ(camera.room, 0u);
        EXPECT_EQ(camera.direction, (std::array<float, 3>{}));
    }
}

TEST(CameraQuery, RefusesRecordsThatDoNotCheckOutAndAnAimThatIsNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The checks follow the chain from player to body to camera slot to camera, and each case
    // breaks one link. 0x807FFFA0 is aligned but leaves only 0x60 bytes before the end of RDRAM.
    // The KSEG1 case names the same physical memory as the good player, yet is refused, as only
    // the KSEG0 form is taken.
    const struct {
        const char* label;
        std::uint32_t address, value; // a word written first; address 0 for none
        std::uint32_t player;
    } cases[] = {
        {"player misaligned", 0, 0, DEMO_LEVEL_PLAYER + 2},
        {"player past RDRAM", 0, 0, 0x807FFFA0},
        {"player in KSEG1", 0, 0, DEMO_LEVEL_PLAYER | 0x20000000u},
        {"body pointer 0", DEMO_LEVEL_PLAYER + DEMO_PLAYER_BODY, 0, DEMO_LEVEL_PLAYER},
        {"camera slot 4", DEMO_LEVEL_BODY + 0x180, 0x00000400, DEMO_LEVEL_PLAYER},
        {"no camera", DEMO_CAMERAS, 0, DEMO_LEVEL_PLAYER},
        {"camera misaligned", DEMO_CAMERAS, DEMO_LEVEL_CAMERA + 2, DEMO_LEVEL_PLAYER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        // Address 0 means that nothing is written: in those cases the player argument itself is
        // what is wrong.
        if (c.address != 0) {
            tolvak::write_u32(level.rdram, c.address, c.value);
        }
        Queries queries(level.rdram, &level.ctx);
        render::NativeCamera camera;
        EXPECT_FALSE(queries.camera(c.player, camera));
    }
    // A pitch the routine cannot aim with: the capture refuses it.
    Level level;
    // The player, body and camera all check out here, so the refusal has to come from the aim the
    // routine works out. The output is still cleared as in the early refusals.
    put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_PITCH, nan);
    Queries queries(level.rdram, &level.ctx);
    render::NativeCamera camera;
    EXPECT_FALSE(queries.camera(DEMO_LEVEL_PLAYER, camera));
    EXPECT_EQ(camera.origin, (std::array<float, 3>{}));
    EXPECT_EQ(camera.axis, (std::array<float, 3>{}));
    EXPECT_EQ(camera.room, 0u);
}

// Ammunition: a weapon has its rounds of its ammunition type or its
// ammunition item; another item, whether the body owns it. The level's
// body owns weapon slots 4, 9, 20, 33 and 36 and no rounds.
TEST(ItemQueries, AmmunitionAndEquipmentAnswerAsTheGamesTests) {
    Level level;
    std::uint8_t* rdram = level.rdram;
    // Reads one byte of an item's record: the table holds records of one fixed size, indexed by
    // item number. The byte at 4 tells a weapon, the one at 0x80 gives its ammunition type.
    const auto item_byte = [&](std::uint32_t item, std::uint32_t offset) {
        return tolvak::read_u8(rdram, address::item_table + address::item_record_size * item + offset);
    };
    // Item 4 is a weapon of ammunition type 4, ammunition item 44.
    ASSERT_EQ(item_byte(4, 4), 1u);
    ASSERT_EQ(item_byte(4, 0x80), 4u);
    // Item 36 is already owned in the level, so its case needs nothing set up, while slot 44 has
    // to be marked by hand. Rounds of type 5 do not help item 4, whose type is 4.
    const struct {
        const char* label;
        std::uint32_t rounds_type; // rounds given to this type, 32 none
        std::uint32_t owned;       // an item slot marked owned, 0 none
        std::uint8_t item;
        bool answer;
    } ammo_cases[] = {
        {"a weapon without rounds", 32, 0, 4, false},
        {"a weapon with rounds of its type", 4, 0, 4, true},
        {"rounds of another type", 5, 0, 4, false},
        {"its ammunition item owned", 32, 44, 4, true},
        {"an owned item that is no weapon", 32, 0, 36, true},
        {"an item not owned", 32, 0, 35, false},
        {"item 59", 4, 0, 59, false},
    };
    for (const auto& c : ammo_cases) {
        SCOPED_TRACE(c.label);
        Level fresh;
        // Types 0 to 31 each have a halfword of rounds, which lets 32 stand for none. Type 4 is at
        // 2 * 4 = 8 bytes into the rounds.
        if (c.rounds_type < 32) {
            tolvak::write_u16(fresh.rdram, DEMO_LEVEL_BODY + DEMO_BODY_ROUNDS + 2 * c.rounds_type, 12);
        }
        if (c.owned != 0) {
            // Ownership flags are 8 bytes apart, so slot 44 is at 8 * 44 = 352 bytes into the
            // owned slots.
            tolvak::write_u8(fresh.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * c.owned, 1);
        }
        Queries queries(fresh.rdram, &fresh.ctx);
        EXPECT_EQ(queries.ammo(DEMO_LEVEL_BODY, c.item), c.answer);
    }
    {
        // Item data the game's test could not read within bounds.
        Level fresh;
        // The body gets rounds of the right type first. The refusals that follow then come from
        // the spoiled item data and not from an empty body.
        tolvak::write_u16(fresh.rdram, DEMO_LEVEL_BODY + DEMO_BODY_ROUNDS + 2 * 4, 12);
        const std::uint32_t record = address::item_table + address::item_record_size * 4;
        Queries queries(fresh.rdram, &fresh.ctx);
        // 32 is the first type past the 32 halfwords of rounds.
        tolvak::write_u8(fresh.rdram, record + 0x80, 32);
        EXPECT_FALSE(queries.ammo(DEMO_LEVEL_BODY, 4)) << "ammunition type 32";
        // The type is put back to 4 before the next field is spoiled, so the ammunition item 59 is
        // the sole reason for the next refusal, even though the rounds would have answered true.
        tolvak::write_u8(fresh.rdram, record + 0x80, 4);
        tolvak::write_u16(fresh.rdram, record + 2, 59);
        EXPECT_FALSE(queries.ammo(DEMO_LEVEL_BODY, 4)) << "ammunition item 59";
        // With this byte cleared, item 4 no longer counts as a weapon and the answer rests on its
        // ownership alone. The bad 59 is still in place and must not matter.
        tolvak::write_u8(fresh.rdram, record + 4, 0);
        tolvak::write_u8(fresh.rdram, DEMO_LEVEL_BODY + DEMO_BODY_OWNED + 8 * 4, 1);
        EXPECT_TRUE(queries.ammo(DEMO_LEVEL_BODY, 4)) << "the item's own flag off: its halfword is not used";
        // 0x807FFC00 + 0x410 is 0x80800010, 0x10 bytes past the end of RDRAM.
        EXPECT_FALSE(queries.ammo(0x807FFC00, 4)) << "a body without 0x410 bytes";
        EXPECT_FALSE(queries.ammo(DEMO_LEVEL_BODY + 2, 4)) << "a misaligned body";
    }

    Queries queries(rdram, &level.ctx);
    for (const std::uint8_t slot : {4, 9, 20, 33, 36}) {
        EXPECT_TRUE(queries.equipment(DEMO_LEVEL_BODY, slot)) << int{slot};
    }
    for (const std::uint8_t slot : {0, 1, 5, 37, 58}) {
        EXPECT_FALSE(queries.equipment(DEMO_LEVEL_BODY, slot)) << int{slot};
    }
    EXPECT_FALSE(queries.equipment(DEMO_LEVEL_BODY + 1, 4)) << "a body on an odd address";
    // From 0x807FFF00 only 0x100 bytes are left, fewer than the 0x174 needed, so the body is
    // refused before its slots are looked at.
    EXPECT_FALSE(queries.equipment(0x807FFF00, 4)) << "a body without 0x174 bytes";
}

// Address 0 gets a marker of its own, so that no text at all can be told from a text that is there
// but empty, as with resource 233.
std::string guest_string(const std::uint8_t* rdram, std::uint32_t address) {
    return address == 0 ? std::string("(none)") : tolvak::read_guest_string(rdram, address);
}

TEST(TextQuery, ReadsTheGamesTextsAndNeverFallsBack) {
    Level level;
    Queries queries(level.rdram, &level.ctx);
    // The high bits of a resource choose a bank and the low bits an entry in it: 0x2001 is entry 1
    // of the bank at 0x2000, and 0x2004 is past that bank's last entry.
    const struct {
        std::uint16_t resource;
        const char* text;
    } cases[] = {
        {2, "MISSION BRIEFING"},
        {0x6000 | 4, "ITEM 04"},
        {0x6000 | 58, "ITEM 58"},
        {0x2001, "Disable the\tcamera"},
        {233, ""}, // filtered: the frontend shows it empty
        {682, ""},
        {3, "(none)"},      // no text: no fallback during a query
        {0x2004, "(none)"}, // past the bank's end
        {0x4000, "(none)"}, // a bank the game does not have
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(guest_string(level.rdram, queries.text(c.resource)), c.text);
    }
}

// The same text service, called by the game and not by a query, answers "?" for resources 3 and
// 0x4000, where a query answers 0. The query's hooks must leave this path as it was.
TEST(TextQuery, TheGamesOwnCallsStillFallBackAndFilter) {
    Level level;
    const auto run = [&](std::uint32_t resource) {
        const tolvak_context ctx = level.module.run(0x80087100, {resource});
        // The routine returns its address in r2, cut back here to the 32 bits of a guest address.
        return guest_string(level.rdram, static_cast<std::uint32_t>(ctx.r2));
    };
    EXPECT_EQ(run(3), "?");
    EXPECT_EQ(run(0x4000), "?");
    EXPECT_EQ(run(2), "MISSION BRIEFING");
    EXPECT_EQ(run(233), "");
}

// A tutorial the game looks up comes back as its rewritten copy in the
// prompt pool; a text query of the same resource reads the game's own text.
TEST(TextQuery, OnlyTheGamesOwnLookupOfATutorialGetsItsPromptCopy) {
    Level level;
    // The heap is set up before the prompts are reset, and the pool is asked for only after both.
    // It starts at 0x81000000, beyond the 8 MB that the level's own records lie in.
    tolvak::init_heap(level.rdram, 0x81000000u);
    jorvo_reset_input_prompts(level.rdram, &level.ctx);
    const auto [pool, size] = jorvo::state::prompt_heap_owner();
    // Stops the test here, since the range checks below would mean nothing with a pool at 0.
    ASSERT_NE(pool, 0u);
    const struct {
        std::uint16_t resource;
        const char* text;
        const char* action;
    } cases[] = {{DEMO_TEXT_SPEED_TUTORIAL, DEMO_TEXT_SPEED_TUTORIAL_TEXT, " to adjust speed."},
                 {DEMO_TEXT_STRAFE_TUTORIAL, DEMO_TEXT_STRAFE_TUTORIAL_TEXT, " to strafe."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        const auto game = static_cast<std::uint32_t>(level.module.run(0x80087100, {c.resource}).r2);
        EXPECT_GT(game, pool);
        EXPECT_LT(game, pool + size);
        const std::string copy = guest_string(level.rdram, game);
        // A search from the back limited to position 0 is a test for a prefix. Only the start and
        // the end of the copy are compared, as the part between them is what the rewriting
        // changes.
        EXPECT_EQ(copy.rfind("Use ", 0), 0u) << copy;
        EXPECT_EQ(copy.substr(copy.size() - std::strlen(c.action)), c.action) << copy;
        // The query comes after the game's lookup on purpose: it shows that the lookup left the
        // game's text unchanged and that the query does not pick up the pool's copy.
        Queries queries(level.rdram, &level.ctx);
        EXPECT_EQ(guest_string(level.rdram, queries.text(c.resource)), c.text);
    }
    jorvo_reset_input_prompts(level.rdram, &level.ctx);
}

TEST(TextQuery, WordsAndSpansOutsideRdramAnswerZero) {
    // Text 2 is reached through the bank table, the bank, its strings pointer and its offset, and
    // each case spoils one of these words. In the last one every pointer is good and only the sum
    // is not: the offset moves the text 5 MB on from the strings, so the final address needs a
    // check of its own.
    const struct {
        const char* label;
        std::uint32_t address, value;
    } cases[] = {
        {"the bank table at address 0", DEMO_TEXT_BANKS, 0},
        {"the bank table misaligned", DEMO_TEXT_BANKS, DEMO_LEVEL_TEXTS + 2},
        {"the bank table past RDRAM", DEMO_TEXT_BANKS, 0x80800000},
        {"a bank past RDRAM", DEMO_LEVEL_TEXTS, 0x80800000},
        {"strings past RDRAM", DEMO_LEVEL_TEXTS + 0x24, 0x80900000},
        {"strings in KSEG1", DEMO_LEVEL_TEXTS + 0x24, 0xA0313C00},
        {"an offset past RDRAM", DEMO_LEVEL_TEXTS + 0x28 + 4 * 2, 0x00500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        tolvak::write_u32(level.rdram, c.address, c.value);
        Queries queries(level.rdram, &level.ctx);
        EXPECT_EQ(queries.text(2), 0u);
    }
}

std::vector<std::int16_t> numbers(std::span<const Objective> objectives) {
    std::vector<std::int16_t> out;
    for (const Objective& objective : objectives) {
        out.push_back(objective.number);
    }
    return out;
}

// An entry is 8 bytes, in four halfwords: number, status, text resource and the index of the next
// entry, with 0xFFFF ending the chain.
TEST(ObjectivesQuery, ListsTheGamesObjectivesInItsOrder) {
    Level level;
    Queries queries(level.rdram, &level.ctx);
    std::array<Objective, 64> objectives{};
    std::size_t count = 0;
    ASSERT_TRUE(queries.objectives(objectives, count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(numbers(std::span(objectives).first(count)), (std::vector<std::int16_t>{5, 3, 4}));
    EXPECT_EQ(objectives[1].text, 0x2001);
    EXPECT_EQ(objectives[1].status, 0);

    // The status keeps its low four bits; a hidden entry is not listed.
    tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 2, 0x0102);
    // Bit 0x10 hides an entry. The second entry holds number 3, so 5 and 4 are left, while the
    // first entry's 0x0102 keeps only its low four bits, 2.
    tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 8 + 2, 0x0010);
    ASSERT_TRUE(queries.objectives(objectives, count));
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(numbers(std::span(objectives).first(count)), (std::vector<std::int16_t>{5, 4}));
    EXPECT_EQ(objectives[0].status, 2);
}

TEST(ObjectivesQuery, FailsWhenTheListDoesNotAddUp) {
    // One element more than the 64 a query accepts, so that the same array serves the refusal at
    // 65 and, cut down, the cases with a span of 64.
    std::array<Objective, 65> objectives{};
    std::size_t count = 9;
    {
        Level level;
        Queries queries(level.rdram, &level.ctx);
        EXPECT_FALSE(queries.objectives(objectives, count)) << "65 entries";
        EXPECT_EQ(count, 0u);
        // Three objectives do not fit in two elements. The query fails as a whole and does not
        // hand back a shortened list.
        EXPECT_FALSE(queries.objectives(std::span(objectives).first(2), count)) << "fewer entries than the game's";
    }
    const std::span<Objective> span = std::span(objectives).first(64);
    {
        Level level;
        // The chain runs on past the declared three.
        tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 16 + 6, 3);
        tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 24 + 6, 0xFFFF);
        Queries queries(level.rdram, &level.ctx);
        EXPECT_FALSE(queries.objectives(span, count)) << "an index past the count";
    }
    {
        Level level;
        // Listed but not counted by the game: its count disagrees.
        tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 8, 0xFFFF);
        Queries queries(level.rdram, &level.ctx);
        EXPECT_FALSE(queries.objectives(span, count)) << "a v0 that disagrees";
    }
    // The first table is misaligned. The second has room for one 8-byte entry before the end of
    // RDRAM where three are needed. The third lacks the KSEG0 base.
    for (const std::uint32_t table : {DEMO_LEVEL_OBJECTIVES + 2, 0x807FFFF8u, 0x00312100u}) {
        SCOPED_TRACE(table);
        Level level;
        tolvak::write_u32(level.rdram, address::objective_table, table);
        Queries queries(level.rdram, &level.ctx);
        EXPECT_FALSE(queries.objectives(span, count));
    }
    {
        Level level;
        // No objectives: an answer without the game's code, whatever the
        // table (it is not read).
        tolvak::write_u16(level.rdram, address::objective_count, 0);
        tolvak::write_u32(level.rdram, address::objective_table, 0x00000010);
        Queries queries(level.rdram, &level.ctx);
        // Success must also write the count, so it is set to 9 beforehand and has to become 0.
        count = 9;
        EXPECT_TRUE(queries.objectives(span, count));
        EXPECT_EQ(count, 0u);
    }
}

// Flattens each row to "number status text", so one comparison covers the order, the status and
// the cleaned text together.
std::vector<std::string> rows(const objectives::Frame& frame) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < frame.count; ++i) {
        out.push_back(std::to_string(frame.rows[i].number) + " " + std::to_string(frame.rows[i].status) + " " +
                      frame.rows[i].text.data());
    }
    return out;
}

TEST(ObjectivesFrame, ListsTheLevelsObjectivesByNumberWithTheirTexts) {
    Level level;
    // The epoch passed in comes back in the frame unchanged, also when the reading fails. The rows
    // are sorted by number, unlike the raw query, which gives 5, 3, 4.
    const objectives::Frame frame = objectives::read_frame(level.rdram, &level.ctx, 9);
    EXPECT_EQ(frame.epoch, 9u);
    EXPECT_EQ(frame.complete, 1);
    // The control prefix skipped, the tab a space, the bytes above 0x7E
    // dropped.
    EXPECT_EQ(rows(frame),
              (std::vector<std::string>{"3 0 Disable the camera", "4 0 Find the keycard", "5 0 Reach the roof"}));

    // Status 1 gives no row; the status's low bits are kept.
    tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 2, 1);
    // The second entry, number 3, keeps status 2 from 0x0102 and stays listed, while number 5
    // drops out for its status of 1.
    tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 8 + 2, 0x0102);
    EXPECT_EQ(rows(objectives::read_frame(level.rdram, &level.ctx, 9)),
              (std::vector<std::string>{"3 2 Disable the camera", "4 0 Find the keycard"}));

    // No objectives: complete, no rows.
    tolvak::write_u16(level.rdram, address::objective_count, 0);
    const objectives::Frame none = objectives::read_frame(level.rdram, &level.ctx, 9);
    EXPECT_EQ(none.complete, 1);
    EXPECT_EQ(none.count, 0);
}

TEST(ObjectivesFrame, OneUnreadableTextLeavesTheWholeFrameEmpty) {
    // Strings with a zero byte inside are built with an explicit length, or they would end at that
    // zero. In the last case the zero comes after 511 + 1 bytes, at offset 512, just outside the
    // 512 bytes that are searched.
    const struct {
        const char* label;
        std::string text;       // written over the second objective's text
        std::uint16_t resource; // the second objective's resource, 0 kept
    } cases[] = {
        {"a resource without text", "", 0x2004},
        {"empty", std::string(1, '\0'), 0},
        {"empty after its prefix", std::string("\x01\x02\0", 3), 0},
        {"no zero byte within 512 bytes", std::string(600, 'x'), 0},
        {"511 characters and more", std::string(511, 'y') + std::string("\x80\0", 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        Queries queries(level.rdram, &level.ctx);
        // The query gives the guest address of the text, which is then overwritten in place, so
        // the frame reads the spoiled bytes through the normal lookup.
        const std::uint32_t text = queries.text(0x2001);
        ASSERT_NE(text, 0u);
        for (std::size_t i = 0; i < c.text.size(); ++i) {
            tolvak::write_u8(level.rdram, text + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(c.text[i]));
        }
        if (c.resource != 0) {
            // The halfword at 4 in the second entry is its text resource. In this case the text
            // bytes are left alone.
            tolvak::write_u16(level.rdram, DEMO_LEVEL_OBJECTIVES + 8 + 4, c.resource);
        }
        const objectives::Frame frame = objectives::read_frame(level.rdram, &level.ctx, 4);
        EXPECT_EQ(frame.epoch, 4u);
        EXPECT_EQ(frame.complete, 0);
        EXPECT_EQ(frame.count, 0);
        // The other two objectives have readable texts, but no row of theirs may remain: a list
        // with a gap would look complete. Only the epoch is kept.
        EXPECT_TRUE(objectives::same(frame, objectives::Frame{.rows = {}, .epoch = 4, .count = 0, .complete = 0}));
        EXPECT_EQ(objectives::panel_text(frame), "Objectives unavailable.");
    }
    // 510 characters and a dropped byte still fit.
    Level level;
    Queries queries(level.rdram, &level.ctx);
    const std::uint32_t text = queries.text(0x2001);
    // The zero lands at offset 510 + 1 = 511, the last of the 512 bytes, so this is the longest
    // text of its kind that is accepted.
    const std::string long_text = std::string(510, 'z') + std::string("\x80\0", 2);
    for (std::size_t i = 0; i < long_text.size(); ++i) {
        tolvak::write_u8(level.rdram, text + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(long_text[i]));
    }
    const objectives::Frame frame = objectives::read_frame(level.rdram, &level.ctx, 4);
    EXPECT_EQ(frame.complete, 1);
    // The changed text belongs to number 3, the lowest, so it is in the first row. The 0x80 byte
    // is gone and all 510 characters are kept.
    EXPECT_EQ(std::string(frame.rows[0].text.data()), std::string(510, 'z'));
}

} // namespace
} // namespace jorvo::test
