// The game hooks of modern input with a host-built register context, the
// fixture's records in RDRAM and stub game routines that record what they
// were run with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "glue_fixture.hpp"
#include "jorvo_tolvak.h"
#include "libtolvak/overlays.hpp"

namespace jorvo::modern_input::testing {
namespace {

using tolvakinput::GameInput;

// Gives every hook test a game that is in a level, with records the hooks can walk: player record
// +0xA8 leads to the weapon state, player object +0x68 to the item record. The parameterized
// suites below derive from it, so a change to this set-up reaches all of them.
class Hooks : public GlueTest {
protected:
    void SetUp() override {
        GlueTest::SetUp();
        // Overlay 2 stands for a level in these tests. Those that need the frontend write 1 here
        // later.
        rdram_.half(address::overlay_number, 2);
        // The weapon hooks' records.
        rdram_.byte(player_record_address + 386, 0);
        rdram_.word(player_record_address + 0xA8, weapon_state_address);
        // The scope toggle finds the item record through this word, while the weapon category hook
        // gets the same record in r17. Both paths end at one address, so hold_item serves both
        // hooks.
        rdram_.word(player_object_address + 0x68, item_record_address);
    }
    // The item the player holds, with the scope flag, and an unwritten next
    // item.
    void hold_item(std::uint8_t item, bool scope_up = false) {
        // Byte 14 is the held item, bit 0 of the halfword at 12 the scope flag and byte 15 the
        // next item. 0xAA is no item the tests expect, so a hook that writes the held item back
        // can be told from one that writes nothing. Each call also lowers the scope unless told
        // otherwise, which the scope tests rely on.
        rdram_.byte(item_record_address + 14, item);
        rdram_.half(item_record_address + 12, scope_up ? 0x0001 : 0x0000);
        rdram_.byte(item_record_address + 15, 0xAA);
    }
    // Registers are 64 bits wide and hold a 32-bit guest address sign-extended, so 0x80204000
    // would be 0xFFFFFFFF80204000. A test of a bad pointer starts from this context and replaces
    // one register.
    tolvak_context weapon_context() {
        tolvak_context ctx{};
        ctx.r20 = tolvak::sign_extend(player_record_address);
        ctx.r17 = tolvak::sign_extend(item_record_address);
        return ctx;
    }
    bool scope_up() { return (rdram_.half(item_record_address + 12) & 0x0001) != 0; }
    // One run of the scope hook, with or without a new press. The bit is or-ed in so that other
    // pending actions stay. A run without a press still matters: it is how the hook applies a
    // stored intent to the item now held.
    void scope_toggle(bool press) {
        if (press) {
            glue().pending_modern_actions[0] |= action_cycle_mode;
        }
        tolvak_context ctx = gameplay_context(0);
        jorvo_apply_sniper_scope_toggle(rdram_.data(), &ctx);
    }
};

// Builds the ownership mask, one bit per item number: owned({4, 8}) is 0x110. The shifted 1 has to
// be 64 bits wide because the rows use item 38, and shifting an int that far is undefined.
std::uint64_t owned(std::initializer_list<int> items) {
    std::uint64_t mask = 0;
    for (int item : items) {
        mask |= std::uint64_t{1} << item;
    }
    return mask;
}

// One press of a category key: what is owned and held, the weapon state at that moment and the
// next item that must result.
struct CategoryCase {
    const char* label;
    std::uint64_t owned;
    std::uint8_t held;
    std::uint8_t category;
    std::int16_t weapon_state;
    std::uint8_t next; // 0xAA: not written
};
// GoogleTest finds this by argument-dependent lookup and prints the label for a failed row.
// Without it the row would appear as raw bytes.
void PrintTo(const CategoryCase& row, std::ostream* out) { *out << row.label; }
class WeaponCategory : public Hooks, public ::testing::WithParamInterface<CategoryCase> {};

TEST_P(WeaponCategory, ChoosesTheNextOwnedWeaponOfTheCategory) {
    const CategoryCase& row = GetParam();
    game_->weapon_mask = row.owned;
    hold_item(row.held);
    // The weapon state is a signed halfword at +0x7A of the record that the player record points
    // to, so the hook has to follow that pointer before it may act on the key.
    rdram_.half(weapon_state_address + 0x7A, static_cast<std::uint16_t>(row.weapon_state));
    glue().pending_weapon_categories[0] = row.category;
    tolvak_context ctx = weapon_context();
    jorvo_apply_weapon_category(rdram_.data(), &ctx);
    EXPECT_EQ(rdram_.byte(item_record_address + 15), row.next);
    // This holds for the refused rows too. In weapon states 1 and 11 the press is dropped, not
    // kept until the weapon is ready again.
    EXPECT_EQ(glue().pending_weapon_categories[0].load(), 0) << "the category is taken once";
}

// Item 5 with {4, 8} owned counts as 4, so the next is 8. Item 20 is outside category 1, so the
// search starts at its first owned weapon, 6 of {6, 38}. In category 3 with {15, 23}, 23 is the
// last and wraps to 15. Where the category has nothing owned, the held item itself is written,
// which is why those rows expect 4 and not 0xAA.
INSTANTIATE_TEST_SUITE_P(Rows, WeaponCategory,
                         ::testing::Values(CategoryCase{"handgun_4_to_8", owned({4, 8}), 4, 1, 0, 8},
                                           CategoryCase{"handgun_8_back_to_4", owned({4, 8}), 8, 1, 0, 4},
                                           CategoryCase{"a_variant_counts_as_its_base", owned({4, 8}), 5, 1, 2, 8},
                                           CategoryCase{"from_another_category_the_first_owned", owned({6, 38}), 20, 1,
                                                        4, 6},
                                           CategoryCase{"nothing_owned_keeps_the_held_item", owned({9}), 4, 1, 8, 4},
                                           CategoryCase{"the_shotgun_when_owned", owned({20}), 4, 4, 12, 20},
                                           CategoryCase{"no_shotgun_keeps_the_held_item", owned({4}), 4, 4, 0, 4},
                                           CategoryCase{"rifles_wrap_around", owned({15, 23}), 23, 3, 0, 15},
                                           CategoryCase{"weapon_state_1_loses_the_key", owned({4, 8}), 4, 1, 1, 0xAA},
                                           CategoryCase{"weapon_state_11_loses_the_key", owned({4, 8}), 4, 1, 11, 0xAA},
                                           CategoryCase{"no_pending_category", owned({4, 8}), 4, 0, 0, 0xAA}),
                         [](const auto& info) { return std::string(info.param.label); });

// Pointers outside RDRAM, in KSEG2 or misaligned for the fields a hook reads
// (words of the player, control and player records, halfwords of the item
// record) are refused: the hook writes no guest byte.
TEST_F(Hooks, PointersOutsideRdramOrMisalignedAreRefused) {
    // The pointer, and whether the halfword records (the item record, 16
    // bytes, and the weapon state) read through it are refused as well.
    const std::pair<std::uint32_t, bool> bad_pointers[] = {
        {0x00001000, true}, {0x807FFFF0, false}, {0xC0000000, true},  {0xFFFFFFF0, true}, {0xBFFFFFF8, true},
        {0x80204001, true}, {0xA0204001, true},  {0x80205002, false}, {0x80202002, false}};
    // With good pointers this set-up makes the hook write 8 as the next item. An unchanged RDRAM
    // therefore shows that the pointer was refused, not that there was nothing to do.
    game_->weapon_mask = owned({4, 8});
    hold_item(4);
    // The whole of RDRAM is compared, so a stray write far from the item record is noticed as
    // well.
    const auto unchanged = [&](const std::vector<std::uint8_t>& before) {
        return std::equal(before.begin(), before.end(), rdram_.data());
    };
    // The flag is false where a pointer is bad for words but good for halfwords. 0x807FFFF0 leaves
    // 16 bytes below 0x80800000, exactly an item record, but too few for the larger records.
    // 0x80205002 is even but not a multiple of 4. 0x80204001 is odd, so it fails for both.
    for (const auto& [bad, bad_halfword_record] : bad_pointers) {
        SCOPED_TRACE(bad);
        // Set again before each run because a run takes the category. With none pending the hook
        // would write nothing and the check would pass without testing the pointer.
        glue().pending_weapon_categories[0] = 1;
        tolvak_context ctx = weapon_context();
        ctx.r20 = tolvak::sign_extend(bad);
        std::vector<std::uint8_t> before(rdram_.data(), rdram_.data() + tolvak::rdram_size);
        jorvo_apply_weapon_category(rdram_.data(), &ctx);
        EXPECT_TRUE(unchanged(before)) << "player record";
        if (bad_halfword_record) {
            glue().pending_weapon_categories[0] = 1;
            ctx = weapon_context();
            ctx.r17 = tolvak::sign_extend(bad);
            jorvo_apply_weapon_category(rdram_.data(), &ctx);
            EXPECT_TRUE(unchanged(before)) << "item record";
        }
        if (bad_halfword_record) {
            // This time the bad pointer is itself stored in RDRAM, so the snapshot has to be taken
            // after it. With the old one the planted word would count as a change. The good
            // pointer goes back afterwards for the runs that follow.
            rdram_.word(player_record_address + 0xA8, bad);
            before.assign(rdram_.data(), rdram_.data() + tolvak::rdram_size);
            glue().pending_weapon_categories[0] = 1;
            ctx = weapon_context();
            jorvo_apply_weapon_category(rdram_.data(), &ctx);
            EXPECT_TRUE(unchanged(before)) << "weapon state record";
            rdram_.word(player_record_address + 0xA8, weapon_state_address);
        }
        EXPECT_EQ(rdram_.byte(item_record_address + 15), 0xAA);

        before.assign(rdram_.data(), rdram_.data() + tolvak::rdram_size);
        ctx = gameplay_context(0);
        // The two look runs spoil one register each and leave the rest of the context valid, so
        // the check of one pointer cannot hide a missing check of the other.
        ctx.r18 = tolvak::sign_extend(bad);
        jorvo_apply_modern_look(rdram_.data(), &ctx);
        ctx = gameplay_context(0);
        ctx.r17 = tolvak::sign_extend(bad);
        jorvo_apply_modern_look(rdram_.data(), &ctx);
        EXPECT_TRUE(unchanged(before)) << "look";

        if (bad_halfword_record) {
            rdram_.word(player_object_address + 0x68, bad);
            before.assign(rdram_.data(), rdram_.data() + tolvak::rdram_size);
            // The press is stored directly and scope_toggle gets false, so exactly one bit is
            // pending. A refused item record must leave that bit in place, unlike a refused
            // category, whose press is not looked at here.
            glue().pending_modern_actions[0] = action_cycle_mode;
            scope_toggle(false);
            EXPECT_EQ(glue().pending_modern_actions[0].load(), action_cycle_mode) << "no rifle, no toggle";
            EXPECT_TRUE(unchanged(before)) << "scope";
            rdram_.word(player_object_address + 0x68, item_record_address);
        }

        if (bad_halfword_record) {
            ctx = gameplay_context(0);
            ctx.r17 = tolvak::sign_extend(bad);
            // f20 carries the sway in and out. The hook sets it to 0 when the scope is up, so a 3
            // that comes back unchanged shows that the flag behind the bad pointer was not used.
            ctx.f20.fl = 3.0f;
            jorvo_filter_sniper_idle_sway(rdram_.data(), &ctx);
            EXPECT_EQ(ctx.f20.fl, 3.0f);
        }
    }
}

struct ScopeRun {
    const char* label;
    std::uint8_t remember;
    bool restored;
};
void PrintTo(const ScopeRun& row, std::ostream* out) { *out << row.label; }
// Follows one raised scope through a switch of weapons and a new inventory, once with the setting
// that remembers weapon modes and once without it.
class ScopeIntents : public Hooks, public ::testing::WithParamInterface<ScopeRun> {};

TEST_P(ScopeIntents, SurviveAWeaponSwitchOnlyWhenRemembered) {
    game_->qol.remember_weapon_modes = GetParam().remember;
    hold_item(22);
    scope_toggle(true);
    EXPECT_TRUE(scope_up()) << "the press raises the scope";
    // No press is pending here, so the scope stays up only if the hook took the first press. Were
    // the bit still set, this run would toggle the scope down again.
    scope_toggle(false);
    EXPECT_TRUE(scope_up()) << "and keeps it raised";
    hold_item(4);
    // The hook learns of a switch only from the item it finds when it runs. This run with item 4
    // in hand is what lets it drop the intent when modes are not remembered.
    scope_toggle(false);
    // hold_item clears the scope flag, so a raised scope after the next run comes from the stored
    // intent and not from a flag left over in the record.
    hold_item(22);
    scope_toggle(false);
    EXPECT_EQ(scope_up(), GetParam().restored);
    // A new inventory forgets every intent.
    ++game_->inventory;
    // An intent carries the inventory count it was made under. After the increment the count no
    // longer matches, so the scope stays down even in the remembered row, where it was up a moment
    // ago.
    hold_item(22);
    scope_toggle(false);
    EXPECT_FALSE(scope_up());
}

INSTANTIATE_TEST_SUITE_P(Rows, ScopeIntents,
                         ::testing::Values(ScopeRun{"remembered", 1, true}, ScopeRun{"forgotten", 0, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Three presses on rifle 23 go up, down and up, the first of them with bit 0x04 set in the hold
// byte. The sway filter is run in both positions.
TEST_F(Hooks, TheScopeHoldByteKeepsTheScopeUp) {
    hold_item(23);
    rdram_.byte(address::scope_hold, 0x04);
    scope_toggle(true);
    EXPECT_TRUE(scope_up());
    rdram_.byte(address::scope_hold, 0);
    scope_toggle(true);
    EXPECT_FALSE(scope_up()) << "the second press lowers it";
    tolvak_context ctx = gameplay_context(0);
    ctx.r17 = tolvak::sign_extend(item_record_address);
    ctx.f20.fl = 2.0f;
    jorvo_filter_sniper_idle_sway(rdram_.data(), &ctx);
    EXPECT_EQ(ctx.f20.fl, 2.0f) << "sway stays while the scope is down";
    // The context is used again on purpose: f20 still holds 2 from the run with the scope down, so
    // the 0 expected next can only come from the filter.
    scope_toggle(true);
    jorvo_filter_sniper_idle_sway(rdram_.data(), &ctx);
    EXPECT_EQ(ctx.f20.fl, 0.0f);
}

// The yaw column follows from the scale. Plain is 100 x 0.08 x 40.96 = 327.68. Accelerated, a move
// of 10 gets a factor of 1.4, giving 45.8752, and a move of 100 reaches the cap of 0.24, three
// times the plain scale, giving 983.04. All are negative, since a positive dx turns the yaw down.
struct MouseCase {
    const char* label;
    bool acceleration;
    float dx;
    float yaw; // worked by hand: -(dx x scale) x 40.96
};
void PrintTo(const MouseCase& row, std::ostream* out) { *out << row.label; }
class MouseLook : public Hooks, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseLook, ScalesTheMouseIntoYaw) {
    const MouseCase& row = GetParam();
    game_->look.mouse_acceleration = row.acceleration;
    // The motion has to be queued before the hook runs, because the hook drains the mouse itself.
    // The second delta is 0, so this test leaves the pitch alone.
    tolvakinput::add_mouse_deltas(row.dx, 0.0f);
    tolvak_context ctx = gameplay_context(0);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_NEAR(rdram_.f32(address::look_yaw), row.yaw, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Rows, MouseLook,
                         ::testing::Values(MouseCase{"accelerated_to_the_cap", true, 100.0f, -100.0f * 0.24f * 40.96f},
                                           MouseCase{"accelerated_below_the_cap", true, 10.0f,
                                                     -10.0f * 1.4f * 0.08f * 40.96f},
                                           MouseCase{"plain", false, 100.0f, -100.0f * 0.08f * 40.96f}),
                         [](const auto& info) { return std::string(info.param.label); });

// The third and fourth values of the state are the look axes. The word at +0x3C of the control
// record is the zoom that divides them: yaw becomes -(0.5 / 2) x 40.96 = -10.24 and pitch 100 -
// 0.125 x 40.96 = 94.88.
TEST_F(Hooks, ZoomSlowsTheLookAndThePitchIsIntegratedHere) {
    glue().modern_inputs[0].store(State{0.0f, 0.0f, 0.5f, 0.25f});
    rdram_.f32(control_record_address + 0x3C, 2.0f);
    rdram_.f32(player_object_address + 0x3C, 100.0f);
    // Fills the four words from 0x2C to 0x38 with a pattern, so that the zeros checked at the end
    // are known to be written by the hook. The loop stops before 0x3C, which holds the zoom just
    // set.
    for (std::uint32_t offset = 0x2C; offset < 0x3C; offset += 4) {
        rdram_.word(control_record_address + offset, 0xDEADBEEF);
    }
    tolvak_context ctx = gameplay_context(0);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(address::look_yaw), -(0.5f / 2.0f) * 40.96f);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 100.0f - 0.25f * 0.5f * 40.96f);
    for (std::uint32_t offset = 0x2C; offset < 0x3C; offset += 4) {
        EXPECT_EQ(rdram_.word(control_record_address + offset), 0u) << offset;
    }
}

TEST_F(Hooks, APitchNotUsedForElevenRetracesIsSeededAgain) {
    rdram_.f32(player_object_address + 0x3C, 100.0f);
    // The first run has no pitch of its own and takes the 100 found in the player object, noting
    // retrace 1000 as its last use.
    modern_vi_frame = 1000;
    tolvak_context ctx = gameplay_context(0);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 100.0f);
    // The game moved the pitch; ten retraces later the hook's own counts.
    rdram_.f32(player_object_address + 0x3C, 300.0f);
    modern_vi_frame = 1010;
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 100.0f);
    rdram_.f32(player_object_address + 0x3C, 300.0f);
    // The run at 1010 renewed the last use, so the age is now 1021 - 1010 = 11, the first at which
    // the hook gives up its own 100 and takes the game's 300. At an age of 10 it still overwrote
    // the game's value.
    modern_vi_frame = 1021;
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 300.0f);
    // Seeding clamps.
    glue().modern_pitch_states[0].active = false;
    // At retrace 1021 the stored pitch is still fresh, so without clearing active the hook would
    // write back 300 and never look at 5000. Seeding cuts 5000 to the upper limit of 1012.6222.
    rdram_.f32(player_object_address + 0x3C, 5000.0f);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_FLOAT_EQ(rdram_.f32(player_object_address + 0x3C), 1012.6222f);
}

