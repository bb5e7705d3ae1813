/*
 * Turns stored input bindings into display text and keeps the tables that describe each game
 * input. InputField::to_string picks a glyph table by input kind, and utf8 encodes the chosen code
 * point; keyboard keys go through a map built once at startup. The name, description and enum-name
 * tables are indexed by the numeric value of GameInput, with checked_index guarding the accessors.
 * Names, descriptions and the disabled set can change at run time, and no lock is taken here, so
 * callers must not change them while another thread reads them.
 */
#include "tolvakinput/input_types.hpp"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace tolvakinput {
namespace {

// Encodes one code point as one to four UTF-8 bytes: the lead byte carries the length and top
// bits, and each following byte carries six more bits. U+2460 takes the three-byte branch and
// gives E2 91 A0. The value is not validated, so the glyph tables must hold only valid code
// points.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Throws instead of letting a GameInput built from a bad integer index past the tables. A negative
// value wraps to a huge size_t in the cast, so the single upper-bound test catches it too.
std::size_t checked_index(GameInput input) {
    const auto index = static_cast<std::size_t>(input);
    if (index >= game_input_count) {
        throw std::out_of_range("Game input out of range");
    }
    return index;
}

// Position is the key: each entry must sit at the numeric value of its enumerator, in step with
// game_input_enum_names. An entry inserted out of place shifts the label of every later input
// without a compile error.
std::array<std::string, game_input_count> game_input_names = {
    "Up",
    "Down",
    "Left",
    "Right",
    "A",
    "B",
    "Z",
    "L",
    "R",
    "Start",
    "C Up",
    "C Down",
    "C Left",
    "C Right",
    "D-Pad Up",
    "D-Pad Down",
    "D-Pad Left",
    "D-Pad Right",
    "Reload",
    "Cycle Weapon / Gadget Mode",
    "Zoom In",
    "Zoom Out",
    "Save State",
    "Load State",
    "Toggle Modern Textures",
    "Toggle Night Vision / X-ray",
    "Open Objectives",
    "Select Watch Laser",
    "Select Watch Grapple",
    "Select Watch Dart",
    "Toggle Menu",
    "Accept (Menu)",
    "Back (Menu)",
    "Apply (Menu)",
    "Tab Left (Menu)",
    "Tab Right (Menu)",
    "Sprint",
    "Scroll Objectives Up",
    "Scroll Objectives Down",
};

// Filled during static initialisation by a function defined further down, which works because that
// function uses only its own local array and no other table here.
std::array<std::string, game_input_count> game_input_descriptions = get_default_game_input_descriptions();

// Identifiers in the same order as game_input_names. Unlike the display names they are const and
// have no setter.
const std::array<std::string, game_input_count> game_input_enum_names = {
    "Y_AXIS_POS",
    "Y_AXIS_NEG",
    "X_AXIS_NEG",
    "X_AXIS_POS",
    "A",
    "B",
    "Z",
    "L",
    "R",
    "START",
    "C_UP",
    "C_DOWN",
    "C_LEFT",
    "C_RIGHT",
    "DPAD_UP",
    "DPAD_DOWN",
    "DPAD_LEFT",
    "DPAD_RIGHT",
    "RELOAD",
    "CYCLE_MODE",
    "ZOOM_IN",
    "ZOOM_OUT",
    "SAVE_STATE",
    "RESTORE_STATE",
    "TOGGLE_LIGHTING",
    "TOGGLE_XRAY",
    "OBJECTIVES",
    "WATCH_LASER",
    "WATCH_GRAPPLE",
    "WATCH_DART",
    "TOGGLE_MENU",
    "ACCEPT_MENU",
    "BACK_MENU",
    "APPLY_MENU",
    "TAB_LEFT_MENU",
    "TAB_RIGHT_MENU",
    "SPRINT",
    "SCROLL_UP",
    "SCROLL_DOWN",
};

// Holds only the inputs that are switched off, so an input that was never touched counts as
// enabled.
std::unordered_set<GameInput> disabled_game_inputs;

// Keys are SDL scancodes, which follow physical key positions, so the text shown does not follow
// the user's keyboard layout.
std::unordered_map<std::int32_t, std::string> build_scancode_codepoints() {
    std::unordered_map<std::int32_t, std::string> map;
    for (std::int32_t i = 0; i < 26; ++i) {
        map[4 + i] = utf8(U'\uFF21' + i); // fullwidth A..Z
    }
    for (std::int32_t i = 0; i < 9; ++i) {
        map[30 + i] = utf8(U'\uFF11' + i); // fullwidth 1..9
    }
    // Zero needs its own line because its scancode comes after 9, while its fullwidth code point
    // comes before 1.
    map[39] = utf8(U'\uFF10');
    // F1 to F12 and F13 to F24 are two separate scancode runs, filled in one loop. With i = 0 it
    // sets 58 to a circled 1 and 104 to the plain text "F13"; with i = 11 it sets 69 and 115, the
    // latter to "F24".
    for (std::int32_t i = 0; i < 12; ++i) {
        map[58 + i] = utf8(U'\u2460' + i); // circled 1..12 for F1..F12
        map[104 + i] = "F" + std::to_string(13 + i);
    }
    // Scancodes 79 to 82 are right, left, down and up, so the arrow glyphs follow that order and
    // not code point order.
    const std::pair<std::int32_t, char32_t> named[] = {
        {40, U'\u242E'}, {41, U'\u242F'}, {42, U'\u242D'}, {43, U'\u242B'}, {44, U'\u243A'},
        {57, U'\u242C'}, {70, U'\u2430'}, {71, U'\u2431'}, {72, U'\u2432'}, {73, U'\u2434'},
        {74, U'\u2435'}, {75, U'\u2436'}, {76, U'\u2437'}, {77, U'\u2438'}, {78, U'\u2439'},
        {83, U'\u2433'}, {79, U'\u23F5'}, {80, U'\u23F4'}, {81, U'\u23F7'}, {82, U'\u23F6'},
    };
    for (const auto& [scancode, cp] : named) {
        map[scancode] = utf8(cp);
    }
    // The punctuation keys of the US layout, by the character they type
    // there (the prompt font carries ASCII).
    const std::pair<std::int32_t, const char*> punctuation[] = {
        {45, "-"}, {46, "="}, {47, "["}, {48, "]"}, {49, "\\"}, {50, "#"},
        {51, ";"}, {52, "'"}, {53, "`"}, {54, ","}, {55, "."},  {56, "/"},
    };
    for (const auto& [scancode, text] : punctuation) {
        map[scancode] = text;
    }
    // Left and right modifiers share a glyph, so the letter in front is what tells them apart.
    map[224] = "L" + utf8(U'\u2427');
    map[225] = "L" + utf8(U'\u2429');
    map[228] = "R" + utf8(U'\u2427');
    map[229] = "R" + utf8(U'\u2429');
    return map;
}

const std::unordered_map<std::int32_t, std::string> scancode_codepoints = build_scancode_codepoints();

// Indexed by SDL mouse button 1..8 (middle and right take the third and
// second glyph).
constexpr char32_t mouse_codepoints[] = {
    U'\u278A', U'\u278C', U'\u278B', U'\u278D', U'\u278E', U'\u278F', U'\u2790', U'\u2791',
};

// Indexed by SDL game-controller button 0..20.
constexpr char32_t button_codepoints[] = {
    U'\u21A7', U'\u21A6', U'\u21A4', U'\u21A5', U'\u21FA', U'\u21F9', U'\u21FB',
    U'\u21BA', U'\u21BB', U'\u2198', U'\u2199', U'\u219F', U'\u21A1', U'\u219E',
    U'\u21A0', U'\u21E5', U'\u2277', U'\u2276', U'\u2279', U'\u2278', U'\u21E7',
};

// Indexed by |axis id| - 1: {positive direction, negative direction}.
constexpr char32_t axis_codepoints[][2] = {
    {U'\u21C0', U'\u21BC'}, {U'\u21C2', U'\u21BE'}, {U'\u21C1', U'\u21BD'},
    {U'\u21C3', U'\u21BF'}, {U'\u2196', U'\u21DC'}, {U'\u2197', U'\u21DD'},
};

} // namespace

