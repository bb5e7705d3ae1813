// The modern grapple over an RDRAM of the test's own: the input filter read
// by read; the cable's start point and the player's clearances against a
// Python transcription of their rules; the state machine tick by tick with a
// fake camera, a fake line-of-sight routine at the game's address and a
// resolver of the test's own (the player moves by the hook's displacement,
// a wall may hold it); and the save-state owner's bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/gameplay/gameplay.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo/gameplay/native_aim.hpp"
#include "jorvo/native_render/native_render.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/config.hpp"
#include "tolvak/memory/guest_memory.hpp"
#include "libtolvak/overlays.hpp"
#include "xelu/hooks/modern_render_state.hpp"

namespace jorvo::test {
namespace {

using grapple::Vec3;

// Only player 0's records have names. lay_player adds the distance between the two player records,
// 0x1000, to find the others, so the second player's hand is 0x80100400 + 0x1000 = 0x80101400.
// Anything new laid for player 0 has to stay below 0x80101000 or the two sets overlap.
constexpr std::uint32_t player = 0x80100000;
constexpr std::uint32_t other_player = 0x80101000;
constexpr std::uint32_t body = 0x80100200;
constexpr std::uint32_t hand = 0x80100400;
constexpr std::uint32_t floor_record = 0x80100500;
constexpr std::uint32_t ceiling_record = 0x80100600;
constexpr std::uint32_t room = 0x80100700;
constexpr std::uint32_t object = 0x80100800;
constexpr std::uint32_t hit_object_word = 0x80108F84;
constexpr std::uint32_t hit_actor_word = 0x80108788;
constexpr std::uint32_t stack_top = 0x807F0000;
constexpr float eye_height = 1.5f;
// Used both as a hostile coordinate in the geometry tables and, through its bits, as a bad word in
// the save-state bytes.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One RDRAM serves every test in the program, so reset() zeroes it before laying the records;
// otherwise a test would begin with the previous one's positions and flags.
std::vector<std::uint8_t> memory(tolvak::rdram_size);
std::uint8_t* rdram() { return memory.data(); }

// Floats travel as their raw 32 bits through the word helpers, which keeps NaN intact and leaves
// the byte order of the guest memory to those helpers.
float get_float(std::uint32_t address) { return std::bit_cast<float>(tolvak::read_u32(rdram(), address)); }
void put_float(std::uint32_t address, float value) {
    tolvak::write_u32(rdram(), address, std::bit_cast<std::uint32_t>(value));
}
void put_vec(std::uint32_t address, Vec3 v) {
    put_float(address, v.x);
    put_float(address + 4, v.y);
    put_float(address + 8, v.z);
}
Vec3 get_vec(std::uint32_t address) { return {get_float(address), get_float(address + 4), get_float(address + 8)}; }

// What the fake camera and the fake line-of-sight routine report.
struct FakeAim {
    bool camera = true;
    Vec3 direction{0.0f, 0.0f, 1.0f};
    bool hit = true;
    Vec3 position{0.0f, eye_height, 10.0f};
    Vec3 normal{0.0f, 0.0f, -1.0f};
    std::uint32_t object = 0x80100800;
    // Written at object + 0x50, where bit 0x200 marks something the grapple may hold on to. The
    // range test uses 0x1FF, every lower bit but not this one, to show that the bit itself counts.
    std::uint32_t owner = 0x200;
};
FakeAim fake;

// The camera at the eye of the player record the query asks for.
bool fake_camera(std::uint8_t*, tolvak_context*, std::uint32_t who, render::NativeCamera& out) {
    // The result is emptied before the failure return, so a caller never sees the camera of an
    // earlier query.
    out = {};
    if (!fake.camera) {
        return false;
    }
    // The eye is worked out from the record on each query rather than stored, so the aim follows
    // the player as tick() moves it. The direction stays as configured and is not turned towards
    // fake.position.
    const Vec3 at = get_vec(who + 0x24);
    out.origin = {at.x, at.y + eye_height, at.z};
    out.axis = {fake.direction.x, fake.direction.y, fake.direction.z};
    out.direction = out.axis;
    out.room = room;
    return true;
}

// The game's line-of-sight routine at its address: the configured hit as an
// object hit (kind 1), or nothing.
void fake_line_of_sight(std::uint8_t* rd, tolvak_context* ctx) {
    const auto record = static_cast<std::uint32_t>(ctx->r7);
    // The first four arguments come in registers and the fifth on the stack at sp + 0x10, as the
    // MIPS calling convention has it. That word is itself an address, the place where the kind of
    // hit goes, so r29 must point into the test's memory.
    const auto kind_at = tolvak::read_u32(rd, static_cast<std::uint32_t>(ctx->r29) + 0x10);
    // The actor word is cleared on both paths, so a hit is reported through the object word alone
    // and nothing is left from an earlier call.
    tolvak::write_u32(rd, hit_actor_word, 0);
    if (!fake.hit) {
        tolvak::write_u32(rd, hit_object_word, 0);
        // The return value is 1 for a clear line and 0 for a hit, the reverse of what a reader may
        // expect.
        ctx->r2 = 1;
        return;
    }
    put_vec(record, fake.position);
    put_vec(record + 0x10, fake.normal);
    // This word follows the normal directly, which fills 0x10 to 0x1B of the record, so it has to
    // be written separately from put_vec.
    tolvak::write_u32(rd, record + 0x1C, 0x80100900);
    tolvak::write_u32(rd, kind_at, 1);
    tolvak::write_u32(rd, hit_object_word, fake.object);
    // With object 0 the routine still reports a hit of kind 1 but names no object or actor. The
    // test of that case needs this guard, as the two writes below would otherwise go to addresses
    // made from zero.
    if (fake.object != 0) {
        // Masking and setting the top bit turns any mapped form of the address into the 0x80000000
        // one; 0x80100800 becomes 0x00100800 and then 0x80100800 again.
        tolvak::write_u32(rd, (fake.object & 0x1FFFFFFF) | 0x80000000, 0);
        tolvak::write_u32(rd, fake.object + 0x50, fake.owner);
    }
    ctx->r2 = 0;
}

// The fake routine's section at the game's address, registered once.
void register_line_of_sight() {
    // The entry sits 0xA4 into a section loaded at 0x80015800, so the fake is found at 0x800158A4.
    // The tables are static so that they outlive this call.
    static FuncEntry functions[1] = {{fake_line_of_sight, 0xA4, 0x20}};
    static SectionTableEntry sections[1] = {{0x1000, 0x80015800, 0x100, functions, 1, nullptr, 0, 0}};
    static int overlays[1] = {0};
    // SetUp runs this for each test, and some tests call SetUp again. The initialiser of a
    // function-local static runs once per process, which keeps the section from being registered
    // and loaded a second time.
    static const bool done = [] {
        tolvak::overlays::register_overlays({sections, 1, 1}, {overlays, 0});
        tolvak::overlays::init_overlays();
        load_overlays(0x1000, static_cast<std::int32_t>(0x80015800u), 0x100);
        return true;
    }();
    (void)done;
}

// The lines of standard error that begin with a prefix.
std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a starts-with check that does not scan the rest.
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// The words "state=..." of the grapple's lines, in order.
std::vector<std::string> states(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : lines_with(text, "JORVO_GRAPPLE state=")) {
        const std::size_t start = std::strlen("JORVO_GRAPPLE state=");
        // For "JORVO_GRAPPLE state=requested player=0" this gives "requested". When no space
        // follows, find returns npos, the count becomes huge, and substr stops at the end of the
        // line.
        out.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return out;
}

float distance(Vec3 a, Vec3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

// Each test plays both sides of the game: read() stands for the controller side and leaves
// requests and the held flag, and tick() stands for the player update that acts on them. The usual
// order is read, then tick. The grapple's own state is global and not part of this object, so
// reset() has to clear it by hand.
class Grapple : public ::testing::Test {
protected:
    // Tests also call this directly to start over halfway, so everything in it must bear
    // repeating. The routine and the camera query are in place before reset(), and so before the
    // first tick that could ask for an aim.
    void SetUp() override {
        register_line_of_sight();
        render::set_camera_query(fake_camera);
        qol::register_settings(gameplay);
        reset();
    }

    // A new level: Modern Pull, the records laid, the grapple as a new
    // process has it.
    void reset() {
        // The settings must be registered before this; SetUp sees to it. Mode 1 is Modern Pull and
        // 0 is classic.
        gameplay.set_option_value(qol::grapple_mode_key, std::uint32_t{1});
        qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
        std::fill(memory.begin(), memory.end(), 0);
        fake = FakeAim{};
        // cancel() drops the shot but leaves the fall protection and the attachment counter as
        // they are, so those are cleared separately below. Without the counter at 0 the first shot
        // of a test would not get id 1, which several expectations rely on.
        grapple::cancel();
        grapple::next_attachment_id = 0;
        grapple::player_updates = 0;
        grapple::fall_protected_player = 0;
        grapple::fall_protection_epoch = 0;
        grapple::aim_anchor_available = false;
        for (int p = 0; p < grapple::player_count; ++p) {
            grapple::equipped_items[static_cast<std::size_t>(p)] = 0;
            grapple::fire_held[static_cast<std::size_t>(p)] = false;
            grapple::fire_requested[static_cast<std::size_t>(p)] = false;
            grapple::cancel_requested[static_cast<std::size_t>(p)] = false;
        }
        lay_player(player, 0, 36);
        lay_player(other_player, 1, 36);
        // The pointer refers to the upper half of f0 inside this same context, so a copy of ctx
        // would still point back into this one.
        ctx.f_odd = &ctx.f0.u32h;
        // The context's registers are wider than 32 bits, and guest addresses with the top bit set
        // are held in them sign-extended.
        ctx.r29 = tolvak::sign_extend(stack_top);
    }

    // A player record with its body, hand, floor and ceiling, standing on
    // the floor at the origin.
    void lay_player(std::uint32_t at, std::uint8_t index, std::uint8_t item) {
        const std::uint32_t offset = at - player;
        put_vec(at + 0x24, {});
        tolvak::write_u32(rdram(), at + 0x20, room);
        tolvak::write_u32(rdram(), at + 0x68, hand + offset);
        tolvak::write_u32(rdram(), at + 0x6C, body + offset);
        // The health the log lines print, as in "health=100.000".
        put_float(at + 0x74, 100.0f);
        tolvak::write_u8(rdram(), body + offset + 0x182, index);
        // The hand record leads on to the floor and the ceiling, so player_collision_bounds goes
        // through two pointers from the player and each link has to stay inside RDRAM.
        tolvak::write_u32(rdram(), hand + offset, floor_record + offset);
        tolvak::write_u32(rdram(), hand + offset + 4, ceiling_record + offset);
        // Bit 0x0008 means standing on the ground. Tests clear the halfword to put the player in
        // the air, whatever its height; the end of a landing follows this flag and not the y
        // coordinate.
        tolvak::write_u16(rdram(), hand + offset + 0x0C, 0x0008);
        tolvak::write_u8(rdram(), hand + offset + 0x0E, item);
        put_float(hand + offset + 0x38, 1.4f);
        put_float(floor_record + offset + 0x1C, 0.0f);
        put_float(floor_record + offset + 0x40, 0.0f);
        put_float(ceiling_record + offset + 0xAC, 10.0f);
    }

    Vec3 position(std::uint32_t who = player) { return get_vec(who + 0x24); }

    // A controller read of player index 0 with fire held or not.
    void read(bool fire) {
        // 0x2000 is the fire button and 0x4000 the cancel button. The filtered word is dropped
        // here; the input test, which cares about it, calls handle_input itself.
        std::uint16_t buttons = fire ? 0x2000 : 0;
        grapple::handle_input(0, buttons);
    }

    // One player update of `who`: the displacement hook, the move (held at
    // z = wall_z - 0.55 while the player is below wall_top), the free fall
    // (`fall` units down unless filtered, not through the floor) and the
    // landing hook. Returns the displacement the player was given.
    Vec3 tick(std::uint32_t who = player, float fall = 0.0f) {
        ctx.r18 = who;
        // The hook hands its displacement back as float bits in these registers, x in r21, y in
        // r30 and z in r22. Zeroing them first makes a hook that writes nothing count as no
        // movement.
        ctx.r21 = ctx.r30 = ctx.r22 = 0;
        jorvo_grapple_apply_pull(rdram(), &ctx);
        const Vec3 d{std::bit_cast<float>(static_cast<std::uint32_t>(ctx.r21)),
                     std::bit_cast<float>(static_cast<std::uint32_t>(ctx.r30)),
                     std::bit_cast<float>(static_cast<std::uint32_t>(ctx.r22))};
        Vec3 at = position(who);
        at = {at.x + d.x, at.y + d.y, at.z + d.z};
        // With the default wall_top of 0 this never holds a player at or above the floor. For
        // wall_z = 3 and a high wall it stops the player at z = 2.45, whatever displacement was
        // asked for.
        if (at.y < wall_top && at.z > wall_z - 0.55f) {
            at.z = wall_z - 0.55f;
        }
        ctx.r17 = who;
        // The filter gets the downward step in f0 and f2, and the result is taken from f2. If the
        // hook leaves f2 alone, the player falls by the full amount.
        ctx.f0.u32l = std::bit_cast<std::uint32_t>(-fall);
        ctx.f2.u32l = std::bit_cast<std::uint32_t>(-fall);
        jorvo_grapple_filter_gravity(rdram(), &ctx);
        at.y = std::max(0.0f, at.y + std::bit_cast<float>(ctx.f2.u32l));
        // The new position is stored between the two hooks: the gravity filter still sees where
        // the player was, while the landing hook sees where it ended up.
        put_vec(who + 0x24, at);
        jorvo_grapple_finish_landing(rdram(), &ctx);
        return d;
    }

    // The state keeps its phase as a plain byte, the form the save-state bytes need. The values
    // the tests meet are 1 for flight, 2 for pull and 4 for landing.
    grapple::Phase phase() const { return static_cast<grapple::Phase>(grapple::state.phase); }

    tolvak::config::Config gameplay{"QOL", qol::config_id, false};
    tolvak_context ctx{};
    // reset() does not touch the wall. Each test has a fixture of its own, so a wall set in one
    // does not reach the next, but a test that calls reset() in a loop keeps its wall.
    float wall_z = 1000.0f;
    float wall_top = 0.0f;
};

// ------------------------------------------------------------- input

TEST_F(Grapple, InputFilterPassesClearsAndRequestsByModeItemAndOwner) {
    const struct {
        const char* label;
        unsigned mode;
        std::uint8_t item;
        int player;
        int owner;        // active_player before the read
        bool held_before; // fire was held at the previous read
        std::uint16_t buttons;
        std::uint16_t passed; // the buttons the game gets
        bool requested;       // a fire request is pending after the read
        bool cancelled;       // a cancel request is pending after the read
        const char* log;
    } cases[] = {
        {"modern, grapple, press", 1, 36, 0, -1, false, 0x2000, 0x0000, true, false,
         "JORVO_GRAPPLE_INPUT player=0 enabled=1 published_item=36 anchor_ready=0 active=0\n"
         "JORVO_GRAPPLE state=requested player=0\n"},
        {"modern, grapple, held", 1, 36, 0, -1, true, 0x2000, 0x0000, false, false, ""},
        {"modern, another item", 1, 4, 0, -1, false, 0x6000, 0x6000, false, false, ""},
        {"classic, grapple, press", 0, 36, 0, -1, false, 0x2000, 0x2000, false, false,
         "JORVO_GRAPPLE_INPUT player=0 enabled=0 published_item=36 anchor_ready=0 active=0\n"},
        {"the owner's cancel", 1, 36, 0, 0, true, 0x6000, 0x0000, false, true, ""},
        {"another player's cancel", 1, 36, 1, 0, false, 0x4000, 0x4000, false, false, ""},
        {"the owner's press asks nothing", 1, 36, 0, 0, false, 0x2000, 0x0000, false, false,
         "JORVO_GRAPPLE_INPUT player=0 enabled=1 published_item=36 anchor_ready=0 active=1\n"},
        {"index 4", 1, 36, 4, -1, false, 0x6000, 0x6000, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        gameplay.set_option_value(qol::grapple_mode_key, std::uint32_t{c.mode});
        // The index-4 case must not reach the four-element arrays, so the test guards its own
        // accesses. It expects handle_input to pass both buttons through and log nothing.
        if (c.player >= 0 && c.player < 4) {
            grapple::equipped_items[static_cast<std::size_t>(c.player)] = c.item;
            grapple::fire_held[static_cast<std::size_t>(c.player)] = c.held_before;
        }
        grapple::active_player = c.owner;
        std::uint16_t buttons = c.buttons;
        testing::internal::CaptureStderr();
        grapple::handle_input(c.player, buttons);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(buttons, c.passed);
        if (c.player >= 0 && c.player < 4) {
            const auto p = static_cast<std::size_t>(c.player);
            EXPECT_EQ(grapple::fire_requested[p].load(), c.requested);
            EXPECT_EQ(grapple::cancel_requested[p].load(), c.cancelled);
            // Being held is recorded only in modern mode with the grapple in hand. The classic
            // check after this loop depends on that.
            EXPECT_EQ(grapple::fire_held[p].load(), c.mode == 1 && c.item == 36 && (c.buttons & 0x2000) != 0);
        }
        // An index past the last player has to answer false and not read beyond the arrays.
        EXPECT_FALSE(grapple::active(4));
        EXPECT_FALSE(grapple::ready(4));
    }
    // Classic: every read with the button down is a new press.
    reset();
    gameplay.set_option_value(qol::grapple_mode_key, std::uint32_t{0});
    grapple::equipped_items[0] = 36;
    testing::internal::CaptureStderr();
    read(true);
    read(true);
    // Classic mode never records the button as held, so the second read looks like another press
    // and logs again. In modern mode the second read would be silent.
    EXPECT_EQ(lines_with(testing::internal::GetCapturedStderr(), "JORVO_GRAPPLE_INPUT").size(), 2u);
}

TEST_F(Grapple, APressHeldBeforeTheAimIsUsableFiresWhenItIsAndAReleaseWithdrawsIt) {
    fake.hit = false;
    grapple::equipped_items[0] = 36;
    read(true);
    // Only the first read is a press; these find the button already held and ask for nothing new.
    // The request checked below is therefore still the first one, kept alive through three ticks
    // without a target.
    for (int i = 0; i < 3; ++i) {
        read(true);
        tick();
    }
    EXPECT_EQ(phase(), grapple::Phase::idle);
    EXPECT_TRUE(grapple::fire_requested[0].load()) << "the request waits for a usable aim";
    EXPECT_TRUE(grapple::ready(0));
    EXPECT_FALSE(grapple::aim_anchor_ready(0));
    fake.hit = true;
    read(true);
    tick();
    EXPECT_EQ(phase(), grapple::Phase::flight);
    EXPECT_TRUE(grapple::active(0));

    SetUp();
    fake.hit = false;
    grapple::equipped_items[0] = 36;
    read(true);
    tick();
    read(false);
    EXPECT_FALSE(grapple::fire_requested[0].load());
    fake.hit = true;
    read(true); // a new press asks again
    EXPECT_TRUE(grapple::fire_requested[0].load());
    read(false);
    tick();
    EXPECT_EQ(phase(), grapple::Phase::idle) << "released before the aim was usable";
    // The tick refreshes the aim even when there is no request to fire, so the anchor shows as
    // ready while the grapple stays idle.
    EXPECT_TRUE(grapple::aim_anchor_ready(0));
}

// ------------------------------------------------------------- geometry

TEST_F(Grapple, WatchPositionAndClearancesAgreeWithTheReference) {
    // Apart from ordinary directions, these hold a zero one, two vertical ones with no horizontal
    // part, one of length 1e-5, one of length 13 and one with NaN. Each must still give a finite
    // point, as a NaN result would fail the comparisons below.
    const std::vector<std::pair<Vec3, Vec3>> watches = {
        {{1, 2, 3}, {0, 0, 0}},      {{1, 2, 3}, {0, 0, 1}},   {{-4, 1.5f, 7}, {0.6f, -0.2f, -0.77f}},
        {{0, 0, 0}, {0, 1, 0}},      {{5, 5, 5}, {0, -3, 0}},  {{2, -1, 0.5f}, {1e-5f, 0, 0}},
        {{0.3f, 9, -2}, {3, 4, 12}}, {{0, 0, 0}, {nan, 0, 1}},
    };
    const struct {
        float y, floor1, floor2, top, stand;
    } bounds[] = {
        {0.0f, 0.0f, 0.0f, 10.0f, 1.4f}, {3.0f, 0.5f, 1.5f, 4.5f, 1.4f}, {2.0f, 0.0f, 0.0f, 2.5f, 1.0f},
        {1.0f, 0.0f, 4.0f, 10.0f, 1.4f}, {5.0f, 0.0f, 0.0f, 4.0f, 1.4f}, {1.0f, 0.0f, 0.0f, 10.0f, 0.0f},
        {nan, 0.0f, 0.0f, 10.0f, 1.4f},  {2.0f, 1.0f, 1.0f, 2.0f, 0.5f},
    };
    std::ostringstream queries;
    // Nine significant digits are enough for a float to survive the trip through decimal text, so
    // both sides compute from the same values.
    queries.precision(9);
    for (const auto& [p, f] : watches) {
        queries << "watch " << p.x << ' ' << p.y << ' ' << p.z << ' ' << f.x << ' ' << f.y << ' ' << f.z << '\n';
    }
    for (const auto& b : bounds) {
        queries << "bounds " << b.y << ' ' << b.floor1 << ' ' << b.floor2 << ' ' << b.top << ' ' << b.stand << '\n';
    }
    const std::string input = ::testing::TempDir() + "grapple_geometry.txt";
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(queries.str().c_str(), file);
        std::fclose(file);
    }
    std::istringstream answers(
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + GRAPPLE_REFERENCE + "' < '" + input + "'"));
    // The answers come back as one stream in the order of the questions, three numbers for each
    // watch and then the bounds. The two loops must keep the order in which the queries were
    // written, or every later answer is compared with the wrong case.
    for (const auto& [p, f] : watches) {
        SCOPED_TRACE(::testing::Message() << "watch from " << p.x << ',' << p.y << ',' << p.z << " along " << f.x << ','
                                          << f.y << ',' << f.z);
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(answers >> x >> y >> z);
        const Vec3 w = grapple::watch_position(p, f);
        EXPECT_NEAR(w.x, x, 1e-5);
        EXPECT_NEAR(w.y, y, 1e-5);
        EXPECT_NEAR(w.z, z, 1e-5);
    }
    for (const auto& b : bounds) {
        SCOPED_TRACE(::testing::Message() << "bounds at " << b.y << " floor " << b.floor1 << '/' << b.floor2 << " top "
                                          << b.top << " stand " << b.stand);
        put_float(player + 0x28, b.y);
        put_float(floor_record + 0x1C, b.floor1);
        put_float(floor_record + 0x40, b.floor2);
        put_float(ceiling_record + 0xAC, b.top);
        put_float(hand + 0x38, b.stand);
        // The value -7 is a marker: no clearance in the table comes out at it, so finding it
        // unchanged after a failure shows that the output was left alone.
        grapple::CollisionBounds out{-7.0f, -7.0f};
        const bool ok = grapple::player_collision_bounds(rdram(), player, out);
        std::string word;
        // A refused case answers with the single word "fail", others with two numbers, so the
        // first token is read as text and converted only afterwards.
        ASSERT_TRUE(answers >> word);
        if (word == "fail") {
            EXPECT_FALSE(ok);
            EXPECT_EQ(out.below, -7.0f) << "nothing written";
            continue;
        }
        ASSERT_TRUE(ok);
        double above = 0;
        ASSERT_TRUE(answers >> above);
        EXPECT_NEAR(out.below, std::stod(word), 1e-5);
        EXPECT_NEAR(out.above, above, 1e-5);
    }
    // The records must be usable.
    grapple::CollisionBounds out;
    // The height is read at ceiling + 0xAC, and 0x807FFF54 + 0xAC is 0x80800000, just past the end
    // of an 8 MB RDRAM. The player below is chosen alike: 0x807FFF98 + 0x68, its hand pointer, is
    // also 0x80800000.
    tolvak::write_u32(rdram(), hand + 4, 0x807FFF54);
    EXPECT_FALSE(grapple::player_collision_bounds(rdram(), player, out)) << "a ceiling past its limit";
    EXPECT_FALSE(grapple::player_collision_bounds(rdram(), 0x807FFF98, out)) << "a player past its limit";
}

TEST_F(Grapple, AnAimIsUsableWithinRangeOnAnAnchorOwner) {
    const struct {
        const char* label;
        float reach; // from the eye along +z
        std::uint32_t object, owner;
        bool usable;
    } cases[] = {
        {"32 units", 32.0f, object, 0x200, true},      {"32.01 units", 32.01f, object, 0x200, false},
        {"0.1 units", 0.1f, object, 0x200, false},     {"0.11 units", 0.11f, object, 0x200, true},
        {"no object or actor", 5.0f, 0, 0x200, false}, {"an owner without 0x200", 5.0f, object, 0x1FF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        // The input filter goes by equipped_items and not by the item in the hand record. reset()
        // has just zeroed it, so without this line the press would pass to the game and no shot
        // would be asked for.
        grapple::equipped_items[0] = 36;
        fake.position = {0.0f, eye_height, c.reach};
        fake.object = c.object;
        fake.owner = c.owner;
        read(true);
        testing::internal::CaptureStderr();
        tick();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(phase() == grapple::Phase::flight, c.usable) << log;
        if (!c.usable) {
            EXPECT_FALSE(grapple::aim_anchor_available.load());
        }
    }
}

// ------------------------------------------------------------- the pull

TEST_F(Grapple, AFullPullFliesEightTicksStepsAtMost021AndLandsProtected) {
    grapple::equipped_items[0] = 36;
    tolvak::write_u16(rdram(), hand + 0x0C, 0); // in the air until the end
    read(true);
    testing::internal::CaptureStderr();
    const Vec3 first = tick();
    EXPECT_EQ(phase(), grapple::Phase::flight);
    const Vec3 start = grapple::state.launch_start;
    const Vec3 anchor{0.0f, eye_height, 10.0f};
    // The cable covers the way from its start to the anchor in eight equal steps, and the tick
    // that fires already counts as the first. That is why the loop below runs from 2 to 8.
    const Vec3 eighth{start.x + (anchor.x - start.x) / 8, start.y + (anchor.y - start.y) / 8,
                      start.z + (anchor.z - start.z) / 8};
    EXPECT_LT(distance(grapple::state.cable_end, eighth), 1e-6f) << "one eighth on the firing tick";
    EXPECT_EQ(distance(first, {}), 0.0f);
    const XELU::ModernGrappleLine flying = XELU::getModernGrappleLine();
    EXPECT_TRUE(flying.visible);
    EXPECT_FALSE(flying.attached);
    EXPECT_EQ(flying.attachmentId, 1u);
    for (int i = 2; i <= 8; ++i) {
        read(true);
        EXPECT_EQ(distance(tick(), {}), 0.0f) << "flight tick " << i;
    }
    EXPECT_EQ(phase(), grapple::Phase::pull);
    EXPECT_EQ(grapple::state.flight_frames, 8);
    EXPECT_EQ(grapple::fall_protected_player.load(), player);
    float longest = 0.0f;
    // From (0, 0, 0) to (0, 1.5, 9.45) is about 9.57 units, or roughly 46 ticks at 0.21 each, so
    // 200 only stops a pull that never ends.
    for (int i = 0; i < 200 && phase() == grapple::Phase::pull; ++i) {
        read(true);
        longest = std::max(longest, distance(tick(), {}));
        if (i == 5) {
            EXPECT_TRUE(XELU::getModernGrappleLine().attached);
        }
    }
    EXPECT_LE(longest, 0.21f + 1e-6f);
    EXPECT_GT(longest, 0.2f);
    read(true);
    tick(); // arrived -> landing
    EXPECT_EQ(phase(), grapple::Phase::landing);
    EXPECT_FALSE(XELU::getModernGrappleLine().visible);
    // Asking does not use the protection up: the same question is put again after the release and
    // once more in the air, and it holds until the landing tick.
    EXPECT_TRUE(grapple::consume_fall_damage_protection(player));
    EXPECT_FALSE(grapple::consume_fall_damage_protection(other_player));
    // Fire released while landing: the grapple goes, the protection stays.
    read(false);
    tick(player, 0.5f);
    EXPECT_EQ(phase(), grapple::Phase::idle);
    EXPECT_TRUE(grapple::consume_fall_damage_protection(player));
    tick(player, 0.5f);
    EXPECT_TRUE(grapple::consume_fall_damage_protection(player)) << "still in the air";
    // Setting the ground flag before the tick lets the landing hook at its end see the player down
    // and drop the protection.
    tolvak::write_u16(rdram(), hand + 0x0C, 0x0008);
    tick(player, 0.5f);
    EXPECT_FALSE(grapple::consume_fall_damage_protection(player)) << "landed";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(states(log), (std::vector<std::string>{"firing", "attached", "pull_verified", "path_fixed", "arrived",
                                                     "complete", "released", "released", "landed"}))
        << log;
    // The endpoint lies 0.55 out from the surface along its normal, so the anchor at z = 10 gives
    // 9.45. Its height of 1.5 is already between the limits 1.4 and 10 and stays as it is.
    const Vec3 destination{0.0f, eye_height, 10.0f - 0.55f};
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE_COLLISION below="),
              std::vector<std::string>{"JORVO_GRAPPLE_COLLISION below=1.4000 above=10.0000 destination_y=1.5000"});
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=attached"),
              std::vector<std::string>{"JORVO_GRAPPLE state=attached flight_frames=8 origin=0.0000,0.0000,0.0000 "
                                       "anchor=0.0000,1.5000,10.0000 destination=0.0000,1.5000,9.4500 "
                                       "pull_speed=0.210"});
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=released"),
              (std::vector<std::string>{"JORVO_GRAPPLE state=released reason=surface_contact health=100.000",
                                        "JORVO_GRAPPLE state=released reason=fire_up phase=4"}));
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=landed"),
              std::vector<std::string>{"JORVO_GRAPPLE state=landed health=100.000"});
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=arrived"),
              std::vector<std::string>{"JORVO_GRAPPLE state=arrived reason=resolved_endpoint"});
    // The bound allows 0.1 for the arrival itself and 0.5 for each of the three falling ticks.
    EXPECT_LT(distance(position(), destination), 0.1f + 0.5f * 3) << "arrived, then fell";
}

