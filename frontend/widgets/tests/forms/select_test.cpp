// Selects with real clicks and keys through the engine context: the entry
// of the initial value, the user's choice reported once with its entry and
// index, values that match no entry or several, the disabled looks and the
// caret that follows the open box.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "forms_test_support.hpp"
#include "tolvakui/widgets/ui_select.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/input.hpp"
#include "uiengine/transform.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;

// Drives a select the way a user does and compares three records of the choice: the selected
// index, the active flags of the option elements and the log of change callbacks. placed() builds
// the select with its log attached, and the tests then click, press keys or hand it a text event
// directly. A frame() has to run before a check of something that follows with the next update,
// such as the caret's rotation.
class Selects : public test::FormContext {
public:
    Select* placed(std::vector<SelectOption> entries, std::string initial) {
        auto* holder = make<Container>(root(), FlexDirection::Column, JustifyContent::FlexStart);
        place(holder, 20, 20);
        holder->set_width(240.0f, Unit::Px);
        auto* s = make<Select>(holder, std::move(entries), std::move(initial));
        // Added before the first frame(), so a change raised by the select's first update would
        // land in the log and fail the test that expects none.
        s->add_change_callback([this](SelectOption& option, int index) {
            changes.push_back(option.text + "=" + option.value + " #" + std::to_string(index));
        });
        frame();
        return s;
    }
    // Null if the element behind the select is not an engine select; callers use the result
    // without a check.
    static uiengine::ElementFormControlSelect* engine_select(const Select* s) {
        return dynamic_cast<uiengine::ElementFormControlSelect*>(s->get_base());
    }
    static std::vector<bool> active(const Select* s) {
        std::vector<bool> flags;
        for (const Option* o : s->get_option_elements()) {
            // True only if the option's state and its "active" style agree that it is chosen, so
            // one set without the other shows up as false.
            flags.push_back(o->is_active() && o->is_style_enabled("active"));
        }
        return flags;
    }
    static float caret_rotation(const Select* s) {
        const uiengine::Property* transform =
            s->get_caret()->get_base()->GetLocalProperty(uiengine::PropertyId::Transform);
        // -1 means the caret has no rotation set at all, which keeps "never turned" apart from
        // "turned back", where the angle is 0.
        if (transform == nullptr) {
            return -1.0f;
        }
        const uiengine::TransformPtr list = transform->Get<uiengine::TransformPtr>();
        for (const auto& primitive : list->GetPrimitives()) {
            if (const auto* rotate = std::get_if<uiengine::Transforms::Rotate2D>(&primitive.Get())) {
                return rotate->angle.number;
            }
        }
        return -1.0f;
    }

    // One entry per callback, such as "High=high #2" for the option at index 2.
    std::vector<std::string> changes;
};