// With these three record values set, the look hook calls the pose service once and does not turn
// the view.
TEST_F(Hooks, LeavingALadderHandsThePoseToTheGameplayService) {
    rdram_.half(player_object_address + 0x7C, 1);
    rdram_.byte(control_record_address + 385, 1);
    rdram_.half(item_record_address + 12, 0x0040);
    tolvakinput::add_mouse_deltas(50.0f, 0.0f);
    tolvak_context ctx = gameplay_context(0);
    jorvo_apply_modern_look(rdram_.data(), &ctx);
    EXPECT_EQ(game_->count("ladder_exit_pose"), 1);
    // Both start at 1 so that a 0 must have been written. The 50 units of mouse motion are thrown
    // away by the ladder exit; left in the queue, they would turn the view at the next look.
    float x = 1.0f;
    float y = 1.0f;
    tolvakinput::get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(rdram_.f32(address::look_yaw), 0.0f);
}

// Stub game routines: each records its name and the registers it got, and
// moves the pause menu on as the game would.
std::vector<std::string> routine_calls;
// The stubs are lambdas without captures, so what they share has to live outside the tests. A test
// that installs stubs must clear the call list, and must set this pointer before a stub calls
// set_page, which writes through it.
std::uint8_t* routine_rdram = nullptr;
void record(const char* name, tolvak_context* ctx) {
    routine_calls.push_back(std::string(name) + " r4=" + std::to_string(ctx->r4) + " r30=" + std::to_string(ctx->r30));
    // Leaves a mark in the context. If the next stub sees r4 one higher, it was handed the same
    // registers, and if the caller's r4 is unchanged, the stubs worked on a copy.
    ctx->r4 += 1;
}
// The page is the halfword at +0x7A of the menu object. The hooks read it to see how far the menu
// has come, so the stubs must move it for a fast-forward to go on.
void set_page(std::int16_t page) {
    tolvak::write_u16(routine_rdram, menu_object_address + 0x7A, static_cast<std::uint16_t>(page));
}

