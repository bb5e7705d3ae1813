// A one-line text field over the engine's text input, optionally a
// password field. It keeps its own copy of the text; every edit by the user
// reaches the text-changed callbacks, text set from code does not.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

class TextInput : public Element {
public:
    // `text` true makes a plain text field, false a password field.
    TextInput(ResourceId id, Element* parent, bool text);
    ~TextInput() override;
    const std::string& get_text() const { return text; }
    // Stores the text and shows it; no callback runs.
    void set_text(std::string_view new_text) override;
    void add_text_changed_callback(std::function<void(const std::string&)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    // Runs when the accept key (Enter, or the controller's accept button) is
    // pressed in the field.
    void set_submit_callback(std::function<void()> callback);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "TextInput"; }

private:
    std::string text;
    std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
    std::function<void(bool)> focus_callback;
    std::function<void()> submit_callback;
    Style focus_style{ResourceId{}};
};

} // namespace tolvakui
