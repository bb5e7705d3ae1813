/*
 * Implements the text, icon and pill buttons, the callback and state handling they share, and the
 * pulsing border that marks focus. A constructor sets up the box and child elements, then applies
 * a button style, which scheme turns into a theme colour and a muted flag and apply_theme_style
 * turns into border and background alphas for the normal and state styles. Events go through
 * process_event, which handles focus itself and passes the rest to handle_common_event. Icon
 * colours lie outside the state styles, so the icon and pill buttons update them by hand as events
 * arrive.
 */
#include "tolvakui/widgets/ui_button.hpp"

#include <optional>
#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"
#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

using theme::color;

// The events a button asks Element for. Update is not among them: the focus border animates
// through its own queued updates.
constexpr std::uint32_t button_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                        event_bit(EventType::Hover) | event_bit(EventType::Enable);

int theme_alpha(color c) { return theme::get_theme_color(c).a; }

// The colour and muted flag of a style; none for a value outside the table.
std::optional<std::pair<color, bool>> scheme(ButtonStyle style, bool pill) {
    // Tertiary and Basic share this colour and differ in the muted flag, which makes Basic fully
    // transparent at rest.
    const color quiet = pill ? color::Text : color::Elevated;
    switch (style) {
    case ButtonStyle::Primary: return std::pair{color::Primary, false};
    case ButtonStyle::Secondary: return std::pair{color::Secondary, false};
    case ButtonStyle::Tertiary: return std::pair{quiet, false};
    case ButtonStyle::Success: return std::pair{color::Success, false};
    case ButtonStyle::Warning: return std::pair{color::Warning, false};
    case ButtonStyle::Danger: return std::pair{color::Danger, false};
    case ButtonStyle::Basic: return std::pair{quiet, true};
    }
    return std::nullopt;
}

// Filled by position throughout, border first, so swapping the two fields would silently swap the
// alphas in the tables below.
struct StateAlphas {
    int border, background;
};
// Also filled by position: base, hover, disabled, hover_disabled.
struct ThemeAlphas {
    StateAlphas base, hover, disabled, hover_disabled;
};

// The alphas of each state for a colour (theme alphas read now).
ThemeAlphas theme_alphas(color c, bool muted) {
    const bool elevated = c == color::Elevated;
    if (!muted && !elevated) {
        // The disabled pairs are a quarter of the enabled ones, rounded down: 204 / 4 = 51 and 13
        // / 4 = 3 at rest, 255 / 4 = 63 and 77 / 4 = 19 under hover.
        return {{204, 13}, {255, 77}, {51, 3}, {63, 19}};
    }
    // Elevated takes its alphas from the theme instead of fixed numbers, with the same integer
    // quartering for disabled. They are copied here, so a theme change shows only once the style
    // is applied again.
    if (!muted) {
        const StateAlphas base{theme_alpha(color::ElevatedBorder), theme_alpha(color::ElevatedSoft)};
        const StateAlphas hover{theme_alpha(color::ElevatedBorderHard), theme_alpha(color::Elevated)};
        return {base, hover, {base.border / 4, base.background / 4}, {hover.border / 4, hover.background / 4}};
    }
    // Muted styles draw nothing until hovered. The disabled hover again uses a quarter, 77 / 4 =
    // 19.
    if (!elevated) {
        return {{0, 0}, {77, 77}, {0, 0}, {19, 19}};
    }
    const int a = theme_alpha(color::Elevated);
    return {{0, 0}, {a, a}, {0, 0}, {a / 4, a / 4}};
}

// Uses one colour for both border and background, leaving the alphas to tell them apart. Style is
// the base here, so a button can pass itself for its resting look or one of its state styles.
void set_colours(Style& style, color c, StateAlphas alphas) {
    style.set_border_color(c, alphas.border);
    style.set_background_color(c, alphas.background);
}

// Sizes are the button's outer size in dp. A size without its own case gets the default, so a new
// size needs a look here and in the two pill tables below.
float icon_button_icon_width(int size) {
    switch (size) {
    case 20: return 16.0f;
    case 32: return 24.0f;
    case 72: return 40.0f;
    default: return 32.0f;
    }
}

float pill_icon_height(int size) {
    switch (size) {
    case 20: return 16.0f;
    case 32: return 12.0f;
    case 72: return 40.0f;
    default: return 32.0f;
    }
}

float pill_padding(int size) {
    switch (size) {
    case 20: return 2.0f;
    case 32: return 6.0f;
    default: return 16.0f;
    }
}