TEST_F(Grapple, APullHeldByAWallIsBlockedAfterThirtyStalledTicks) {
    // A level pull: the anchor at the player's height, a wall at z = 3 in
    // the way.
    grapple::equipped_items[0] = 36;
    put_vec(player + 0x24, {0.0f, 1.5f, 0.0f});
    fake.position = {0.0f, 1.5f, 10.0f};
    wall_z = 3.0f;
    wall_top = 100.0f;
    read(true);
    testing::internal::CaptureStderr();
    int held = 0; // ticks that began at the wall
    // The phase is idle before the first tick too, so the loop must let that one through before it
    // can take idle as the end.
    for (int ticks = 0; ticks == 0 || phase() != grapple::Phase::idle; ++ticks) {
        ASSERT_LT(ticks, 200);
        // The exact comparison works because 3.0f - 0.55f rounds to the same float as 2.45f and
        // the wall puts the player on that value each time.
        if (position().z == 2.45f) {
            ++held;
        }
        read(true);
        tick();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=cancel"),
              std::vector<std::string>{"JORVO_GRAPPLE state=cancel reason=blocked moved=2.450 remaining=7.000 "
                                       "health=100.000"});
    // The tick that arrived there made progress; 30 more without it, the
    // last of which cancels.
    EXPECT_EQ(held, 31) << log;
    EXPECT_TRUE(lines_with(log, "JORVO_GRAPPLE state=route_recovered").empty()) << "no surfaces were recorded";
}

