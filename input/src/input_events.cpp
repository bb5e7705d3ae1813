// The main thread's SDL pump and its event filter, the cursor, and the
// requests that input shortcuts and resume detection raise. What the UI does
// about a request is the host's: the pump and the filter only notify it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "input_internal.hpp"
#include "kavrun/session.hpp"
#include "tolvakinput/binding.hpp"
#include "tolvakinput/players.hpp"

namespace tolvakinput {
namespace {

// Set when the window is minimized or hidden or the app goes to the background. A window that is
// shown without having been away requests no recovery.
std::atomic<bool> application_backgrounded{false};
// Raised by any resume source and taken by the next handle_events pass, so several sources in one
// resume lead to one recovery.
std::atomic<bool> resume_recovery_requested{false};

// A toggle shortcut: its request flag and the previous request.
struct ToggleRequest {
    // The prefix of this toggle's log lines.
    const char* tag;
    std::atomic<bool> requested{false};
    // 0 means that no request has been made yet, and the first one is then accepted whatever its
    // source.
    std::atomic<std::int64_t> last_request_ms{0};
    std::atomic<std::uint8_t> last_request_source{0};
};
ToggleRequest lighting_menu{"JORVO_LIGHTING_MENU"};
ToggleRequest modern_lighting{"JORVO_MODERN_LIGHTING"};

// One press seen through two sources within this time is one press.
constexpr std::int64_t duplicate_window_ms = 80;
// A controller axis counts as activity past half its range.
constexpr Sint16 axis_activity_threshold = 0x3FFF;

// Paths collected between a drop's begin and its completion (main thread).
std::vector<std::filesystem::path> dropped_paths;
// Drops completed before the UI was built, in their order (main thread).
std::vector<std::vector<std::filesystem::path>> held_drops;

// The pump's statics.
bool reported_sdl_owner = false;
// Set when the filter returns non-zero and not cleared again; from then on the pump handles no
// further events, though the rest of each pass still runs.
bool exited = false;
// Keeps the GameStarted notice to a single one.
bool started = false;

// Null and every unlisted name share code 3, so two requests from different unlisted sources count
// as coming from the same one.
std::uint8_t source_code(const char* source) {
    if (source == nullptr) {
        return 3;
    }
    const std::string text{source};
    return text == "sdl" ? 1 : text == "deck_hid" ? 2 : 3;
}

// Accepts a request unless another source made one less than 80 ms before. With "sdl" at 1000 ms,
// "deck_hid" at 1050 is a duplicate and at 1080 a new press. The same source twice is two presses,
// however close.
void request_toggle(ToggleRequest& request, const char* source) {
    const std::int64_t now = steady_ms();
    const std::uint8_t code = source_code(source);
    // The exchanges also store requests that turn out to be duplicates, so the window runs from
    // the latest request, not from the latest accepted one.
    const std::int64_t previous = request.last_request_ms.exchange(now);
    const std::uint8_t previous_source = request.last_request_source.exchange(code);
    const char* shown = source != nullptr ? source : "unknown";
    if (previous == 0 || previous_source == code || now - previous >= duplicate_window_ms) {
        request.requested = true;
        std::fprintf(stderr, "%s request source=%s\n", request.tag, shown);
    } else {
        std::fprintf(stderr, "%s duplicate source=%s\n", request.tag, shown);
    }
}

// Raises the resume request; true when it was not raised before.
bool raise_resume_request(const char* source) {
    // The exchange lets one caller raise the request and log it when several arrive together.
    if (resume_recovery_requested.exchange(true)) {
        return false;
    }
    std::fprintf(stderr, "JORVO_RESUME requested source=%s\n", source != nullptr ? source : "unknown");
    return true;
}

// Hands the held drops to the UI, oldest first, once it is built.
void hand_over_held_drops() {
    if (held_drops.empty() || !ui_services().is_ui_built()) {
        return;
    }
    // The list is emptied before the UI is called, so a drop that completes during a call goes
    // into a fresh list and not into the one being walked.
    for (const std::vector<std::filesystem::path>& paths : std::exchange(held_drops, {})) {
        ui_services().drop_files(paths);
    }
}

// Mouse look needs a game that has started, a non-zero sensitivity and a UI that captures neither
// mouse nor input. It hides the cursor whatever the UI wants; otherwise the UI decides.
void update_cursor() {
    const InputSettings settings = input_settings();
    const bool mouse_look = settings.has_mouse_sensitivity_option && settings.mouse_sensitivity != 0.0 &&
                            kavrun::is_game_started() && !ui_services().is_context_capturing_mouse() &&
                            !game_input_disabled();
    SDL_ShowCursor(mouse_look ? SDL_DISABLE : (ui_services().get_cursor_visible() ? SDL_ENABLE : SDL_DISABLE));
    // Acts on a change of mode alone. Motion and wheel steps gathered in the old mode are thrown
    // away, or they would show up as a jump in the new one.
    if ((SDL_GetRelativeMouseMode() != SDL_FALSE) != mouse_look) {
        clear_mouse_deltas();
        consume_mouse_wheel_delta();
        SDL_SetRelativeMouseMode(mouse_look ? SDL_TRUE : SDL_FALSE);
    }
}

void handle_key_down(const SDL_Event& event) {
    const SDL_Scancode scancode = event.key.keysym.scancode;
    // Escape leaves the record of the last used device as it is.
    if (scancode != SDL_SCANCODE_ESCAPE) {
        note_non_controller_activity();
    }
    // Repeats reach neither the game logic nor the UI unless the UI captures
    // input.
    if (!ui_services().is_context_capturing_input() && event.key.repeat != 0) {
        return;
    }
    // Alt+Return is used up by the window toggle and not queued for the UI, while F11 toggles and
    // is queued as well.
    const bool alt_return = should_override_keystate(scancode, event.key.keysym.mod);
    if (alt_return || scancode == SDL_SCANCODE_F11) {
        ui_services().notify(InputNotice::FullscreenToggleRequested);
    }
    // While a scan runs, every key that gets here ends here, including those the scan ignores, so
    // the UI does not react to the key being bound.
    if (binding::is_binding()) {
        binding::scan_key_down(event.key);
        return;
    }
    if (!alt_return) {
        queue_if_enabled(event);
    }
}

void handle_window_event(const SDL_Event& event) {
    switch (event.window.event) {
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_HIDDEN: application_backgrounded = true; break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
        // The order of the two exchanges matters: the request is raised only if the window had
        // really been away, and logged only if no other source had raised it.
        if (application_backgrounded.exchange(false) && !resume_recovery_requested.exchange(true)) {
            std::fprintf(stderr, "JORVO_RESUME requested source=%s\n", "sdl_window_restored");
        }
        break;
    default: break;
    }
    queue_if_enabled(event);
}

// The pump's step after the events: reopen every controller.
bool recover_controllers() {
    // The old states go first, so that each controller is opened afresh from the device list and
    // not kept on a handle from before the pause.
    application_backgrounded = false;
    clear_controller_states();
    SDL_GameControllerUpdate();
    int reopened = 0;
    const int devices = SDL_NumJoysticks();
    for (int index = 0; index < devices; ++index) {
        // Joysticks for which SDL has no controller mapping are passed over; they count as devices
        // but not as reopened.
        if (SDL_IsGameController(index) && open_controller_device(index)) {
            ++reopened;
        }
    }
    std::fprintf(stderr, "JORVO_RESUME controllers_reopened=%d devices=%d\n", reopened, devices);
    return true;
}

void report_sdl_owner() {
    const char* driver = SDL_GetCurrentVideoDriver();
    SDL_Window* focus = SDL_GetKeyboardFocus();
    std::fprintf(stderr, "JORVO_INPUT_OWNER thread=%lu subsystems=0x%08X driver=%s focus_window=%u\n", SDL_ThreadID(),
                 SDL_WasInit(0), driver != nullptr ? driver : "none", focus != nullptr ? SDL_GetWindowID(focus) : 0u);
    std::fflush(stderr);
}

} // namespace

// The UI gets nothing through here while player assignment blocks input, while a scan runs, or in
// the remainder of the pass in which a scan ended.
void queue_if_enabled(const SDL_Event& event) {
    if (!all_input_disabled() && !binding::should_skip_events()) {
        ui_services().queue_event(event);
    }
}

// Handles one event and returns non-zero when the pump should stop. Releases and presses are
// recorded before the switch, so whether the game gets a press depends on who held the input
// before the event was handled.
int sdl_event_filter(void*, SDL_Event* event) {
    if (event->type == SDL_KEYUP || event->type == SDL_MOUSEBUTTONUP || event->type == SDL_CONTROLLERBUTTONUP) {
        release_captured_input(*event);
    }
    if (event->type == SDL_KEYDOWN || event->type == SDL_MOUSEBUTTONDOWN || event->type == SDL_CONTROLLERBUTTONDOWN) {
        latch_press(*event);
    }
    switch (event->type) {
    case SDL_QUIT:
        // Before a game has started there is nothing to confirm, so the program quits at once;
        // afterwards the UI is told and the pump goes on.
        if (!kavrun::is_game_started()) {
            kavrun::quit();
            return 1;
        }
        ui_services().notify(InputNotice::QuitRequested);
        break;
    case SDL_APP_WILLENTERBACKGROUND: application_backgrounded = true; break;
    case SDL_APP_DIDENTERFOREGROUND:
        application_backgrounded = false;
        raise_resume_request("sdl_foreground");
        break;
    case SDL_WINDOWEVENT: handle_window_event(*event); break;
    case SDL_KEYDOWN: handle_key_down(*event); break;
    case SDL_MOUSEMOTION:
        // Motion reaches the game only when the UI holds neither mouse nor input, but the event is
        // offered to the UI in both cases.
        if (!ui_services().is_context_capturing_mouse() && !game_input_disabled()) {
            add_mouse_deltas(static_cast<float>(event->motion.xrel), static_cast<float>(event->motion.yrel));
        }
        queue_if_enabled(*event);
        break;
    case SDL_MOUSEBUTTONDOWN:
        note_non_controller_activity();
        if (binding::get_scanning_device() == InputDevice::Keyboard) {
            binding::scan_mouse_button_down(event->button);
        } else {
            queue_if_enabled(*event);
        }
        break;
    case SDL_MOUSEWHEEL:
        if (!ui_services().is_context_capturing_mouse() && !game_input_disabled()) {
            // SDL reports flipped scrolling with its signs reversed, so negating it gives the game
            // the same direction on every system.
            add_mouse_wheel_delta(event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y);
        }
        queue_if_enabled(*event);
        break;
    case SDL_CONTROLLERAXISMOTION:
        // Small movements, such as a resting stick's noise, do not make a controller the last
        // active one.
        if (event->caxis.value > axis_activity_threshold || event->caxis.value < -axis_activity_threshold) {
            note_controller_activity(event->caxis.which);
        }
        // No is_binding test is needed, because ending a scan resets the device this call checks
        // first.
        if (binding::is_controller_being_bound(event->caxis.which)) {
            binding::scan_controller_axis(event->caxis);
        } else {
            queue_if_enabled(*event);
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        note_controller_activity(event->cbutton.which);
        if (binding::is_binding() && binding::is_controller_being_bound(event->cbutton.which)) {
            binding::scan_controller_button_down(event->cbutton);
        } else {
            queue_if_enabled(*event);
        }
        break;
    // Releases skip queue_if_enabled, so a button the UI saw go down before a scan does not stay
    // held there.
    case SDL_CONTROLLERBUTTONUP: ui_services().queue_event(*event); break;
    case SDL_CONTROLLERDEVICEADDED:
        std::printf("Controller added: %d\n", event->cdevice.which);
        std::fflush(stdout);
        // For an added controller SDL gives the device index, for a removed one the instance id;
        // the two are not interchangeable.
        open_controller_device(event->cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        std::printf("Controller removed: %d\n", event->cdevice.which);
        std::fflush(stdout);
        remove_controller_state(event->cdevice.which);
        break;
    case SDL_CONTROLLERSENSORUPDATE: update_controller_sensor(event->csensor, false); break;
    case SDL_DROPBEGIN: dropped_paths.clear(); break;
    case SDL_DROPFILE:
        if (event->drop.file != nullptr) {
            // The path is copied before SDL's string is freed, which SDL leaves to the receiver.
            dropped_paths.emplace_back(event->drop.file);
            SDL_free(event->drop.file);
        }
        break;
    case SDL_DROPCOMPLETE:
        // Every drop goes through the held list, even when the UI is ready, so it cannot overtake
        // an older one.
        held_drops.push_back(dropped_paths);
        hand_over_held_drops();
        break;
    default: queue_if_enabled(*event); break;
    }
    playerassignment::process_sdl_event(event);
    return 0;
}

// One pass of the main loop: pump, take presses, then act on the requests raised so far. Returns
// true when the controllers were reopened in this pass.
bool handle_events() {
    if (!reported_sdl_owner) {
        report_sdl_owner();
        reported_sdl_owner = true;
    }
    // Done before the events so that their motion is gathered in the right mode, and again after
    // them because they may have changed what the UI captures.
    update_cursor();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (exited) {
            break;
        }
        exited = sdl_event_filter(nullptr, &event) != 0;
    }
    // Must follow the pump: a press that arrived in this pass then reads as held until the next
    // pass takes its own.
    take_pass_presses();
    update_cursor();
    hand_over_held_drops();
    bool recovered = false;
    // The flag is cleared before the work starts, so a request raised during recovery is kept for
    // the next pass.
    if (resume_recovery_requested.exchange(false)) {
        recovered = recover_controllers();
    }
    // Several accepted requests between two passes give one notice.
    if (lighting_menu.requested.exchange(false)) {
        ui_services().notify(InputNotice::LightingMenuToggleRequested);
    }
    if (modern_lighting.requested.exchange(false)) {
        ui_services().notify(InputNotice::ModernLightingToggleRequested);
    }
    binding::stop_skipping_events();
    if (!started && kavrun::is_game_started()) {
        started = true;
        ui_services().notify(InputNotice::GameStarted);
    }
    return recovered;
}

void request_lighting_menu_toggle(const char* source) { request_toggle(lighting_menu, source); }

void request_modern_lighting_toggle(const char* source) { request_toggle(modern_lighting, source); }

// Only raises the flag; the controllers are reopened later, on the thread that runs handle_events.
void request_resume_recovery(const char* source) { raise_resume_request(source); }

} // namespace tolvakinput
