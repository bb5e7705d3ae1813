// How the UI writes one binding of a game input: a keyboard key by its name
// in a key's outline (the prompt font's key caps carry their names too
// small to read at the UI's sizes), any other binding by its glyph in the
// prompt font, as large as the controls page draws it. The settings'
// footer, the controls page's binding buttons and the prompts' hints all
// write bindings this way.
#pragma once

#include <string>
#include <string_view>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

// The font family the bindings' glyphs are drawn in.
inline constexpr std::string_view prompt_font_family = "promptfont";
// The size the bindings' glyphs are drawn at, in dp: the prompt font's
// glyphs fill less of their size than letters do.
inline constexpr float binding_glyph_size = 32.0f;

// The name of a keyboard binding's key; empty for any other binding and for
// a key without a name.
std::string key_name(const tolvakinput::InputField& binding);

// Styles `element` for a key's name: the footer's typography, on one line,
// centred in a thin rounded outline at least as wide as it is high.
void style_key_name(Element& element);
// Styles `element` for a binding's glyph in the prompt font.
void style_binding_glyph(Element& element);

// Writes `binding` into `element` (made with text) as above; an empty
// binding leaves it empty.
void show_binding(Element& element, const tolvakinput::InputField& binding);

} // namespace tolvakui
