// One binding slot of a game input on the controls page: the binding as the
// UI writes bindings (a key by its name in a key's outline, anything else in
// the prompt font), a question-mark icon for an input the font cannot show,
// and a red record mark that pulses while a new binding is being recorded.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <string_view>

#include "tolvakinput/input_types.hpp"
#include "tolvakui/runtime/binding_label.hpp"
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// Whether the prompt font is loaded and has a glyph for every character of
// the text.
bool prompt_font_draws(std::string_view text);

class BindingButton : public Element {
public:
    BindingButton(ResourceId id, Element* parent, const std::string& binding_text);
    ~BindingButton() override;

    // Shows the binding: its glyphs, or the question-mark icon for
    // "UNKNOWN" and for text the prompt font cannot draw.
    void set_binding(const std::string& text);
    // Shows the binding as the UI writes bindings: a key by its name,
    // anything else as set_binding shows its glyphs.
    void set_binding(const tolvakinput::InputField& binding);
    // Shows or hides the record mark (showing it starts its pulse).
    void set_is_binding(bool binding);
    void add_pressed_callback(std::function<void()> callback);
    void apply_sizing_styling(Element* element);
    void apply_binding_style();
    void apply_recording_style();
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "BindingButton"; }

    bool get_is_binding() const { return is_binding; }
    const std::string& get_binding_text() const { return binding_text; }
    Element* get_binding_label() const { return binding_label; }
    Svg* get_question_icon() const { return question_icon; }
    Element* get_record_overlay() const { return record_overlay; }
    Element* get_record_dot() const { return record_dot; }

private:
    bool is_binding = false;
    std::string binding_text;
    Element* binding_label = nullptr;
    Svg* question_icon = nullptr;
    Element* record_overlay = nullptr;
    Element* record_dot = nullptr;
    Element* record_ring_holder = nullptr;
    Svg* record_ring = nullptr;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    std::list<std::function<void()>> pressed_callbacks;
};

} // namespace tolvakui