TEST_F(Grapple, TheEndpointBeforeTheVerifyingDistanceDoesNotComplete) {
    grapple::equipped_items[0] = 36;
    put_vec(player + 0x24, {0.0f, 1.4f, 0.0f});
    // The anchor is only 0.04 ahead and on the floor, with its normal straight up. The pull has so
    // little way to go that it never counts as verified, and being at the endpoint must not pass
    // for an arrival.
    fake.position = {0.0f, 0.0f, 0.04f};
    fake.normal = {0.0f, 1.0f, 0.0f};
    fake.direction = {0.0f, -1.0f, 0.0f};
    read(true);
    testing::internal::CaptureStderr();
    // Sixty ticks leave room for the eight of flight and the thirty or so without progress that
    // lead to the cancel.
    for (int i = 0; i < 60 && (i == 0 || phase() != grapple::Phase::idle); ++i) {
        read(true);
        tick();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lines_with(log, "JORVO_GRAPPLE state=arrived").empty()) << log;
    EXPECT_TRUE(lines_with(log, "JORVO_GRAPPLE state=pull_verified").empty()) << log;
    EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state=cancel reason=blocked").size(), 1u) << log;
}

// A verified pull with no route left, the player 0.6 from the endpoint and
// `error` off the segment, held where it is.
TEST_F(Grapple, NearTheEndpointThePathErrorDecidesContactOrChange) {
    const struct {
        const char* label;
        Vec3 at;
        int ticks; // until the decision
        // The segment runs along z from 0 to 1, so the x coordinate is the path error. In the
        // first row z is 1 - sqrt(0.27) = 0.48 and the distance left is sqrt(0.09 + 0.27) = 0.6.
        // In the second the player moved sqrt(0.36 + 1) = 1.166. A small error of 0.05 takes three
        // ticks to count as contact, 0.3 does at once, and 0.6 cancels.
        const char* line;
    } cases[] = {
        {"error 0.3",
         {0.3f, 0.0f, 1.0f - std::sqrt(0.36f - 0.09f)},
         1,
         "JORVO_GRAPPLE state=arrived reason=native_contact"},
        {"error 0.6",
         {0.6f, 0.0f, 1.0f},
         1,
         "JORVO_GRAPPLE state=cancel reason=path_changed moved=1.166 remaining=0.600 path_error=0.600"},
        {"error 0.05",
         {0.05f, 0.0f, 1.0f - std::sqrt(0.36f - 0.0025f)},
         3,
         "JORVO_GRAPPLE state=arrived reason=native_contact"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        grapple::equipped_items[0] = 36;
        grapple::State& s = grapple::state;
        s.phase = static_cast<std::uint8_t>(grapple::Phase::pull);
        s.player = player;
        // Since no shot is fired, the test has to supply what one would have left: the running
        // epoch, the owner and the held button. If one were missing, the tick would end the pull
        // for ownership or as a release and never judge the path.
        s.epoch = qol::lifecycle_epoch();
        s.destination = {0.0f, 0.0f, 1.0f};
        s.segment_start = {};
        s.origin = {0.0f, 0.0f, 0.0f};
        s.pull_verified = true;
        // This equals the real distance in all three rows, so the tick finds no progress since the
        // last one.
        s.remaining = 0.6f;
        s.pull_frames = 5;
        grapple::active_player = 0;
        grapple::fire_held[0] = true;
        tolvak::write_u16(rdram(), hand + 0x0C, 0); // in the air: no landing
        testing::internal::CaptureStderr();
        for (int i = 1; i <= c.ticks; ++i) {
            // The tick itself moves the player, so it is put back each time to act as if something
            // held it.
            put_vec(player + 0x24, c.at);
            tick();
            if (i < c.ticks) {
                EXPECT_EQ(phase(), grapple::Phase::pull) << "tick " << i;
            }
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines_with(log, "JORVO_GRAPPLE state="), std::vector<std::string>{c.line});
    }
}

TEST_F(Grapple, AnotherPlayersTickOrAnEndedLifecycleCancelsForOwnership) {
    const struct {
        const char* label;
        bool other_tick;
        const char* line;
    } cases[] = {
        {"a second player record", true, "JORVO_GRAPPLE state=cancel reason=ownership enabled=1 epoch=1 owner=0"},
        {"a new lifecycle", false, "JORVO_GRAPPLE state=cancel reason=ownership enabled=1 epoch=0 owner=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        grapple::equipped_items[0] = 36;
        read(true);
        tick();
        ASSERT_EQ(phase(), grapple::Phase::flight);
        testing::internal::CaptureStderr();
        if (c.other_tick) {
            tick(other_player);
        } else {
            qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
            read(true);
            tick();
        }
        EXPECT_EQ(lines_with(testing::internal::GetCapturedStderr(), "JORVO_GRAPPLE state="),
                  std::vector<std::string>{c.line});
        EXPECT_EQ(phase(), grapple::Phase::idle);
        EXPECT_EQ(grapple::active_player.load(), -1);
    }
}

TEST_F(Grapple, TheOwnersCancelEndsThePullButNotTheLanding) {
    grapple::equipped_items[0] = 36;
    read(true);
    tick();
    // Fire stays down together with cancel, so the shot ends with the reason "input" and not
    // because fire was let go.
    std::uint16_t buttons = 0x6000;
    grapple::handle_input(0, buttons);
    testing::internal::CaptureStderr();
    tick();
    EXPECT_EQ(lines_with(testing::internal::GetCapturedStderr(), "JORVO_GRAPPLE state="),
              std::vector<std::string>{"JORVO_GRAPPLE state=cancel reason=input"});
    EXPECT_EQ(phase(), grapple::Phase::idle);

    // A landing is set up directly, in the air and with its protection armed, so that nothing but
    // the cancel request could end it.
    grapple::state.phase = static_cast<std::uint8_t>(grapple::Phase::landing);
    grapple::state.player = player;
    grapple::state.epoch = qol::lifecycle_epoch();
    grapple::active_player = 0;
    grapple::fall_protected_player = player;
    grapple::fall_protection_epoch = qol::lifecycle_epoch();
    tolvak::write_u16(rdram(), hand + 0x0C, 0);
    grapple::cancel_requested[0] = true;
    tick();
    EXPECT_EQ(phase(), grapple::Phase::landing) << "taken and ignored";
    EXPECT_FALSE(grapple::cancel_requested[0].load());
}

TEST_F(Grapple, TheFallProtectionEndsWithItsLifecycle) {
    grapple::fall_protected_player = player;
    grapple::fall_protection_epoch = qol::lifecycle_epoch();
    EXPECT_TRUE(grapple::consume_fall_damage_protection(player));
    EXPECT_TRUE(grapple::consume_fall_damage_protection(player)) << "it stays armed";
    qol::notify_lifecycle(qol::LifecycleEvent::world_initialised);
    EXPECT_FALSE(grapple::consume_fall_damage_protection(player));
    EXPECT_EQ(grapple::fall_protected_player.load(), 0u);
    // Making the epoch match again would revive a protection that had merely been out of date. It
    // stays off because the refused question above also cleared the player.
    grapple::fall_protection_epoch = qol::lifecycle_epoch();
    EXPECT_FALSE(grapple::consume_fall_damage_protection(player)) << "cleared for the new lifecycle too";
}

// The video-interface thread's world flag and a controller thread's reads
// beside the game thread's ticks: only atomics and the renderer's store are
// shared (run under ThreadSanitizer).
TEST_F(Grapple, TheWorldFlagAndTheInputFilterRunBesideTheTicks) {
    grapple::equipped_items[0] = 36;
    std::atomic<bool> stop{false};
    // The flag flips without pause while the game thread ticks, so the sanitizer sees as many
    // overlaps as possible.
    std::thread vi([&] {
        for (int i = 0; !stop.load(); ++i) {
            grapple::publish_world_active(i % 2 == 0);
        }
    });
    std::thread controller([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Of every 200 reads the first 150 hold fire and the last 50 release it. The release
            // is needed, since a button that stays down makes no new press.
            std::uint16_t buttons = (i / 50) % 4 != 3 ? 0x2000 : 0;
            grapple::handle_input(0, buttons);
            (void)grapple::active(0);
            (void)grapple::aim_anchor_ready(0);
        }
    });
    // Until three shots flew (a shot needs a press the controller thread
    // makes every 200 reads).
    int fired = 0;
    // The count bounds the wait if shots stop coming. The loop has no ASSERT, because returning
    // early would destroy threads that are still joinable and end the whole program.
    for (int i = 0; i < 2000000 && fired < 3; ++i) {
        const bool idle = phase() == grapple::Phase::idle;
        tick();
        fired += idle && phase() == grapple::Phase::flight ? 1 : 0;
        // The player is sent back to the start before it comes to rest near the anchor at z = 10,
        // so the next shot again has a target within range.
        if (phase() == grapple::Phase::landing || position().z > 5.0f) {
            put_vec(player + 0x24, {});
        }
    }
    stop = true;
    vi.join();
    controller.join();
    EXPECT_EQ(fired, 3);
}

// ------------------------------------------------------------- the save-state owner

void put_word(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    // The saved words are little-endian whatever the host is: 0x10000 becomes the bytes 00 00 01
    // 00. word_at reads them the same way.
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= std::uint32_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    }
    return value;
}

