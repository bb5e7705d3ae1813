// The glyph overlay: a UI context of 64 labels in the prompt font laid over
// the window with the game picture's scale and HUD margins, drawing the
// record the game thread last published and acknowledging what it drew.
// Main thread only.
#include "prompt_overlay.hpp"

#include <algorithm>
#include <cstdio>

#include "jorvo/prompts/prompts.hpp"
#include "kavrun/renderer_context.hpp"
#include "tolvakinput/input_types.hpp"
#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/runtime/ui_state.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/runtime/prompt.hpp"

namespace jorvo::input_prompts {

namespace {

// The overlay is driven by update_ui, which compares the published generation with the last one it
// saw. An unchanged generation leads to follow_canvas, which moves the shown glyphs only if the
// canvas changed. A new one is copied, sorted, laid out over the labels and then acknowledged, in
// that order. The labels are built once and afterwards just shown, moved or hidden. What was last
// drawn is kept in a single static Overlay, and overlay_canvas supplies the arithmetic from game
// coordinates to window pixels.
constexpr float screen_width = 320.0f;
constexpr float screen_height = 240.0f;
constexpr float glyph_box = 16.0f;
constexpr float wide_aspect = 16.0f / 9.0f;
constexpr float wide_screen_width = 426.66666f; // 240 lines at 16:9
constexpr const char* prompt_font = "promptfont";

struct Overlay {
    tolvakui::ContextId context;
    std::array<tolvakui::Label*, overlay_capacity> labels{};
    bool visible = false;
    bool suppressed_by_prompt = false;
    bool reported_visible = false;
    std::uint64_t observed_generation = 0;
    // The record last laid out, in node order. update_ui compares it with the sorted new record,
    // and follow_canvas lays it out again when the canvas changes.
    PromptOverlay displayed;
    int displayed_width = 0;
    int displayed_height = 0;
    Canvas displayed_canvas;
};
Overlay& overlay() {
    static Overlay o;
    return o;
}

bool built() { return overlay().context.slot_id != tolvakui::no_slot_id; }

// Leaves displayed and its canvas as they were, so showing the same record again after a prompt
// closes needs no new layout.
void hide() {
    Overlay& o = overlay();
    if (o.visible) {
        tolvakui::hide_context(o.context);
        o.visible = false;
    }
}

// The settings are read on each call, which is how a changed aspect or HUD ratio is noticed
// without a notification.
Canvas current_canvas(int width, int height) {
    const kavrun::renderer::GraphicsConfig config = kavrun::renderer::get_graphics_config();
    return overlay_canvas(width, height, static_cast<int>(config.ar_option), static_cast<int>(config.hr_option));
}

// Needs the labels to exist already, since they are dereferenced unchecked. At 1920x1080 with
// scale 4.5, x_offset 240 and hud_margin 240, a prompt at (100, 200) with anchor 2 lands at left
// 450 + 240 + 240 = 930 and top 900, in a box of 72 pixels.
void lay_out(const PromptOverlay& record, const Canvas& canvas) {
    Overlay& o = overlay();
    const float size = glyph_box * canvas.scale;
    o.context.open();
    for (std::size_t i = 0; i < overlay_capacity; ++i) {
        tolvakui::Label* label = o.labels[i];
        // Labels beyond the record are hidden explicitly, because they may still show glyphs of a
        // longer earlier record.
        if (i >= record.count) {
            label->set_display(tolvakui::Display::None);
            continue;
        }
        const OverlayPrompt& prompt = record.prompts[i];
        // Anchor 1 moves the glyph left by the margin, anchor 2 moves it right, and other values
        // leave it with the picture.
        const float shift = prompt.anchor == 1 ? -canvas.hud_margin : prompt.anchor == 2 ? canvas.hud_margin : 0.0f;
        label->set_text(tolvakinput::InputField{prompt.input_type, prompt.input_id}.to_string());
        label->set_left(static_cast<float>(prompt.x) * canvas.scale + canvas.x_offset + shift, tolvakui::Unit::Px);
        label->set_top(static_cast<float>(prompt.y) * canvas.scale + canvas.y_offset, tolvakui::Unit::Px);
        label->set_width(size, tolvakui::Unit::Px);
        label->set_height(size, tolvakui::Unit::Px);
        label->set_font_family(prompt_font);
        label->set_font_size(size, tolvakui::Unit::Px);
        label->set_line_height(size, tolvakui::Unit::Px);
        label->set_text_align(tolvakui::TextAlign::Center);
        label->set_white_space(tolvakui::WhiteSpace::Nowrap);
        label->set_color(tolvakui::theme::color::Text);
        label->set_opacity(static_cast<float>(prompt.alpha) / 255.0f);
        label->set_display(tolvakui::Display::Block);
    }
    o.context.close();
}

void show(int width, int height, std::uint64_t count) {
    Overlay& o = overlay();
    if (o.visible) {
        return;
    }
    tolvakui::show_context(o.context, "");
    o.visible = true;
    // The Overlay lives as long as the process, so this line is printed for the first showing and
    // not after later hides.
    if (!o.reported_visible) {
        std::fprintf(stderr,
                     "JORVO_INPUT_PROMPT_OVERLAY renderer=promptfont native_icons=hidden-after-publish window=%dx%d "
                     "count=%zu\n",
                     width, height, static_cast<std::size_t>(count));
        o.reported_visible = true;
    }
}

// A window or canvas (the aspect-ratio or HUD-ratio setting) that changed
// under a record that did not: the shown glyphs move with the picture (a
// still menu publishes no new record).
void follow_canvas() {
    Overlay& o = overlay();
    // While hidden, nothing is laid out; update_ui shows the glyphs again when it reads a record.
    if (!o.visible || o.displayed.count == 0) {
        return;
    }
    int width = 0;
    int height = 0;
    tolvakui::get_window_size(width, height);
    if (width <= 0 || height <= 0) {
        return;
    }
    const Canvas canvas = current_canvas(width, height);
    // No acknowledgement is needed here, as the record and its bindings are the ones already
    // acknowledged.
    if (!(canvas == o.displayed_canvas)) {
        lay_out(o.displayed, canvas);
        o.displayed_canvas = canvas;
    }
    o.displayed_width = width;
    o.displayed_height = height;
}

} // namespace

// The picture keeps 4:3 and is centred in the window. With aspect_ratio 1, a 2560x1080 window
// gives scale 4.5, a picture 1440 wide and x_offset 560; hud_ratio 1 caps the HUD at 16:9, 1920
// wide, for a margin of 240, while 2 uses the full width for a margin of 560.
Canvas overlay_canvas(int width, int height, int aspect_ratio, int hud_ratio) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    Canvas canvas;
    float available = 0.0f;
    // A 1600x1200 window is bound by its width here: the scale is 1600 / 426.67 = 3.75, not 1200 /
    // 240 = 5, which leaves y_offset (1200 - 900) / 2 = 150.
    if (aspect_ratio == 2) { // a fixed 16:9 picture
        canvas.scale = std::min(h / screen_height, w / wide_screen_width);
        available = wide_aspect * screen_height * canvas.scale;
    } else {
        canvas.scale = std::min(w / screen_width, h / screen_height);
        // With aspect_ratio 0 the available width equals the picture, so hud_margin is 0 for any
        // hud_ratio.
        available = aspect_ratio == 0 ? screen_width * canvas.scale : w;
    }
    const float picture = screen_width * canvas.scale;
    const float hud = hud_ratio == 0   ? picture
                      : hud_ratio == 1 ? std::min(available, wide_aspect * screen_height * canvas.scale)
                                       : available;
    canvas.x_offset = (w - picture) / 2.0f;
    canvas.y_offset = (h - screen_height * canvas.scale) / 2.0f;
    canvas.hud_margin = (hud - picture) / 2.0f;
    return canvas;
}

