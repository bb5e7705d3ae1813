// The modern grapple on the demo level's translated module with the real
// host table: the level's walls laid, the grapple equipped, a pull over the
// low wall to the high wall's anchor tick by tick through the game's player
// update, movement resolver and surface test (the route's lift and cross
// points, the end and the landing on the raised ledge against a Python
// transcription of the rules and the level's geometry, the floor's
// triangles among the recorded ones); the
// surface test's records (local walls turned and
// moved, a triangle met twice, a ninth one, triangles two ticks old); and
// the collision traces, on with JORVO_LEVEL_TRACE=0 while the other grapple
// traces stay off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "demo/level.h"
#include "demo/log.h"
#include "demo_routines.h"
#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "level_module.hpp"
#include "libtolvak/config.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::test {
namespace {

using grapple::Vec3;
using tolvak::config::Config;

float get_float(const std::uint8_t* rdram, std::uint32_t address) {
    return std::bit_cast<float>(tolvak::read_u32(rdram, address));
}
void put_float(std::uint8_t* rdram, std::uint32_t address, float value) {
    tolvak::write_u32(rdram, address, std::bit_cast<std::uint32_t>(value));
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<std::string> states(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines_with(text, "JORVO_GRAPPLE state=")) {
        const std::size_t start = std::string("JORVO_GRAPPLE state=").size();
        out.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return out;
}

float distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// The answer lines of the Python transcription for the queries.
std::vector<std::string> reference(const std::string& queries) {
    const std::string input = ::testing::TempDir() + "grapple_level_queries.txt";
    std::FILE* file = std::fopen(input.c_str(), "w");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) {
        return {};
    }
    std::fputs(queries.c_str(), file);
    std::fclose(file);
    std::istringstream answers(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + GRAPPLE_REFERENCE + "' < '" + input + "'"));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(answers, line)) {
        out.push_back(line);
    }
    return out;
}

// The level with its walls, player 0 holding the grapple, Modern Pull on.
struct Level {
    Level() : module(LevelModule::fresh()), rdram(module.rdram()) {
        qol::register_settings(gameplay);
        gameplay.set_option_value(qol::grapple_mode_key, std::uint32_t{1});
        module.run(DEMO_ROUTINE_START);
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
        grapple::cancel();
        grapple::fall_protected_player = 0;
        for (std::size_t p = 0; p < 4; ++p) {
            grapple::equipped_items[p] = 0;
            grapple::fire_held[p] = false;
            grapple::fire_requested[p] = false;
            grapple::cancel_requested[p] = false;
        }
        event(DEMO_LEVEL_EVENT_WALLS, 1);
        event(DEMO_LEVEL_EVENT_EQUIP, grapple::grapple_item);
    }
    ~Level() { gameplay.set_option_value(qol::grapple_mode_key, std::uint32_t{0}); }

    void event(std::uint32_t number, std::uint32_t argument) {
        module.run(DEMO_ROUTINE_RUN_EVENT, {DEMO_EVENT(number, argument)});
    }
    // A controller read of player 0.
    void read(bool fire) {
        std::uint16_t buttons = fire ? 0x2000 : 0;
        grapple::handle_input(0, buttons);
    }
    // The game's player update of player 0 with no movement of its own.
    void tick() {
        constexpr std::uint32_t displacement = LevelModule::scratch;
        for (std::uint32_t i = 0; i < 12; i += 4) {
            tolvak::write_u32(rdram, displacement + i, 0);
        }
        module.run(0x80069DCC, {DEMO_LEVEL_PLAYER, displacement});
    }
    Vec3 position() const {
        const std::uint32_t at = DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION;
        return {get_float(rdram, at), get_float(rdram, at + 4), get_float(rdram, at + 8)};
    }
    grapple::Phase phase() const { return static_cast<grapple::Phase>(grapple::state.phase); }

    Config gameplay{"QOL", qol::config_id, false};
    LevelModule& module;
    std::uint8_t* rdram;
};