// The begin hook notes the opening and the finish hook runs the game's routines at once: the step
// stub takes page 20 to 21, the open stub takes it to 13, and then the movie stub runs.
TEST_F(Hooks, InstantPauseOpeningFastForwardsThePauseMenu) {
    routine_calls.clear();
    routine_rdram = rdram_.data();
    tolvak::overlays::add_loaded_function(
        static_cast<std::int32_t>(0x800285D4), [](std::uint8_t* rdram, tolvak_context* ctx) {
            record("step", ctx);
            // The latch is read inside the stub because the hook changes it between the calls: 0
            // before the step, 255 before the open. Reading it after the hook would show just the
            // last value.
            routine_calls.back() += " latch=" + std::to_string(tolvak::read_u8(rdram, menu_manager_address + 0x30));
            set_page(21);
        });
    tolvak::overlays::add_loaded_function(
        static_cast<std::int32_t>(0x80028770), [](std::uint8_t* rdram, tolvak_context* ctx) {
            record("open", ctx);
            routine_calls.back() += " latch=" + std::to_string(tolvak::read_u8(rdram, menu_manager_address + 0x30));
            set_page(13);
        });
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x80028158),
                                          [](std::uint8_t* rdram, tolvak_context* ctx) {
                                              record("movie", ctx);
                                              // Calls back into the hooks as the game's movie
                                              // routine would, while the fast-forward is still
                                              // running. Then the movie is reported as complete
                                              // with status 4 in r2; the same call after the hook
                                              // has returned gives 0.
                                              jorvo_complete_instant_pause_movie(rdram, ctx);
                                              routine_calls.back() += " status=" + std::to_string(ctx->r2);
                                          });
    show_menu(20, pause_table, pause_table, 1);
    // Starts at 7, which is neither of the two values the stubs expect, so both must come from the
    // hook.
    rdram_.byte(menu_manager_address + 0x30, 7);
    tolvak_context ctx{};
    ctx.r4 = 1;
    ctx.r5 = tolvak::sign_extend(0x66FFFF00);
    ctx.r6 = 13;
    ::testing::internal::CaptureStderr();
    jorvo_begin_menu_transition(rdram_.data(), &ctx);
    // Both registers change between the two hooks, so the r4=40 and r30=9 seen by the first stub
    // show that the routines get the registers of the finish hook and not those of the begin hook.
    ctx.r4 = 40;
    ctx.r30 = 9;
    jorvo_finish_menu_transition(rdram_.data(), &ctx);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> expected{"step r4=40 r30=9 latch=0", "open r4=41 r30=9 latch=255",
                                            "movie r4=42 r30=9 status=4"};
    EXPECT_EQ(routine_calls, expected);
    EXPECT_EQ(ctx.r4, 40u) << "the routines ran on a copy of the caller's registers";
    EXPECT_NE(log.find("JORVO_MENU_TRANSITION page=20 mode=1 style=0x66FFFF00 target=13 "), std::string::npos) << log;
    EXPECT_NE(log.find("JORVO_PAUSE_TRANSITION state=fast_forwarded page=13 mode=1\n"), std::string::npos) << log;
    tolvak_context after{};
    jorvo_complete_instant_pause_movie(rdram_.data(), &after);
    EXPECT_EQ(after.r2, 0u) << "the movie completes at once only inside the fast-forward";
    routine_calls.clear();
    // Puts the page back to where the fast-forward started. All that is missing is a new begin,
    // and without it the finish hook must run nothing.
    set_page(20);
    jorvo_finish_menu_transition(rdram_.data(), &ctx);
    EXPECT_TRUE(routine_calls.empty()) << "once per opening";
}

