// Sliders with real presses, drags and keys through the engine context: the
// step grid from zero, the ends held inside the range, an empty range, the
// label formats, and callbacks only for the user's changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms_test_support.hpp"
#include "tolvakui/widgets/ui_slider.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;

// Works on a track of known width, so pointer positions in pixels translate into exact values: 1
// px is half a percent. placed() builds the slider and logs its callbacks in changes, press_at()
// plays a press or a drag, and handle() and label() read back what is shown. Values set from code
// must leave the log empty, while those from the pointer or keys must appear in it.
class Sliders : public test::FormContext {
public:
    // A slider whose track is 200 px wide (60 px of label, 20 px margin),
    // with its changes logged.
    Slider* placed(SliderType type = SliderType::Double) {
        auto* s = make<Slider>(root(), type);
        place(s, 20, 40);
        s->set_width(280.0f, Unit::Px);
        s->add_value_changed_callback([this](double v) { changes.push_back(v); });
        frame();
        // The pixel positions in the tests depend on this width, so a changed layout shows here
        // first and not as a puzzling wrong value later.
        EXPECT_FLOAT_EQ(s->get_bar_area()->get_client_width(), 200.0f);
        return s;
    }
    // A press of the track at `percent` of its width; the ends are reached
    // by a drag from the middle to 30 px past them.
    void press_at(Slider* s, float percent) {
        Element* area = s->get_bar_area();
        const float left = area->get_absolute_left(), width = area->get_client_width();
        // One pixel below the top edge, so the press falls inside the track.
        const int y = static_cast<int>(area->get_absolute_top()) + 1;
        const bool end = percent <= 0.0f || percent >= 100.0f;
        // 52 % of 200 px is 104 px from the left. For 0 or 100 the press starts at 100 px, because
        // a point on or past the edge might miss the track.
        const float x = left + width * (end ? 50.0f : percent) / 100.0f;
        engine->ProcessMouseMove(static_cast<int>(x), y, 0);
        engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
        if (end) {
            // A drag goes on outside the track, so 30 px beyond an end must give that end's value.
            engine->ProcessMouseMove(static_cast<int>(percent <= 0.0f ? left - 30.0f : left + width + 30.0f), y, 0);
        }
        engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
        frame();
    }
    // The handle's left as a percentage of the track.
    static float handle(const Slider* s) {
        const uiengine::Property* left = s->get_circle()->get_base()->GetLocalProperty(uiengine::PropertyId::Left);
        EXPECT_NE(left, nullptr);
        // The left is a percentage, so it compares directly with the value's place in the range,
        // whatever the track's width.
        EXPECT_EQ(left->unit, uiengine::Unit::PERCENT);
        return left->Get<float>();
    }
    std::string label(const Slider* s) { return test::shown_text(s->get_value_label()); }

    std::vector<double> changes;
};

TEST_F(Sliders, ANewSliderShowsFiftyWithItsHandleHalfWay) {
    Slider* s = placed();
    EXPECT_EQ(s->get_value(), 50.0);
    EXPECT_EQ(label(s), "50");
    EXPECT_FLOAT_EQ(handle(s), 50.0f);
    // The handle is drawn there: its centre over the middle of the track.
    const Element* circle = s->get_circle();
    // 8 px lead from the handle's left edge to its centre; the middle of the 200 px track is 100
    // px in.
    const float centre = circle->get_absolute_left() + 8.0f;
    EXPECT_NEAR(centre, s->get_bar_area()->get_absolute_left() + 100.0f, 0.5f);
    EXPECT_TRUE(changes.empty());
}

