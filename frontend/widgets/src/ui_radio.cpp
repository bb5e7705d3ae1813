/*
 * Shows a row of text options and moves a checked mark between them. A click travels from
 * RadioOption through its pressed callback into Radio, where set_index_internal swaps the mark,
 * stores the index and, if asked, tells the listeners. Option indices equal positions in Radio's
 * options vector, so options are only appended. Radio also links neighbours for left and right
 * navigation and passes outer navigation targets on to the options they concern.
 */
#include "tolvakui/widgets/ui_radio.hpp"

#include <cmath>
#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t radio_option_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                              event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                                              event_bit(EventType::Update) | event_bit(EventType::MouseButton);
// Click is left out because presses are handled by the options, which report them to Radio through
// their callbacks.
constexpr std::uint32_t radio_events =
    event_bit(EventType::Focus) | event_bit(EventType::Enable) | event_bit(EventType::Update);

} // namespace

// --- RadioOption ---------------------------------------------------------------------

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view label, std::uint32_t option_index)
        : Element(id, parent, radio_option_events, "label", true), index(option_index) {
    enable_focus();
    set_text(label);
    const float bw = theme::border::width;
    set_cursor(Cursor::Pointer);
    set_typography(theme::Typography::Heading6);
    // Alpha 0 hides the bottom border but keeps its width in the layout, so the checked and focus
    // styles only have to recolour it.
    set_border_color(color::Text, 0);
    set_border_bottom_width(bw, Unit::Dp);
    set_color(color::TextInactive);
    set_padding_top(8.0f, Unit::Dp);
    // Taking the border width off the bottom padding keeps padding plus border at 8 dp, equal to
    // the top. With a border of 2, for example, the padding would be 6.
    set_padding_bottom(8.0f - bw, Unit::Dp);
    set_text_transform(TextTransform::Uppercase);
    set_height_auto();
    set_opacity(1.0f);

    hover_style.set_color(color::WhiteA80);
    checked_style.set_color(color::White);
    checked_style.set_border_color(color::Text);
    focus_style.set_border_color(color::SecondaryA80);
    disabled_style.set_color(color::TextInactive);
    disabled_style.set_opacity(0.5f);
    disabled_style.set_cursor(Cursor::None);

    add_style(&hover_style, hover_state);
    add_style(&checked_style, checked_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);
}

RadioOption::~RadioOption() = default;

void RadioOption::set_pressed_callback(std::function<void(std::uint32_t)> callback) {
    pressed_callback = std::move(callback);
}

void RadioOption::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

// The checked look and the primary focus mark change together, so both follow the selected option.
void RadioOption::set_selected_state(bool selected) {
    set_style_enabled(checked_state, selected);
    set_as_primary_focus(selected);
}

void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    // Calling an empty std::function throws, so the pressed callback has to be set before a click
    // arrives; Radio::add_option sets it right after creating the option. The focus callback, by
    // contrast, is optional and tested first.
    case EventType::Click: pressed_callback(index); break;
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_style_enabled(focus_state, focused);
        if (focused) {
            queue_update();
        }
        if (focus_callback) {
            focus_callback(focused);
        }
        break;
    }
    case EventType::Hover: set_style_enabled(hover_state, std::get<EventHover>(event.variant).active); break;
    case EventType::Enable: detail::apply_enabled(*this, std::get<EventEnable>(event.variant).active); break;
    case EventType::Update: detail::pulse_focus_text(*this, focus_style); break;
    default: break;
    }
}

// --- Radio ---------------------------------------------------------------------------

Radio::Radio(ResourceId id, Element* parent)
        : Container(id, parent, FlexDirection::Row, JustifyContent::FlexStart, radio_events) {
    set_gap(24.0f, Unit::Dp);
    set_align_items(AlignItems::FlexStart);
    set_as_navigation_container(NavigationType::Horizontal);
}

Radio::~Radio() = default;

void Radio::add_option(std::string_view label) {
    // Read before the push_back, so the first option gets 0, the second 1, and each index matches
    // its slot in options.
    const auto option_index = static_cast<std::uint32_t>(options.size());
    RadioOption* option = make_element<RadioOption>(this, label, option_index);
    // The callbacks capture raw pointers, so this Radio and the option must both be alive whenever
    // one of them runs. Focus moves to the option before the listeners hear of the new index.
    option->set_pressed_callback([this, option](std::uint32_t pressed) {
        option->focus();
        set_index_internal(pressed, false, true);
    });
    option->set_focus_callback([this](bool focused) {
        if (focus_callback) {
            focus_callback(focused);
        }
    });
    options.push_back(option);
    if (options.size() == 1) {
        // The first option becomes the selection without notifying anyone. It needs force because
        // index may already be 0, and the equality test would then return before the option was
        // marked.
        set_index_internal(0, true, false);
    } else {
        RadioOption* previous = options[options.size() - 2];
        // Links run both ways between neighbours. Adding a third option points options[1] right to
        // options[2] and options[2] left to options[1]; this replaces any right target options[1]
        // had as the former last option.
        previous->set_nav(NavDirection::Right, option);
        option->set_nav(NavDirection::Left, previous);
    }
}

