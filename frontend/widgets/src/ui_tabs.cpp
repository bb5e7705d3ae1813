/*
 * Runs a row of tabs of which at most one is active. A click goes from a Tab, through the callback
 * that TabSet::add_tab gave it, to set_active_tab, which stores the index, restyles the row and
 * then tells the owner. A focused tab pulses its colour by queueing one Update event after
 * another. The active index becomes -1 when hiding a tab leaves none to select, so code that uses
 * it has to allow for that.
 */
#include "tolvakui/widgets/ui_tabs.hpp"

#include <utility>

#include "tolvakui/widgets/ui_utils.hpp"

namespace tolvakui {

namespace {

using theme::color;

constexpr std::uint32_t tab_events = event_bit(EventType::Click) | event_bit(EventType::Focus) |
                                     event_bit(EventType::Hover) | event_bit(EventType::Enable);

} // namespace

// --- Tab -----------------------------------------------------------------------------

Tab::Tab(ResourceId id, Element* parent, std::int32_t tab_index, std::string_view text,
         std::function<void(std::int32_t)> click_callback)
        : Element(id, parent, tab_events, "button", false), index(tab_index), callback(std::move(click_callback)) {
    set_position(Position::Relative);
    set_margin(0.0f, Unit::Dp);
    set_padding_top(20.0f, Unit::Dp);
    set_padding_bottom(20.0f, Unit::Dp);
    set_padding_left(24.0f, Unit::Dp);
    set_padding_right(24.0f, Unit::Dp);
    set_focusable(true);
    set_tab_index_auto();
    set_cursor(Cursor::Pointer);
    set_color(color::TextInactive);
    set_background_color(color::Transparent);
    set_opacity(1.0f);
    set_display(Display::Block);

    hover_style.set_color(color::WhiteA80);
    checked_style.set_color(color::White);
    focus_style.set_color(color::WhiteA80);
    disabled_style.set_cursor(Cursor::None);
    disabled_style.set_color(color::TextDim);
    disabled_style.set_opacity(0.5f);
    // The styles are registered by address; the Update event later changes focus_style in place
    // and calls apply_styles.
    add_style(&hover_style, hover_state);
    add_style(&checked_style, checked_state);
    add_style(&focus_style, focus_state);
    add_style(&disabled_style, disabled_state);

    label = make_element<Label>(this, text, theme::Typography::Heading3);
    indicator = make_element<Element>(this, 0u, "div", false);
    indicator->set_display(Display::Block);
    indicator->set_position(Position::Absolute);
    indicator->set_height(2.0f, Unit::Dp);
    indicator->set_bottom(2.0f, Unit::Dp);
    indicator->set_left(0.0f, Unit::Dp);
    indicator->set_right(0.0f, Unit::Dp);
    indicator->set_background_color(color::Transparent);
}

Tab::~Tab() = default;

// Moves all the signs of selection together: the flag that the pulse reads, the primary focus, the
// checked style and the underline.
void Tab::set_selected(bool now_selected) {
    selected = now_selected;
    set_as_primary_focus(now_selected);
    set_style_enabled(checked_state, now_selected);
    indicator->set_background_color(now_selected ? color::BorderSolid : color::Transparent);
}

// Hiding also disables the tab, makes it unfocusable and drops its primary focus. Showing it again
// does not restore the primary focus; that takes set_selected.
void Tab::set_visible(bool now_visible) {
    visible = now_visible;
    set_enabled(now_visible);
    set_focusable(now_visible);
    if (now_visible) {
        set_display(Display::Block);
    } else {
        set_display(Display::None);
        set_as_primary_focus(false);
    }
}

void Tab::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click: callback(index); break;
    case EventType::Focus: {
        const bool focused = std::get<EventFocus>(event.variant).active;
        set_style_enabled(focus_state, focused);
        if (focused) {
            queue_update();
        }
        break;
    }
    case EventType::Hover: set_style_enabled(hover_state, std::get<EventHover>(event.variant).active); break;
    case EventType::Enable: {
        const bool now_enabled = std::get<EventEnable>(event.variant).active;
        set_style_enabled(disabled_state, !now_enabled);
        indicator->set_background_color(now_enabled ? color::BorderSolid : color::Transparent);
        break;
    }
    // One step of the pulse, with a period of 750 ms. It queues its own successor only while the
    // focus style is on, so losing focus ends the chain.
    case EventType::Update:
        if (is_style_enabled(focus_state)) {
            const Color pulse = get_pulse_color(750);
            focus_style.set_color(pulse);
            if (selected) {
                indicator->set_background_color(pulse);
            } else {
                indicator->set_background_color(color::Transparent);
            }
            apply_styles();
            queue_update();
        }
        break;
    default: break;
    }
}

