// Toggles with real clicks through the engine context and the UI clock set
// by the test: knob positions, jumps without callbacks, callbacks before
// the slide, the slide at 740 dp per second, disabled toggles, and the
// icon toggle's icons and colours.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "widgets_test_support.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_toggle.hpp"
#include "tolvakui/widgets/ui_utils.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;

using test::clock_us;

// Checks where a toggle's knob stands and what its parts look like after clicks and direct state
// changes. A click tells the callbacks and then lets the knob slide with the test's clock, while
// set_checked() moves it at the next frame and tells nobody. The clock stands still unless a test
// sets it, so each frame shows the knob at an exactly known time. placed() runs a frame first,
// which gives the toggle a layout to click on and measure.
class Toggles : public test::WidgetContext {
public:
    // The knob's laid-out left edge inside the toggle, in pixels (1 dp).
    static float knob(const Toggle* t) { return t->get_floater()->get_base()->GetOffsetLeft(); }
    Toggle* placed(ToggleSize size) {
        auto* t = make<Toggle>(root(), size);
        t->set_position(Position::Absolute);
        t->set_left(20, Unit::Px);
        t->set_top(20, Unit::Px);
        frame();
        return t;
    }
};

TEST_F(Toggles, KnobPositionsAndJumpsWithoutCallbacks) {
    struct Row {
        ToggleSize size;
        float off, on;
    };
    // Knob positions for off and on. A size given as the bare number 5 must get the same positions
    // as Large.
    const Row rows[] = {{ToggleSize::Medium, 6, 34}, {ToggleSize::Large, 8, 80}, {static_cast<ToggleSize>(5), 8, 80}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.size));
        Toggle* t = placed(row.size);
        int calls = 0;
        t->add_checked_callback([&](bool) { calls++; });
        EXPECT_FLOAT_EQ(knob(t), row.off);
        t->set_checked(true);
        // The clock has not moved since the setup, so a knob that is already at the on position
        // after this frame has jumped and not slid.
        frame();
        EXPECT_TRUE(t->is_checked());
        EXPECT_FLOAT_EQ(knob(t), row.on) << "at once";
        EXPECT_TRUE(t->is_style_enabled(checked_state));
        // Setting the state it already has is tried too, and must be as silent as a real change.
        t->set_checked(true);
        t->set_checked(false);
        frame();
        EXPECT_FLOAT_EQ(knob(t), row.off);
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(Toggles, AClickTellsEveryCallbackFirstThenTheKnobSlides) {
    Toggle* t = placed(ToggleSize::Medium);
    std::vector<std::string> ran;
    for (const char* name : {"A", "B", "C"}) {
        t->add_checked_callback([&, name](bool state) {
            // Logs the knob's position at the moment of the call. All three callbacks must still
            // see 6, the off position.
            ran.push_back(std::string(name) + (state ? " on" : " off") + " knob " +
                          std::to_string(static_cast<int>(t->get_floater_left())));
        });
    }
    clock_us = 0;
    click(t);
    EXPECT_EQ(ran, (std::vector<std::string>{"A on knob 6", "B on knob 6", "C on knob 6"}));
    // 740 dp per second from 6 dp towards 34 dp.
    struct Step {
        std::int64_t ms;
        float knob;
    };
    // At 740 dp per second, 10 ms move the knob 7.4 dp to 13.4 and 20 ms move it 14.8 dp to 20.8.
    // The whole way of 28 dp takes about 38 ms, so at 50 and 60 ms it must rest at 34 and not run
    // past it.
    for (const Step step : {Step{10, 6 + 7.4f}, Step{20, 6 + 14.8f}, Step{50, 34}, Step{60, 34}}) {
        SCOPED_TRACE(step.ms);
        clock_us = step.ms * 1000;
        frame();
        EXPECT_NEAR(t->get_floater_left(), step.knob, 1e-3);
        EXPECT_NEAR(knob(t), step.knob, 1e-3);
    }
    // And back.
    click(t);
    EXPECT_EQ(ran.back(), "C off knob 34");
    clock_us = 80 * 1000;
    frame();
    EXPECT_NEAR(knob(t), 34 - 14.8f, 1e-3);
}

TEST_F(Toggles, ADisabledToggleIgnoresClicksAndHoverUntilEnabled) {
    Toggle* t = placed(ToggleSize::Medium);
    int calls = 0;
    t->add_checked_callback([&](bool) { calls++; });
    t->set_enabled(false);
    frame();
    // Held as a reference, so the checks after later frames read the values those frames computed.
    const auto& values = t->get_base()->GetComputedValues();
    EXPECT_EQ(values.cursor, "");
    EXPECT_EQ(values.focus, uiengine::Style::Focus::None);
    click(t);
    frame();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(t->is_checked());
    EXPECT_FALSE(t->is_style_enabled(hover_state));
    // The disabled style must reach the knob too, which is an element of its own.
    EXPECT_TRUE(t->get_floater()->is_style_enabled(disabled_state));
    // The pointer leaves before the toggle is enabled, so the next click enters it anew and can
    // start the hover look.
    engine->ProcessMouseMove(399, 299, 0);
    t->set_enabled(true);
    frame();
    EXPECT_EQ(values.cursor, "pointer");
    EXPECT_EQ(values.focus, uiengine::Style::Focus::Auto);
    click(t);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(t->is_style_enabled(hover_state));
    EXPECT_TRUE(t->is_style_enabled(focus_state)) << "the press focused it";
}

TEST_F(Toggles, TheLookFollowsTheStateOnEveryPart) {
    Toggle* t = placed(ToggleSize::Medium);
    // A negative alpha keeps the theme's own; any other value replaces it.
    const auto rgb = [](theme::color c, int alpha = -1) {
        const Color& v = theme::get_theme_color(c);
        return uiengine::Colourb{v.r, v.g, v.b, static_cast<std::uint8_t>(alpha < 0 ? v.a : alpha)};
    };
    const auto floater_bg = [&] { return t->get_floater()->get_base()->GetComputedValues().background_color; };
    EXPECT_EQ(floater_bg(), rgb(theme::color::TextDim));
    t->set_checked(true);
    frame();
    EXPECT_EQ(floater_bg(), rgb(theme::color::Primary));
    t->set_enabled(false);
    frame();
    // Still checked while disabled, so the knob takes the disabled form of the checked colour and
    // not that of the unchecked one.
    EXPECT_EQ(floater_bg(), rgb(theme::color::PrimaryD, 128));

    auto* icons = make<IconToggle>(root(), "icons/Cont.svg", "icons/Keyboard.svg", ToggleSize::Large);
    frame();
    EXPECT_EQ(icons->get_floater()->get_base()->GetComputedValues().background_color, rgb(theme::color::Secondary));
    // The icon on the side of the current state is opaque and the other is at half opacity;
    // checking the toggle swaps the two.
    EXPECT_FLOAT_EQ(icons->get_left_icon()->get_base()->GetComputedValues().opacity, 1.0f);
    EXPECT_FLOAT_EQ(icons->get_right_icon()->get_base()->GetComputedValues().opacity, 0.5f);
    icons->set_checked(true);
    frame();
    EXPECT_FLOAT_EQ(icons->get_left_icon()->get_base()->GetComputedValues().opacity, 0.5f);
    EXPECT_FLOAT_EQ(icons->get_right_icon()->get_base()->GetComputedValues().opacity, 1.0f);
    EXPECT_EQ(icons->get_type_name(), "IconToggle");
}

} // namespace
} // namespace tolvakui