// Walks the close through its pages: Start is pressed on page 10, the status hook is asked on page
// 14 and the finish hook runs the cleanup routine on page 15, after which the request is dropped.
TEST_F(Hooks, AStartPressInThePauseMenuClosesItAtOnce) {
    routine_calls.clear();
    routine_rdram = rdram_.data();
    tolvak::overlays::add_loaded_function(static_cast<std::int32_t>(0x800283B0),
                                          [](std::uint8_t*, tolvak_context* ctx) { record("cleanup", ctx); });
    enter_gameplay();
    show_menu(10, pause_table, pause_table, 1);
    // This read sees the button up, so the one after the press sees it go down.
    read();
    press(SDL_CONTROLLER_BUTTON_START);
    read();
    // An assertion that ends the test, since the hooks below act on this request and their results
    // would mean nothing without it.
    ASSERT_TRUE(glue().instant_pause_closing_requested.load());
    show_menu(14, pause_table, pause_table, 1);
    tolvak_context ctx{};
    // The status the hook is given as its third argument has to arrive in r2, where the game looks
    // for a result.
    jorvo_complete_instant_pause_close_status(rdram_.data(), &ctx, 2);
    EXPECT_EQ(ctx.r2, 2u);
    show_menu(15, pause_table, pause_table, 1);
    ::testing::internal::CaptureStderr();
    jorvo_finish_instant_pause_close(rdram_.data(), &ctx);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(routine_calls.size(), 1u);
    EXPECT_FALSE(glue().instant_pause_closing_requested.load());
    EXPECT_NE(log.find("JORVO_PAUSE_TRANSITION state=close_fast_forwarded\n"), std::string::npos);
}

