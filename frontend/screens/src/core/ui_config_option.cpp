/*
 * Builds the rows of a settings page, one class for each kind of option: enum, number, string and
 * bool. The base row holds the name label, reports focus and hover so that the description can be
 * shown, and reads value, hidden and disabled state from the configuration. Each derived row adds
 * its control and carries data both ways: update_value copies the configuration into the control,
 * and a user's change goes out through value_change_callback with the option's id. The rows do not
 * write to the configuration themselves. Base construction comes first, so the derived
 * constructors can rely on the label and the callbacks.
 */
#include "tolvakui/screens/ui_config_option.hpp"

#include <utility>

#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using tolvak::config::ConfigValueVariant;

// Every control of a row shows the option's description when it gains the
// focus.
std::function<void(bool)> on_focus_gained(const ConfigOptionHoverCallback& hover, const std::string& option_id) {
    // Both values are captured by copy, because the control keeps this function long after the
    // caller's references may have ended.
    return [hover, option_id](bool focused) {
        if (focused) {
            hover(option_id);
        }
    };
}

} // namespace

// --- ConfigOptionElement ---------------------------------------------------------------

ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string option_id_,
                                         std::uint64_t option_index_, tolvak::config::Config* config_,
                                         ConfigOptionValueCallback value_change_callback_,
                                         ConfigOptionHoverCallback hover_callback_)
        : Element(id, parent, detail::row_events, "div", false), option_id(std::move(option_id_)),
          option_index(option_index_), config(config_), value_change_callback(std::move(value_change_callback_)),
          hover_callback(std::move(hover_callback_)) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_padding(12.0f, Unit::Dp);
    set_height_auto();
    set_width(100.0f, Unit::Percent);
    set_as_navigation_container(NavigationType::Auto);

    const std::string& name = option().name;
    name_label = make_element<Label>(this, name, theme::Typography::Heading5);
    name_label->set_margin_bottom(8.0f, Unit::Dp);
    if (name.empty()) {
        // An option without a name has nothing to show at the top, so the row drops its upper 12
        // dp of padding.
        set_padding_top(0.0f, Unit::Dp);
    }
    // The control does not exist yet: only the row's own state.
    apply_hidden(get_hidden());
}

ConfigOptionElement::~ConfigOptionElement() = default;

void ConfigOptionElement::process_event(const Event& event) {
    // Focus also scrolls the row into view, since keyboard or controller navigation can reach a
    // row outside the visible part. Hover only shows the description: the pointer is already on
    // the row, and scrolling would move it away from under the pointer.
    if (event.type == EventType::Focus && std::get<EventFocus>(event.variant).active) {
        hover_callback(option_id);
        scroll_into_view(false);
    } else if (event.type == EventType::Hover && std::get<EventHover>(event.variant).active) {
        hover_callback(option_id);
    }
}

ConfigValueVariant ConfigOptionElement::get_value() const {
    // With requires_confirmation the row shows the temporary value, so edits that are not yet
    // applied stay visible. They become final through save_config or are dropped by
    // revert_temp_config. Other configurations have no such stage, and the stored value is read
    // directly.
    return config->requires_confirmation ? config->get_temp_option_value(option_id)
                                         : config->get_option_value(option_id);
}

// Hidden and disabled state are looked up by the option's index, values by its id. The
// constructor's caller must pass an index and an id that belong to the same option.
bool ConfigOptionElement::get_disabled() const { return config->is_config_option_disabled(option_index); }

bool ConfigOptionElement::get_hidden() const { return config->is_config_option_hidden(option_index); }

void ConfigOptionElement::apply_hidden(bool hidden) {
    set_display(hidden ? Display::None : Display::Flex);
    // A hidden row is disabled as well as taken out of the layout, so its enabled state always
    // matches its visibility.
    set_enabled(!hidden);
}

// Reads the hidden state again and applies it to the row. While the row is hidden its control is
// left as it is; the disabled state is brought up to date when the row is shown.
void ConfigOptionElement::update_hidden() {
    const bool hidden = get_hidden();
    apply_hidden(hidden);
    // Enabling the row re-enables a radio group's entries whatever the
    // configuration says of them; the control's state is the option's.
    if (!hidden) {
        update_disabled();
    }
}