// --- TabSet --------------------------------------------------------------------------

TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_justify_content(JustifyContent::FlexStart);
    set_align_items(AlignItems::Stretch);
    set_gap(0.0f, Unit::Dp);
    set_as_navigation_container(NavigationType::Horizontal);
}

TabSet::~TabSet() = default;

// The index returned is the tab's place in the row and also what its clicks report. Selecting a
// tab here does not call the change callback.
std::int32_t TabSet::add_tab(std::string_view text) {
    const auto index = static_cast<std::int32_t>(tabs.size());
    Tab* tab = make_element<Tab>(this, index, text, [this](std::int32_t clicked) { set_active_tab(clicked, true); });
    tabs.push_back(tab);
    if (active_tab < 0) {
        active_tab = 0;
        tab->set_selected(true);
    } else {
        tab->set_selected(false);
    }
    return static_cast<std::int32_t>(tabs.size()) - 1;
}

void TabSet::set_change_tab_callback(std::function<void(std::int32_t)> callback) {
    change_tab_callback = std::move(callback);
}

// An index past the end, or the one already active, is ignored, so a click on the active tab
// notifies nobody. A negative index passes: set_tab_visible sends -1, which matches no tab and so
// clears the selection. The callback comes last, sees the finished state and may be given -1.
void TabSet::set_active_tab(std::int32_t index, bool notify) {
    if (index >= static_cast<std::int32_t>(tabs.size()) || index == active_tab) {
        return;
    }
    active_tab = index;
    for (std::size_t i = 0; i < tabs.size(); i++) {
        tabs[i]->set_selected(static_cast<std::int32_t>(i) == index);
    }
    if (notify && change_tab_callback) {
        change_tab_callback(active_tab);
    }
}

void TabSet::focus_on_active_tab() {
    if (active_tab >= 0 && active_tab < static_cast<std::int32_t>(tabs.size())) {
        tabs[static_cast<std::size_t>(active_tab)]->focus();
    }
}

// Steps from the start's neighbour to the first visible tab, wrapping at both ends. With three
// tabs and tab 1 hidden, going from 0 by 1 skips 1 and returns 2. A walk that comes back to the
// start returns it if it is visible, otherwise -1.
std::int32_t TabSet::get_next_tab_in_direction(std::int32_t from, std::int32_t direction) const {
    const auto count = static_cast<std::int32_t>(tabs.size());
    if (count == 0) {
        return -1;
    }
    std::int32_t candidate = from + direction;
    // A walk by one comes back to a valid start within the count; one from
    // outside the tabs ends once every tab has been looked at.
    for (std::int32_t looked = 0; looked <= count; looked++) {
        // Wrapping comes before the comparison, so the candidate is a real index by then. That
        // keeps tabs[from] from being read with a start such as -1, which no candidate can equal.
        if (candidate < 0) {
            candidate = count - 1;
        } else if (candidate >= count) {
            candidate = 0;
        }
        if (candidate == from) {
            return tabs[static_cast<std::size_t>(from)]->is_visible() ? from : -1;
        }
        if (tabs[static_cast<std::size_t>(candidate)]->is_visible()) {
            return candidate;
        }
        candidate += direction;
    }
    return -1;
}

void TabSet::set_tab_visible(std::int32_t index, bool visible) {
    const auto count = static_cast<std::int32_t>(tabs.size());
    if (index < 0 || index >= count) {
        return;
    }
    tabs[static_cast<std::size_t>(index)]->set_visible(visible);
    if (visible || index != active_tab) {
        return;
    }
    std::int32_t next = -1;
    // Begins at the right-hand neighbour and stops on reaching the hidden tab again. With three
    // tabs and tab 2 hidden, (2 + 1) % 3 starts at 0; with a single tab the body does not run and
    // next stays -1.
    for (std::int32_t candidate = (index + 1) % count; candidate != index; candidate = (candidate + 1) % count) {
        if (tabs[static_cast<std::size_t>(candidate)]->is_visible()) {
            next = candidate;
            break;
        }
    }
    set_active_tab(next, true);
}

} // namespace tolvakui