TEST_F(Hooks, TheAxisHookServesForwardAndStrafeOnlyInALevel) {
    // Stored for player 1 and not 0, so a hook that ignored the player in r4 would not find these
    // values.
    glue().modern_inputs[1].store(State{0.5f, 0.25f, 0.0f, 0.0f});
    const auto axis = [&](gpr player, gpr a, gpr b, float* value) {
        tolvak_context ctx{};
        ctx.r4 = player;
        ctx.r5 = a;
        ctx.r6 = b;
        // f0 starts at 9, so an axis pair that is not served can be seen to leave it alone. The
        // return value tells whether the hook answered: pair 0, 1 gives forward as it is, pair 2,
        // 3 gives strafe with its sign turned, and player 4 is outside the four.
        ctx.f0.fl = 9.0f;
        const std::uint32_t served = jorvo_override_modern_axis(rdram_.data(), &ctx);
        *value = ctx.f0.fl;
        return served;
    };
    float value = 0.0f;
    EXPECT_EQ(axis(1, 0, 1, &value), 1u);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(axis(1, 2, 3, &value), 1u);
    EXPECT_EQ(value, -0.25f);
    EXPECT_EQ(axis(1, 1, 2, &value), 0u);
    EXPECT_EQ(value, 9.0f);
    EXPECT_EQ(axis(4, 0, 1, &value), 0u);
    show_menu(10);
    EXPECT_EQ(axis(1, 0, 1, &value), 1u) << "a menu in a level still answers";
    rdram_.half(address::overlay_number, 1);
    EXPECT_EQ(axis(1, 0, 1, &value), 0u);
}

