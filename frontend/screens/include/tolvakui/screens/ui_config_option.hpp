// The rows of the options page: an option's name over a control that suits
// its kind (an enumeration's radio group, a number's slider, a string's text
// field, a boolean's toggle). A row shows the configuration's value, its
// visibility and the option's disabled state, hands every user change to the
// page and tells the page when the pointer or the focus reaches it. Rows
// never write to the configuration themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "libtolvak/config.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_radio.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "tolvakui/widgets/ui_toggle.hpp"

namespace tolvakui {

using ConfigOptionValueCallback =
    std::function<void(const std::string& option_id, tolvak::config::ConfigValueVariant value)>;
using ConfigOptionHoverCallback = std::function<void(const std::string& option_id)>;

class ConfigOptionElement : public Element {
public:
    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                        tolvak::config::Config* config, ConfigOptionValueCallback value_change_callback,
                        ConfigOptionHoverCallback hover_callback);
    ~ConfigOptionElement() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigOptionElement"; }
    // Shows the configuration's value in the control, without sending it
    // back.
    virtual void update_value() = 0;
    // Enables the control unless the configuration disables the option.
    virtual void update_disabled() = 0;

    // The temporary value when edits wait for confirmation, else the stored
    // one.
    tolvak::config::ConfigValueVariant get_value() const;
    bool get_disabled() const;
    bool get_hidden() const;
    // A hidden row is not displayed and is disabled; shown again, its
    // control takes the configuration's disabled state afresh.
    void update_hidden();

    const std::string& get_option_id() const { return option_id; }
    std::uint64_t get_option_index() const { return option_index; }
    Label* get_name_label() const { return name_label; }

protected:
    const tolvak::config::ConfigOption& option() const { return config->get_option(option_index); }
    void apply_hidden(bool hidden);

    std::string option_id;
    std::uint64_t option_index;
    tolvak::config::Config* config;
    ConfigOptionValueCallback value_change_callback;
    ConfigOptionHoverCallback hover_callback;
    Label* name_label = nullptr;
};

class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     tolvak::config::Config* config, ConfigOptionValueCallback value_change_callback,
                     ConfigOptionHoverCallback hover_callback);
    ~ConfigOptionEnum() override;
    std::string_view get_type_name() const override { return "ConfigOptionEnum"; }
    // Selects the entry of the value; none when no entry has it.
    void update_value() override;
    void update_disabled() override { update_enum_disabled(); }
    void update_enum_details();
    // Every entry disabled with the option; otherwise those the
    // configuration disables.
    void update_enum_disabled();

    Radio* get_radio() const { return radio; }
    Label* get_details_label() const { return details_label; }

private:
    Radio* radio = nullptr;
    Label* details_label = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       tolvak::config::Config* config, ConfigOptionValueCallback value_change_callback,
                       ConfigOptionHoverCallback hover_callback);
    ~ConfigOptionNumber() override;
    std::string_view get_type_name() const override { return "ConfigOptionNumber"; }
    void update_value() override;
    void update_disabled() override;

    Slider* get_slider() const { return slider; }

private:
    Slider* slider = nullptr;
};

class ConfigOptionString : public ConfigOptionElement {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                       tolvak::config::Config* config, ConfigOptionValueCallback value_change_callback,
                       ConfigOptionHoverCallback hover_callback);
    ~ConfigOptionString() override;
    std::string_view get_type_name() const override { return "ConfigOptionString"; }
    void update_value() override;
    void update_disabled() override;

    TextInput* get_text_input() const { return text_input; }

private:
    TextInput* text_input = nullptr;
};

class ConfigOptionBool : public ConfigOptionElement {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, std::uint64_t option_index,
                     tolvak::config::Config* config, ConfigOptionValueCallback value_change_callback,
                     ConfigOptionHoverCallback hover_callback);
    ~ConfigOptionBool() override;
    std::string_view get_type_name() const override { return "ConfigOptionBool"; }
    void update_value() override;
    void update_disabled() override;

    Toggle* get_toggle() const { return toggle; }

private:
    Toggle* toggle = nullptr;
};

} // namespace tolvakui
