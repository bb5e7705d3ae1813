// A row of mutually exclusive text choices. The group keeps the selected
// index, marks that option "checked" and makes it the entry navigation
// prefers when it enters the row, passes enabling and navigation settings
// on to its options, and reports index and focus changes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view label, std::uint32_t index);
    ~RadioOption() override;
    void set_pressed_callback(std::function<void(std::uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    // "checked" and primary focus.
    void set_selected_state(bool selected);
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "LabelRadioOption"; }

private:
    Style hover_style{ResourceId{}};
    Style checked_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    std::function<void(std::uint32_t)> pressed_callback;
    std::function<void(bool)> focus_callback;
    std::uint32_t index;
};

class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    ~Radio() override;

    void add_option(std::string_view label);
    // Selects without telling the callbacks.
    void set_index(std::uint32_t new_index);
    // Selects and tells them.
    void option_selected(std::uint32_t new_index);
    std::uint32_t get_index() const { return index; }
    void add_index_changed_callback(std::function<void(std::uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    const std::vector<RadioOption*>& get_options() const { return options; }

    // Set on the group, then on the options: every one for up and down,
    // the last for right, the first for left.
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, Element* target) override;
    void set_nav_manual(NavDirection direction, const std::string& target) override;

    void process_event(const Event& event) override;
    ElementValue get_element_value() override;
    // An unsigned value, or a float or double truncated toward zero, is
    // selected without telling the callbacks.
    void set_input_value(const ElementValue& value) override;
    std::string_view get_type_name() const override { return "LabelRadio"; }

private:
    void set_index_internal(std::uint32_t new_index, bool force, bool notify);
    // The options a navigation setting of that direction reaches.
    std::vector<RadioOption*> nav_options(NavDirection direction) const;

    std::vector<RadioOption*> options;
    std::uint32_t index = 0;
    std::vector<std::function<void(std::uint32_t)>> index_changed_callbacks;
    std::function<void(bool)> focus_callback;
};

} // namespace tolvakui