// With the stick forward at 0.6, action 27 answers 0x10000 and action 28 answers 0. Both return 1,
// so that 0 is an answer of its own. Action 26 returns 0 and keeps the 7 placed in r2.
TEST_F(Hooks, TheSpeedActionFollowsTheForwardStickInGameplay) {
    enter_gameplay();
    glue().modern_inputs[0].store(State{0.6f, 0.0f, 0.0f, 0.0f});
    const auto action = [&](gpr number) {
        tolvak_context ctx{};
        ctx.r5 = number;
        ctx.r2 = 7;
        const std::uint32_t served = jorvo_override_modern_speed_action(rdram_.data(), &ctx);
        return std::make_pair(served, ctx.r2);
    };
    EXPECT_EQ(action(27), std::make_pair(1u, gpr{0x10000}));
    EXPECT_EQ(action(28), std::make_pair(1u, gpr{0}));
    EXPECT_EQ(action(26), std::make_pair(0u, gpr{7}));
    show_menu(10);
    EXPECT_EQ(action(27), std::make_pair(0u, gpr{7})) << "a menu lets the game's own query run";
}

// What one tick must report. The live and world flags are separate because a level in which the
// look hook marked no player is live, yet has no world context.
struct TickCase {
    const char* label;
    std::int16_t overlay;
    std::uint8_t demo;
    std::int16_t page; // -1: no menu object
    bool marked;       // the look hook ran for player 0 during the tick
    std::uint32_t phase;
    bool live;
    bool world;
};
void PrintTo(const TickCase& row, std::ostream* out) { *out << row.label; }
class GameplayTick : public Hooks, public ::testing::WithParamInterface<TickCase> {};