std::string triangle_words(const grapple::State& s) {
    std::ostringstream out;
    out.precision(9);
    for (std::size_t i = 0; i < s.surface_count; ++i) {
        for (const Vec3& v : s.surface_triangles[i]) {
            out << ' ' << v.x << ' ' << v.y << ' ' << v.z;
        }
    }
    return out.str();
}

TEST(GrappleLevel, PullsOverTheLowWallToTheAnchorAndLandsUnhurtOnTheLedge) {
    Level level;
    testing::internal::CaptureStderr();
    struct Step {
        Vec3 before, after;
        grapple::Phase phase; // before the tick
    };
    std::vector<Step> steps;
    grapple::State planned{};
    Vec3 plan_from;
    for (int i = 0; i < 400; ++i) {
        Step step{level.position(), {}, level.phase()};
        level.read(true);
        level.tick();
        step.after = level.position();
        steps.push_back(step);
        if (grapple::state.route_count == 2 && grapple::state.route_segment == 0 && planned.route_count == 0) {
            planned = grapple::state;
            plan_from = step.before;
        }
        if (i > 1 && level.phase() == grapple::Phase::idle) {
            break;
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(states(log), (std::vector<std::string>{"requested", "firing", "attached", "pull_verified", "path_fixed",
                                                     "route_recovered", "route_segment", "route_segment", "arrived",
                                                     "complete", "released", "landed"}))
        << log;
    EXPECT_NE(log.find("JORVO_GRAPPLE state=attached flight_frames=8 "), std::string::npos) << log;
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=released"),
              std::vector<std::string>{"JORVO_GRAPPLE state=released reason=surface_contact health=100.000"});
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=landed"),
              std::vector<std::string>{"JORVO_GRAPPLE state=landed health=100.000"});
    EXPECT_EQ(get_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_HEALTH), 100.0f);
    EXPECT_FALSE(grapple::consume_fall_damage_protection(DEMO_LEVEL_PLAYER)) << "landed";

    // The reference: where the eye's ray meets the high wall and the pull
    // should end, and the route from the low wall's triangles.
    ASSERT_EQ(planned.route_count, 2);
    ASSERT_EQ(planned.surface_count, 4) << "the floor's two triangles (no walls) and the low wall's two";
    const float eye = DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT;
    std::ostringstream queries;
    queries.precision(9);
    queries << "anchor " << DEMO_LEVEL_START_X << ' ' << eye << ' ' << DEMO_LEVEL_START_Z << " 0 0 1 "
            << DEMO_LEVEL_HIGH_WALL_Z << ' ' << DEMO_LEVEL_PLAYER_RADIUS << '\n';
    Vec3 let_go{};
    for (const Step& step : steps) {
        if (step.phase == grapple::Phase::landing) {
            let_go = step.before;
            break;
        }
    }
    const float w = DEMO_LEVEL_WALL_HALF_WIDTH;
    queries << "landing " << let_go.x << ' ' << let_go.y << ' ' << let_go.z << ' ' << -w << ' ' << w << ' '
            << DEMO_LEVEL_LEDGE_Z << ' ' << DEMO_LEVEL_HIGH_WALL_Z << ' ' << DEMO_LEVEL_LEDGE_TOP << " 0 "
            << DEMO_LEVEL_STAND_HEIGHT << '\n';
    queries << "route " << plan_from.x << ' ' << plan_from.y << ' ' << plan_from.z << ' ' << planned.destination.x
            << ' ' << planned.destination.z << ' ' << planned.bounds.below << ' ' << planned.bounds.above
            << triangle_words(planned) << '\n';
    const std::vector<std::string> answers = reference(queries.str());
    ASSERT_EQ(answers.size(), 3u);
    Vec3 destination;
    std::istringstream(answers[0]) >> destination.x >> destination.y >> destination.z;
    EXPECT_LE(distance(planned.destination, destination), 1e-4f);
    // Let go at the pull's end, the player comes down onto the raised ledge
    // under the anchor, not to the room's floor.
    Vec3 rest;
    std::istringstream(answers[1]) >> rest.x >> rest.y >> rest.z;
    EXPECT_LE(distance(level.position(), rest), 1e-4f) << answers[1];
    EXPECT_NEAR(rest.y, DEMO_LEVEL_LEDGE_TOP + DEMO_LEVEL_STAND_HEIGHT, 1e-4f) << "on the ledge";
    EXPECT_EQ(tolvak::read_u32(level.rdram, DEMO_LEVEL_HAND + DEMO_HAND_FLOOR), DEMO_LEVEL_LEDGE_FLOOR);
    Vec3 lift, cross;
    std::istringstream(answers[2]) >> lift.x >> lift.y >> lift.z >> cross.x >> cross.y >> cross.z;
    EXPECT_LE(distance(planned.route[0], lift), 1e-4f) << answers[2];
    EXPECT_LE(distance(planned.route[1], cross), 1e-4f) << answers[2];
    EXPECT_NEAR(lift.y, DEMO_LEVEL_LOW_WALL_TOP + DEMO_LEVEL_STAND_HEIGHT + 0.1f, 1e-4f);
    EXPECT_NEAR(cross.z, DEMO_LEVEL_LOW_WALL_Z + 0.65f, 1e-4f);

    // Every pull step at most 0.21; the end within 0.1 of the destination.
    bool arrived_near = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].phase == grapple::Phase::pull) {
            EXPECT_LE(distance(steps[i].after, steps[i].before), 0.21f + 1e-5f) << "tick " << i;
        }
        if (steps[i].phase == grapple::Phase::arrived) {
            arrived_near = distance(steps[i].before, destination) <= 0.1f;
        }
    }
    EXPECT_TRUE(arrived_near) << log;

    // JORVO_LEVEL_TRACE=0: the collision traces only.
    EXPECT_FALSE(lines_with(log, "JORVO_GRAPPLE_COLLISION frame=").empty()) << log;
    EXPECT_FALSE(lines_with(log, "JORVO_GRAPPLE_COLLISION_SURFACE frame=").empty()) << log;
    EXPECT_TRUE(lines_with(log, "JORVO_PLAYER ").empty());
    EXPECT_TRUE(lines_with(log, "JORVO_GRAPPLE_AIM ").empty());
    EXPECT_TRUE(lines_with(log, "JORVO_GRAPPLE_CABLE ").empty());
}