const std::string unknown_device_input = "UNKNOWN";

// An unbound field gives an empty string, while a bound field with no glyph gives
// unknown_device_input, so callers can tell the two apart.
std::string InputField::to_string() const {
    // The stored type is a plain value cast to the enum, so it may match no case; the return after
    // the switch covers that.
    switch (static_cast<InputKind>(input_type)) {
    case InputKind::None: return "";
    case InputKind::Keyboard: {
        const auto it = scancode_codepoints.find(input_id);
        return it == scancode_codepoints.end() ? unknown_device_input : it->second;
    }
    case InputKind::Mouse:
        // These bounds must change together with the length of mouse_codepoints, as nothing else
        // protects the array access. The button and axis cases follow the same rule.
        if (input_id >= 1 && input_id <= 8) {
            return utf8(mouse_codepoints[input_id - 1]);
        }
        return unknown_device_input;
    case InputKind::ControllerButton:
        if (input_id >= 0 && input_id <= 20) {
            return utf8(button_codepoints[input_id]);
        }
        return unknown_device_input;
    case InputKind::ControllerAxis:
        // The sign of the id is the direction, so ids start at 1, since zero has no sign. Id 3
        // reads row 2, column 0 (U+21C1), and id -3 reads row 2, column 1 (U+21BD).
        if (input_id >= 1 && input_id <= 6) {
            return utf8(axis_codepoints[input_id - 1][0]);
        }
        if (input_id <= -1 && input_id >= -6) {
            return utf8(axis_codepoints[-input_id - 1][1]);
        }
        return unknown_device_input;
    }
    return unknown_device_input;
}

