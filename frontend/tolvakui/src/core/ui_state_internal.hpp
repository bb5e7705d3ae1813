// What the UI state's units share: the shown-list entry, the steps of the
// draw hook that translate input, and the input translation's parts that
// tests check one by one.
#pragma once

#include <cstdint>
#include <utility>

#include <SDL.h>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/core/ui_context.hpp"
#include "uiengine/input.hpp"

namespace uiengine {
class Element;
class ElementDocument;
} // namespace uiengine

namespace tolvakui {

using ShownContext = std::pair<ContextId, uiengine::ElementDocument*>;

namespace detail {

// Under the UI lock, with a UI state.
const ShownContext* top_mouse_capturing_context();

// The draw hook's input steps, in their order; the first runs before the
// UI lock is taken, the others under it.
void apply_background_input_mode();
void process_queued_events();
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
