// The SDL pump and its event filter, driven by pushed SDL events under the
// dummy video driver: what each event does itself and what it hands the UI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jorvo_test/fresh_process.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakinput/players.hpp"
#include "tolvakinput_test/live_input.hpp"

namespace tolvakinput {
namespace {

using testing::FakeClocks;
using testing::FakeSession;
using testing::push_event;
using testing::RecordingUi;
using testing::SdlSession;

// Zeroes the whole union before setting the type, so a field that a builder below leaves out, such
// as a timestamp or window id, reads 0 and not stack garbage.
SDL_Event of_type(Uint32 type) {
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    return event;
}

// Minimised, restored, hidden and shown all share the type SDL_WINDOWEVENT and differ only in this
// sub-event, which is why the rows below list the same type twice in `queued`.
SDL_Event window_event(Uint8 sub_event) {
    SDL_Event event = of_type(SDL_WINDOWEVENT);
    event.window.event = sub_event;
    return event;
}

// Only the scancode names the key; the keysym's `sym` stays 0. Modifiers travel in the event
// itself, so Alt+Return needs no Alt key event before it.
SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint16 modifiers = 0, Uint8 repeat = 0) {
    SDL_Event event = of_type(type);
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    event.key.repeat = repeat;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// Relative movement only; the absolute position stays 0.
SDL_Event motion(Sint32 xrel, Sint32 yrel) {
    SDL_Event event = of_type(SDL_MOUSEMOTION);
    event.motion.xrel = xrel;
    event.motion.yrel = yrel;
    return event;
}

// `y` goes in as given, whatever the direction. Negating a flipped step is the pump's work: 2 with
// SDL_MOUSEWHEEL_FLIPPED has to count as -2.
SDL_Event wheel(Sint32 y, Uint32 direction) {
    SDL_Event event = of_type(SDL_MOUSEWHEEL);
    event.wheel.y = y;
    event.wheel.direction = direction;
    return event;
}

SDL_Event controller_axis(SDL_JoystickID which, Sint16 value) {
    SDL_Event event = of_type(SDL_CONTROLLERAXISMOTION);
    event.caxis.which = which;
    event.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
    event.caxis.value = value;
    return event;
}

// The button's `state` stays 0, which is SDL_RELEASED, even for a button-down event, so the event
// type alone says which way the button went.
SDL_Event controller_button(Uint32 type, SDL_JoystickID which, Uint8 button) {
    SDL_Event event = of_type(type);
    event.cbutton.which = which;
    event.cbutton.button = button;
    return event;
}

// SDL hands ownership of a dropped file's name to whoever takes the event, to be released with
// SDL_free, hence the SDL_strdup. Copies of the event share that one pointer, so push each built
// event only once.
SDL_Event drop_file(const char* name) {
    SDL_Event event = of_type(SDL_DROPFILE);
    event.drop.file = SDL_strdup(name);
    return event;
}

// One row: what the test arranges, the events it pushes, and the effects.
struct FilterCase {
    // Also becomes the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores, or GoogleTest refuses it.
    const char* label;
    // A function and not a ready list, because a row is built once at registration while its test
    // may run several times: each run then gets dropped names of its own allocation.
    std::function<std::vector<SDL_Event>()> events{};
    // A quit before the game has started shuts the pump for the rest of the process, so a row that
    // pushes SDL_QUIT must set this to true.
    bool game_started = false;
    bool capture_input = false;
    bool capture_mouse = false;
    bool block_input = false;
    // Types of the pushed events that reached the UI, in order.
    std::vector<Uint32> queued{};
    // The notices expected by name and in order, with "game_started" left out.
    std::vector<std::string> calls{};
    // The value expected back from handle_events().
    bool recovered = false;
    // A line the pump writes to standard error, or "".
    const char* log = "";
    float mouse_x = 0.0f;
    float mouse_y = 0.0f;
    int wheel = 0;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const FilterCase& row, std::ostream* out) { *out << row.label; }

// The TEST_F tests below use this fixture too. They run without a parameter, so GetParam() must
// not be called in them.
class EventFilter : public testing::LiveInputTest, public ::testing::WithParamInterface<FilterCase> {};

// Sets the state, pushes all of the row's events and pumps once, so events that belong together,
// such as minimise and restore, are seen within a single handle_events() call. Everything is then
// compared, including effects the row does not mention, which must be absent.
TEST_P(EventFilter, EachEventHasItsEffect) {
    const FilterCase& row = GetParam();
    FakeSession::set_game_started(row.game_started);
    ui_.capturing_input = row.capture_input;
    ui_.capturing_mouse = row.capture_mouse;
    if (row.block_input) {
        playerassignment::start();
    }
    // The count is compared with its value before the pump, so quits from earlier tests do not
    // matter. No row may end the program: even the quit row only raises a notice.
    const int quits = FakeSession::quits();
    // Called once and kept, since every call builds new events and duplicates the dropped names
    // again.
    const std::vector<SDL_Event> events = row.events();
    std::vector<Uint32> pushed_types;
    for (const SDL_Event& event : events) {
        pushed_types.push_back(event.type);
        push_event(event);
    }

    ::testing::internal::CaptureStderr();
    // The capture spans this one call, and ends before the first expectation so that failure
    // output is not swallowed.
    const bool recovered = handle_events();
    const std::string log = ::testing::internal::GetCapturedStderr();

    std::vector<Uint32> queued;
    // SDL can raise events of its own, so only types this row pushed are kept. An event withheld
    // from the UI shows up as a gap: in the sensor row nothing is left and `queued` is empty.
    for (const SDL_Event& event : ui_.events()) {
        if (std::find(pushed_types.begin(), pushed_types.end(), event.type) != pushed_types.end()) {
            queued.push_back(event.type);
        }
    }
    EXPECT_EQ(queued, row.queued);
    std::vector<std::string> calls = ui_.calls();
    // The pump gives this notice once after the game starts, so which row sees it depends on what
    // ran earlier. Taking it out keeps the rows independent of their order.
    calls.erase(std::remove(calls.begin(), calls.end(), "game_started"), calls.end());
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(FakeSession::quits(), quits);
    EXPECT_EQ(recovered, row.recovered);
    // The text is searched for, not compared whole, because the pump may write other lines as
    // well. A row without a log line still checks that no resume was requested.
    if (row.log[0] != '\0') {
        EXPECT_NE(log.find(row.log), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("JORVO_RESUME requested"), std::string::npos) << log;
    }
    float x = 0.0f;
    float y = 0.0f;
    get_mouse_deltas(&x, &y);
    EXPECT_FLOAT_EQ(x, row.mouse_x);
    EXPECT_FLOAT_EQ(y, row.mouse_y);
    EXPECT_EQ(consume_mouse_wheel_delta(), row.wheel);
}

// A lambda without a declared return type cannot deduce one from a bare braced list; passing the
// list through here makes it a vector.
std::vector<SDL_Event> list(std::initializer_list<SDL_Event> events) { return events; }

// A field left out keeps its default, so a row with only a label and events states that nothing
// happens: nothing queued, no notice, no recovery, no movement. Designated initialisers must
// follow the order of the fields in FilterCase.
INSTANTIATE_TEST_SUITE_P(
    Rows, EventFilter,
    ::testing::Values(
        FilterCase{.label = "quit_after_game_start_opens_the_prompt",
                   .events = [] { return list({of_type(SDL_QUIT)}); },
                   .game_started = true,
                   .calls = {"quit_requested"}},
        FilterCase{.label = "background_then_foreground_recovers",
                   .events =
                       [] {
                           // Neither type is in `queued`: the pair leads to recovery but is kept
                           // from the UI, unlike the window events of the next two rows.
                           return list({of_type(SDL_APP_WILLENTERBACKGROUND), of_type(SDL_APP_DIDENTERFOREGROUND)});
                       },
                   .recovered = true,
                   .log = "JORVO_RESUME requested source=sdl_foreground\n"},
        FilterCase{
            .label = "minimise_then_restore_recovers",
            .events =
                [] {
                    return list({window_event(SDL_WINDOWEVENT_MINIMIZED), window_event(SDL_WINDOWEVENT_RESTORED)});
                },
            .queued = {SDL_WINDOWEVENT, SDL_WINDOWEVENT},
            .recovered = true,
            .log = "JORVO_RESUME requested source=sdl_window_restored\n"},
        FilterCase{.label = "hidden_then_shown_recovers",
                   .events =
                       [] {
                           // Shown after hidden counts as a restore and logs the same source as
                           // the row above.
                           return list({window_event(SDL_WINDOWEVENT_HIDDEN), window_event(SDL_WINDOWEVENT_SHOWN)});
                       },
                   .queued = {SDL_WINDOWEVENT, SDL_WINDOWEVENT},
                   .recovered = true,
                   .log = "JORVO_RESUME requested source=sdl_window_restored\n"},
        FilterCase{.label = "restore_without_minimise_requests_nothing",
                   .events = [] { return list({window_event(SDL_WINDOWEVENT_RESTORED)}); },
                   .queued = {SDL_WINDOWEVENT}},
        FilterCase{.label = "key_repeat_is_dropped",
                   .events = [] { return list({key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 0, 1)}); }},
        FilterCase{.label = "key_repeat_reaches_a_capturing_ui",
                   .events = [] { return list({key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 0, 1)}); },
                   .capture_input = true,
                   .queued = {SDL_KEYDOWN}},
        FilterCase{.label = "key_down_and_up_reach_the_ui",
                   .events =
                       [] {
                           return list({key_event(SDL_KEYDOWN, SDL_SCANCODE_A), key_event(SDL_KEYUP, SDL_SCANCODE_A)});
                       },
                   .queued = {SDL_KEYDOWN, SDL_KEYUP}},
        FilterCase{.label = "alt_return_toggles_fullscreen_and_goes_no_further",
                   .events = [] { return list({key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT)}); },
                   .calls = {"fullscreen_toggle_requested"}},
        FilterCase{.label = "f11_toggles_fullscreen_and_reaches_the_ui",
                   .events = [] { return list({key_event(SDL_KEYDOWN, SDL_SCANCODE_F11)}); },
                   .queued = {SDL_KEYDOWN},
                   .calls = {"fullscreen_toggle_requested"}},
        FilterCase{.label = "mouse_motion_adds_deltas",
                   .events =
                       [] {
                           // The deltas of one pump add up by axis: 3 + 4 = 7 and -2 + 1 = -1.
                           return list({motion(3, -2), motion(4, 1)});
                       },
                   .queued = {SDL_MOUSEMOTION, SDL_MOUSEMOTION},
                   .mouse_x = 7.0f,
                   .mouse_y = -1.0f},
        FilterCase{.label = "mouse_motion_captured_by_the_ui_adds_nothing",
                   .events = [] { return list({motion(3, -2)}); },
                   .capture_mouse = true,
                   .queued = {SDL_MOUSEMOTION}},
        FilterCase{.label = "mouse_motion_while_input_is_captured_adds_nothing",
                   .events = [] { return list({motion(3, -2)}); },
                   .capture_input = true,
                   .queued = {SDL_MOUSEMOTION}},
        FilterCase{.label = "wheel_steps_add_up_flipped_ones_negated",
                   .events =
                       [] {
                           // The flipped step counts as -2 and the normal one as 3, which leaves
                           // 1.
                           return list({wheel(2, SDL_MOUSEWHEEL_FLIPPED), wheel(3, SDL_MOUSEWHEEL_NORMAL)});
                       },
                   .queued = {SDL_MOUSEWHEEL, SDL_MOUSEWHEEL},
                   .wheel = 1},
        FilterCase{.label = "wheel_captured_by_the_ui_adds_nothing",
                   .events = [] { return list({wheel(2, SDL_MOUSEWHEEL_NORMAL)}); },
                   .capture_mouse = true,
                   .queued = {SDL_MOUSEWHEEL}},
        FilterCase{.label = "blocked_input_reaches_the_ui_only_as_controller_button_up",
                   .events =
                       [] {
                           // Blocking governs what the UI gets, not the mouse sum: the motion is
                           // missing from `queued`, yet its deltas of 1 and 1 are still added.
                           return list({key_event(SDL_KEYUP, SDL_SCANCODE_A), motion(1, 1),
                                        controller_button(SDL_CONTROLLERBUTTONUP, 42, 0)});
                       },
                   .block_input = true,
                   .queued = {SDL_CONTROLLERBUTTONUP},
                   .mouse_x = 1.0f,
                   .mouse_y = 1.0f},
        FilterCase{.label = "sensor_updates_stay_away_from_the_ui",
                   .events = [] { return list({of_type(SDL_CONTROLLERSENSORUPDATE)}); }},
        FilterCase{.label = "touchpad_and_other_events_reach_the_ui",
                   .events =
                       [] {
                           return list({of_type(SDL_CONTROLLERTOUCHPADDOWN), of_type(SDL_USEREVENT)});
                       },
                   .queued = {SDL_CONTROLLERTOUCHPADDOWN, SDL_USEREVENT}},
        FilterCase{.label = "drops_are_collected_and_not_queued",
                   .events =
                       [] {
                           // None of the four events may reach the UI as an event. That the paths
                           // arrive as a drop is checked by DroppedFilesReachTheUiTogether.
                           return list({of_type(SDL_DROPBEGIN), drop_file("/tmp/one.tkm"), drop_file("/tmp/two.xpk"),
                                        of_type(SDL_DROPCOMPLETE)});
                       }}),
    [](const auto& info) { return std::string(info.param.label); });