// The reference points into the live table, so a later set_game_input_name changes the text seen
// through it. Copy the string to keep the old name.
const std::string& get_game_input_name(GameInput input) { return game_input_names[checked_index(input)]; }

const std::string& get_game_input_description(GameInput input) { return game_input_descriptions[checked_index(input)]; }

void set_game_input_name(GameInput input, std::string name) {
    game_input_names[checked_index(input)] = std::move(name);
}

void set_game_input_description(GameInput input, std::string description) {
    game_input_descriptions[checked_index(input)] = std::move(description);
}

const std::string& get_game_input_enum_name(GameInput input) { return game_input_enum_names[checked_index(input)]; }

// Builds a fresh array on each call, so the defaults remain available after descriptions have been
// edited. Inputs not assigned below keep an empty description.
std::array<std::string, game_input_count> get_default_game_input_descriptions() {
    std::array<std::string, game_input_count> descriptions;
    descriptions[static_cast<std::size_t>(GameInput::TOGGLE_MENU)] =
        "Open or close this configuration menu from in game.";
    descriptions[static_cast<std::size_t>(GameInput::ACCEPT_MENU)] =
        "In the tolvak interface, performs the action for the currently highlighted item. Like "
        "pressing a button, or toggling a switch.";
    descriptions[static_cast<std::size_t>(GameInput::BACK_MENU)] =
        "In the tolvak interface, returns to the header or backs out to a previous menu.";
    descriptions[static_cast<std::size_t>(GameInput::APPLY_MENU)] =
        "In the tolvak interface, if changes are made to a configuration that requires applying "
        "your settings, this will apply the current changes.";
    descriptions[static_cast<std::size_t>(GameInput::TAB_LEFT_MENU)] =
        "In the tolvak interface, switches the active tab to the one on the left of the current tab.";
    descriptions[static_cast<std::size_t>(GameInput::TAB_RIGHT_MENU)] =
        "In the tolvak interface, switches the active tab to the one on the right of the current "
        "tab.";
    return descriptions;
}

bool get_game_input_disabled(GameInput input) { return disabled_game_inputs.contains(input); }

// Repeating a call is harmless: inserting a present input or erasing an absent one changes
// nothing.
void set_game_input_disabled(GameInput input, bool disabled) {
    if (disabled) {
        disabled_game_inputs.insert(input);
    } else {
        disabled_game_inputs.erase(input);
    }
}

bool get_game_input_clearable(GameInput input) {
    return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU;
}

// Relies on the menu enumerators being contiguous from TOGGLE_MENU to TAB_RIGHT_MENU. A new
// enumerator placed between them counts as a menu input, and one placed after them does not.
bool get_game_input_is_menu(GameInput input) {
    return input >= GameInput::TOGGLE_MENU && input <= GameInput::TAB_RIGHT_MENU;
}

} // namespace tolvakinput