// The box of every round button: flex, centred, square of `inner` height.
void round_looks(Element& e, float inner) {
    // Width is left to the caller: the icon button fixes it to the same inner value, while the
    // pill button sets only a minimum and lets its content widen it.
    e.set_display(Display::Flex);
    e.set_align_items(AlignItems::Center);
    e.set_justify_content(JustifyContent::Center);
    e.set_height(inner, Unit::Dp);
    e.set_min_height(inner, Unit::Dp);
    e.set_max_height(inner, Unit::Dp);
    e.set_border_width(theme::border::width, Unit::Dp);
    // Half the height turns the ends into half circles: an inner height of 30 gives a radius of
    // 15.
    e.set_border_radius(inner / 2.0f, Unit::Dp);
    e.set_border_color(color::Transparent);
    e.set_cursor(Cursor::Pointer);
    e.set_color(color::TextDim);
    e.set_tab_index_auto();
    e.set_opacity(1.0f);
}

// Sets text colour, cursor and opacity only; border and background colours come later from
// apply_theme_style. The hover_disabled style states TextDim itself because hover asks for Text
// and disabled for TextDim while both states are on.
void round_state_looks(Style& hover, Style& focus, Style& disabled, Style& hover_disabled) {
    hover.set_color(color::Text);
    focus.set_color(color::Text);
    disabled.set_color(color::TextDim);
    disabled.set_cursor(Cursor::None);
    disabled.set_opacity(0.5f);
    hover_disabled.set_color(color::TextDim);
}

} // namespace

// --- Borders -------------------------------------------------------------------------

PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float offset)
        : Element(id, parent, 0, "div", false) {
    // Written as a negated comparison so that NaN falls back to the theme width along with zero
    // and negative values.
    if (!(width > 0.0f)) {
        width = theme::border::width;
    }
    set_border_width(width, Unit::Dp);
    set_position(Position::Absolute);
    // The border lies over or around its parent, so it must not take the pointer from it.
    set_pointer_events(PointerEvents::None);
    // A positive inset pulls the frame inside the parent and a negative one pushes it out. A width
    // of 2 with an offset of 4 gives 2 inside or -6 outside, and the offset has no effect inside.
    set_inset(inside ? width : -(width + offset), Unit::Dp);
}

// Starts at alpha 0, so it stays invisible until the parent is focused. With a theme border width
// of 1 the frame is 2 thick, and its offset is 4 when wide and 2 otherwise.
FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide)
        : PseudoBorder(id, parent, false, 2.0f * theme::border::width,
                       wide ? 4.0f * theme::border::width : 2.0f * theme::border::width) {
    set_border_color(color::PrimaryL, 0);
}

// Keeps itself running: while the parent has the focus state, each update sets the next pulse
// colour and queues another. The first update after focus is lost hides the border and queues
// nothing, which ends the cycle. It needs one outside queue_update to start, which
// ButtonBase::set_focused gives.
void FocusBorder::process_event(const Event& event) {
    if (event.type != EventType::Update) {
        return;
    }
    if (parent != nullptr && parent->is_style_enabled(focus_state)) {
        set_border_color(get_pulse_color(750));
        queue_update();
    } else {
        set_border_color(color::PrimaryL, 0);
    }
}

// --- What the buttons share -------------------------------------------------------------

ButtonBase::ButtonBase(ResourceId id, Element* parent) : Element(id, parent, button_events, "button", false) {
    enable_focus();
}

// Both kinds of callback go into one list, so plain and locked ones run in the order they were
// added.
void ButtonBase::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks.emplace_back(std::move(callback));
}

void ButtonBase::add_pressed_callback_locked(std::function<void(const UiLock&)> callback) {
    pressed_callbacks.emplace_back(std::move(callback));
}

// Passes the styles by address, so later changes to these members act on the same objects. It is
// called at the end of each apply_theme_style, once the colours are in place. The last entry
// applies to hover and disabled together.
void ButtonBase::add_state_styles() {
    add_style(&hover_style, hover_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);
    add_style(&hover_disabled_style, {hover_state, disabled_state});
}

// A click on a disabled button runs no callbacks but still returns true, so it counts as handled.
// Other events return whatever hover_or_enable reports.
bool ButtonBase::handle_common_event(const Event& event) {
    if (event.type != EventType::Click) {
        return detail::hover_or_enable(*this, event);
    }
    if (is_enabled()) {
        for (const EventCallback& callback : pressed_callbacks) {
            callback(event);
        }
    }
    return true;
}