// Pushes one complete drop: begin, a file event for each name, then complete. The files between
// begin and complete form one group. Nothing is handled until the caller pumps.
void push_drop(const std::vector<const char*>& files) {
    push_event(of_type(SDL_DROPBEGIN));
    for (const char* file : files) {
        push_event(drop_file(file));
    }
    push_event(of_type(SDL_DROPCOMPLETE));
}

TEST_F(EventFilter, DroppedFilesReachTheUiTogether) {
    push_drop({"/tmp/one.tkm", "/tmp/two.xpk"});
    handle_events();
    // One drop holding two paths, not two drops of one path each.
    const std::vector<std::vector<std::filesystem::path>> expected{{"/tmp/one.tkm", "/tmp/two.xpk"}};
    EXPECT_EQ(ui_.drops(), expected);
}

// Drops completed before the UI is built wait for it, each whole and in
// order, and reach it at the first pump that finds it built: a pump with no
// event, or the one of the next drop, which comes after them.
TEST_F(EventFilter, DropsBeforeTheUiIsBuiltWaitForIt) {
    using Drops = std::vector<std::vector<std::filesystem::path>>;
    struct Case {
        const char* label;
        // Empty stands for a pump with no new event.
        std::vector<const char*> next_drop;
        Drops expected;
    };
    const Case cases[] = {
        {"a pump with no event", {}, {{"/tmp/one.tkm"}, {"/tmp/two.xpk", "/tmp/three.tkm"}}},
        {"the next drop", {"/tmp/four.tkm"}, {{"/tmp/one.tkm"}, {"/tmp/two.xpk", "/tmp/three.tkm"}, {"/tmp/four.tkm"}}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Both cases share one fixture, so each starts by taking the UI away again and ends by
        // clearing the recorded drops.
        ui_.ui_built = false;
        push_drop({"/tmp/one.tkm"});
        handle_events();
        push_drop({"/tmp/two.xpk", "/tmp/three.tkm"});
        handle_events();
        // A pump without events while drops are waiting must neither lose nor deliver them.
        handle_events();
        EXPECT_EQ(ui_.drops(), Drops{}) << "nothing reaches a UI that is not built";
        ui_.ui_built = true;
        // Pushed before the pump that first finds the UI built, so the same call has waiting drops
        // and a new one to deliver. The order must be one, then two with three, then four.
        if (!row.next_drop.empty()) {
            push_drop(row.next_drop);
        }
        handle_events();
        EXPECT_EQ(ui_.drops(), row.expected);
        handle_events();
        EXPECT_EQ(ui_.drops(), row.expected) << "each drop reaches the UI once";
        ui_.clear_drops();
    }
}

// A shortcut's request reaches the host as a notice at the next pump. One
// press seen through two sources within 80 ms is one press; presses of one
// source, or 80 ms apart, are each a press.
TEST_F(EventFilter, ToggleRequestsReachTheHostAtThePump) {
    struct Case {
        const char* label;
        void (*request)(const char* source);
        const char* notice;
        const char* first;
        const char* second;
        // 79 and 80 sit on either side of the limit: a gap below 80 ms merges two sources, a gap
        // of exactly 80 does not.
        std::int64_t gap_ms;
        // Total over both requests, so 1 means that the second was merged into the first.
        int notices;
    };
    const Case cases[] = {
        {"lighting menu: sdl, then the handheld within 80 ms", request_lighting_menu_toggle,
         "lighting_menu_toggle_requested", "sdl", "deck_hid", 79, 1},
        {"lighting menu: sdl, then the handheld 80 ms later", request_lighting_menu_toggle,
         "lighting_menu_toggle_requested", "sdl", "deck_hid", 80, 2},
        {"lighting menu: the handheld twice at once", request_lighting_menu_toggle, "lighting_menu_toggle_requested",
         "deck_hid", "deck_hid", 0, 2},
        {"modern lighting: unknown, then sdl within 80 ms", request_modern_lighting_toggle,
         "modern_lighting_toggle_requested", nullptr, "sdl", 10, 1},
        {"modern lighting: sdl twice at once", request_modern_lighting_toggle, "modern_lighting_toggle_requested",
         "sdl", "sdl", 0, 2},
    };
    // Far from any earlier request, also when the suite repeats.
    static std::int64_t now_ms = 1'000'000;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Ten seconds is far beyond the 80 ms window, so a case's first request cannot merge with
        // the previous case's last. The first case asks at 1,010,000 and 1,010,079, the second at
        // 1,020,079 and 1,020,159.
        now_ms += 10'000;
        ui_.clear_calls();
        ::testing::internal::CaptureStderr();
        // The gap is measured on this fake clock, so it must be set before each request.
        clocks_.set_steady_ms(now_ms);
        row.request(row.first);
        EXPECT_EQ(ui_.count(row.notice), 0) << "a request waits for the pump";
        handle_events();
        EXPECT_EQ(ui_.count(row.notice), 1);
        now_ms += row.gap_ms;
        clocks_.set_steady_ms(now_ms);
        row.request(row.second);
        handle_events();
        // The pump before this one delivers the second request if it counts; this one shows that a
        // delivered request is not repeated.
        handle_events();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ui_.count(row.notice), row.notices);
        EXPECT_EQ(ui_.calls().size(), static_cast<std::size_t>(row.notices)) << "no other notice";
    }
}

