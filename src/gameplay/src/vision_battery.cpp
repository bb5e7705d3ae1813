// The battery label's main-thread side: the UI context built once and
// redrawn when the published word or the window's height changes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "jorvo/gameplay/qol.hpp"
#include "jorvo/gameplay/vision_battery.hpp"
#include "tolvakinput/input_state.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"

namespace jorvo::vision_battery {

namespace {

// Red, green, blue, alpha. Plain bytes, turned into a UI colour by color() when drawn.
constexpr std::array<std::uint8_t, 4> amber{242, 187, 91, 255};
constexpr std::array<std::uint8_t, 4> green{158, 225, 191, 255};
constexpr tolvakui::Color unlit{43, 66, 59, 255};
// Each segment stands for 10 percent of charge.
constexpr int segment_count = 10;
// The box's distance from the window's left and bottom edges.
constexpr float corner_margin_percent = 2.0f;

// Main thread.
struct Label {
    // Holds no slot until update_ui first has something to show, which is how it tells whether
    // build() has run.
    tolvakui::ContextId context;
    tolvakui::Element* panel = nullptr;
    tolvakui::Element* label = nullptr;
    std::array<tolvakui::Element*, segment_count> segments{};
    bool visible = false;
    // The word and window height of the last drawing; update_ui skips its work while both still
    // match.
    std::uint64_t previous = 0;
    int previous_height = 0;
};
// A local static, so the label is constructed on first use and not during program start.
Label& state() {
    static Label l;
    return l;
}

tolvakui::Color color(const std::array<std::uint8_t, 4>& c) { return {c[0], c[1], c[2], c[3]}; }

// Creates the elements and their fixed styling only; sizes, text and segment positions depend on
// the window and are set by update_ui. It opens its own context, so the caller must have closed
// the current one.
void build() {
    Label& l = state();
    l.context = tolvakui::create_context();
    // The label is display only: neither the context nor its elements may take input or the
    // pointer away from the game.
    l.context.set_captures_input(false);
    l.context.set_captures_mouse(false);
    l.context.open();
    tolvakui::Element* root = l.context.get_root_element();
    root->set_background_color(tolvakui::theme::color::Transparent);
    root->set_pointer_events(tolvakui::PointerEvents::None);
    l.panel = tolvakui::make_element<tolvakui::Element>(root, 0u, "div", false);
    l.panel->set_position(tolvakui::Position::Absolute);
    l.panel->set_left(corner_margin_percent, tolvakui::Unit::Percent);
    l.panel->set_bottom(corner_margin_percent, tolvakui::Unit::Percent);
    l.panel->set_background_color({9, 27, 25, 220});
    l.panel->set_border_radius(4.0f, tolvakui::Unit::Dp);
    l.panel->set_pointer_events(tolvakui::PointerEvents::None);
    l.label = tolvakui::make_element<tolvakui::Label>(l.panel, "", tolvakui::LabelStyle::Normal);
    l.label->set_position(tolvakui::Position::Absolute);
    for (tolvakui::Element*& segment : l.segments) {
        segment = tolvakui::make_element<tolvakui::Element>(l.panel, 0u, "div", false);
        segment->set_position(tolvakui::Position::Absolute);
    }
    l.context.close();
}

// Hides the context but keeps it built, so it can be shown again. The flag makes repeated calls
// harmless.
void hide() {
    Label& l = state();
    if (l.visible) {
        tolvakui::hide_context(l.context);
        l.visible = false;
    }
}

} // namespace

// Works out text, colours and sizes from the word alone, without touching the UI. Bits 0-6 are the
// percentage and bits 7-8 the mode: 148 is mode 1 at 20 percent, giving amber, "NIGHT VISION  20%"
// and two lit segments.
Panel panel(std::uint64_t word, int window_height) {
    Panel p;
    const auto mode = static_cast<std::uint8_t>(word >> 7 & 3);
    const auto percent = static_cast<int>(word & 0x7F);
    p.colour = mode == 1 && percent <= 20 ? amber : green;
    if (mode == 2) {
        p.text = "X-RAY  UNLIMITED";
    } else {
        char text[32];
        std::snprintf(text, sizeof text, "NIGHT VISION  %u%%", static_cast<unsigned>(percent));
        p.text = text;
    }
    for (int i = 0; i < segment_count; ++i) {
        // Segment i lights once the charge is above 10 * i, so a started tenth counts: 0 lights
        // none, 1 and 10 light one, 11 lights two and 100 lights all ten.
        p.lit += 10 * i < percent ? 1 : 0;
    }
    // A window 800 high gives scale 1 and 1080 gives 1.35. The limits apply below a height of 480
    // and above 1920.
    p.scale = std::clamp(static_cast<float>(window_height) / 800.0f, 0.6f, 2.4f);
    p.width = 230.0f * p.scale;
    p.height = 54.0f * p.scale;
    p.font_size = 17.0f * p.scale;
    return p;
}

// Distance in pixels from the window's bottom edge to the top of the box: the margin plus the
// panel's height converted from dp. At a height of 800 that is 16 + 54 * dp_ratio. The word passed
// is 0 because the panel's height does not depend on it.
float reach(int window_width, int window_height) {
    const float height = static_cast<float>(window_height);
    return corner_margin_percent / 100.0f * height +
           panel(0, window_height).height * tolvakui::dp_ratio(window_width, window_height);
}

void update_ui() {
    const std::uint64_t word = published();
    // The label goes away when the word belongs to another lifecycle epoch, has mode 0, or game
    // input is disabled.
    if (word >> 9 != qol::lifecycle_epoch() || (word >> 7 & 3) == 0 || tolvakinput::game_input_disabled()) {
        hide();
        return;
    }
    int width = 0;
    int height = 0;
    tolvakui::get_window_size(width, height);
    // Without a usable window size nothing can be laid out, so the label stays as it was.
    if (width <= 0 || height <= 0) {
        return;
    }
    Label& l = state();
    if (l.visible && word == l.previous && height == l.previous_height) {
        return;
    }
    // Another context may be open at this point. It is closed here and reopened at the end, so the
    // caller finds the UI as it left it.
    tolvakui::ContextId previous_context = tolvakui::try_close_current_context();
    if (l.context.slot_id == tolvakui::no_slot_id) {
        build();
    }
    const Panel p = panel(word, height);
    const float s = p.scale;
    l.context.open();
    l.panel->set_width(p.width, tolvakui::Unit::Dp);
    l.panel->set_height(p.height, tolvakui::Unit::Dp);
    l.label->set_left(10.0f * s, tolvakui::Unit::Dp);
    l.label->set_top(6.0f * s, tolvakui::Unit::Dp);
    l.label->set_font_size(p.font_size, tolvakui::Unit::Dp);
    l.label->set_color(color(p.colour));
    l.label->set_text(p.text);
    for (int i = 0; i < segment_count; ++i) {
        tolvakui::Element* segment = l.segments[static_cast<std::size_t>(i)];
        // Segments are 18 wide at a spacing of 21, leaving gaps of 3. At scale 1 the last runs
        // from 199 to 217, inside the panel's 230.
        segment->set_left((10.0f + 21.0f * static_cast<float>(i)) * s, tolvakui::Unit::Dp);
        segment->set_bottom(10.0f * s, tolvakui::Unit::Dp);
        segment->set_width(18.0f * s, tolvakui::Unit::Dp);
        segment->set_height(10.0f * s, tolvakui::Unit::Dp);
        segment->set_background_color(i < p.lit ? color(p.colour) : unlit);
    }
    l.context.close();
    l.previous = word;
    l.previous_height = height;
    if (!l.visible) {
        // Shown only after the contents are set, so a label coming back does not appear with its
        // old reading.
        tolvakui::show_context(l.context, "");
        l.visible = true;
    }
    if (previous_context.slot_id != tolvakui::no_slot_id) {
        previous_context.open();
    }
}

} // namespace jorvo::vision_battery