// A pull in progress for player 0 at tick `frames`, stalled, its endpoint
// beyond the low wall.
void stalled_pull(Level& level, std::uint32_t frames) {
    grapple::State& s = grapple::state;
    s = grapple::State{};
    s.phase = static_cast<std::uint8_t>(grapple::Phase::pull);
    s.player = DEMO_LEVEL_PLAYER;
    s.epoch = qol::lifecycle_epoch();
    s.pull_frames = frames;
    s.surface_frame = frames;
    s.bounds = {DEMO_LEVEL_STAND_HEIGHT, 8.0f};
    s.destination = {0.0f, 1.75f, 11.45f};
    s.segment_start = {0.0f, 1.0f, 0.0f};
    s.origin = s.segment_start;
    s.pull_verified = true;
    s.remaining = 1.0f; // better than anything from here: no progress
    s.stall_frames = 5;
    grapple::active_player = 0;
    grapple::equipped_items[0] = grapple::grapple_item;
    grapple::fire_held[0] = true;
    put_float(level.rdram, DEMO_LEVEL_PLAYER + DEMO_PLAYER_POSITION + 8, DEMO_LEVEL_LOW_WALL_Z - 0.55f);
}

// Surface tests of `count` triangles: the low wall's two, the high wall's
// two, then copies of the low wall laid above the stack's scratch.
void test_surfaces(Level& level, int count) {
    const std::uint32_t low = DEMO_LEVEL_WALL_RECORDS + DEMO_WALL_SIZE;
    const std::uint32_t high = DEMO_LEVEL_WALL_RECORDS;
    for (int i = 0; i < count; ++i) {
        std::uint32_t wall = i < 2   ? low
                             : i < 4 ? high
                                     : LevelModule::scratch + 0x100 * static_cast<std::uint32_t>(i / 2);
        if (i >= 4 && i % 2 == 0) {
            for (std::uint32_t k = 0; k < DEMO_WALL_SIZE; k += 4) {
                tolvak::write_u32(level.rdram, wall + k, tolvak::read_u32(level.rdram, low + k));
            }
        }
        level.module.run(0x800515D0, {DEMO_LEVEL_PLAYER, wall, static_cast<std::uint32_t>(i % 2)});
    }
}