// --- ConfigOptionEnum --------------------------------------------------------------------

ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id_, std::uint64_t option_index_,
                                   tolvak::config::Config* config_, ConfigOptionValueCallback value_change_callback_,
                                   ConfigOptionHoverCallback hover_callback_)
        : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_,
                              std::move(value_change_callback_), std::move(hover_callback_)) {
    // Replaces the 8 dp set by the base constructor, bringing the control closer to its name.
    name_label->set_margin_bottom(4.0f, Unit::Dp);

    auto* line = make_element<Element>(this, 0u, "div", false);
    line->set_display(Display::Flex);
    line->set_flex_direction(FlexDirection::Row);
    line->set_align_items(AlignItems::Center);
    line->set_justify_content(JustifyContent::FlexStart);
    line->set_width(100.0f, Unit::Percent);
    line->set_gap(12.0f, Unit::Dp);

    radio = make_element<Radio>(line);
    radio->set_focus_callback(on_focus_gained(hover_callback, option_id));
    // The radio reports a position, while the configuration stores the entry's own value. With
    // entries of values 2, 5 and 9, position 1 is passed on as 5. The check drops a position past
    // the last entry, which update_value can produce for an unknown value.
    radio->add_index_changed_callback([this](std::uint32_t index) {
        const auto& entries = std::get<tolvak::config::ConfigOptionEnum>(option().details).options;
        if (index < entries.size()) {
            value_change_callback(option_id, entries[index].value);
        }
    });

    // The details go below the choices, where a note of any length fits
    // the row's width and covers none of them.
    details_label = make_element<Label>(this, "", theme::Typography::Caption);
    details_label->set_color(theme::color::Primary);
    details_label->set_margin_top(8.0f, Unit::Dp);

    // Entries are added in the configuration's order, so a radio position is also an index into
    // the entries. This has to happen before the updates below, which select and disable by that
    // position.
    for (const auto& entry : std::get<tolvak::config::ConfigOptionEnum>(option().details).options) {
        radio->add_option(entry.name);
    }
    update_value();
    update_enum_details();
    update_enum_disabled();
}

ConfigOptionEnum::~ConfigOptionEnum() = default;

void ConfigOptionEnum::update_value() {
    // Searches for the position of the current value, the reverse of the radio's callback. With
    // entries of values 2, 5 and 9, a value of 5 gives position 1. A value of 7 matches none and
    // gives 3, the number of entries, which is no valid position.
    const std::uint32_t value = std::get<std::uint32_t>(get_value());
    const auto& entries = std::get<tolvak::config::ConfigOptionEnum>(option().details).options;
    std::uint32_t index = 0;
    while (index < entries.size() && entries[index].value != value) {
        index++;
    }
    radio->set_index(index);
}

// A row without details keeps its height: the empty label takes no line.
void ConfigOptionEnum::update_enum_details() {
    const std::string details = config->get_enum_option_details(option_index);
    details_label->set_text(details);
    details_label->set_display(details.empty() ? Display::None : Display::Block);
}

void ConfigOptionEnum::update_enum_disabled() {
    // An entry can be chosen only if neither the whole option nor that entry is disabled. With the
    // option enabled and only the second of three entries disabled, the first and third stay
    // available; with the option disabled, none do. The loop stops at the shorter list, so neither
    // is read past its end.
    const bool option_disabled = get_disabled();
    const auto& entries = std::get<tolvak::config::ConfigOptionEnum>(option().details).options;
    const std::vector<RadioOption*>& options = radio->get_options();
    for (std::size_t k = 0; k < options.size() && k < entries.size(); k++) {
        options[k]->set_enabled(!option_disabled && !config->get_enum_option_disabled(option_index, entries[k].value));
    }
}

