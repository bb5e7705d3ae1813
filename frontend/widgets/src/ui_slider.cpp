/*
 * Shows a numeric value as a label beside a track with a round handle, and lets pointer,
 * navigation or code change it. Pointer positions and steps become candidate values that meet
 * set_value in set_value_internal, which snaps to the step grid, stores the result, redraws handle
 * and label and, for user input, runs the callbacks. While focused, the handle pulses by queuing
 * another update from each update.
 */
#include "tolvakui/widgets/ui_slider.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t slider_events = event_bit(EventType::Focus) | event_bit(EventType::Enable) |
                                        event_bit(EventType::Update) | event_bit(EventType::Navigate);

// Truncated toward zero, held inside the range of int (the label's %d).
int truncate_to_int(double v) {
    // NaN must be caught first: std::clamp would pass it through, and converting it to int is
    // undefined.
    if (std::isnan(v)) {
        return 0;
    }
    return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

Slider::Slider(ResourceId id, Element* parent, SliderType slider_type)
        : Element(id, parent, slider_events, "div", false), type(slider_type) {
    set_cursor(Cursor::Pointer);
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_text_align(TextAlign::Left);
    set_min_width(120.0f, Unit::Dp);
    enable_focus();
    // Left and right step the value in process_event, so they must not also move the focus to a
    // neighbour.
    set_nav_none(NavDirection::Left);
    set_nav_none(NavDirection::Right);

    value_label = make_element<Label>(this, "0", LabelStyle::Normal);
    value_label->set_margin_right(20.0f, Unit::Dp);
    // Equal minimum and maximum widths stop the track from shifting as the number of digits
    // changes.
    value_label->set_min_width(60.0f, Unit::Dp);
    value_label->set_max_width(60.0f, Unit::Dp);

    const auto from_pointer = [this](float x, float) {
        update_value_from_mouse(x);
        focus();
    };
    const auto dragged = [this](float x, float, DragPhase) {
        update_value_from_mouse(x);
        focus();
    };

    // This area takes the width the label leaves over and is the reference for turning a pointer
    // position into a value.
    bar_area = make_element<Clickable>(this, true);
    bar_area->set_flex(1.0f, 0.0f);
    bar_area->add_pressed_callback(from_pointer);
    bar_area->add_dragged_callback(dragged);

    bar = make_element<Clickable>(bar_area, true);
    bar->set_width(100.0f, Unit::Percent);
    bar->set_height(2.0f, Unit::Dp);
    bar->set_margin_top(8.0f, Unit::Dp);
    bar->set_background_color(color::WhiteA20);
    bar->add_pressed_callback(from_pointer);
    bar->add_dragged_callback(dragged);

    circle = make_element<Clickable>(bar, true);
    circle->set_position(Position::Relative);
    circle->set_width(16.0f, Unit::Dp);
    circle->set_height(16.0f, Unit::Dp);
    // The margins centre the handle: (2 - 16) / 2 = -7 vertically, and -8 on both sides cancels
    // its 16 dp width, so its middle sits exactly at the left offset.
    circle->set_margin_top(-7.0f, Unit::Dp);
    circle->set_margin_right(-8.0f, Unit::Dp);
    circle->set_margin_left(-8.0f, Unit::Dp);
    circle->set_background_color(color::TextDim);
    circle->set_border_radius(theme::border::radius_sm, Unit::Dp);
    circle->set_cursor(Cursor::Pointer);
    circle->add_pressed_callback([this](float, float) { focus(); });
    circle->add_dragged_callback(dragged);

    // Forced, because a stored value that already equals 50 would otherwise return early and leave
    // the label at "0" and the handle unplaced.
    set_value_internal(50.0, true, false);
}

Slider::~Slider() = default;

// Values set from code are snapped but run no callbacks.
void Slider::set_value(double v) { set_value_internal(v, false, false); }

void Slider::add_value_changed_callback(std::function<void(double)> callback) {
    value_changed_callbacks.push_back(std::move(callback));
}

void Slider::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

// At an end of the range nothing happens: with value 100, step 10 and maximum 100, 110 is cut back
// to 100, which equals the value.
void Slider::do_step(bool up) {
    double next = up ? value + step_value : value - step_value;
    next = std::max(next, min_value);
    next = std::min(next, max_value);
    if (next != value) {
        set_value_internal(next, false, true);
    }
}

void Slider::bar_pressed(float x, float) { update_value_from_mouse(x); }

void Slider::bar_dragged(float x, float, DragPhase) { update_value_from_mouse(x); }

void Slider::circle_dragged(float x, float, DragPhase) { update_value_from_mouse(x); }

void Slider::update_value_from_mouse(float x) {
    // With the track's left edge at 200 and a width of 400, x = 300 gives 0.25, a quarter of the
    // range.
    double ratio = (static_cast<double>(x) - bar_area->get_absolute_left()) / bar_area->get_client_width();
    // The negated comparison is also true for NaN, which ratio < 0.0 would let through.
    if (!(ratio >= 0.0)) {
        ratio = 0.0; // also a track without width
    } else if (ratio > 1.0) {
        ratio = 1.0;
    }
    // The right end is the maximum itself, not a sum rounded past it.
    set_value_internal(ratio == 1.0 ? max_value : min_value + (max_value - min_value) * ratio, false, true);
}

void Slider::set_value_internal(double x, bool force, bool notify) {
    // A step of zero turns snapping off. With step 10 and a range of 4 to 96, 37 becomes 40, while
    // 4 rounds to 0 and is brought back to 4.
    if (step_value != 0.0) {
        const bool in_range = x >= min_value && x <= max_value;
        x = std::round(x / step_value) * step_value;
        // The grid counts from zero, so its nearest point may lie past an
        // end of the range: a value that was inside stays inside.
        if (in_range) {
            x = std::min(std::max(x, min_value), max_value);
        }
    }
    // Compared after snapping, so pointer movement within one grid step neither redraws nor
    // notifies.
    if (x == value && !force) {
        return;
    }
    // Value, handle and label are current before the callbacks run, so a callback that reads the
    // slider sees the new state.
    value = x;
    update_circle_position();
    update_label_text();
    if (notify) {
        for (const auto& callback : value_changed_callbacks) {
            callback(x);
        }
    }
}

void Slider::update_circle_position() {
    // An empty range (which mods can make) has its handle at the start.
    double ratio = max_value == min_value ? 0.0 : (value - min_value) / (max_value - min_value);
    // The stored value may lie outside the range, but the handle stays on the track. In a range of
    // 20 to 60, 30 puts it at 25 percent.
    if (!(ratio >= 0.0)) {
        ratio = 0.0;
    } else if (ratio > 1.0) {
        ratio = 1.0;
    }
    circle->set_left(static_cast<float>(ratio * 100.0), Unit::Percent);
}

void Slider::update_label_text() {
    char text[32];
    switch (type) {
    case SliderType::Double: std::snprintf(text, sizeof(text), "%.*f", precision, value); break;
    case SliderType::Percent: std::snprintf(text, sizeof(text), "%d%%", truncate_to_int(value)); break;
    default: std::snprintf(text, sizeof(text), "%d", truncate_to_int(value)); break;
    }
    value_label->set_text(text);
}

void Slider::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        // The handle's focus style doubles as the flag that the Update case reads to decide
        // whether to pulse.
        circle->set_style_enabled(focus_state, focused);
        if (focused) {
            queue_update();
        }
        if (focus_callback) {
            focus_callback(focused);
        }
        break;
    }
    case EventType::Enable:
        if (std::get<EventEnable>(event.variant).active) {
            set_cursor(Cursor::Pointer);
            set_focusable(true);
            circle->set_background_color(color::TextDim);
        } else {
            set_cursor(Cursor::None);
            set_focusable(false);
            circle->set_background_color(color::BW25);
        }
        break;
    case EventType::Update:
        // Being disabled wins over focus and queues nothing further, which ends the pulse.
        if (!is_enabled()) {
            circle->set_background_color(color::BW25);
        } else if (circle->is_style_enabled(focus_state)) {
            circle->set_background_color(get_pulse_color(750));
            queue_update();
        } else {
            circle->set_background_color(color::TextDim);
        }
        break;
    case EventType::Navigate: {
        const NavDirection direction = std::get<EventNavigate>(event.variant).direction;
        if (direction == NavDirection::Left) {
            do_step(false);
        } else if (direction == NavDirection::Right) {
            do_step(true);
        }
        break;
    }
    default: break;
    }
}

ElementValue Slider::get_element_value() { return value; }

// Alternatives other than these three number types are ignored.
void Slider::set_input_value(const ElementValue& v) {
    if (const auto* u = std::get_if<std::uint32_t>(&v)) {
        set_value(*u);
    } else if (const auto* f = std::get_if<float>(&v)) {
        set_value(*f);
    } else if (const auto* d = std::get_if<double>(&v)) {
        set_value(*d);
    }
}

} // namespace tolvakui
