// The objectives panel's main-thread side: the UI context built once, the
// body rebuilt when the snapshot or the window changes, and the body's font
// shrunk a step a loop while the panel is taller than the window allows.
#include <algorithm>
#include <atomic>

#include "jorvo/gameplay/objectives.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "objectives_state.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"

namespace jorvo::objectives {

namespace {

// Keeps one panel in step with the published objectives each time update_ui() runs. That call
// first decides whether the panel is wanted for the current lifecycle epoch, then either hides it
// or builds it on first need, refreshes the text and shows it. The UI objects and the last drawn
// frame live in one Overlay. The outcome goes into two atomics, which displayed() and
// displayed_count() read without touching the UI.
constexpr float body_font_size = 22.0f;
constexpr float smallest_font_size = 12.0f;
constexpr float tallest_share = 0.78f;

// Main thread.
struct Overlay {
    tolvakui::ContextId context;
    // Both pointers stay null until build() sets them; update_ui() uses them unchecked because it
    // builds first.
    tolvakui::Element* panel = nullptr;
    tolvakui::Element* contents = nullptr;
    bool ui_visible = false;
    // The frame and window size last laid out; a difference in either resets the font and text.
    Frame previous;
    int previous_width = 0;
    int previous_height = 0;
    float font_size = body_font_size;
};
Overlay& overlay() {
    static Overlay o;
    return o;
}

std::atomic<bool> shown{false};
std::atomic<std::uint16_t> shown_count{0};

void hide() {
    Overlay& o = overlay();
    // Clearing ui_visible also makes the next showing take the rebuild path, so it starts again at
    // the full font size.
    if (o.ui_visible) {
        tolvakui::hide_context(o.context);
        o.ui_visible = false;
    }
    shown = false;
    shown_count = 0;
}

void build() {
    Overlay& o = overlay();
    o.context = tolvakui::create_context();
    // Neither the context nor its elements take input, so the panel can stay up during play.
    o.context.set_captures_input(false);
    o.context.set_captures_mouse(false);
    o.context.open();
    tolvakui::Element* root = o.context.get_root_element();
    root->set_background_color(tolvakui::theme::color::Transparent);
    root->set_pointer_events(tolvakui::PointerEvents::None);
    auto* panel = tolvakui::make_element<tolvakui::Element>(root, 0u, "div", false);
    panel->set_position(tolvakui::Position::Absolute);
    panel->set_right(2.0f, tolvakui::Unit::Percent);
    panel->set_top(2.0f, tolvakui::Unit::Percent);
    panel->set_width(34.0f, tolvakui::Unit::Percent);
    panel->set_max_width(520.0f, tolvakui::Unit::Dp);
    panel->set_padding(20.0f, tolvakui::Unit::Dp);
    panel->set_border_radius(8.0f, tolvakui::Unit::Dp);
    panel->set_background_color({9, 27, 25, 220});
    panel->set_pointer_events(tolvakui::PointerEvents::None);
    auto* title = tolvakui::make_element<tolvakui::Label>(panel, "MISSION OBJECTIVES", tolvakui::LabelStyle::Normal);
    title->set_font_size(24.0f, tolvakui::Unit::Dp);
    title->set_color({158, 225, 191, 255});
    title->set_margin_bottom(14.0f, tolvakui::Unit::Dp);
    auto* contents = tolvakui::make_element<tolvakui::Label>(panel, "", tolvakui::LabelStyle::Normal);
    contents->set_font_size(body_font_size, tolvakui::Unit::Dp);
    // PreWrap keeps the blank lines that panel_text() puts between objectives while still wrapping
    // long ones.
    contents->set_white_space(tolvakui::WhiteSpace::PreWrap);
    contents->set_color({240, 246, 241, 255});
    o.context.close();
    o.panel = panel;
    o.contents = contents;
}

} // namespace

std::string panel_text(const Frame& frame) {
    // Tested before the count, so an incomplete frame is never reported as having no objectives.
    if (frame.complete == 0) {
        return "Objectives unavailable.";
    }
    if (frame.count == 0) {
        return "No current objectives.";
    }
    std::string text;
    for (std::size_t i = 0; i < frame.count; ++i) {
        if (i != 0) {
            text += "\n\n";
        }
        // Only status 2 reads as failed. An active "A" and a failed "B" give "[Active] A", a blank
        // line, then "[Failed] B".
        text += frame.rows[i].status == 2 ? "[Failed] " : "[Active] ";
        text += frame.rows[i].text.data();
    }
    return text;
}

void update_ui() {
    const std::uint64_t epoch = qol::lifecycle_epoch();
    // The whole word must match: in epoch 5 only 11 passes, while 10 is closed and 9 is an open
    // request left from epoch 4.
    if (detail::request.load() != (epoch << 1) + 1 || tolvakinput::game_input_disabled()) {
        hide();
        return;
    }
    const Frame frame = snapshot();
    if (frame.epoch != epoch) {
        hide();
        return;
    }
    Overlay& o = overlay();
    // Whatever context the caller had open is set aside here and reopened at the end; both early
    // returns come before this, so they have nothing to restore.
    tolvakui::ContextId previous_context = tolvakui::try_close_current_context();
    if (o.context.slot_id == tolvakui::no_slot_id) {
        build();
    }
    int width = 0;
    int height = 0;
    tolvakui::get_window_size(width, height);
    // Without a usable window size the panel and the published values stay as they were.
    if (width > 0 && height > 0) {
        o.context.open();
        if (o.ui_visible && same(frame, o.previous) && width == o.previous_width && height == o.previous_height) {
            const float panel_height = o.panel->get_client_height();
            if (panel_height > tallest_share * static_cast<float>(height) && o.font_size > smallest_font_size) {
                // Scales by allowed over actual height: at font 22 with panel and window both 1000
                // high, 22 * 0.78 - 0.5 gives 16.66. The extra half guarantees progress, since the
                // title and padding do not shrink with the text; the floor of 12 ends it.
                o.font_size = std::max(o.font_size * tallest_share * static_cast<float>(height) / panel_height - 0.5f,
                                       smallest_font_size);
                o.contents->set_font_size(o.font_size, tolvakui::Unit::Dp);
            }
        } else {
            o.font_size = body_font_size;
            o.contents->set_font_size(o.font_size, tolvakui::Unit::Dp);
            o.contents->set_text(panel_text(frame));
            o.previous = frame;
            o.previous_width = width;
            o.previous_height = height;
        }
        o.context.close();
        if (!o.ui_visible) {
            tolvakui::show_context(o.context, "");
            o.ui_visible = true;
        }
        shown = true;
        // An incomplete frame counts as 0 even though the panel is displayed with its notice.
        shown_count = frame.complete != 0 ? frame.count : 0;
    }
    if (previous_context.slot_id != tolvakui::no_slot_id) {
        previous_context.open();
    }
}

bool displayed() { return shown.load(); }
std::uint16_t displayed_count() { return shown_count.load(); }

} // namespace jorvo::objectives
