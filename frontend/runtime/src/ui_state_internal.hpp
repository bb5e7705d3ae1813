// What the UI state's units share: the shown-list entry, the steps of the
// draw hook that translate input, and the input translation's parts that
// tests check one by one.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include <SDL.h>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "uiengine/input.hpp"

namespace uiengine {
class Element;
class ElementDocument;
} // namespace uiengine

namespace tolvakui {

using ShownContext = std::pair<ContextId, uiengine::ElementDocument*>;

namespace detail {

// Installs the runtime as the widgets' host, once (ui_runtime and
// install_ui_runtime do).
void serve_widgets();

// The keys held now, by the key or button that holds each: a keyboard key is
// its scancode; a controller button has bit 63 set, the instance id in bits
// 32 to 62 and the button in bits 0 to 31.
struct HeldKey {
    uiengine::Input::KeyIdentifier key = uiengine::Input::KI_UNKNOWN;
    std::uint64_t source = 0;
};
inline constexpr std::size_t held_key_slots = 32;

// The kinds of input of one frame.
struct FrameInput {
    bool keyboard = false;
    bool controller = false;
    bool non_mouse = false;
    bool mouse = false;
    bool mouse_pressed = false;
};

struct InputRecord {
    std::array<HeldKey, held_key_slots> discrete_edges{};
    // The SDL key being repeated for a controller, 0 for none.
    int latest_controller_key_pressed = 0;
    std::int64_t next_repeat_time = 0;
    // The key each stick axis pressed when it passed the press threshold.
    std::array<int, 2> axis_pressed_key{};
    bool background_mode_initialized = false;
    bool last_background_mode = false;
    FrameInput frame_input;
};

// Under the UI lock, with a UI state.
const ShownContext* top_mouse_capturing_context();

// The draw hook's input steps, in their order; the first runs before the
// UI lock is taken, the others under it.
void apply_background_input_mode();
void process_queued_events(const UiLock& lock);
void send_due_repeat();
void update_active_input_and_focus();

} // namespace detail

// The engine key of an SDL keycode; F15 to F24 also when the SDL table lacks
// them.
uiengine::Input::KeyIdentifier convert_sdl_to_rml(int sdl_keycode);
// The SDL key a controller button stands for (player 1's controller
// profile's menu bindings, then the d-pad as arrows), 0 for none.
int cont_button_to_key(const SDL_ControllerButtonEvent& event);
// The arrow key of a left-stick deflection, 0 for other axes.
int cont_axis_to_key(const SDL_ControllerAxisEvent& event, float value);
bool check_menu_button_pressed(int profile, tolvakinput::GameInput input, int button);
// The start element or the first one after it in tab order with the
// attribute "autofocus"; when none has it, the first element after the
// start; null when the tab order ends first.
uiengine::Element* find_autofocus_element(uiengine::Element* start);

} // namespace tolvakui