TEST_F(Selects, TheInitialValuesEntryStartsSelectedWithoutCallbacks) {
    const std::vector<SelectOption> ab{{"A", "1"}, {"B", "2"}};
    const struct {
        const char* label;
        std::vector<SelectOption> entries;
        std::string initial;
        std::int32_t index;
        std::vector<bool> active;
        std::string shown;
    } cases[] = {
        {"value 2", ab, "2", 1, {false, true}, "B"},
        {"empty value", ab, "", -1, {false, false}, ""},
        {"a value no entry has", ab, "9", -1, {false, false}, ""},
        {"equal values: the last wins the index", {{"A", "1"}, {"B", "1"}}, "1", 1, {true, true}, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The log belongs to the fixture and outlasts a case, so it is emptied before the next
        // select is made.
        changes.clear();
        Select* s = placed(c.entries, c.initial);
        EXPECT_EQ(s->get_selected_index(), c.index);
        // With A and B both holding "1", both flags are set and the index ends at 1, yet the
        // engine's select displays the first match, "A".
        EXPECT_EQ(active(s), c.active);
        EXPECT_EQ(test::shown_text(engine_select(s)->GetSelectValue()), c.shown) << "the engine's select shows it";
        EXPECT_TRUE(changes.empty());
        EXPECT_EQ(s->get_wrapper()->get_children().front(), s) << "the wrapper holds the select";
    }
}

TEST_F(Selects, AClickOpensTheBoxAKeyChoosesAndTheChangeIsReportedOnce) {
    Select* s = placed({{"Low", "low"}, {"Medium", "mid"}, {"High", "high"}}, "low");
    EXPECT_FLOAT_EQ(caret_rotation(s), -1.0f) << "closed: never turned";
    click(s);
    EXPECT_TRUE(engine_select(s)->IsBoxOpen());
    EXPECT_EQ(context.get_focused_element(), s);
    frame();
    EXPECT_FLOAT_EQ(caret_rotation(s), 180.0f) << "turned at the next update";
    // From Low at index 0, two downs lead to High at index 2 and return chooses it. Passing Medium
    // must not be reported, hence a single log entry.
    key(In::KI_DOWN);
    key(In::KI_DOWN);
    key(In::KI_RETURN);
    EXPECT_EQ(changes, std::vector<std::string>{"High=high #2"});
    EXPECT_EQ(s->get_selected_index(), 2);
    EXPECT_EQ(active(s), (std::vector<bool>{false, false, true}));
    frame();
    EXPECT_FLOAT_EQ(caret_rotation(s), 0.0f) << "closed again";
    // Choosing by pointer: open, click the first option.
    click(s);
    // The opened box needs this frame for its options to be laid out where the click can hit them.
    frame();
    Option* low = s->get_option_elements()[0];
    click(low);
    EXPECT_EQ(changes, (std::vector<std::string>{"High=high #2", "Low=low #0"}));
    EXPECT_EQ(active(s), (std::vector<bool>{true, false, false}));
}

TEST_F(Selects, AValueMatchingNoEntryClearsTheOptionsButKeepsTheIndex) {
    Select* s = placed({{"A", "1"}, {"B", "1"}, {"C", "3"}}, "3");
    // The text event hands the select a new value directly. "7" belongs to no entry, so the flags
    // are cleared, while the index keeps the 2 it had from "3" and nobody is called.
    s->handle_event(Event{EventType::Text, EventText{"7"}});
    EXPECT_EQ(active(s), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(s->get_selected_index(), 2);
    EXPECT_TRUE(changes.empty());
    // "1" fits both A and B: both become active, but the index and the one report go to B, the
    // later of them.
    s->handle_event(Event{EventType::Text, EventText{"1"}});
    EXPECT_EQ(active(s), (std::vector<bool>{true, true, false}));
    EXPECT_EQ(s->get_selected_index(), 1);
    EXPECT_EQ(changes, std::vector<std::string>{"B=1 #1"}) << "once, with the later entry";
}

TEST_F(Selects, ADisabledSelectTakesNoHoverNoFocusAndAQuarterBorder) {
    Select* s = placed({{"A", "1"}}, "1");
    s->set_enabled(false);
    frame();
    // The pointer first goes to a spot off the select, so that move_to() really enters it and
    // could start a hover.
    engine->ProcessMouseMove(399, 299, 0);
    move_to(s);
    frame();
    EXPECT_FALSE(s->is_style_enabled(hover_state));
    EXPECT_TRUE(s->is_style_enabled(disabled_state));
    EXPECT_EQ(values(s).focus, uiengine::Style::Focus::None);
    EXPECT_EQ(values(s).cursor, "");
    const Color border = theme::get_theme_color(theme::color::ElevatedBorder);
    // The 51 expected next is a quarter of this alpha, 204 / 4, so a changed theme default should
    // stop the test here.
    ASSERT_EQ(border.a, 204) << "the theme's default";
    EXPECT_EQ(values(s).border_color[0], (uiengine::Colourb{border.r, border.g, border.b, 51}));
    click(s);
    EXPECT_FALSE(engine_select(s)->IsBoxOpen());
    s->set_enabled(true);
    frame();
    EXPECT_EQ(values(s).cursor, "pointer");
    move_to(s);
    // The pointer was already over the select when it was enabled again. Leaving and returning
    // makes a fresh entry that sets the hover.
    engine->ProcessMouseMove(399, 299, 0);
    move_to(s);
    EXPECT_TRUE(s->is_style_enabled(hover_state));
}

} // namespace
} // namespace tolvakui
