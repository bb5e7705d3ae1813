#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvakinput {

// The game's remappable actions. The enumerator names double as the keys
// under which bindings are stored in the controls file; the values index
// every per-input table. COUNT (39) stands for "no game input".
enum class GameInput : std::uint32_t {
    Y_AXIS_POS,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    A,
    B,
    Z,
    L,
    R,
    START,
    C_UP,
    C_DOWN,
    C_LEFT,
    C_RIGHT,
    DPAD_UP,
    DPAD_DOWN,
    DPAD_LEFT,
    DPAD_RIGHT,
    RELOAD,
    CYCLE_MODE,
    ZOOM_IN,
    ZOOM_OUT,
    SAVE_STATE,
    RESTORE_STATE,
    TOGGLE_LIGHTING,
    TOGGLE_XRAY,
    OBJECTIVES,
    WATCH_LASER,
    WATCH_GRAPPLE,
    WATCH_DART,
    TOGGLE_MENU,
    ACCEPT_MENU,
    BACK_MENU,
    APPLY_MENU,
    TAB_LEFT_MENU,
    TAB_RIGHT_MENU,
    SPRINT,
    SCROLL_UP,
    SCROLL_DOWN,
    COUNT,
};

inline constexpr std::size_t game_input_count = static_cast<std::size_t>(GameInput::COUNT);

// The kind of physical input an InputField names.
enum class InputKind : std::uint32_t {
    None = 0,
    Keyboard = 1,         // id: SDL scancode
    Mouse = 2,            // id: SDL mouse button (1 left, 2 middle, 3 right, ...)
    ControllerButton = 3, // id: SDL game-controller button 0..20
    ControllerAxis = 4,   // id: +-(SDL game-controller axis + 1), sign = direction
};

// The device a binding or profile belongs to. A player with neither reads
// as the value 2 (no device).
enum class InputDevice : std::uint32_t {
    Controller = 0,
    Keyboard = 1,
};

// The text of an input that has no glyph in the prompt font.
extern const std::string unknown_device_input;

// One physical input. An empty binding slot is {None, 0}.
struct InputField {
    std::uint32_t input_type = 0;
    std::int32_t input_id = 0;

    static InputField keyboard(std::int32_t scancode) {
        return InputField{static_cast<std::uint32_t>(InputKind::Keyboard), scancode};
    }

    // The glyph text drawn with the prompt font; "" for an empty field,
    // "UNKNOWN" for an input without a glyph.
    std::string to_string() const;

    friend bool operator==(const InputField&, const InputField&) = default;
};

// Two binding slots for each game input.
using InputMappings = std::array<std::array<InputField, 2>, game_input_count>;

// Display names, descriptions and enumerator names of the game inputs.
// The getters and setters raise std::out_of_range for values above 38.
const std::string& get_game_input_name(GameInput input);
const std::string& get_game_input_description(GameInput input);
void set_game_input_name(GameInput input, std::string name);
void set_game_input_description(GameInput input, std::string description);
const std::string& get_game_input_enum_name(GameInput input);
std::array<std::string, game_input_count> get_default_game_input_descriptions();

// Disabled inputs are left out of the controls page. Written only during
// start-up, before any other thread reads input.
bool get_game_input_disabled(GameInput input);
void set_game_input_disabled(GameInput input, bool disabled);

// TOGGLE_MENU and ACCEPT_MENU may never lose their bindings.
bool get_game_input_clearable(GameInput input);
// TOGGLE_MENU .. TAB_RIGHT_MENU drive the UI's menus.
bool get_game_input_is_menu(GameInput input);

} // namespace tolvakinput