TEST_F(Sliders, PressesSnapToTheGridFromZeroAndStayInsideTheRange) {
    // Values snap to multiples of the step counted from zero, not from the minimum, and are then
    // held in the range. 53 / 5 is 10.6, so 11 steps make 55. In 1-9 with step 2, the left end is
    // 0.5 steps, rounded up to 1, giving 2, and the handle sits at (2 - 1) / 8 = 12.5 %. The right
    // end is 4.5 steps, rounded to 5, giving 10, held at 9.
    const struct {
        const char* label;
        double min, max, step;
        float percent;
        double value;
        float handle;
    } cases[] = {
        {"52 % of 0-100, step 5, rounds down", 0, 100, 5, 52, 50, 50},
        {"53 % of 0-100, step 5, rounds up", 0, 100, 5, 53, 55, 55},
        {"right end of 0-10, step 4: 12 held at 10", 0, 10, 4, 100, 10, 100},
        {"left end of 1-9, step 2: the grid's 2", 1, 9, 2, 0, 2, 12.5f},
        {"right end of 1-9, step 2: 10 held at 9", 1, 9, 2, 100, 9, 100},
        {"left end of 1-9, step 4: 0 held at 1", 1, 9, 4, 0, 1, 0},
        {"step 0: no snapping", 0, 100, 0, 40, 40, 40},
        {"empty range 5-5: the minimum, handle at the start", 5, 5, 0, 70, 5, 0},
        {"empty range 5-5 with a step: still the minimum", 5, 5, 2, 70, 5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Slider* s = placed();
        s->set_min_value(c.min);
        s->set_max_value(c.max);
        s->set_step_value(c.step);
        s->set_value(-1.0); // off every row's result, so the press changes it
        changes.clear();
        press_at(s, c.percent);
        EXPECT_DOUBLE_EQ(s->get_value(), c.value);
        EXPECT_NEAR(handle(s), c.handle, 1e-4);
        // Stops the test on an empty log, where back() would be undefined.
        ASSERT_FALSE(changes.empty());
        // Only the last report is compared, since a drag to an end starts in the middle and can
        // report on the way: in 0-10 with step 4 the middle 5 snaps to 4 before the end gives 10.
        EXPECT_EQ(changes.back(), c.value) << "reported as stored";
        EXPECT_EQ(context.get_focused_element(), s) << "a press focuses the slider";
    }
}

TEST_F(Sliders, ValuesFromCodeCallNoCallbackAndMayLieOutsideTheRange) {
    Slider* s = placed();
    s->set_value(50.0);
    // The value is kept and shown as 150, although the range ends at 100; only the handle stops at
    // the end of the track.
    s->set_value(150.0);
    frame();
    EXPECT_EQ(s->get_value(), 150.0);
    EXPECT_EQ(label(s), "150");
    EXPECT_FLOAT_EQ(handle(s), 100.0f);
    s->set_value(-20.0);
    EXPECT_FLOAT_EQ(handle(s), 0.0f);
    EXPECT_TRUE(changes.empty());
    // A new minimum moves nothing until the value changes.
    s->set_value(50.0);
    s->set_min_value(40.0);
    // In the new range 40-100 the value 50 would belong at about 17 %, so 50 % here is still the
    // old position.
    EXPECT_FLOAT_EQ(handle(s), 50.0f);
    s->set_value(70.0);
    // Now the new minimum counts: (70 - 40) / 60 is 50 %. The figure equals the one before, but
    // comes from a fresh calculation.
    EXPECT_FLOAT_EQ(handle(s), 50.0f);
    // Element values.
    EXPECT_EQ(std::get<double>(s->get_element_value()), 70.0);
    // An unsigned integer is accepted and converted to double; the empty monostate after it leaves
    // the value as it was.
    s->set_input_value(std::uint32_t{45});
    EXPECT_EQ(s->get_value(), 45.0);
    s->set_input_value(std::monostate{});
    EXPECT_EQ(s->get_value(), 45.0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(Sliders, LabelsByTypeAndPrecision) {
    // Double rounds to its precision, so 49.5 with none gives "50". Percent and Integer cut toward
    // zero: 75.6 gives "75%" and -2.7 gives "-2". An unknown type is shown like an integer and
    // ignores its precision, and 1e300 is held at the largest 32-bit int.
    const struct {
        SliderType type;
        std::int32_t precision;
        double value;
        const char* text;
    } cases[] = {
        {SliderType::Double, 2, 3.14159, "3.14"},  {SliderType::Double, 0, 49.5, "50"},
        {SliderType::Percent, 0, 75.6, "75%"},     {SliderType::Integer, 0, -2.7, "-2"},
        {static_cast<SliderType>(9), 3, 8.9, "8"}, {SliderType::Integer, 0, 1e300, "2147483647"},
    };
    for (const auto& c : cases) {
        Slider* s = placed(c.type);
        s->set_precision(c.precision);
        s->set_value(c.value);
        frame();
        EXPECT_EQ(label(s), c.text) << c.value;
    }
}

TEST_F(Sliders, ArrowKeysStepWithinTheRangeAndADragFollowsThePointer) {
    Slider* s = placed();
    s->set_step_value(10.0);
    s->set_value(90.0);
    // Keys go to the focused element, so without this the presses would not reach the slider.
    s->focus();
    frame();
    key(In::KI_RIGHT);
    // 90 + 10 already reached the maximum, so this press leaves 100 in place and adds no log
    // entry.
    key(In::KI_RIGHT);
    EXPECT_EQ(s->get_value(), 100.0);
    key(In::KI_LEFT);
    EXPECT_EQ(changes, (std::vector<double>{100.0, 90.0})) << "the second right changed nothing";
    // Up is not a step key for the slider: the value stays 90.
    key(In::KI_UP);
    EXPECT_EQ(s->get_value(), 90.0);
    s->set_step_value(0.0);
    key(In::KI_LEFT);
    EXPECT_EQ(s->get_value(), 90.0) << "no steps without a step";

    // Down on the handle, across the track to its left quarter, up.
    changes.clear();
    s->set_step_value(1.0);
    const Element* circle = s->get_circle();
    const Element* area = s->get_bar_area();
    const int y = static_cast<int>(circle->get_absolute_top()) + 8;
    engine->ProcessMouseMove(static_cast<int>(circle->get_absolute_left()) + 8, y, 0);
    engine->ProcessMouseButtonDown(In::MB_LEFT, 0);
    const int left = static_cast<int>(area->get_absolute_left());
    // Offsets from the track's left: 150, 120, 90 and 50 px of 200 make 75, 60, 45 and 25. They
    // fall steadily from the handle's start at 90, which lets the loop below demand strictly
    // falling reports.
    for (int x : {150, 120, 90, 50}) {
        engine->ProcessMouseMove(left + x, y, 0);
    }
    engine->ProcessMouseButtonUp(In::MB_LEFT, 0);
    frame();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back(), 25.0) << "50 px of 200";
    EXPECT_EQ(s->get_value(), 25.0);
    EXPECT_FLOAT_EQ(handle(s), 25.0f);
    for (std::size_t i = 1; i < changes.size(); i++) {
        EXPECT_LT(changes[i], changes[i - 1]) << "one report per new value";
    }
}

TEST_F(Sliders, FocusPulsesTheHandleAndDisablingGreysIt) {
    Slider* s = placed();
    std::vector<bool> focus;
    s->set_focus_callback([&](bool f) { focus.push_back(f); });
    s->focus();
    // The clock is set before the frame, so the colour the handle gets there and the one asked for
    // below belong to the same moment of the pulse.
    set_clock_ms(375);
    frame();
    const auto background = [](const Element* e) { return values(e).background_color; };
    const Color pulse = get_pulse_color(750);
    EXPECT_EQ(background(s->get_circle()), (uiengine::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}));
    s->blur();
    // Colours are compared as computed values, so each change of focus or enabled state needs a
    // frame before it is read.
    frame();
    const Color dim = theme::get_theme_color(theme::color::TextDim);
    EXPECT_EQ(background(s->get_circle()), (uiengine::Colourb{dim.r, dim.g, dim.b, dim.a}));
    EXPECT_EQ(focus, (std::vector<bool>{true, false}));
    s->set_enabled(false);
    frame();
    const Color grey = theme::get_theme_color(theme::color::BW25);
    EXPECT_EQ(background(s->get_circle()), (uiengine::Colourb{grey.r, grey.g, grey.b, grey.a}));
    EXPECT_EQ(values(s).focus, uiengine::Style::Focus::None);
    // A press at 20 % would give 20 on an enabled slider; here the initial 50 has to survive.
    press_at(s, 20);
    EXPECT_EQ(s->get_value(), 50.0) << "a disabled track takes no press";
}

} // namespace
} // namespace tolvakui