tolvakui::ContextId overlay_context() { return overlay().context; }
const std::array<tolvakui::Label*, overlay_capacity>& overlay_labels() { return overlay().labels; }

// Calling it again is harmless, since a context that has a slot ends it at once. update_ui calls
// it before the first showing, ahead of any use of the labels.
void initialize_overlay_ui() {
    Overlay& o = overlay();
    if (built()) {
        return;
    }
    o.context = tolvakui::create_context();
    o.context.open();
    // The overlay lies over the running game, so neither the context nor its elements may take
    // input meant for what is below.
    o.context.set_captures_input(false);
    o.context.set_captures_mouse(false);
    tolvakui::Element* root = o.context.get_root_element();
    root->set_background_color(tolvakui::theme::color::Transparent);
    root->set_overflow(tolvakui::Overflow::Hidden);
    root->set_pointer_events(tolvakui::PointerEvents::None);
    auto* container = tolvakui::make_element<tolvakui::Element>(root, 0u, "div", false);
    // Pinned to all four sides, the container makes the labels' absolute pixel positions count
    // from the window's top left corner.
    container->set_position(tolvakui::Position::Absolute);
    container->set_left(0.0f, tolvakui::Unit::Px);
    container->set_top(0.0f, tolvakui::Unit::Px);
    container->set_right(0.0f, tolvakui::Unit::Px);
    container->set_bottom(0.0f, tolvakui::Unit::Px);
    container->set_background_color(tolvakui::theme::color::Transparent);
    container->set_overflow(tolvakui::Overflow::Hidden);
    container->set_pointer_events(tolvakui::PointerEvents::None);
    for (tolvakui::Label*& label : o.labels) {
        label = tolvakui::make_element<tolvakui::Label>(container, "", tolvakui::LabelStyle::Normal);
        label->set_position(tolvakui::Position::Absolute);
        label->set_font_family(prompt_font);
        label->set_font_style(tolvakui::FontStyle::Normal);
        label->set_font_weight(400);
        label->set_text_align(tolvakui::TextAlign::Center);
        label->set_pointer_events(tolvakui::PointerEvents::None);
        label->set_color(tolvakui::theme::color::Text);
        label->set_display(tolvakui::Display::None);
    }
    o.context.close();
}