// --- ConfigOptionNumber ------------------------------------------------------------------

ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id_,
                                       std::uint64_t option_index_, tolvak::config::Config* config_,
                                       ConfigOptionValueCallback value_change_callback_,
                                       ConfigOptionHoverCallback hover_callback_)
        : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_,
                              std::move(value_change_callback_), std::move(hover_callback_)) {
    const auto& number = std::get<tolvak::config::ConfigOptionNumber>(option().details);
    slider = make_element<Slider>(this, number.percent ? SliderType::Percent : SliderType::Double);
    slider->set_width(100.0f, Unit::Percent);
    slider->set_max_width(512.0f, Unit::Dp);
    // Range, step and precision are all set before update_value hands the stored value to the
    // slider.
    slider->set_min_value(number.min);
    slider->set_max_value(number.max);
    slider->set_step_value(number.step);
    slider->set_precision(number.precision);
    // The slider shows a range or a precision only when its value changes:
    // a stored value equal to the slider's first one would keep its first
    // handle and label.
    slider->update_circle_position();
    slider->update_label_text();
    // The callback keeps a plain pointer to the row, so the row must live as long as the slider
    // can report changes. The same holds for the callbacks of the other controls.
    slider->add_value_changed_callback([this](double value) { value_change_callback(option_id, value); });
    slider->set_focus_callback(on_focus_gained(hover_callback, option_id));
    update_value();
    // The base constructor could only apply the row's hidden state; the slider's own state is set
    // here, once the slider exists.
    update_disabled();
}

ConfigOptionNumber::~ConfigOptionNumber() = default;

// Expects the option to hold a double: std::get throws std::bad_variant_access for another type.
// The other rows rely in the same way on the type that belongs to their control.
void ConfigOptionNumber::update_value() { slider->set_value(std::get<double>(get_value())); }

void ConfigOptionNumber::update_disabled() { slider->set_enabled(!get_disabled()); }

// --- ConfigOptionString ------------------------------------------------------------------

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string option_id_,
                                       std::uint64_t option_index_, tolvak::config::Config* config_,
                                       ConfigOptionValueCallback value_change_callback_,
                                       ConfigOptionHoverCallback hover_callback_)
        : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_,
                              std::move(value_change_callback_), std::move(hover_callback_)) {
    name_label->set_margin_bottom(4.0f, Unit::Dp);
    text_input = make_element<TextInput>(this, true);
    text_input->set_width(100.0f, Unit::Percent);
    text_input->set_max_width(100.0f, Unit::Percent);
    update_value();
    // Registered after the first update_value, so filling in the stored text while the row is
    // built is not reported as a user's edit.
    text_input->add_text_changed_callback([this](const std::string& text) { value_change_callback(option_id, text); });
    text_input->set_focus_callback(on_focus_gained(hover_callback, option_id));
}

ConfigOptionString::~ConfigOptionString() = default;

void ConfigOptionString::update_value() { text_input->set_text(std::get<std::string>(get_value())); }

// Asks the configuration each time and keeps no copy, so it has to be called again after a change
// that affects the disabled state.
void ConfigOptionString::update_disabled() { text_input->set_enabled(!get_disabled()); }

// --- ConfigOptionBool --------------------------------------------------------------------

ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string option_id_, std::uint64_t option_index_,
                                   tolvak::config::Config* config_, ConfigOptionValueCallback value_change_callback_,
                                   ConfigOptionHoverCallback hover_callback_)
        : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_,
                              std::move(value_change_callback_), std::move(hover_callback_)) {
    name_label->set_margin_bottom(4.0f, Unit::Dp);
    toggle = make_element<Toggle>(this, ToggleSize::Medium);
    update_value();
    // As with the text input, the callback follows the first update_value, so showing the stored
    // state does not count as a change.
    toggle->add_checked_callback([this](bool checked) { value_change_callback(option_id, checked); });
}

ConfigOptionBool::~ConfigOptionBool() = default;

// Sets the toggle from get_value, which means the temporary state for a configuration that waits
// for confirmation.
void ConfigOptionBool::update_value() { toggle->set_checked(std::get<bool>(get_value())); }

void ConfigOptionBool::update_disabled() { toggle->set_enabled(!get_disabled()); }

} // namespace tolvakui