// The three axis events go through one pump and the last decides. Its value of -0x4000, or -16384,
// shows that a stick pushed to the negative side counts as activity too.
TEST_F(EventFilter, ActivityFollowsTheLastDevice) {
    push_event(controller_axis(7, 0x4000));
    push_event(controller_axis(8, 0x3FFF));
    push_event(controller_axis(9, -0x4000));
    handle_events();
    EXPECT_EQ(get_last_active_controller_id(), 9);
    EXPECT_TRUE(last_input_was_controller());

    // Escape is the UI's key, not a sign that the keyboard took over.
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
    handle_events();
    EXPECT_TRUE(last_input_was_controller());
    push_event(of_type(SDL_MOUSEBUTTONDOWN));
    handle_events();
    EXPECT_FALSE(last_input_was_controller());
    push_event(controller_button(SDL_CONTROLLERBUTTONDOWN, 12, 0));
    handle_events();
    EXPECT_EQ(get_last_active_controller_id(), 12);
    EXPECT_TRUE(last_input_was_controller());
    push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A));
    handle_events();
    EXPECT_FALSE(last_input_was_controller());
    // Keyboard activity changes which kind of device was last, but the id of the last controller
    // is kept.
    EXPECT_EQ(get_last_active_controller_id(), 12);
}

