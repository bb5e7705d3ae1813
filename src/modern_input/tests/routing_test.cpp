// The controller callbacks: which screen the game's memory says it shows, and
// what each screen makes of the bound inputs.
#include <gtest/gtest.h>

#include "glue_fixture.hpp"

namespace jorvo::modern_input::testing {
namespace {

using tolvakinput::GameInput;
namespace bit = button;

// These name physical pad buttons, not game inputs: what one of them sends depends on the bindings
// and the screen, and a test may rebind it with bind first.
constexpr int pad_a = SDL_CONTROLLER_BUTTON_A;
constexpr int pad_b = SDL_CONTROLLER_BUTTON_B;
constexpr int pad_x = SDL_CONTROLLER_BUTTON_X;
constexpr int pad_y = SDL_CONTROLLER_BUTTON_Y;
constexpr int pad_start = SDL_CONTROLLER_BUTTON_START;
constexpr int pad_left_stick = SDL_CONTROLLER_BUTTON_LEFTSTICK;
constexpr int pad_right_stick = SDL_CONTROLLER_BUTTON_RIGHTSTICK;
constexpr int pad_left_shoulder = SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
constexpr int pad_dpad_left = SDL_CONTROLLER_BUTTON_DPAD_LEFT;
constexpr int pad_dpad_up = SDL_CONTROLLER_BUTTON_DPAD_UP;
constexpr int pad_paddle1 = SDL_CONTROLLER_BUTTON_PADDLE1;
constexpr int pad_paddle2 = SDL_CONTROLLER_BUTTON_PADDLE2;
constexpr int pad_paddle3 = SDL_CONTROLLER_BUTTON_PADDLE3;

// The empty subclass gives the plain tests a suite name of their own; the parameterised suites
// below derive from the same fixture.
class Routing : public GlueTest {};

TEST_F(Routing, SinglePlayerConnectsChannelZeroOnly) {
    EXPECT_EQ(connected_device(0).connected_device, 1u);
    EXPECT_EQ(connected_device(0).connected_pak, 1u);
    for (int channel : {1, 2, 3}) {
        EXPECT_EQ(connected_device(channel).connected_device, 0u) << channel;
        EXPECT_EQ(connected_device(channel).connected_pak, 0u) << channel;
    }
    tolvakinput::players::set_single_player_mode(false);
    // Leaving single-player mode comes first, then an assignment is opened, filled and committed.
    // With two keyboard players channel 1 connects too, and channel 2 is the first that stays
    // empty.
    tolvakinput::playerassignment::start();
    tolvakinput::playerassignment::add_keyboard_player();
    tolvakinput::playerassignment::add_keyboard_player();
    tolvakinput::playerassignment::commit_player_assignment();
    EXPECT_EQ(connected_device(1).connected_device, 1u);
    EXPECT_EQ(connected_device(2).connected_device, 0u);
}

TEST_F(Routing, AnEmptyGameShowsTheFrontendWhereTheDpadDrivesTheStick) {
    press(pad_dpad_left);
    press(pad_dpad_up);
    const Read r = read();
    EXPECT_TRUE(r.result);
    // The d-pad's direction goes out through the stick alone, so no d-pad bit may show up in the
    // button word.
    EXPECT_EQ(r.word, 0);
    EXPECT_EQ(r.x, -1.0f);
    EXPECT_EQ(r.y, 1.0f);
    EXPECT_EQ(game_->count("radial_clear 0"), 1) << "the frontend resets the player's gameplay input";
    // Without guest memory no screen can be told. The read must still return an empty word,
    // although both d-pad buttons are still held.
    runtime_rdram = nullptr;
    EXPECT_EQ(read().word, 0);
}

TEST_F(Routing, AControllerUiTakesTheMenuBindingsAsAAndB) {
    game_->ui_controller = true;
    // The right stick's button is C-up's second binding.
    press(pad_right_stick);
    EXPECT_EQ(read().word, bit::a);
    // Each button is released before the next one goes down, so that the exact comparison of the
    // word shows what one input sends by itself.
    release(pad_right_stick);
    // A raw A binding that is not the accept binding sends nothing.
    bind(GameInput::A, 0, pad_left_stick);
    press(pad_left_stick);
    EXPECT_EQ(read().word, 0);
    release(pad_left_stick);
    // Back (X by default) sends B.
    press(pad_x);
    EXPECT_EQ(read().word, bit::b);
}

TEST_F(Routing, StartHeldIntoTheMenuSendsNothingUntilPressedAgain) {
    // The Start button is also the second accept binding, like Enter.
    bind(GameInput::ACCEPT_MENU, 1, pad_start);
    enter_gameplay();
    press(pad_start);
    // The mask limits the check to the Start bit, because this step only has to show that the held
    // button reaches the game before the menu opens.
    EXPECT_EQ(read().word & bit::start, bit::start) << "gameplay opens the pause menu";
    // Page 10 is not the quit confirmation's page 24, so accept and back are not swapped here and
    // the last press of the test arrives as A.
    show_menu(10, pause_table, pause_table, 1);
    EXPECT_EQ(read().word, 0) << "held into the menu: neither A nor Start";
    release(pad_start);
    // This read sees the button up. It stands between the two presses, so that the next one counts
    // as new and not as the same hold.
    EXPECT_EQ(read().word, 0);
    press(pad_start);
    // The button is bound to both Start and accept, but the word must be exactly A: the Start bit
    // may not come along in a menu.
    EXPECT_EQ(read().word, bit::a) << "a new press accepts";
}

TEST_F(Routing, TheQuitConfirmationSwapsAcceptAndBack) {
    show_menu(24, pause_table, pause_table, 1);
    // An assertion, since the swapped words below mean nothing if guest memory does not describe
    // the quit confirmation.
    ASSERT_TRUE(quit_confirmation_active(rdram_.data()));
    press(pad_a); // A and accept
    EXPECT_EQ(read().word, bit::b);
    release(pad_a);
    press(pad_x); // B and back
    EXPECT_EQ(read().word, bit::a);
    release(pad_x);
    EXPECT_EQ(read().word, 0);

    // The Steam Deck's own face buttons, when they belong to player 0.
    deck_controller_instance = pad_->instance_id();
    // The request works once. The read that turns it into a button clears it, so the read after
    // that gives an empty word, and the swap applies to it as well: face A comes out as B.
    deck_face_a_requested = true;
    EXPECT_EQ(read().word, bit::b);
    EXPECT_FALSE(deck_face_a_requested.load());
    EXPECT_EQ(read().word, 0);
    deck_face_b_requested = true;
    EXPECT_EQ(read().word, bit::a);
}

// One row holds the values put into the guest's menu records and the answer
// quit_confirmation_active must give for them.
struct QuitCase {
    const char* label;
    std::int16_t page;
    std::uint32_t table;
    std::uint32_t definition;
    std::uint16_t mode;
    std::uint8_t demo;
    // The guest pointer stored in the menu manager's slot. The later rows vary its segment and
    // range while the other values stay those of an accepted screen.
    std::uint32_t manager;
    bool active;
};
// GoogleTest finds this overload through the argument's namespace and prints the label for a
// failing row instead of the raw bytes of the struct.
void PrintTo(const QuitCase& row, std::ostream* out) { *out << row.label; }
class QuitScreen : public GlueTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitScreen, IsRecognisedFromTheMenuRecords) {
    const QuitCase& row = GetParam();
    show_menu(row.page, row.table, row.definition, row.mode);
    // The demo flag and the manager pointer are written after show_menu, so the row's values stand
    // whatever that call stored.
    rdram_.byte(address::demo_flag, row.demo);
    rdram_.word(address::menu_manager, row.manager);
    EXPECT_EQ(quit_confirmation_active(rdram_.data()), row.active);
}

// Mode 1 belongs to the pause table and mode 16 to the quit table; crossing them fails. The
// pointers 0xA0201000, 0x00201000 and 0xC0201000 share their low bits, and of these the uncached
// segment alone is accepted. 0x807FFFD0 starts inside the 8 MiB but leaves just 48 bytes before
// their end, too few for the record.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuitScreen,
    ::testing::Values(QuitCase{"pause_table_mode_1", 24, pause_table, pause_table, 1, 0, menu_manager_address, true},
                      QuitCase{"quit_table_mode_16", 24, quit_table, quit_definition, 16, 0, menu_manager_address,
                               true},
                      QuitCase{"wrong_mode", 24, quit_table, quit_definition, 1, 0, menu_manager_address, false},
                      QuitCase{"other_page", 23, pause_table, pause_table, 1, 0, menu_manager_address, false},
                      QuitCase{"during_the_demo", 24, pause_table, pause_table, 1, 1, menu_manager_address, false},
                      QuitCase{"uncached_manager", 24, pause_table, pause_table, 1, 0, 0xA0201000, true},
                      QuitCase{"manager_outside_rdram", 24, pause_table, pause_table, 1, 0, 0x807FFFD0, false},
                      QuitCase{"manager_in_kuseg", 24, pause_table, pause_table, 1, 0, 0x00201000, false},
                      QuitCase{"manager_in_kseg2", 24, pause_table, pause_table, 1, 0, 0xC0201000, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Routing, GameplayGivesTheGameLayoutFourAndACentredStick) {
    enter_gameplay();
    axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); // R
    Read r = read();
    EXPECT_EQ(r.word, 0) << "R never reaches the game";
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    // The raw axis is divided by 32768 without rescaling for a dead zone: 20000 gives about 0.61.
    // The game's own stick stays at zero, or the player would be moved twice.
    EXPECT_FLOAT_EQ(modern_state(0).strafe, 20000 / 32768.0f) << "movement goes through the hooks";
    press(pad_left_shoulder); // L
    EXPECT_EQ(read().word, bit::r) << "L becomes R";
    release(pad_left_shoulder);
    press(pad_right_stick); // C-up
    EXPECT_EQ(read().word, bit::d_up) << "C-up becomes d-pad up";
    release(pad_right_stick);
    press(pad_y); // C-left: the handgun category
    r = read();
    EXPECT_EQ(r.word, bit::a) << "a category key cycles the weapon";
    // The A bit does not say which category was asked for. The number waits here, in player 0's
    // slot, beside the button press.
    EXPECT_EQ(glue().pending_weapon_categories[0].load(), 1);
    release(pad_y);
    press(pad_a);
    press(pad_x);
    EXPECT_EQ(read().word, bit::a | bit::b);
    // The count covers all the reads of this test, where a single frontend read already makes one
    // such call.
    EXPECT_EQ(game_->count("radial_clear 0"), 0) << "gameplay keeps the radial menu";
}

TEST_F(Routing, AnOpenRadialMenuTakesEverything) {
    enter_gameplay();
    // The fake menu reports that it has captured the input. From then on the held A and the pushed
    // stick must reach neither the button word nor the movement state.
    game_->radial_result.captured = true;
    press(pad_a);
    axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
    const Read r = read();
    EXPECT_EQ(r.word, 0);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_EQ(modern_state(0).forward, 0.0f);
    // The size is asserted because the next checks index the first call.
    ASSERT_EQ(game_->radial_calls.size(), 1u);
    // The menu still sees the A button as the held weapon key, although the game gets an empty
    // word.
    EXPECT_TRUE(game_->radial_calls[0].weapon_held);
    // A short right stick leaves the left one, y turned down, to the menu.
    EXPECT_FLOAT_EQ(game_->radial_calls[0].y, -30000 / 32768.0f);
}

struct ZoomCase {
    const char* label;
    // SDL's y axis grows downwards, so a negative value pushes the stick forward.
    Sint16 forward_raw;
    bool zoom_in;
};
void PrintTo(const ZoomCase& row, std::ostream* out) { *out << row.label; }
class AimedZoom : public GlueTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(AimedZoom, ForwardPastAQuarterZoomsAndNeverMoves) {
    const ZoomCase& row = GetParam();
    enter_gameplay();
    game_->equipment.zoom_capable = true;
    // Holding L aims. With zoom-capable equipment in hand, the forward stick then belongs to the
    // zoom instead of the movement.
    press(pad_left_shoulder);
    axis(SDL_CONTROLLER_AXIS_LEFTY, row.forward_raw);
    read();
    // Checked for both rows: while aiming, a push too short to zoom does not move the player
    // either.
    EXPECT_EQ(modern_state(0).forward, 0.0f);
    tolvak_context ctx = gameplay_context(0);
    // The start value 5 tells the outcomes apart: a zoom-in replaces f0 with -1, and without one
    // the hook must leave the 5 alone.
    ctx.f0.fl = 5.0f;
    jorvo_apply_modern_zoom(rdram_.data(), &ctx);
    EXPECT_EQ(ctx.f0.fl, row.zoom_in ? -1.0f : 5.0f);
}

// The rows lie on both sides of the quarter, which is 8192 in raw units: 9830 / 32768 is about
// 0.30 and 6554 / 32768 about 0.20.
INSTANTIATE_TEST_SUITE_P(Rows, AimedZoom,
                         ::testing::Values(ZoomCase{"stick_at_0_3_zooms_in", -9830, true},
                                           ZoomCase{"stick_at_0_2_does_nothing", -6554, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Routing, ARoutedZoomStaysRoutedAndKeepsTheGogglesQuietUntilReleased) {
    bind(GameInput::ZOOM_IN, 0, pad_paddle1);
    bind(GameInput::TOGGLE_XRAY, 0, pad_paddle2);
    enter_gameplay();
    game_->equipment.zoom_capable = true;
    press(pad_left_shoulder);
    press(pad_paddle1);
    read();
    // Aiming ends while the zoom paddle is still held. The zoom was routed when it went down, so
    // it keeps its role until it is released itself.
    release(pad_left_shoulder);
    press(pad_paddle2);
    read();
    ASSERT_EQ(game_->radial_calls.size(), 2u);
    EXPECT_FALSE(game_->radial_calls[1].toggle) << "the routed zoom keeps the goggles quiet";
    release(pad_paddle1);
    read();
    // The goggles' paddle has been held since before the release, so the toggle comes through on
    // the first read after the zoom lets go, without a new press.
    EXPECT_TRUE(game_->radial_calls[2].toggle);
}

TEST_F(Routing, ModernActionsRiseOnceAndPendOnlyTheirLowBits) {
    bind(GameInput::CYCLE_MODE, 0, pad_paddle3);
    enter_gameplay();
    press(pad_paddle3);
    press(pad_a);
    read();
    // The second read sees the same buttons still held. It must neither drop them from the held
    // actions nor change what is pending.
    read();
    EXPECT_EQ(glue().held_modern_actions[0].load(), action_cycle_mode | action_weapon);
    EXPECT_EQ(glue().pending_modern_actions[0].load(), action_cycle_mode | action_weapon);
    tolvak_context ctx = gameplay_context(0);
    // Taking an action returns 1 and clears its pending bit, so a second take gives 0, while the
    // other action stays pending until it is taken itself.
    EXPECT_EQ(jorvo_take_modern_action(rdram_.data(), &ctx, action_cycle_mode), 1u);
    EXPECT_EQ(jorvo_take_modern_action(rdram_.data(), &ctx, action_cycle_mode), 0u);
    EXPECT_EQ(jorvo_take_modern_action(rdram_.data(), &ctx, action_weapon), 1u);
    read();
    EXPECT_EQ(glue().pending_modern_actions[0].load(), 0) << "held, not pressed again";
    // With the radial weapon wheel the A button is the wheel's.
    release(pad_paddle3);
    // A is still down here; only the paddle was released. The held actions drop to zero because
    // the wheel now owns that button.
    game_->qol.weapon_selection = 1;
    read();
    EXPECT_EQ(glue().held_modern_actions[0].load(), 0);
}

TEST_F(Routing, TheSprintIsPublishedForEveryRead) {
    bind(GameInput::SPRINT, 0, pad_paddle1);
    enter_gameplay();
    press(pad_paddle1);
    // The sprint paddle, X and a forward stick are held together, and the record must show sprint,
    // action and forward as separate flags.
    press(pad_x);
    axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    read();
    // Calling back on an empty vector is undefined, so the test stops here if the read published
    // nothing.
    ASSERT_FALSE(game_->publications.empty());
    const Publication p = game_->publications.back();
    EXPECT_EQ(p.player, 0);
    EXPECT_EQ(p.action, 1);
    EXPECT_EQ(p.sprint, 1);
    EXPECT_EQ(p.forward, 1);
    // Overlay 1 takes the game out of gameplay. The paddle is still down, so the zero below comes
    // from the screen and not from a release.
    rdram_.half(address::overlay_number, 1);
    read();
    EXPECT_EQ(game_->publications.back().sprint, 0) << "outside gameplay the record stays empty";
}

TEST_F(Routing, CapturedInputGivesTheGameNothingAndClearsTheLook) {
    enter_gameplay();
    press(pad_a);
    ui_.capturing_input = true;
    tolvakinput::add_mouse_deltas(5.0f, 5.0f);
    const Read r = read();
    EXPECT_EQ(r.word, 0);
    // Both start at a nonzero value, so the zero checked below must have been written by the call
    // and cannot be left over.
    float x = 1.0f;
    float y = 1.0f;
    tolvakinput::get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(modern_state(0).forward, 0.0f);
}

} // namespace
} // namespace jorvo::modern_input::testing
