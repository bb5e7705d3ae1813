// The aim ray and the character under a player's aim on the demo level's
// translated module: the game's line-of-sight routine cast from the host
// against the room's walls (hit points checked against a Python
// transcription of the ray and the room's triangles in double precision),
// and against characters the test places in the ray's way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo_routines.h"
#include "jorvo/gameplay/native_aim.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "level_module.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

using grapple::Vec3;

// Stores the float's bit pattern rather than a converted number, so the NaN health of a later case
// reaches the record unchanged.
void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    tolvak::write_u32(rdram, address, bits);
}

// The stack pointer is sign-extended because the registers are 64 bits wide, as r31's value also
// shows. A call that left its own argument in r4 or its own return address in r31 would show when
// a test compares the context with a copy.
tolvak_context caller(std::uint32_t sp) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    ctx.r29 = tolvak::sign_extend(sp);
    ctx.r31 = 0xFFFFFFFF80001234ull;
    ctx.r4 = 7;
    return ctx;
}

// The members are initialised in the order they are declared, so module must stay ahead of rdram,
// which is read from it. The start routine runs in the constructor's body, before a test writes
// its own records into memory.
struct Level {
    Level() : module(LevelModule::fresh()), rdram(module.rdram()), ctx(caller(LevelModule::stack_top - 0x100)) {
        module.run(DEMO_ROUTINE_START);
    }
    LevelModule& module;
    std::uint8_t* rdram;
    tolvak_context ctx;
};

struct Ray {
    Vec3 origin, direction;
    float distance;
};

// The vector must not be zero, as its length is the divisor. For (1, 0.2, 0.5) the length is about
// 1.136 and the result about (0.880, 0.176, 0.440).
Vec3 unit(float x, float y, float z) {
    const float length = std::sqrt(x * x + y * y + z * z);
    return {x / length, y / length, z / length};
}

// The reference's line for each ray: "hit x y z nx ny nz" or "miss".
std::vector<std::vector<double>> reference_hits(const std::vector<Ray>& rays) {
    std::ostringstream command;
    // Nine significant digits are enough to carry a float through text and back without change, so
    // the reference works on the very rays that the game's routine gets.
    command.precision(9);
    // The room's three numbers come first, then seven for each ray: origin, direction and
    // distance. One run of the script answers for all the rays, in their order.
    command << JORVO_TEST_PYTHON << " '" << RAY_REFERENCE << "' " << DEMO_LEVEL_ROOM_HALF_WIDTH << " 0 "
            << DEMO_LEVEL_CEILING_HEIGHT;
    for (const Ray& ray : rays) {
        command << ' ' << ray.origin.x << ' ' << ray.origin.y << ' ' << ray.origin.z << ' ' << ray.direction.x << ' '
                << ray.direction.y << ' ' << ray.direction.z << ' ' << ray.distance;
    }
    std::istringstream lines(jorvo_test::command_output(command.str()));
    std::vector<std::vector<double>> hits;
    std::string word;
    while (lines >> word) {
        std::vector<double> hit;
        // A word other than "hit" adds an empty entry, which stands for a miss and keeps the
        // answers in step with the rays. Stray output would add entries too, and the caller's
        // check of the count would then fail.
        if (word == "hit") {
            hit.resize(6);
            for (double& value : hit) {
                lines >> value;
            }
        }
        hits.push_back(hit);
    }
    return hits;
}