TEST(GrappleLevel, TheSurfaceTestRecordsEachTriangleOnceInWorldCoordinates) {
    Level level;
    stalled_pull(level, 10);
    grapple::state.surface_frame = 9; // the first record of tick 10 starts over
    grapple::state.surface_count = 3;
    testing::internal::CaptureStderr();
    test_surfaces(level, 1);
    test_surfaces(level, 1); // the same triangle again
    const std::string log = testing::internal::GetCapturedStderr();
    const grapple::State& s = grapple::state;
    ASSERT_EQ(s.surface_count, 1);
    EXPECT_EQ(s.surface_frame, 10u);
    const std::uint32_t low = DEMO_LEVEL_WALL_RECORDS + DEMO_WALL_SIZE;
    EXPECT_EQ(s.surface_keys[0],
              (std::array<std::uint32_t, 4>{low, low + DEMO_WALL_VERTICES, low + DEMO_WALL_VERTICES + 12,
                                            low + DEMO_WALL_VERTICES + 24}));
    // The local quad turned a quarter about y and moved to the wall's z.
    const float w = DEMO_LEVEL_WALL_HALF_WIDTH;
    const Vec3 expected[3] = {{-w, 0.0f, DEMO_LEVEL_LOW_WALL_Z},
                              {w, 0.0f, DEMO_LEVEL_LOW_WALL_Z},
                              {w, DEMO_LEVEL_LOW_WALL_TOP, DEMO_LEVEL_LOW_WALL_Z}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_LE(distance(s.surface_triangles[0][static_cast<std::size_t>(k)], expected[k]), 1e-6f) << k;
    }
    char surface[128];
    std::snprintf(surface, sizeof surface,
                  "JORVO_GRAPPLE_COLLISION_SURFACE frame=10 owner=%08X flags50=00000000 flags5c=01800000", low);
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE_COLLISION_SURFACE"), std::vector<std::string>{surface});
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE_COLLISION_VERTEX").size(), 5u) << log;
}

TEST(GrappleLevel, RecoveryPlansOnlyFromTheLastTicksTrianglesWithoutOverflow) {
    const struct {
        const char* label;
        int triangles;
        std::uint32_t age; // ticks since they were recorded
        bool overflow;
        bool planned;
    } cases[] = {
        {"the low wall, one tick old", 2, 1, false, true},
        {"the low wall, two ticks old", 2, 2, false, false},
        {"a ninth triangle", 9, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Level level;
        stalled_pull(level, 40);
        test_surfaces(level, c.triangles);
        EXPECT_EQ(grapple::state.surface_overflow, c.overflow);
        EXPECT_EQ(grapple::state.surface_count, std::min(c.triangles, 8));
        grapple::state.pull_frames = 40 + c.age - 1; // the tick adds one
        testing::internal::CaptureStderr();
        level.read(true);
        level.tick();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=route_recovered").size(), c.planned ? 1u : 0u) << log;
        EXPECT_EQ(grapple::state.route_count, c.planned ? 2 : 0);
    }
}

} // namespace
} // namespace jorvo::test