TEST_P(GameplayTick, SetsTheAudioPhaseAndTheLiveFlags) {
    const TickCase& row = GetParam();
    rdram_.half(address::overlay_number, static_cast<std::uint16_t>(row.overlay));
    rdram_.byte(address::demo_flag, row.demo);
    if (row.page >= 0) {
        show_menu(row.page);
    }
    tolvak_context ctx = gameplay_context(0);
    // Clears what the set-up recorded, so that the list compared below holds the calls of this
    // tick alone.
    game_->calls.clear();
    jorvo_begin_gameplay_input_tick(rdram_.data(), &ctx);
    // The mark counts for the tick it falls in, so the look hook has to run between begin and
    // finish, as it does in the game.
    if (row.marked) {
        jorvo_apply_modern_look(rdram_.data(), &ctx);
    }
    jorvo_finish_gameplay_input_tick(rdram_.data(), &ctx);
    const std::string live = row.live ? "1" : "0";
    const std::vector<std::string> expected{"sync_auto_aim",
                                            "begin_impact_tick",
                                            "sprint_begin_tick",
                                            "health_begin_tick",
                                            "audio_phase " + std::to_string(row.phase),
                                            std::string("profile_world_context ") + (row.world ? "1" : "0"),
                                            "health_finish_tick " + live,
                                            "objectives_publish " + live,
                                            "vision_battery_publish " + live};
    std::vector<std::string> calls = game_->calls;
    // The look hook may ask for the ladder pose in the marked rows. That call is no part of the
    // tick's own order, so it is taken out before the exact comparison.
    calls.erase(std::remove(calls.begin(), calls.end(), "ladder_exit_pose"), calls.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(gameplay_mapping_active(rdram_.data()), row.world);
}

// A mark alone is not enough. The frontend, menu and demo rows are all marked, but none is live,
// and their phases are 4, 2 and 5. The demo shares phase 5 with the unmarked level but differs
// from it in the live flag.
INSTANTIATE_TEST_SUITE_P(Rows, GameplayTick,
                         ::testing::Values(TickCase{"frontend", 1, 0, -1, true, 4, false, false},
                                           TickCase{"level_with_a_menu", 2, 0, 10, true, 2, false, false},
                                           TickCase{"level_in_gameplay", 2, 0, -1, true, 1, true, true},
                                           TickCase{"level_no_player_marked", 2, 0, -1, false, 5, true, false},
                                           TickCase{"attract_demo", 2, 1, -1, true, 5, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The set-up already puts the game in a level, yet r30 keeps its 2 until gameplay has been
// entered. The overlay number by itself does not switch the layout.
TEST_F(Hooks, TheLayoutHookSetsLayoutFourInGameplayOnly) {
    tolvak_context ctx{};
    ctx.r30 = 2;
    jorvo_apply_gameplay_input_layout(rdram_.data(), &ctx);
    EXPECT_EQ(ctx.r30, 2u);
    enter_gameplay();
    jorvo_apply_gameplay_input_layout(rdram_.data(), &ctx);
    EXPECT_EQ(ctx.r30, 4u);
}

TEST_F(Hooks, MenuScrollReadsTheScrollBindingsOfTheMenuOwner) {
    bind(GameInput::SCROLL_UP, 0, SDL_CONTROLLER_BUTTON_PADDLE1);
    show_menu(5);
    // Polls before each query so that a press made since the last one is seen. r2 starts at 7: a
    // pair with 7 means the hook did not touch the result, while a pair with 0 means it answered
    // that nothing scrolls.
    const auto scroll = [&](gpr action) {
        tolvakinput::poll_inputs();
        tolvak_context ctx{};
        ctx.r4 = action;
        ctx.r2 = 7;
        const int result = jorvo_override_menu_scroll(rdram_.data(), &ctx);
        return std::make_pair(result, ctx.r2);
    };
    EXPECT_EQ(scroll(37), std::make_pair(0, gpr{0}));
    press(SDL_CONTROLLER_BUTTON_PADDLE1);
    EXPECT_EQ(scroll(37), std::make_pair(1, gpr{1}));
    EXPECT_EQ(scroll(38), std::make_pair(0, gpr{0}));
    EXPECT_EQ(scroll(36), std::make_pair(0, gpr{7})) << "other actions are the game's";
    // The owner is a player number, and 7 is none of 0 to 3. The press still held is ignored until
    // the any-player byte is set.
    rdram_.byte(address::menu_owner, 7);
    EXPECT_EQ(scroll(37), std::make_pair(0, gpr{0})) << "no player of the four owns the menu";
    rdram_.byte(address::menu_any_player, 1);
    EXPECT_EQ(scroll(37), std::make_pair(1, gpr{1}));
    // The first value stays 1 while the result falls to 0: the hook still answers the query during
    // a capture. Without a menu object it stands aside and r2 keeps its 7.
    ui_.capturing_input = true;
    EXPECT_EQ(scroll(37), std::make_pair(1, gpr{0})) << "captured input scrolls nothing";
    rdram_.word(address::menu_object, 0);
    EXPECT_EQ(scroll(37), std::make_pair(0, gpr{7}));
}

TEST_F(Hooks, TheUiAspectOpensTheNativePassWithTheGamesScreen) {
    const auto begin = [&] {
        game_->calls.clear();
        tolvak_context ctx{};
        ctx.r4 = tolvak::sign_extend(0x80123450);
        jorvo_begin_ui_aspect(rdram_.data(), &ctx);
        // An empty string stands for no call at all, so that case fails the comparison; back() on
        // an empty vector would be undefined.
        return game_->calls.empty() ? std::string() : game_->calls.back();
    };
    EXPECT_EQ(begin(), "ui_begin 0x80123450 1 0 0") << "gameplay HUD";
    show_menu(10);
    EXPECT_EQ(begin(), "ui_begin 0x80123450 0 1 0") << "a menu";
    show_menu(-1);
    EXPECT_EQ(begin(), "ui_begin 0x80123450 1 0 0") << "a negative page shows no menu";
    rdram_.half(address::overlay_number, 1);
    EXPECT_EQ(begin(), "ui_begin 0x80123450 0 0 0") << "the frontend";
}

// Three runs of the hook: the frontend with mission 0x80333000, the demo after it has put its own
// mission in place, and the frontend again. The first is needed for the hook to have a mission to
// give back at the third.
TEST_F(Hooks, TheAttractDemoKeepsTheActiveMission) {
    tolvak_context ctx{};
    rdram_.half(address::overlay_number, 1);
    rdram_.word(address::active_mission, 0x80333000);
    jorvo_track_attract_session(rdram_.data(), &ctx);
    rdram_.byte(address::demo_flag, 1);
    // The demo changes the overlay and the mission together. This run must take note of the demo
    // without taking 0x80444000 as the mission to keep.
    rdram_.half(address::overlay_number, 5);
    rdram_.word(address::active_mission, 0x80444000);
    jorvo_track_attract_session(rdram_.data(), &ctx);
    rdram_.byte(address::demo_flag, 0);
    rdram_.half(address::overlay_number, 1);
    ::testing::internal::CaptureStderr();
    jorvo_track_attract_session(rdram_.data(), &ctx);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rdram_.word(address::active_mission), 0x80333000u);
    EXPECT_NE(log.find("JORVO_ATTRACT_SESSION state=frontend_restored active_mission=0x80333000\n"), std::string::npos);
}

} // namespace
} // namespace jorvo::modern_input::testing