// The state is switched before the update is queued, because the border's update checks it to
// decide whether to pulse. Losing focus queues nothing: the update already pending from the pulse
// hides the border.
void ButtonBase::set_focused(bool focused) {
    set_style_enabled(focus_state, focused);
    if (focused && focus_border != nullptr) {
        focus_border->queue_update();
    }
}

// --- Button --------------------------------------------------------------------------

Button::Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle button_style,
               ButtonSize button_size)
        : ButtonBase(id, parent), size(button_size) {
    // The enumerator's value is the outer size in dp, so it can be used directly in the arithmetic
    // below.
    const int outer = static_cast<int>(size);
    const float inner = static_cast<float>(outer) - 2.0f * theme::border::width;
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_height(inner, Unit::Dp);
    set_min_height(inner, Unit::Dp);
    set_max_height(inner, Unit::Dp);
    // The border width is taken off the padding too: with a border of 1, sizes 32 and 48 get 10
    // and the others 22.
    const float padding = (outer == 32 || outer == 48 ? 12.0f : 24.0f) - 2.0f * theme::border::width;
    set_padding_left(padding, Unit::Dp);
    set_padding_right(padding, Unit::Dp);
    set_border_width(theme::border::width, Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    set_cursor(Cursor::Pointer);
    set_color(color::Text);
    set_tab_index_auto();

    hover_style.set_color(color::Text);
    focus_style.set_color(color::Text);
    disabled_style.set_color(color::TextDim, 128);
    hover_disabled_style.set_color(color::Text, 128);

    focus_border = make_element<FocusBorder>(this, true);
    // Adds the border's offset of four widths to the button's own radius, so the outer curve runs
    // roughly parallel to the button's.
    focus_border->set_border_radius(4.0f * theme::border::width + theme::border::radius_md, Unit::Dp);
    const LabelStyle label_style = outer == 32   ? LabelStyle::Small
                                   : outer == 48 ? LabelStyle::Normal
                                                 : LabelStyle::Large;
    label = make_element<Label>(this, std::string_view{text}, label_style);
    apply_button_style(button_style);
}

// A value outside the table is still stored in style, but the colours stay as they were.
void Button::apply_button_style(ButtonStyle new_style) {
    style = new_style;
    if (const auto s = scheme(new_style, false)) {
        apply_theme_style(s->first, s->second);
    }
}

void Button::apply_theme_style(theme::color c, bool muted) {
    const ThemeAlphas alphas = theme_alphas(c, muted);
    set_colours(*this, c, alphas.base);
    set_colours(hover_style, c, alphas.hover);
    // Focus looks the same as hover, so keyboard and pointer users see the same highlight.
    set_colours(focus_style, c, alphas.hover);
    set_colours(disabled_style, c, alphas.disabled);
    set_colours(hover_disabled_style, c, alphas.hover_disabled);
    add_state_styles();
}

void Button::set_text(std::string_view text) { label->set_text(text); }

// Focus returns early because the shared handler does not deal with it. Gaining focus also scrolls
// the button into view, which the icon and pill buttons do not do.
void Button::process_event(const Event& event) {
    if (event.type == EventType::Focus) {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_focused(focused);
        if (focused) {
            scroll_into_view(false);
        }
        return;
    }
    handle_common_event(event);
}

// --- IconButton ----------------------------------------------------------------------

IconButton::IconButton(ResourceId id, Element* parent, const std::string& icon_path, ButtonStyle button_style,
                       IconButtonSize button_size)
        : ButtonBase(id, parent), size(button_size) {
    const int outer = static_cast<int>(size);
    const float inner = static_cast<float>(outer) - 2.0f * theme::border::width;
    set_position(Position::Relative);
    round_looks(*this, inner);
    set_width(inner, Unit::Dp);
    set_min_width(inner, Unit::Dp);
    set_max_width(inner, Unit::Dp);
    round_state_looks(hover_style, focus_style, disabled_style, hover_disabled_style);

    focus_border = make_element<FocusBorder>(this, true);
    focus_border->set_border_radius(4.0f * theme::border::width + static_cast<float>(outer), Unit::Dp);
    icon = make_element<Svg>(this, std::string_view{icon_path});
    icon->set_width(icon_button_icon_width(outer), Unit::Dp);
    icon->set_color(color::TextDim);
    apply_button_style(button_style);
}

void IconButton::apply_button_style(ButtonStyle new_style) {
    style = new_style;
    if (const auto s = scheme(new_style, false)) {
        apply_theme_style(s->first, s->second);
    }
}

// Leaves out the disabled alphas that Button sets: here the disabled look comes from the half
// opacity and dim text set in round_state_looks.
void IconButton::apply_theme_style(theme::color c, bool muted) {
    const ThemeAlphas alphas = theme_alphas(c, muted);
    set_colours(*this, c, alphas.base);
    set_colours(hover_style, c, alphas.hover);
    set_colours(focus_style, c, alphas.hover);
    add_state_styles();
}

void IconButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_focused(focused);
        icon->set_color(focused ? color::Text : color::TextDim);
        return;
    }
    case EventType::Hover:
        // The shared handler must run first, since the icon colour is chosen from the hover state
        // read right after it.
        handle_common_event(event);
        icon->set_color(is_style_enabled(hover_state) ? color::Text : color::TextDim);
        return;
    case EventType::Enable:
        handle_common_event(event);
        // Enabling and disabling both return the icon to TextDim; the next focus or hover event
        // picks its colour anew.
        icon->set_color(color::TextDim);
        return;
    default: handle_common_event(event); return;
    }
}

