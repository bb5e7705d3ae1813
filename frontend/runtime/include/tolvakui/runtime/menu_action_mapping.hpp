// The menu commands, the engine keys that stand for them and the menu game
// inputs of the players' bindings: one fixed table. A controller button
// bound to a menu input is turned into that entry's SDL key; F15, F16 and
// F17 stand only for controller buttons.
#pragma once

#include <array>
#include <cstdint>

#include <SDL.h>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/widgets/ui_types.hpp"
#include "uiengine/input.hpp"

namespace tolvakui::menu_action_mapping {

struct key_map {
    MenuAction menu_action;
    tolvakinput::GameInput game_input;
    std::int32_t sdl_keycode;
    uiengine::Input::KeyIdentifier rml_key;
};

inline constexpr key_map accept{MenuAction::Accept, tolvakinput::GameInput::ACCEPT_MENU, SDLK_RETURN,
                                uiengine::Input::KI_RETURN};
inline constexpr key_map apply{MenuAction::Apply, tolvakinput::GameInput::APPLY_MENU, SDLK_f, uiengine::Input::KI_F};
inline constexpr key_map back{MenuAction::Back, tolvakinput::GameInput::BACK_MENU, SDLK_F15, uiengine::Input::KI_F15};
inline constexpr key_map toggle{MenuAction::Toggle, tolvakinput::GameInput::TOGGLE_MENU, SDLK_ESCAPE,
                                uiengine::Input::KI_ESCAPE};
inline constexpr key_map tab_left{MenuAction::TabLeft, tolvakinput::GameInput::TAB_LEFT_MENU, SDLK_F16,
                                  uiengine::Input::KI_F16};
inline constexpr key_map tab_right{MenuAction::TabRight, tolvakinput::GameInput::TAB_RIGHT_MENU, SDLK_F17,
                                   uiengine::Input::KI_F17};

struct key_to_action {
    uiengine::Input::KeyIdentifier key;
    key_map mapping;
};

// Walked in this order: it is also the priority when one controller button
// is bound to several menu inputs.
inline constexpr std::array<key_to_action, 9> rml_key_to_action{{
    {uiengine::Input::KI_NEXT, tab_right},
    {uiengine::Input::KI_PRIOR, tab_left},
    {uiengine::Input::KI_F17, tab_right},
    {uiengine::Input::KI_F16, tab_left},
    {uiengine::Input::KI_ESCAPE, toggle},
    {uiengine::Input::KI_BACK, back},
    {uiengine::Input::KI_F15, back},
    {uiengine::Input::KI_F, apply},
    {uiengine::Input::KI_RETURN, accept},
}};

// The key's menu action, None when the table has no entry for it.
constexpr MenuAction menu_action_from_rml_key(const uiengine::Input::KeyIdentifier& key) {
    for (const key_to_action& entry : rml_key_to_action) {
        if (entry.key == key) {
            return entry.mapping.menu_action;
        }
    }
    return MenuAction::None;
}

// The game input of the first entry with the action; COUNT when none has it.
constexpr tolvakinput::GameInput game_input_from_menu_action(const MenuAction& action) {
    for (const key_to_action& entry : rml_key_to_action) {
        if (entry.mapping.menu_action == action) {
            return entry.mapping.game_input;
        }
    }
    return tolvakinput::GameInput::COUNT;
}

// A keyboard binding to F15, F16 or F17 is a controller button's
// placeholder, not a key to show.
constexpr bool is_sdl_input_fake_mapped(int scancode) {
    return scancode == SDL_SCANCODE_F15 || scancode == SDL_SCANCODE_F16 || scancode == SDL_SCANCODE_F17;
}

} // namespace tolvakui::menu_action_mapping
