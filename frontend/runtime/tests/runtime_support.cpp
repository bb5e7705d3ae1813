/*
 * Builds the UI around each test without a renderer, feeds it made-up SDL events and reads its
 * tree back as text. Set-up resets the shared World, installs session callbacks and a clock that
 * read it, and only then builds the UI and draws a first frame; teardown removes the UI, empties
 * the event queue and takes the clock and log handler away again. In between, a test changes
 * World, queues events and draws a frame, which is when the queued input takes effect.
 */
#include "runtime_support.hpp"

#include <cstdio>
#include <stdexcept>
#include <stop_token>
#include <string_view>

#include "kavrun/session.hpp"
#include "libtolvak/game.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/ui_config.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/log.hpp"

namespace tolvakui::test {

// Built on first use, so the callbacks, the clock and the tests share one object whatever the
// order of initialisation between files.
World& world() {
    static World instance;
    return instance;
}

namespace {

// Time stands still unless a test changes now_ns, usually through frame, so repeat delays can be
// checked to the exact frame.
std::int64_t fake_now() { return world().now_ns; }

// The test programs have no font files: the engine's reports of them are
// expected.
void drop_font_reports(std::string_view line) {
    // Other lines still go to standard error, where tests that capture it can see them. The length
    // is passed along because a string_view need not end in a null character.
    if (!line.starts_with("UIENGINE_FONT error=load_failed")) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

// The callbacks read World when they are called, so a test can change the game's state at any time
// after set-up.
void install_session() {
    kavrun::session::callbacks_t callbacks;
    callbacks.quit = [] { world().quits++; };
    callbacks.is_game_started = [] { return world().game_started; };
    callbacks.is_game_active = [] { return world().game_active; };
    // A default stop_token has no stop source behind it, so it never reports a stop request.
    callbacks.shutdown_token = [] { return std::stop_token{}; };
    callbacks.run_thread_function = [](std::uint8_t*, std::uint64_t, std::uint64_t, std::uint64_t) {};
    kavrun::session::set_callbacks(callbacks);
}

} // namespace

void UiRuntime::SetUp() {
    // Puts the clock back to its starting second and clears the flags and the quit count that the
    // previous test left.
    world() = {};
    install_session();
    // The launcher shows the options of the game registered first.
    tolvak::GameEntry game;
    game.display_name = "Ostrelline";
    game.game_id = u8"jorvo.n64.us.1.0";
    tolvak::register_game(game);
    // The clock is replaced before the UI is built, so the UI never mixes real time with the
    // test's time.
    detail::set_steady_clock(fake_now);
    programconfig::set_program_name("JORVO test");
    register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    uiengine::SetLogHandler(drop_font_reports);
    // The settings modal is built from settings read once per program.
    try {
        // Runs for every test, though the settings are read once per program; the runtime_error is
        // ignored so that later tests go on with what was read.
        config::finalize();
    } catch (const std::runtime_error&) {
    }
    init_ui(nullptr, nullptr);
    frame(0);
}

void UiRuntime::TearDown() {
    deinit_ui();
    // Events that a test queued but never drew a frame for would otherwise reach the first frame
    // of the next test.
    SDL_Event left;
    while (try_deque_event(left)) {
    }
    detail::set_steady_clock(nullptr);
    uiengine::SetLogHandler({});
}

void UiRuntime::frame(std::int64_t advance_ns) {
    // The clock moves before the draw, so the frame already sees the new time. An advance of 0
    // handles queued input without any time passing.
    world().now_ns += advance_ns;
    draw_ui(&target);
}

void UiRuntime::click(const Element* e) {
    // A left edge of 100 and a width of 50 give x = 125; fractions are cut off.
    const int x = static_cast<int>(e->get_absolute_left() + e->get_client_width() / 2);
    const int y = static_cast<int>(e->get_absolute_top() + e->get_client_height() / 2);
    // The motion comes first, so the pointer is already on the element when the press arrives.
    for (const SDL_Event& event : {mouse_motion(x, y), mouse_button_down(x, y), mouse_button_up(x, y)}) {
        queue_event(event);
    }
    frame();
}

ContextId UiRuntime::show_test_context(const std::string& rml) {
    // One hold covers creating, filling and showing the context, which is why the _locked variants
    // are called below.
    const tolvakui::UiLock lock;
    ContextId context = create_context_locked(lock);
    uiengine::ElementDocument* document = context.get_document();
    // The markup goes in before the context is shown, so an autofocus element is already there at
    // that moment.
    document->SetInnerRML(rml);
    // The document keeps a pointer to a member of the fixture; teardown removes the UI before that
    // member is destroyed.
    document->AddEventListener("keydown", &recorder, true);
    show_context_locked(lock, context);
    return context;
}

std::vector<std::string> UiRuntime::dump_lines_with(const std::vector<std::string>& pieces) {
    std::string dump;
    {
        const tolvakui::UiLock lock;
        dump = detail::dump_ui_tree();
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < dump.size()) {
        const std::size_t end = dump.find('\n', start);
        const std::string line = dump.substr(start, end - start);
        // Starts as true, so an empty list of pieces keeps the line.
        bool all = true;
        for (const std::string& piece : pieces) {
            all = all && line.find(piece) != std::string::npos;
        }
        if (all) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// Without SDL's video subsystem there is no keymap to ask.
SDL_Scancode scancode_of(SDL_Keycode key) {
    switch (key) {
    case SDLK_RETURN: return SDL_SCANCODE_RETURN;
    case SDLK_ESCAPE: return SDL_SCANCODE_ESCAPE;
    case SDLK_BACKSPACE: return SDL_SCANCODE_BACKSPACE;
    case SDLK_DOWN: return SDL_SCANCODE_DOWN;
    case SDLK_UP: return SDL_SCANCODE_UP;
    case SDLK_F8: return SDL_SCANCODE_F8;
    case SDLK_TAB: return SDL_SCANCODE_TAB;
    default:
        // Letters run in the same order in both enumerations: SDLK_c is 2 past SDLK_a and gives
        // SDL_SCANCODE_A + 2, which is C. Keys outside the list, such as F15, get the unknown
        // scancode.
        return key >= SDLK_a && key <= SDLK_z ? static_cast<SDL_Scancode>(SDL_SCANCODE_A + (key - SDLK_a))
                                              : SDL_SCANCODE_UNKNOWN;
    }
}

SDL_Event key_down(SDL_Keycode key, bool repeat) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode_of(key);
    return event;
}

SDL_Event key_up(SDL_Keycode key) {
    // Built from the press, so both carry the same keycode and scancode.
    SDL_Event event = key_down(key);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    return event;
}

SDL_Event button_down(SDL_GameControllerButton button, SDL_JoystickID which) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.which = which;
    event.cbutton.button = static_cast<Uint8>(button);
    event.cbutton.state = SDL_PRESSED;
    return event;
}

SDL_Event button_up(SDL_GameControllerButton button, SDL_JoystickID which) {
    SDL_Event event = button_down(button, which);
    event.type = SDL_CONTROLLERBUTTONUP;
    event.cbutton.state = SDL_RELEASED;
    return event;
}

SDL_Event axis(SDL_GameControllerAxis which_axis, float value, SDL_JoystickID which) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERAXISMOTION;
    event.caxis.which = which;
    event.caxis.axis = static_cast<Uint8>(which_axis);
    // Scales -1..1 to the signed 16-bit range: 0.9 gives 29491 and -1.0 gives -32768, but 1.0
    // would give 32768, one too many, and is held at 32767.
    event.caxis.value = static_cast<Sint16>(value * 32768.0f > 32767.0f ? 32767 : value * 32768.0f);
    return event;
}

SDL_Event mouse_motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

SDL_Event mouse_button_down(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event mouse_button_up(int x, int y) {
    SDL_Event event = mouse_button_down(x, y);
    event.type = SDL_MOUSEBUTTONUP;
    return event;
}

} // namespace tolvakui::test