// The quit path latches for the life of the process: in a process of its own.
TEST(EventFilterQuit, BeforeTheGameStartsEndsThePumpForGood) {
    // The first pump and clear_events() discard what start-up raised. The A key is queued behind
    // the quit in the same pump and must still not reach the UI, so handling stops at the quit
    // itself. The empty calls() at the end shows that, before the game starts, a quit ends the
    // program without the "quit_requested" notice.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        FakeSession::install();
        SdlSession sdl;
        RecordingUi ui;
        FakeSession::set_game_started(false);
        handle_events();
        ui.clear_events();
        push_event(of_type(SDL_QUIT));
        push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_A));
        handle_events();
        EXPECT_EQ(FakeSession::quits(), 1);
        EXPECT_TRUE(ui.events_of(SDL_KEYDOWN).empty());
        // Later pumps take an event each and handle none.
        push_event(key_event(SDL_KEYDOWN, SDL_SCANCODE_B));
        push_event(of_type(SDL_QUIT));
        handle_events();
        handle_events();
        EXPECT_EQ(FakeSession::quits(), 1);
        EXPECT_TRUE(ui.events_of(SDL_KEYDOWN).empty());
        EXPECT_TRUE(ui.calls().empty());
    });
}

TEST(EventFilterPump, ReportsItsOwnerOnceAndTheGameStartOnce) {
    // Both reports come only once, so an earlier test in a shared process could already have used
    // them up. Two pumps run for each: find and rfind agreeing on a position means that the owner
    // line was written a single time, and the count of 1 means that the second pump after the
    // start stayed silent.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        FakeSession::install();
        SdlSession sdl;
        RecordingUi ui;
        ::testing::internal::CaptureStderr();
        handle_events();
        handle_events();
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::string owner = "JORVO_INPUT_OWNER thread=";
        ASSERT_NE(log.find(owner), std::string::npos) << log;
        EXPECT_EQ(log.find(owner), log.rfind(owner)) << log;
        EXPECT_NE(log.find("subsystems=0x"), std::string::npos);
        EXPECT_NE(log.find("driver=dummy focus_window=0\n"), std::string::npos) << log;
        EXPECT_EQ(ui.count("game_started"), 0);
        FakeSession::set_game_started(true);
        handle_events();
        handle_events();
        EXPECT_EQ(ui.count("game_started"), 1);
    });
}

} // namespace
} // namespace tolvakinput
