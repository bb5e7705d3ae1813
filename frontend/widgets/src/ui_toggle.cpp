/*
 * Draws an on/off switch as a root element with a focus ring, an inner border and a sliding knob,
 * and adds a variant with an icon at each end. State changes go through set_checked_internal,
 * which stores the value, places the knob or starts its slide, calls the callbacks and switches
 * the checked style. A slide is a chain of Update events, each moving the knob by the time passed
 * since the last. Root, border and knob carry separate styles, so a state has to be switched on
 * all three.
 */
#include "tolvakui/widgets/ui_toggle.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t toggle_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                        event_bit(EventType::Hover) | event_bit(EventType::Enable);

// The knob's speed in dp per second.
constexpr float slide_speed = 740.0f;

// The state looks of one part: unchecked under their names, checked under
// "checked" with each name.
void add_group_styles(Element& e, ToggleStyleGroup& unchecked, ToggleStyleGroup& when_checked) {
    // The unchecked group's base_style is not registered, because the plain unchecked look is set
    // on the elements themselves. Once checked, hover, focus and disabled need a style bound to
    // both states.
    e.add_style(&unchecked.hover_style, hover_state);
    e.add_style(&unchecked.focus_style, focus_state);
    e.add_style(&unchecked.disabled_style, disabled_state);
    e.add_style(&when_checked.base_style, checked_state);
    e.add_style(&when_checked.hover_style, {checked_state, hover_state});
    e.add_style(&when_checked.focus_style, {checked_state, focus_state});
    e.add_style(&when_checked.disabled_style, {checked_state, disabled_state});
}

// Absolute, centred vertically.
void centre_vertically(Element& e) {
    e.set_position(Position::Absolute);
    e.set_top(50.0f, Unit::Percent);
    e.set_translate_2D(0.0f, -50.0f, Unit::Percent);
}

} // namespace

Toggle::Toggle(ResourceId id, Element* parent, ToggleSize toggle_size)
        : Element(id, parent, toggle_events, "button", false), size(toggle_size) {
    enable_focus();
    const ToggleSizing& s = sizing();
    set_position(Position::Relative);
    set_width(s.width, Unit::Dp);
    set_height(s.height, Unit::Dp);
    set_border_radius(s.height / 2.0f, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_background_color(color::Transparent);
    add_group_styles(*this, root_styles, checked_root_styles);

    focus_border = make_element<FocusBorder>(this, false);
    // Half the height gives round ends, so each outline has a radius for its own height. At a
    // border width of 1.1 the ring's radius is 4.4 dp more than the root's and the inner border's
    // is 1.1 dp less.
    focus_border->set_border_radius((s.height + 8.0f * theme::border::width) / 2.0f, Unit::Dp);

    pseudo_border = make_element<PseudoBorder>(this, true, 0.0f, 0.0f);
    pseudo_border->set_border_radius((s.height - 2.0f * theme::border::width) / 2.0f, Unit::Dp);
    add_group_styles(*pseudo_border, border_styles, checked_border_styles);

    floater = make_element<Element>(this, 0u, "div", false);
    centre_vertically(*floater);
    floater->set_width(s.floater_width, Unit::Dp);
    floater->set_height(s.floater_height, Unit::Dp);
    floater->set_border_radius(s.floater_height / 2.0f, Unit::Dp);
    add_group_styles(*floater, floater_styles, checked_floater_styles);

    // Has to follow the creation of the knob and the border, since the unchecked colours are
    // written straight to them.
    set_toggle_colors(false);
    set_toggle_colors(true);
    // Forced, because without it a value equal to the current one returns early and the knob would
    // get no position.
    set_checked_internal(false, false, true, false);
}

Toggle::~Toggle() = default;

const ToggleSizing& Toggle::sizing() const {
    return size == ToggleSize::Medium ? medium_toggle_sizing : large_toggle_sizing;
}

ToggleColorTheme Toggle::get_toggle_color_theme_unchecked() const {
    return {color::BW50, color::WhiteA5, color::TextDim, color::TextDim};
}

ToggleColorTheme Toggle::get_toggle_color_theme_checked() const {
    return {color::Primary, color::PrimaryA30, color::Primary, color::PrimaryD};
}

void Toggle::set_toggle_colors(bool for_checked) {
    const ToggleColorTheme t = for_checked ? get_toggle_color_theme_checked() : get_toggle_color_theme_unchecked();
    ToggleStyleGroup& root = for_checked ? checked_root_styles : root_styles;
    ToggleStyleGroup& knob = for_checked ? checked_floater_styles : floater_styles;
    ToggleStyleGroup& border = for_checked ? checked_border_styles : border_styles;
    if (for_checked) {
        root.base_style.set_border_color(t.border_color);
        knob.base_style.set_background_color(t.floater_color);
        border.base_style.set_border_color(t.border_color);
    } else {
        set_border_color(t.border_color);
        floater->set_background_color(t.floater_color);
        pseudo_border->set_border_color(t.border_color);
    }
    root.hover_style.set_border_color(t.border_color);
    border.hover_style.set_border_color(t.border_color);
    root.hover_style.set_background_color(t.hover_background);
    root.focus_style.set_border_color(t.border_color);
    border.focus_style.set_border_color(t.border_color);
    root.focus_style.set_background_color(t.hover_background);
    // Disabled parts keep their colour at about half opacity, 128 of 255.
    root.disabled_style.set_border_color(t.border_color, 128);
    border.disabled_style.set_border_color(t.border_color, 128);
    knob.disabled_style.set_background_color(t.floater_disabled_color, 128);
}

// For changes made by the program: the knob jumps and the checked callbacks are not called. A
// click slides and notifies.
void Toggle::set_checked(bool value) { set_checked_internal(value, false, false, false); }

void Toggle::add_checked_callback(std::function<void(bool)> callback) {
    checked_callbacks.push_back(std::move(callback));
}

void Toggle::set_all_style_enabled(std::string_view name, bool enable) {
    set_style_enabled(name, enable);
    pseudo_border->set_style_enabled(name, enable);
    floater->set_style_enabled(name, enable);
}

float Toggle::floater_left_target() const {
    const ToggleSizing& s = sizing();
    // The same padding is kept at either end. With a width of 70, a knob of 30 and a padding of 4,
    // say, the knob rests at 4 or at 70 - 30 - 4 = 36.
    return checked ? s.width - s.floater_width - s.padding : s.padding;
}

void Toggle::set_checked_internal(bool value, bool animate, bool force, bool notify) {
    if (value == checked && !force) {
        return;
    }
    checked = value;
    if (animate) {
        // Restarts the clock, or the first step would count all the time since the last one and
        // jump. floater_left is left alone, so a click during a slide turns the knob round where
        // it is.
        last_update_time = detail::time_since_start();
        queue_update();
    } else {
        floater_left = floater_left_target();
    }
    floater->set_left(floater_left, Unit::Dp);
    if (notify) {
        for (const std::function<void(bool)>& callback : checked_callbacks) {
            callback(value);
        }
    }
    set_all_style_enabled(checked_state, value);
}

void Toggle::animate_step() {
    const std::chrono::nanoseconds now = detail::time_since_start();
    // The time step is kept from going negative because std::clamp below needs its lower bound,
    // -reach, to be no greater than reach.
    const float dt = std::max(0.0f, static_cast<float>((now - last_update_time).count()) / 1e9f);
    last_update_time = now;
    const float target = floater_left_target();
    const float reach = slide_speed * dt;
    // Moves towards the target in either direction without passing it. After 10 ms the reach is
    // 7.4 dp: from 4 towards 36 the knob goes to 11.4, and from 30 it would go straight to 36. At
    // rest the difference is zero, so a stray Update moves nothing.
    floater_left += std::clamp(target - floater_left, -reach, reach);
    // Absorbs float rounding and ends the slide, since this path queues no further Update.
    if (std::fabs(target - floater_left) < 0.0001f) {
        floater_left = target;
        floater->set_left(floater_left, Unit::Dp);
        return;
    }
    floater->set_left(floater_left, Unit::Dp);
    queue_update();
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            set_checked_internal(!checked, true, false, true);
        }
        break;
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_all_style_enabled(focus_state, focused);
        queue_update();
        // The ring starts pulsing again.
        if (focused) {
            focus_border->queue_update();
        }
        break;
    }
    case EventType::Hover:
        set_all_style_enabled(hover_state, std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool now_enabled = std::get<EventEnable>(event.variant).active;
        // The root goes through the shared helper, so only the other two parts are switched here.
        detail::apply_enabled(*this, now_enabled);
        pseudo_border->set_style_enabled(disabled_state, !now_enabled);
        floater->set_style_enabled(disabled_state, !now_enabled);
        break;
    }
    case EventType::Update: animate_step(); break;
    default: break;
    }
}