// --- PillButton ----------------------------------------------------------------------

PillButton::PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& icon_path,
                       ButtonStyle button_style, PillButtonSize button_size)
        : ButtonBase(id, parent), size(button_size) {
    const int outer = static_cast<int>(size);
    const float inner = static_cast<float>(outer) - 2.0f * theme::border::width;
    round_looks(*this, inner);
    set_min_width(inner, Unit::Dp);
    set_width_auto();
    set_padding_left(pill_padding(outer), Unit::Dp);
    set_padding_right(pill_padding(outer), Unit::Dp);
    round_state_looks(hover_style, focus_style, disabled_style, hover_disabled_style);

    focus_border = make_element<FocusBorder>(this, true);
    focus_border->set_border_radius(4.0f * theme::border::width + inner / 2.0f, Unit::Dp);
    // An empty path or text creates no child, so icon may stay null and later code has to check
    // it.
    if (!icon_path.empty()) {
        icon = make_element<Svg>(this, std::string_view{icon_path});
        icon->set_height(pill_icon_height(outer), Unit::Dp);
        icon->set_image_color(color::TextDim);
    }
    if (!text.empty()) {
        label = make_element<Label>(this, std::string_view{text}, LabelStyle::Large);
        // The gap is added only when an icon stands before the label, so a text-only pill stays
        // centred.
        if (icon != nullptr) {
            label->set_margin_left(8.0f, Unit::Dp);
        }
    }
    apply_button_style(button_style);
}

void PillButton::apply_button_style(ButtonStyle new_style) {
    style = new_style;
    if (const auto s = scheme(new_style, true)) {
        apply_theme_style(s->first, s->second, false);
    }
}

// Writes the alphas out instead of calling theme_alphas; they equal its rows for colours other
// than Elevated. With tint, the text and icon also take the colour, and tinted is kept so that
// later events leave the icon alone.
void PillButton::apply_theme_style(theme::color c, bool muted, bool tint) {
    tinted = tint;
    set_colours(*this, c, muted ? StateAlphas{0, 0} : StateAlphas{204, 13});
    const StateAlphas active{muted ? 77 : 255, 77};
    set_colours(hover_style, c, active);
    set_colours(focus_style, c, active);
    if (tint) {
        set_color(c);
        if (icon != nullptr) {
            icon->set_image_color(c);
        }
    }
    add_state_styles();
}

void PillButton::process_event(const Event& event) {
    // A tinted icon keeps its theme colour through focus, hover and enable changes; the other
    // icons switch between Text and TextDim.
    const bool recolour = icon != nullptr && !tinted;
    switch (event.type) {
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_focused(focused);
        if (recolour) {
            icon->set_image_color(focused ? color::Text : color::TextDim);
        }
        return;
    }
    case EventType::Hover:
        handle_common_event(event);
        if (recolour) {
            icon->set_image_color(is_style_enabled(hover_state) ? color::Text : color::TextDim);
        }
        return;
    case EventType::Enable:
        handle_common_event(event);
        if (recolour) {
            icon->set_image_color(color::TextDim);
        }
        return;
    default: handle_common_event(event); return;
    }
}

} // namespace tolvakui
