// A themed drop-down over the engine's "select" control, in a block that
// also holds a focus ring and a caret icon. The caller gives the entries
// and the value to show selected; the user's choice reaches the change
// callbacks with the chosen entry and its index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_elements.hpp"

namespace tolvakui {

// The engine's parts of a select.
inline constexpr std::string_view select_element_selectbox = "selectbox";
inline constexpr std::string_view select_element_selectvalue = "selectvalue";
inline constexpr std::string_view select_element_selectarrow = "selectarrow";

struct SelectOption {
    std::string text;
    // What a change is matched against.
    std::string value;
};

class Option : public Element {
public:
    Option(ResourceId id, Element* parent, SelectOption option);
    ~Option() override;
    void set_active(bool now_active);
    bool is_active() const { return active; }
    const std::string& get_text() const { return text; }
    const std::string& get_value() const { return value; }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Option"; }

private:
    std::string text;
    std::string value;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    Style active_style{ResourceId{}};
    bool active = false;
};

class Select : public Element {
public:
    // The select moves itself into a wrapper that stands where it was put.
    Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string initial_value);
    ~Select() override;
    void add_change_callback(std::function<void(SelectOption&, int)> callback);
    // Rebuilds the options from the entries; the initial value's entry (the
    // last of equal values) is selected without callbacks.
    void add_option_elements();
    std::int32_t get_selected_index() const { return selected_index; }
    Element* get_wrapper() const { return wrapper; }
    Svg* get_caret() const { return caret; }
    FocusBorder* get_focus_border() const { return focus_border; }
    const std::vector<Option*>& get_option_elements() const { return option_elements; }
    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "Select"; }

private:
    // The user's choice, as the engine reports its value.
    void choose(const std::string& chosen);

    std::int32_t selected_index = -1;
    std::string initial_value;
    Element* wrapper = nullptr;
    FocusBorder* focus_border = nullptr;
    Svg* caret = nullptr;
    std::vector<SelectOption> options;
    std::vector<Option*> option_elements;
    bool caret_open = false;
    Style hover_style{ResourceId{}};
    Style focus_style{ResourceId{}};
    Style wrapper_focus_style{ResourceId{}};
    Style disabled_style{ResourceId{}};
    Style hover_disabled_style{ResourceId{}};
    std::vector<std::function<void(SelectOption&, int)>> change_callbacks;
};

} // namespace tolvakui