// Changes the selection silently, whereas option_selected also runs the index callbacks. Neither
// moves the focus, unlike a click.
void Radio::set_index(std::uint32_t new_index) { set_index_internal(new_index, false, false); }

void Radio::option_selected(std::uint32_t new_index) { set_index_internal(new_index, false, true); }

void Radio::add_index_changed_callback(std::function<void(std::uint32_t)> callback) {
    index_changed_callbacks.push_back(std::move(callback));
}

void Radio::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

// Swaps the checked mark and stores the new index. Unless forced, choosing the current index again
// does nothing, so listeners hear of changes only. Going from 0 to 2 unmarks options[0], marks
// options[2], sets index to 2 and then calls each listener with 2.
void Radio::set_index_internal(std::uint32_t new_index, bool force, bool notify) {
    if (new_index == index && !force) {
        return;
    }
    if (index < options.size()) {
        options[index]->set_selected_state(false);
    }
    // An index past the end marks no option, so the row is left with nothing checked, yet the
    // value is still stored and reported.
    if (new_index < options.size()) {
        options[new_index]->set_selected_state(true);
    }
    // Stored before the callbacks run, so a listener that reads the element value gets the new
    // index. Listeners must not add further callbacks from here, since push_back can reallocate
    // the vector being walked.
    index = new_index;
    if (notify) {
        for (const auto& callback : index_changed_callbacks) {
            callback(new_index);
        }
    }
}

// Picks the options through which focus can leave in a given direction. With options A, B and C,
// Right yields C and Left yields A, because the inner links already lead to neighbours; up and
// down yield all three. The empty check comes first because front and back are undefined on an
// empty vector.
std::vector<RadioOption*> Radio::nav_options(NavDirection direction) const {
    if (options.empty()) {
        return {};
    }
    switch (direction) {
    case NavDirection::Right: return {options.back()};
    case NavDirection::Left: return {options.front()};
    default: return options;
    }
}

void Radio::set_nav_auto(NavDirection direction) {
    // The qualified call sets the value on the row itself; unqualified, it would call this method
    // again. The options are then updated as well, but just those present now, so set navigation
    // after adding them. The other three navigation setters work alike.
    Style::set_nav_auto(direction);
    for (RadioOption* option : nav_options(direction)) {
        option->set_nav_auto(direction);
    }
}

void Radio::set_nav_none(NavDirection direction) {
    Style::set_nav_none(direction);
    for (RadioOption* option : nav_options(direction)) {
        option->set_nav_none(direction);
    }
}

void Radio::set_nav(NavDirection direction, Element* target) {
    Style::set_nav(direction, target);
    for (RadioOption* option : nav_options(direction)) {
        option->set_nav(direction, target);
    }
}

void Radio::set_nav_manual(NavDirection direction, const std::string& target) {
    Style::set_nav_manual(direction, target);
    for (RadioOption* option : nav_options(direction)) {
        option->set_nav_manual(direction, target);
    }
}

void Radio::process_event(const Event& event) {
    if (event.type == EventType::Enable) {
        const bool now_enabled = std::get<EventEnable>(event.variant).active;
        // Enabling or disabling the row is passed on to each option, which then updates its own
        // look.
        for (RadioOption* option : options) {
            option->set_enabled(now_enabled);
        }
    } else if (event.type == EventType::Focus && !options.empty() && focus_callback) {
        focus_callback(std::get<EventFocus>(event.variant).active);
    }
}

ElementValue Radio::get_element_value() { return index; }

// Accepts an unsigned, float or double value, truncating the last two, and ignores other kinds.
// Since it goes through set_index, the index callbacks don't run.
void Radio::set_input_value(const ElementValue& value) {
    if (const auto* u = std::get_if<std::uint32_t>(&value)) {
        set_index(*u);
    } else if (const auto* f = std::get_if<float>(&value)) {
        set_index(truncate_to_u32(*f));
    } else if (const auto* d = std::get_if<double>(&value)) {
        set_index(truncate_to_u32(*d));
    }
}

} // namespace tolvakui