TEST(AimRay, MeetsTheRoomWhereTheReferenceDoes) {
    Level level;
    const std::vector<Ray> rays = {
        {{0, 1.75f, 0}, {0, 0, 1}, 200},
        {{3, 2, -4}, unit(1, 0.2f, 0.5f), 100},
        {{0, 5, 0}, {0, 1, 0}, 20},
        {{10, 1, 10}, {0, -1, 0}, 5},
        {{-20, 3, 7}, unit(-0.6f, -0.1f, -0.79f), 80},
        {{1, 5, 2}, unit(0.7f, 0.01f, 0.714f), 100},
        {{-49, 9, -49}, unit(-1, 0.3f, -0.2f), 3},
        {{0, 1, 0}, {1, 0, 0}, 1}, // too short: nothing
    };
    const std::vector<std::vector<double>> expected = reference_hits(rays);
    // The loop indexes both lists with i, so a script that failed or answered too little has to
    // stop the test here.
    ASSERT_EQ(expected.size(), rays.size());
    constexpr std::uint32_t object_sentinel = 0x80123450, actor_sentinel = 0x80123460;
    for (std::size_t i = 0; i < rays.size(); ++i) {
        SCOPED_TRACE(i);
        // Both words are set again before each cast and must hold the same values after it, so a
        // cast that left the routine's own result in them would fail.
        tolvak::write_u32(level.rdram, DEMO_HIT_OBJECT, object_sentinel);
        tolvak::write_u32(level.rdram, DEMO_HIT_ACTOR, actor_sentinel);
        const tolvak_context before = level.ctx;
        const aim::RayHit hit = aim::cast_ray(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER, rays[i].origin,
                                              rays[i].direction, rays[i].distance, 0, 0, 0, 0);
        EXPECT_EQ(std::memcmp(&before, &level.ctx, sizeof before), 0) << "the context is restored";
        EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_HIT_OBJECT), object_sentinel);
        EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_HIT_ACTOR), actor_sentinel);
        // Kind 0 is expected for a wall and for a miss alike, so it is the position and normal
        // that tell the two apart.
        EXPECT_EQ(hit.kind, 0u);
        EXPECT_FALSE(hit.object_hit);
        if (expected[i].empty()) {
            EXPECT_EQ(hit.position, (std::array<float, 3>{}));
            EXPECT_EQ(hit.normal, (std::array<float, 3>{}));
            continue;
        }
        // The reference's six numbers are the point, then the normal from index 3.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(hit.position[k], expected[i][k], 1e-4) << k;
            EXPECT_NEAR(hit.normal[k], expected[i][3 + k], 1e-6) << k;
        }
        EXPECT_GE(hit.surface, DEMO_ROOM_SURFACE);
        EXPECT_LT(hit.surface, DEMO_ROOM_SURFACE + 12);
    }
}

// Each case spoils one input of a cast that is otherwise usable, and expects an empty result. The
// end that is not finite comes from 1e30 times 1e30, far above a float's largest value of about
// 3.4e38. The player at 0x807FFFE0 starts only 0x20 bytes below 0x80800000 and the room at
// 0x807FFFA8 only 0x58 below, so it is the rest of the record that runs past the end.
TEST(AimRay, CastsNothingForADistanceOrRecordsItCannotUse) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* label;
        float distance;
        Vec3 direction;
        std::uint32_t player, room, sp;
    } cases[] = {
        {"distance 0", 0.0f, {0, 0, 1}, DEMO_LEVEL_PLAYER, 0, LevelModule::stack_top - 0x100},
        {"distance NaN", nan, {0, 0, 1}, DEMO_LEVEL_PLAYER, 0, LevelModule::stack_top - 0x100},
        {"a negative distance", -3.0f, {0, 0, 1}, DEMO_LEVEL_PLAYER, 0, LevelModule::stack_top - 0x100},
        {"an end that is not finite", 1e30f, {1e30f, 0, 1}, DEMO_LEVEL_PLAYER, 0, LevelModule::stack_top - 0x100},
        {"a player past RDRAM", 10.0f, {0, 0, 1}, 0x807FFFE0, 0, LevelModule::stack_top - 0x100},
        {"a room past RDRAM", 10.0f, {0, 0, 1}, DEMO_LEVEL_PLAYER, 0x807FFFA8, LevelModule::stack_top - 0x100},
        {"a stack too low", 10.0f, {0, 0, 1}, DEMO_LEVEL_PLAYER, 0, 0x80000300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        // The hit actor word holds a leftover value, so the expected actor of 0 also shows that
        // nothing is reported from an earlier hit.
        tolvak::write_u32(level.rdram, DEMO_HIT_ACTOR, 0x80123460);
        tolvak_context ctx = caller(c.sp);
        const aim::RayHit hit =
            aim::cast_ray(level.rdram, &ctx, c.player, {0, 1.75f, 0}, c.direction, c.distance, 0, 0, c.room, 0);
        EXPECT_EQ(hit.position, (std::array<float, 3>{}));
        EXPECT_EQ(hit.normal, (std::array<float, 3>{}));
        EXPECT_EQ(hit.kind, 0u);
        EXPECT_EQ(hit.actor, 0u);
        EXPECT_EQ(hit.surface, 0u);
    }
}

// A character record at `at` (with its profile 0x100 bytes on) standing
// `ahead` units in front of player 0's eye.
void place_character(std::uint8_t* rdram, std::uint32_t at, float ahead, std::uint32_t profile_class, float health,
                     std::uint16_t kind) {
    // Clears the record and its profile together, so a character can be placed again at the same
    // address with nothing left of the one before.
    for (std::uint32_t i = 0; i < 0x200; i += 4) {
        tolvak::write_u32(rdram, at + i, 0);
    }
    put_float(rdram, at + DEMO_PLAYER_POSITION, 0.0f);
    // This height plus DEMO_ACTOR_HEIGHT equals the height of the player's eye, so a level ray
    // from the eye meets the character.
    put_float(rdram, at + DEMO_PLAYER_POSITION + 4,
              DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT - DEMO_ACTOR_HEIGHT);
    put_float(rdram, at + DEMO_PLAYER_POSITION + 8, ahead);
    // The word that a hit on this character reports as its owner.
    tolvak::write_u32(rdram, at + 0x5C, 0x4242);
    tolvak::write_u32(rdram, at + 0x6C, at + 0x100);
    put_float(rdram, at + 0x74, health);
    tolvak::write_u16(rdram, at + 0x78, kind);
    // The class sits from bit 21 up and the low five bits are set as well, so class 1 gives
    // 0x0020001F. Code that took the whole word for the class would fail.
    tolvak::write_u32(rdram, at + 0x100 + 0x88, profile_class << 21 | 0x1F);
}

