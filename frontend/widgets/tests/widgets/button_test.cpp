// Buttons, focus rings and clickables with real input through the engine
// context, checked on the engine elements' computed values after the
// context processed its updates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "widgets_test_support.hpp"
#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_clickable.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;
using theme::color;

// Checks button and clickable widgets by sending pointer input or calling their setters, running a
// frame, and reading the engine's computed colours, sizes and cursor. Most of the tests are tables
// of rows that run against widgets in one root, so a row that changes a shared widget has to put
// it back before the next one starts. Callbacks write into a local vector, whose contents and
// order are then compared. Input reaches the callbacks during the click itself, while style
// changes need a frame before they can be read.
class Widgets : public test::WidgetContext {
public:
    // Takes red, green and blue from the theme and replaces the alpha, so a test can state one
    // theme colour at several strengths.
    static uiengine::Colourb theme_rgb(color c, int alpha) {
        const Color& t = theme::get_theme_color(c);
        return {t.r, t.g, t.b, static_cast<std::uint8_t>(alpha)};
    }
};

TEST_F(Widgets, APrimaryButtonHasTheAlphasOfEachState) {
    auto* button = make<Button>(root(), "Start", ButtonStyle::Primary, ButtonSize::Medium);
    place(button, 20, 20);
    frame();
    struct Row {
        const char* state;
        std::function<void()> enter;
        int border, background;
    };
    // Border alpha, then background alpha. The disabled values are a quarter of the enabled ones,
    // rounded down: 204 gives 51 and 13 gives 3, and with hover 255 gives 63 and 77 gives 19.
    const std::vector<Row> rows = {
        {"normal", [] {}, 204, 13},
        {"hovered", [&] { move_to(button); }, 255, 77},
        {"focused", [&] { button->focus(); }, 255, 77},
        {"disabled", [&] { button->set_enabled(false); }, 51, 3},
        {"hovered while disabled",
         [&] {
             // The order matters: a hover that began before disabling stays in the look, which
             // gives the stronger 63 and 19.
             move_to(button);
             button->set_enabled(false);
         },
         63, 19},
        {"hover kept off while disabled",
         [&] {
             // Here the button is disabled before the pointer arrives, so no hover starts and the
             // plain disabled alphas are expected.
             button->set_enabled(false);
             move_to(button);
         },
         51, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        row.enter();
        frame();
        EXPECT_EQ(values(button).border_color[0], theme_rgb(color::Primary, row.border));
        EXPECT_EQ(values(button).background_color, theme_rgb(color::Primary, row.background));
        // Back to normal.
        engine->ProcessMouseMove(399, 299, 0);
        // Pointer, focus and enabled state are all undone, whichever of them the row changed,
        // because the next row uses the same button.
        button->blur();
        button->set_enabled(true);
        frame();
        // Confirms the reset worked, so a leftover state is reported in the row that caused it and
        // not in the one after.
        EXPECT_EQ(values(button).background_color, theme_rgb(color::Primary, 13));
    }
}

TEST_F(Widgets, ABasicIconButtonIsTransparentUntilHovered) {
    auto* button = make<IconButton>(root(), "icons/x.svg", ButtonStyle::Basic, IconButtonSize::Medium);
    place(button, 20, 20);
    frame();
    EXPECT_EQ(values(button).border_color[0].alpha, 0);
    EXPECT_EQ(values(button).background_color.alpha, 0);
    move_to(button);
    frame();
    // The expected alpha comes from the theme itself, so this test keeps holding if the theme's
    // alpha for this colour changes.
    const int elevated = theme::get_theme_color(color::Elevated).a;
    EXPECT_EQ(values(button).border_color[0], theme_rgb(color::Elevated, elevated));
    EXPECT_EQ(values(button).background_color, theme_rgb(color::Elevated, elevated));
    // Its icon brightens with it.
    EXPECT_EQ(values(button->get_icon()).color, theme_rgb(color::Text, theme::get_theme_color(color::Text).a));
}

TEST_F(Widgets, ButtonSizesSetPaddingLabelStyleAndIconSize) {
    const float bw = theme::border::width;
    struct TextRow {
        ButtonSize size;
        float padding;
        theme::Typography label;
    };
    // The paddings are written as 12 or 24 less two border widths, so they follow the theme's
    // border width. Small and Medium share a padding and differ in their label style.
    const TextRow text_rows[] = {
        {ButtonSize::Small, 12 - 2 * bw, theme::Typography::Caption},
        {ButtonSize::Medium, 12 - 2 * bw, theme::Typography::Body},
        {ButtonSize::Large, 24 - 2 * bw, theme::Typography::Heading5},
    };
    for (const TextRow& row : text_rows) {
        SCOPED_TRACE(static_cast<int>(row.size));
        auto* button = make<Button>(root(), "Go", ButtonStyle::Secondary, row.size);
        frame();
        EXPECT_FLOAT_EQ(values(button).padding[1].value, row.padding);
        EXPECT_FLOAT_EQ(values(button).padding[3].value, row.padding);
        // The enum's number is the nominal height in pixels. The measured height is expected to be
        // that number less two border widths.
        EXPECT_FLOAT_EQ(button->get_base()->GetOffsetHeight(), static_cast<float>(row.size) - 2 * bw);
        // The label is the button's second child, after the focus ring.
        const uiengine::Element* label = button->get_base()->GetChild(1);
        EXPECT_FLOAT_EQ(label->GetComputedValues().font_size, theme::get_typography_preset(row.label).font_size);
    }
    struct IconRow {
        IconButtonSize size;
        float icon;
    };
    const IconRow icon_rows[] = {{IconButtonSize::XSmall, 16},
                                 {IconButtonSize::Small, 24},
                                 {IconButtonSize::Medium, 32},
                                 {IconButtonSize::Large, 40}};
    for (const IconRow& row : icon_rows) {
        SCOPED_TRACE(static_cast<int>(row.size));
        auto* button = make<IconButton>(root(), "icons/x.svg", ButtonStyle::Primary, row.size);
        frame();
        // The icon size is a table of its own, while the button's width below comes from the
        // enum's number as the heights did above.
        EXPECT_FLOAT_EQ(values(button->get_icon()).width.value, row.icon);
        EXPECT_FLOAT_EQ(button->get_base()->GetOffsetWidth(), static_cast<float>(row.size) - 2 * bw);
    }
}

TEST_F(Widgets, APillButtonPutsAGapBeforeTheTextOnlyAfterAnIcon) {
    struct Row {
        const char* text;
        const char* icon;
        bool has_icon, has_label;
        float gap;
    };
    // The gap is 8 only when both icon and text are present. An empty string for either one leaves
    // that child out, and its getter then returns null.
    const Row rows[] = {
        {"Mods", "icons/m.svg", true, true, 8},
        {"Mods", "", false, true, 0},
        {"", "icons/m.svg", true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + "|" + row.icon);
        auto* pill = make<PillButton>(root(), row.text, row.icon, ButtonStyle::Primary, PillButtonSize::Medium);
        frame();
        EXPECT_EQ(pill->get_icon() != nullptr, row.has_icon);
        // Has to stop the test on a mismatch, because the margin check below reads through the
        // label pointer.
        ASSERT_EQ(pill->get_label() != nullptr, row.has_label);
        if (row.has_label) {
            EXPECT_FLOAT_EQ(values(pill->get_label()).margin[3].value, row.gap);
        }
        if (row.has_icon) {
            EXPECT_FLOAT_EQ(pill->get_icon()->get_base()->GetOffsetHeight(), 32.0f);
        }
        // The side padding stays 16 in each row, whether or not there is an icon or a text.
        EXPECT_FLOAT_EQ(values(pill).padding[1].value, 16.0f);
    }
}

TEST_F(Widgets, AClickRunsThePressedCallbacksInOrderOnlyWhileEnabled) {
    auto* button = make<Button>(root(), "Go", ButtonStyle::Primary, ButtonSize::Medium);
    place(button, 20, 20);
    frame();
    std::vector<std::string> ran;
    for (const char* name : {"A", "B", "C"}) {
        // The name is captured by value: the loop variable is gone by the time a click runs the
        // callback. The vector is captured by reference and outlives the clicks below.
        button->add_pressed_callback([&ran, name] { ran.emplace_back(name); });
    }
    click(button);
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
    button->set_enabled(false);
    // The cursor is a computed value, so it changes only after a frame has applied the disabled
    // style.
    frame();
    click(button);
    // Still the three entries of the first click; the click on the disabled button added none.
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(values(button).cursor, "");
    button->set_enabled(true);
    frame();
    EXPECT_EQ(values(button).cursor, "pointer");
    // An empty callable is the standard bad call.
    button->add_pressed_callback({});
    // The event is handed straight to the widget, so the exception reaches this check without
    // passing through the engine's input code.
    EXPECT_THROW(button->process_event(Event{EventType::Click, EventClick{}}), std::bad_function_call);
}

TEST_F(Widgets, LockedPressedCallbacksGetTheClicksHoldInOrderWithThePlainOnes) {
    auto* button = make<Button>(root(), "Go", ButtonStyle::Primary, ButtonSize::Medium);
    place(button, 20, 20);
    frame();
    std::vector<std::string> ran;
    // Builds a callback that compares addresses, not contents: the lock it receives must be the
    // very object that UiLock::held() returns.
    const auto locked = [&ran](const char* name) {
        return [&ran, name](const UiLock& lock) {
            ran.push_back(std::string{name} + (&lock == &UiLock::held() ? " with the hold" : " with another hold"));
        };
    };
    button->add_pressed_callback_locked(locked("A"));
    // A plain callback sits between two locked ones, so the expected order A, B, C shows that both
    // kinds run in the order they were added, not one kind after the other.
    button->add_pressed_callback([&ran] { ran.emplace_back("B"); });
    button->add_pressed_callback_locked(locked("C"));
    click(button);
    EXPECT_EQ(ran, (std::vector<std::string>{"A with the hold", "B", "C with the hold"}));
    button->set_enabled(false);
    frame();
    click(button);
    EXPECT_EQ(ran.size(), 3u) << "none runs while disabled";
}

TEST_F(Widgets, TheFocusRingPulsesWhileFocusedAndStopsAfterBlur) {
    auto* button = make<Button>(root(), "Go", ButtonStyle::Primary, ButtonSize::Medium);
    frame();
    const Element* ring = button->get_focus_border();
    const auto ring_colour = [&] { return values(ring).border_color[0]; };
    // The expected colour comes from the pulse function for the given clock time, so the test
    // checks that the ring follows the function and does not fix any colours.
    const auto pulse = [](std::uint64_t ms) {
        const Color c = detail::pulse_color_at(ms, 750);
        return uiengine::Colourb{c.r, c.g, c.b, c.a};
    };
    EXPECT_EQ(ring_colour().alpha, 0) << "invisible while not focused";
    button->focus();
    for (std::int64_t ms : {0, 375, 750, 1000}) {
        SCOPED_TRACE(ms);
        // The clock has to be set before the frame, because the ring takes its colour from the
        // clock during the frame's updates.
        set_clock_ms(ms);
        frame();
        EXPECT_EQ(ring_colour(), pulse(static_cast<std::uint64_t>(ms)));
    }
    button->blur();
    set_clock_ms(1100);
    frame();
    EXPECT_EQ(ring_colour().alpha, 0) << "invisible at the first update after the blur";
    // No update is queued any more: even with the focus name turned on
    // behind its back, the ring stays as it is.
    button->set_style_enabled(focus_state, true);
    set_clock_ms(1200);
    frame();
    EXPECT_EQ(ring_colour().alpha, 0);
    // Turned off by hand again, so the focus() below starts from a button without the focus style.
    button->set_style_enabled(focus_state, false);
    // Focus again: the pulse starts again.
    button->focus();
    // The clock goes back from 1200 to 375 after the focus. The ring must match the pulse at 375,
    // so its colour follows the clock's reading and not the time since it was focused.
    set_clock_ms(375);
    frame();
    EXPECT_EQ(ring_colour(), pulse(375));
}

TEST_F(Widgets, AClickableReportsPressClickAndDragInOrder) {
    auto* plain = make<Clickable>(root(), false);
    auto* draggable = make<Clickable>(root(), true);
    // Each one is 100 pixels square, at x 0 and x 200, so they do not overlap and the point
    // 399,299 lies outside both.
    for (auto [c, x] : {std::pair{plain, 0.0f}, {draggable, 200.0f}}) {
        place(c, x, 0);
        c->set_width(100, Unit::Px);
        c->set_height(100, Unit::Px);
    }
    frame();
    std::vector<std::string> got;
    for (Clickable* c : {plain, draggable}) {
        // The names and tags are copied into the callbacks, since these run long after the loops
        // have ended.
        const std::string n = c == plain ? "plain" : "drag";
        for (const char* tag : {"A", "B"}) {
            c->add_pressed_callback([&got, n, tag](float x, float y) {
                got.push_back(n + " press" + tag + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            });
        }
        c->add_clicked_callback([&got, n](float x, float y) {
            got.push_back(n + " click " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        });
        c->add_dragged_callback([&got, n](float x, float y, DragPhase p) {
            // The phase is logged as its number: the drag row below expects 1 for the start, 2 for
            // a move and 3 for the end.
            got.push_back(n + " drag" + std::to_string(int(p)) + " " + std::to_string(int(x)) + "," +
                          std::to_string(int(y)));
        });
    }
    struct Row {
        const char* label;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"left click",
         [&] {
             engine->ProcessMouseMove(10, 20, 0);
             engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
         },
         {"plain pressA 10,20", "plain pressB 10,20", "plain click 10,20"}},
        {"right and middle presses and a release run nothing",
         [&] {
             engine->ProcessMouseMove(10, 20, 0);
             // Button numbers 1 and 2 are the right and middle buttons named in the label. Neither
             // may cause a press or a click.
             for (int b : {1, 2}) {
                 engine->ProcessMouseButtonDown(b, 0);
                 engine->ProcessMouseButtonUp(b, 0);
             }
         },
         {}},
        {"no drag without the flag",
         [&] {
             engine->ProcessMouseMove(10, 20, 0);
             engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             // Without the drag flag the move is not reported. The press keeps the position 10,20
             // and the click carries the release position 30,40.
             engine->ProcessMouseMove(30, 40, 0);
             engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
         },
         {"plain pressA 10,20", "plain pressB 10,20", "plain click 30,40"}},
        {"a drag: start, moves, end, and no click",
         [&] {
             // Positions are not relative to the element: it starts at x 200 and the press still
             // reports 210.
             engine->ProcessMouseMove(210, 20, 0);
             engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             // The first move with the button down is reported twice at 220,25, as the start and
             // as a move. The second move is reported once, and the release ends the drag at the
             // last position without a click.
             engine->ProcessMouseMove(220, 25, 0);
             engine->ProcessMouseMove(240, 30, 0);
             engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
         },
         {"drag pressA 210,20", "drag pressB 210,20", "drag drag1 220,25", "drag drag2 220,25", "drag drag2 240,30",
          "drag drag3 240,30"}},
        {"disabled: nothing and no hover look",
         [&] {
             plain->set_enabled(false);
             // The pointer starts outside and enters while the element is disabled, so a hover
             // look could only come from this entry.
             engine->ProcessMouseMove(399, 299, 0);
             engine->ProcessMouseMove(10, 20, 0);
             engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
             engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
             EXPECT_FALSE(plain->is_style_enabled(hover_state));
             // Enabled again inside the row, as the reset after each row moves only the pointer.
             plain->set_enabled(true);
         },
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        got.clear();
        row.act();
        EXPECT_EQ(got, row.expected);
        // Leaves both elements, so the next row begins without a hover.
        engine->ProcessMouseMove(399, 299, 0);
    }
}

} // namespace
} // namespace tolvakui