// The message prepare throws, or "" when it prepares.
std::string refusal(const std::vector<std::uint8_t>& bytes) {
    try {
        // The prepared owner is thrown away without a commit, so trying out bytes here leaves the
        // running grapple as it was. Only runtime_error is turned into text; another exception
        // would fail the test.
        state::prepare_grapple(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST_F(Grapple, TheOwnerRefusesWhatItCannotRestore) {
    grapple::equipped_items[0] = 36;
    read(true);
    tick();
    read(true);
    tick();
    const std::vector<std::uint8_t> saved = state::capture_grapple(rdram());
    ASSERT_EQ(saved.size(), 672u);
    EXPECT_EQ(word_at(saved, 0), 1u);
    EXPECT_EQ(word_at(saved, 24), player);
    EXPECT_EQ(word_at(saved, 84), 1u) << "the flight phase";
    EXPECT_EQ(refusal(saved), "");
    const std::uint32_t nan_bits = std::bit_cast<std::uint32_t>(nan);
    const struct {
        const char* label;
        std::vector<std::pair<std::size_t, std::uint32_t>> words;
        int resize; // bytes added or removed at the end
        const char* message;
    } cases[] = {
        {"671 bytes", {}, -1, "Truncated save-state section"},
        {"673 bytes", {}, 1, "Trailing save-state section data"},
        {"schema 2 before anything else", {{0, 2}, {20, 2}}, -1, "Invalid grapple state schema"},
        {"a bool stored as 2", {{20, 2}}, 0, "Save-state integer or boolean is outside its field range"},
        {"a u16 above 65535", {{56, 0x10000}}, 0, "Save-state integer or boolean is outside its field range"},
        {"phase 5", {{84, 5}}, 0, "Invalid grapple state"},
        {"surface_count 9", {{16, 9}}, 0, "Invalid grapple state"},
        {"route_segment above route_count", {{64, 0}, {68, 1}}, 0, "Invalid grapple state"},
        {"NaN remaining", {{36, nan_bits}}, 0, "Invalid grapple state"},
        {"NaN anchor", {{112, nan_bits}}, 0, "Nonfinite grapple state coordinate"},
        {"NaN in the last triangle vertex", {{488, nan_bits}}, 0, "Nonfinite grapple state coordinate"},
        {"active_player 3", {{628, 3}}, 0, ""},
        {"active_player 4", {{628, 4}}, 0, "Invalid grapple state"},
        {"active_player -2", {{628, 0xFFFFFFFE}}, 0, "Invalid grapple state"},
        {"player 0x807FFF7C", {{24, 0x807FFF7C}}, 0, ""},
        {"player 0x807FFF80", {{24, 0x807FFF80}}, 0, "Invalid grapple state"},
        {"protected player 0x807FFF80", {{636, 0x807FFF80}}, 0, "Invalid grapple state"},
        {"an attachment past the counter", {{620, 0}}, 0, "Invalid grapple state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::uint8_t> bytes = saved;
        for (const auto& [at, value] : c.words) {
            put_word(bytes, at, value);
        }
        // The sum is made in int because a resize of -1 has no unsigned form. The extra byte of
        // the longer case is zero.
        bytes.resize(static_cast<std::size_t>(static_cast<int>(bytes.size()) + c.resize));
        EXPECT_EQ(refusal(bytes), c.message);
    }
    // Capture applies the same rule as prepare, so a state that could not be loaded again is
    // refused when it is saved.
    grapple::state.anchor.y = std::numeric_limits<float>::infinity();
    EXPECT_THROW(
        {
            try {
                state::capture_grapple(rdram());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Nonfinite grapple state coordinate");
                // EXPECT_THROW checks the type but not the text, so the message is compared inside
                // and the exception thrown on for the outer check.
                throw;
            }
        },
        std::runtime_error);
}

TEST_F(Grapple, TheOwnerRestoresThePullInTheRunningLifecycle) {
    const struct {
        const char* label;
        bool idle; // the grapple was released before the save
        bool kept; // the protection survives the restore
    } cases[] = {
        {"an active pull with its protection", false, true},
        {"an idle grapple with a protection still armed", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset();
        grapple::equipped_items[0] = 36;
        read(true);
        // Eight ticks of flight and four of pull, so the save falls in the middle of a pull with
        // its protection armed.
        for (int i = 0; i < 12; ++i) {
            read(true);
            tick();
        }
        ASSERT_EQ(phase(), grapple::Phase::pull);
        if (c.idle) {
            grapple::cancel();
        }
        const std::vector<std::uint8_t> saved = state::capture_grapple(rdram());
        const grapple::State before = grapple::state;
        const Vec3 at = position();
        // Later: another lifecycle, the grapple gone, requests pending.
        grapple::cancel();
        grapple::next_attachment_id = 9;
        grapple::fire_requested[1] = true;
        grapple::cancel_requested[2] = true;
        qol::notify_lifecycle(qol::LifecycleEvent::save_state_restored);
        // Restoring has two steps: prepare checks and reads the bytes and may throw, while commit
        // puts them in force. Counters and requests made since the save therefore survive a
        // refused section untouched.
        std::unique_ptr<state::PreparedOwner> prepared = state::prepare_grapple(saved);
        EXPECT_EQ(grapple::next_attachment_id, 9u) << "prepare changes nothing";
        prepared->commit();
        // The restored shot takes the epoch that is running now, not the one it was saved in. With
        // the old one the next tick would cancel it for ownership.
        EXPECT_EQ(grapple::state.epoch, qol::lifecycle_epoch());
        EXPECT_EQ(grapple::state.phase, before.phase);
        EXPECT_EQ(distance(grapple::state.anchor, before.anchor), 0.0f);
        EXPECT_EQ(grapple::state.pull_frames, before.pull_frames);
        EXPECT_EQ(grapple::next_attachment_id, 1u);
        // A protection is carried over only with an active grapple. For an idle one the commit
        // leaves epoch 0, and the question below is answered with no.
        EXPECT_EQ(grapple::fall_protection_epoch.load(), c.kept ? qol::lifecycle_epoch() : 0u);
        EXPECT_EQ(grapple::consume_fall_damage_protection(player), c.kept);
        for (std::size_t p = 0; p < 4; ++p) {
            EXPECT_FALSE(grapple::fire_held[p].load());
            EXPECT_FALSE(grapple::fire_requested[p].load());
            EXPECT_FALSE(grapple::cancel_requested[p].load());
        }
        if (c.idle) {
            continue;
        }
        EXPECT_EQ(grapple::active_player.load(), 0);
        // A controller read with fire held, and the pull goes on from the
        // saved point.
        put_vec(player + 0x24, at);
        // The commit cleared every held flag, so the pull needs a read with fire down before its
        // next tick. The end of this test shows the other order, where the tick finds fire up and
        // lets go.
        read(true);
        tick();
        EXPECT_EQ(phase(), grapple::Phase::pull);
        EXPECT_EQ(grapple::state.pull_frames, before.pull_frames + 1);
        EXPECT_GT(position().z, at.z);
        // A tick before any read releases it (kept as the game's rule).
        state::prepare_grapple(saved)->commit();
        testing::internal::CaptureStderr();
        tick();
        EXPECT_EQ(lines_with(testing::internal::GetCapturedStderr(), "JORVO_GRAPPLE state=released"),
                  std::vector<std::string>{"JORVO_GRAPPLE state=released reason=fire_up phase=2"});
    }
}

} // namespace
} // namespace jorvo::test