// --- IconToggle ----------------------------------------------------------------------

IconToggle::IconToggle(ResourceId id, Element* parent, const std::string& left_icon_path,
                       const std::string& right_icon_path, ToggleSize toggle_size)
        : Toggle(id, parent, toggle_size) {
    // While Toggle's constructor runs, the colours come from Toggle's own themes, so the unchecked
    // ones are written again with this class's.
    set_toggle_colors(false);
    const ToggleSizing& s = sizing();
    // Icon and knob share a centre when the knob is as wide as it is tall. With a knob of 30 and a
    // padding of 4, the knob spans 4 to 34 and the icon, 22 wide from 8, spans 8 to 30: both
    // centre on 19.
    const float icon = s.floater_height - 2.0f * s.padding;
    left_icon = make_element<Svg>(this, std::string_view{left_icon_path});
    right_icon = make_element<Svg>(this, std::string_view{right_icon_path});
    for (Svg* svg : {left_icon, right_icon}) {
        centre_vertically(*svg);
        svg->set_width(icon, Unit::Dp);
        svg->set_height(icon, Unit::Dp);
        svg->set_image_color(color::White);
        svg->set_pointer_events(PointerEvents::None);
    }
    left_icon->set_left(2.0f * s.padding, Unit::Dp);
    right_icon->set_right(2.0f * s.padding, Unit::Dp);
    // The icons show the state they were made in.
    set_checked_internal(checked, false, true, false);
}

ToggleColorTheme IconToggle::get_toggle_color_theme_unchecked() const {
    return {color::Secondary, color::SecondaryA30, color::Secondary, color::SecondaryD};
}

void IconToggle::set_checked_internal(bool value, bool animate, bool force, bool notify) {
    const bool was = checked;
    Toggle::set_checked_internal(value, animate, force, notify);
    if ((force || checked != was) && left_icon != nullptr) {
        // The icon at the knob's end is the bright one: left while unchecked, right while checked.
        left_icon->set_opacity(checked ? 0.5f : 1.0f);
        right_icon->set_opacity(checked ? 1.0f : 0.5f);
    }
}

} // namespace tolvakui
