/*
 * Shows an input binding in a UI element in one of two looks: a keyboard key that has a name
 * becomes that name in a bordered box, anything else a glyph string in the prompt font.
 * show_binding picks the look by whether key_name returns text. Both style functions set the font,
 * minimum width, side padding and border width, so one element can be switched between the looks
 * when its binding changes.
 */
#include "tolvakui/runtime/binding_label.hpp"

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {

namespace {

// The outline's padding either side of the name, in dp.
constexpr float key_padding = 6.0f;

} // namespace

std::string key_name(const tolvakinput::InputField& binding) {
    if (static_cast<tolvakinput::InputKind>(binding.input_type) != tolvakinput::InputKind::Keyboard) {
        return {};
    }
    // SDL returns an empty string for a scancode without a name, which sends that key to the glyph
    // look; scancode 4 gives "A".
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(binding.input_id));
    return name != nullptr ? std::string(name) : std::string();
}

void style_key_name(Element& element) {
    const theme::TypographyPreset& preset = theme::get_typography_preset(theme::Typography::Heading6);
    // Drops the prompt font that an earlier glyph may have left on this element.
    element.remove_property(uiengine::PropertyId::FontFamily);
    element.set_typography(theme::Typography::Heading6);
    element.set_white_space(WhiteSpace::Nowrap);
    element.set_text_align(TextAlign::Center);
    element.set_min_width(preset.line_height, Unit::Dp);
    element.set_padding_left(key_padding, Unit::Dp);
    element.set_padding_right(key_padding, Unit::Dp);
    element.set_border_width(theme::border::width, Unit::Dp);
    element.set_border_radius(theme::border::radius_sm, Unit::Dp);
    element.set_border_color(theme::color::TextA80);
}

void style_binding_glyph(Element& element) {
    element.set_font_family(prompt_font_family);
    element.set_font_style(FontStyle::Normal);
    element.set_font_weight(400);
    element.set_font_size(binding_glyph_size, Unit::Dp);
    element.set_line_height(binding_glyph_size, Unit::Dp);
    element.set_letter_spacing(0.0f, Unit::Dp);
    element.set_min_width(0.0f, Unit::Dp);
    element.set_padding_left(0.0f, Unit::Dp);
    element.set_padding_right(0.0f, Unit::Dp);
    element.set_border_width(0.0f, Unit::Dp);
}

void show_binding(Element& element, const tolvakinput::InputField& binding) {
    const std::string name = key_name(binding);
    if (!name.empty()) {
        style_key_name(element);
        element.set_text(name);
        return;
    }
    style_binding_glyph(element);
    // Input type 0 still sets an empty text, so the previous binding's text does not stay.
    element.set_text(binding.input_type == 0 ? std::string() : binding.to_string());
}

} // namespace tolvakui