void update_ui() {
    Overlay& o = overlay();
    if (tolvakui::is_prompt_open()) {
        hide();
        o.suppressed_by_prompt = true;
        return;
    }
    // Without this reset an unchanged generation would go to follow_canvas, which returns while
    // hidden, and the glyphs would stay away until the next publication.
    if (o.suppressed_by_prompt) {
        o.suppressed_by_prompt = false;
        o.observed_generation = 0;
    }
    if (overlay_generation() == o.observed_generation) {
        follow_canvas();
        return;
    }
    // The generation before the record: a record newer than it is read
    // again on the next call.
    o.observed_generation = overlay_generation();
    PromptOverlay record = published_overlay();
    // Node order makes the comparison with displayed independent of the order in which prompts
    // were found. The sort runs over the first count entries, so count must not exceed the array.
    std::stable_sort(record.prompts.begin(), record.prompts.begin() + static_cast<std::ptrdiff_t>(record.count),
                     [](const OverlayPrompt& a, const OverlayPrompt& b) { return a.node < b.node; });
    // Acknowledging the empty record withdraws the earlier one, so its bindings no longer count as
    // drawn.
    if (record.count == 0) {
        hide();
        o.displayed = PromptOverlay{};
        acknowledge_overlay(PromptOverlay{});
        return;
    }
    int width = 0;
    int height = 0;
    tolvakui::get_window_size(width, height);
    if (width <= 0 || height <= 0) {
        return;
    }
    initialize_overlay_ui();
    const Canvas canvas = current_canvas(width, height);
    show(width, height, record.count);
    // A new generation may carry the same content. The layout is skipped, but the record is still
    // acknowledged.
    if (record == o.displayed && width == o.displayed_width && height == o.displayed_height &&
        canvas == o.displayed_canvas) {
        acknowledge_overlay(record);
        return;
    }
    lay_out(record, canvas);
    // Acknowledged after the layout, because the recognition blanks a native icon on the strength
    // of this record; earlier, an icon could vanish before its glyph was placed.
    acknowledge_overlay(record);
    o.displayed = record;
    o.displayed_width = width;
    o.displayed_height = height;
    o.displayed_canvas = canvas;
}

} // namespace jorvo::input_prompts