// Only a living character of kind 1 counts as a target: class 1 as an enemy, 2 and 3 as friendly,
// 4 as none. Health of zero or NaN gives none even for class 1.
TEST(NpcUnderAim, NamesTheCharacterTheAimMeetsByItsClass) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* label;
        std::uint32_t profile_class;
        float health;
        std::uint16_t kind;
        crosshair::Target target;
    } cases[] = {
        {"class 1", 1, 80.0f, 1, crosshair::Target::enemy},
        {"class 2", 2, 80.0f, 1, crosshair::Target::friendly},
        {"class 3", 3, 80.0f, 1, crosshair::Target::friendly},
        {"class 4", 4, 80.0f, 1, crosshair::Target::none},
        {"a dead one", 1, 0.0f, 1, crosshair::Target::none},
        {"health NaN", 1, nan, 1, crosshair::Target::none},
        {"not a character", 1, 80.0f, 2, crosshair::Target::none},
    };
    constexpr std::uint32_t character = LevelModule::scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        place_character(level.rdram, character, 6.0f, c.profile_class, c.health, c.kind);
        // The actor list is a count followed by the addresses of the records.
        tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS, 1);
        tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS + 4, character);
        const tolvak_context before = level.ctx;
        EXPECT_EQ(crosshair::npc_under_aim(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER), c.target);
        EXPECT_EQ(std::memcmp(&before, &level.ctx, sizeof before), 0);
    }
    // Out of reach (32 units), behind a turn, or without the camera.
    Level level;
    place_character(level.rdram, character, 40.0f, 1, 80.0f, 1);
    tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS, 1);
    tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS + 4, character);
    EXPECT_EQ(crosshair::npc_under_aim(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER), crosshair::Target::none);
    // The same character at 6 units is found again, so each result of none after this comes from
    // the one thing changed before it.
    place_character(level.rdram, character, 6.0f, 1, 80.0f, 1);
    EXPECT_EQ(crosshair::npc_under_aim(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER), crosshair::Target::enemy);
    put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_YAW, 2048.0f);
    EXPECT_EQ(crosshair::npc_under_aim(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER), crosshair::Target::none);
    // The yaw goes back to 0 so that the last check depends on the cleared camera word alone.
    put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_YAW, 0.0f);
    tolvak::write_u32(level.rdram, DEMO_CAMERAS, 0);
    EXPECT_EQ(crosshair::npc_under_aim(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER), crosshair::Target::none);
}

TEST(AimRay, ReportsTheCharacterItMeetsWithItsOwner) {
    Level level;
    constexpr std::uint32_t character = LevelModule::scratch;
    place_character(level.rdram, character, 6.0f, 1, 80.0f, 1);
    tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS, 1);
    tolvak::write_u32(level.rdram, DEMO_LEVEL_ACTORS + 4, character);
    const Vec3 eye{0, DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT, 0};
    // The argument after the distance is 1 here, which lets the ray meet characters; the room
    // tests pass 0.
    const aim::RayHit hit = aim::cast_ray(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER, eye, {0, 0, 1}, 32, 1, 0, 0, 0);
    EXPECT_EQ(hit.kind, 2u);
    EXPECT_EQ(hit.actor, character);
    EXPECT_EQ(hit.owner, 0x4242u);
    // The ray runs along z towards a character centred 6 units away, so it meets the near side one
    // radius earlier, where the normal points back at the eye.
    EXPECT_NEAR(hit.position[2], 6.0f - DEMO_ACTOR_RADIUS, 1e-4);
    EXPECT_NEAR(hit.normal[2], -1.0f, 1e-6);
    // Flag 0 casts through characters; the seventh argument is one to pass.
    EXPECT_EQ(aim::cast_ray(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER, eye, {0, 0, 1}, 32, 0, 0, 0, 0).kind, 0u);
    // The ray that met the character above passes it once its address is given as the last
    // argument.
    EXPECT_EQ(aim::cast_ray(level.rdram, &level.ctx, DEMO_LEVEL_PLAYER, eye, {0, 0, 1}, 32, 1, 0, 0, character).kind,
              0u);
}

} // namespace
} // namespace jorvo::test
