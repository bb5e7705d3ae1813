// What the input needs of its host. The input hands SDL events and dropped
// files on, tells the host what happened (a notice), and reads a few answers
// of the UI's state; what the UI does with a notice is the program's choice.
// The program fills the record once at start, before the first pump. An entry
// left as it is answers "no UI": nothing captures input, the cursor is shown,
// the UI is not built, events and notices are dropped. The settings the input
// reads are a record of their own (tolvakinput/input_settings.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

union SDL_Event;

namespace tolvakinput {

// What the input tells its host, on the main thread (the event filter and
// the pump).
enum class InputNotice : std::uint8_t {
    // The window was asked to close while the game runs (before the game
    // starts the input quits by itself).
    QuitRequested,
    // Alt+Return or F11 was pressed.
    FullscreenToggleRequested,
    // The pump took a pending lighting-menu or modern-lighting request.
    LightingMenuToggleRequested,
    ModernLightingToggleRequested,
    // The first pump that found the game started.
    GameStarted,
    // Player assignment ended with its players committed.
    PlayerAssignmentFinished,
};

struct UiServices {
    // Where the input's events go.
    void (*queue_event)(const SDL_Event& event) = [](const SDL_Event&) {};
    void (*drop_files)(const std::vector<std::filesystem::path>& paths) =
        [](const std::vector<std::filesystem::path>&) {};
    void (*notify)(InputNotice notice) = [](InputNotice) {};

    // The UI's state the input reads. Drops completed before the UI is built
    // are held until it is; the cursor rule takes the UI's wish as one input.
    bool (*is_ui_built)() = [] { return false; };
    bool (*is_context_capturing_input)() = [] { return false; };
    bool (*is_context_capturing_mouse)() = [] { return false; };
    bool (*get_cursor_visible)() = [] { return true; };
};

// Replaces the whole record; no entry may be null. Called on the main thread
// before the first pump and before any game thread reads input.
void set_ui_services(const UiServices& services);

} // namespace tolvakinput
