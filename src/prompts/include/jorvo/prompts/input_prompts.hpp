// The game's button prompts in the player's own bindings: the labels of the
// current device's bindings and the rewriting of the game's prompt and
// tutorial texts with them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tolvakinput/input_types.hpp"

namespace jorvo::input_prompts {

// One bound physical input, the two words of tolvakinput::InputField: type
// 0 none, 1 keyboard (SDL scancode), 2 mouse (SDL button), 3 controller
// button (SDL game-controller button), 4 controller axis (+-(SDL axis + 1)).
struct Binding {
    std::uint32_t type = 0;
    std::int32_t id = 0;
    friend bool operator==(const Binding&, const Binding&) = default;
};

// What the labels were built from: the device (a controller of the SDL
// game-controller type, or keyboard and mouse with type 0) and both binding
// slots of every game input of its single-player profile.
struct BindingSnapshot {
    bool controller = false;
    std::int32_t controller_type = 0;
    std::array<std::array<Binding, 2>, tolvakinput::game_input_count> bindings{};
    friend bool operator==(const BindingSnapshot&, const BindingSnapshot&) = default;
};

// The names of the current bindings that the game's texts are rewritten
// with; empty before the first rebuild.
struct Labels {
    std::string a;
    std::string b;
    std::string accept;
    std::string back;
    std::string z;
    std::string l;
    std::string r;
    std::string xray;
    std::string start;
    std::string c_up;
    std::string c_down;
    std::string c_left;
    std::string c_right;
    std::string dpad_up;
    std::string dpad_down;
    std::string dpad_left;
    std::string dpad_right;
    std::string movement;
    std::string move_vertical;
    std::string move_horizontal;
    std::string c_buttons;
    std::string dpad;
    friend bool operator==(const Labels&, const Labels&) = default;
};

// One glyph the overlay draws in place of the game's icon node `node` (0:
// an empty slot): the binding's input type and id, the position in the
// game's screen units, the widescreen anchor (0 the centred 4:3 area, 1 the
// left edge, 2 the right edge) and the alpha.
struct OverlayPrompt {
    std::uint32_t node = 0;
    std::uint32_t input_type = 0;
    std::int32_t input_id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t anchor = 0;
    std::uint8_t alpha = 0xFF;
    friend bool operator==(const OverlayPrompt&, const OverlayPrompt&) = default;
};

// The glyphs of one game frame.
struct PromptOverlay {
    std::array<OverlayPrompt, 64> prompts{};
    std::uint64_t count = 0;
    friend bool operator==(const PromptOverlay&, const PromptOverlay&) = default;
};

// The overlay's side (any thread): the last published frame's glyphs and
// its generation, raised at every change; the glyphs the overlay has drawn.
PromptOverlay published_overlay();
std::uint64_t overlay_generation();
void acknowledge_overlay(const PromptOverlay& drawn);

// Bit 0 once a speed tutorial was rewritten, bit 1 once a strafe one.
std::uint32_t observed_tutorials();

// The text with the game's names of the N64 controls replaced by the
// labels, or a recognised tutorial's own sentence. Needs the ROM metadata
// (std::logic_error before it was read) unless the text is a tutorial.
std::string rewrite(std::string_view source, const Labels& labels);

// FNV-1a (64-bit) of the text with its whitespace normalised.
std::uint64_t tutorial_identity(std::string_view text);

// Bytes up to 0x20 are whitespace: leading and trailing runs go, every
// inner run becomes one space.
std::string normalize_prompt_whitespace(std::string_view text);

// The text without whitespace at either end equals `expected` exactly.
bool trimmed_equals(std::string_view text, std::string_view expected);

// Replaces every occurrence from the left; an inserted replacement is never
// searched again.
void replace_all(std::string& text, std::string_view pattern, std::string_view replacement);

} // namespace jorvo::input_prompts
