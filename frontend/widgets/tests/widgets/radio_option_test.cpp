// Radio groups and the launcher's game options with real input through the
// engine context: selection and its callbacks, values, disabling, the
// navigation targets the group hands to its options, and the entries'
// looks, titles, callbacks and layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolvakui/widgets/ui_button.hpp"
#include "tolvakui/widgets/ui_game_option.hpp"
#include "tolvakui/widgets/ui_radio.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"
#include "widgets_test_support.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;
using uiengine::PropertyId;

// Exercises a radio group with its options, then a column of game options, through clicks, key
// presses and direct setters. The tests keep apart two ways of changing a selection: a click or
// option_selected() tells the callbacks, while set_index() and set_input_value() change it
// silently. Selection and navigation are condensed into short strings by checked() and nav(), so
// one comparison covers the whole group. Frames are run where a test needs layout or computed
// values.
class RadioAndOptions : public test::WidgetContext {
public:
    Radio* three_options() {
        auto* radio = make<Radio>(root());
        place(radio, 10, 10);
        for (const char* text : {"Low", "Medium", "High"}) {
            radio->add_option(text);
        }
        frame();
        return radio;
    }
    // Gives one character per option: P for checked and primary focus, c for checked without it,
    // and - for unchecked. With the second of three options selected the result is "-P-". A c in
    // the result means that the selection and the primary focus have drifted apart.
    static std::string checked(const Radio* radio) {
        std::string s;
        for (const RadioOption* option : radio->get_options()) {
            s += option->is_style_enabled(checked_state) ? (option->is_primary_focus() ? 'P' : 'c') : '-';
        }
        return s;
    }
    // Reads only the property set on the element itself. An unset one gives "-", which cannot be
    // mistaken for a target, as those start with "#".
    static std::string nav(const Element* e, PropertyId id) {
        const uiengine::Property* p = e->get_base()->GetLocalProperty(id);
        return p == nullptr ? "-" : p->Get<std::string>();
    }
};

TEST_F(RadioAndOptions, ClickingAnOptionSelectsItAndTellsTheCallbacksOnce) {
    Radio* radio = three_options();
    std::vector<std::uint32_t> told;
    radio->add_index_changed_callback([&](std::uint32_t i) { told.push_back(i); });
    // Adds 100 so the two callbacks can be told apart: selecting index 2 must log 2 and then 102.
    radio->add_index_changed_callback([&](std::uint32_t i) { told.push_back(100 + i); });
    // The first option is checked from the start, and that alone tells no callback.
    EXPECT_EQ(checked(radio), "P--");
    EXPECT_TRUE(told.empty());

    click(radio->get_options()[2]);
    EXPECT_EQ(checked(radio), "--P");
    EXPECT_EQ(told, (std::vector<std::uint32_t>{2, 102}));
    EXPECT_EQ(context.get_focused_element(), radio->get_options()[2]);
    EXPECT_EQ(radio->get_input_value_u32(), 2u);
    // The checked option shows it (once not focused: the focus look wins).
    radio->get_options()[2]->blur();
    frame();
    const Color& white = theme::get_theme_color(theme::color::White);
    EXPECT_EQ(values(radio->get_options()[2]).color, (uiengine::Colourb{white.r, white.g, white.b, white.a}));

    struct Row {
        const char* label;
        std::function<void()> act;
        const char* checked;
        std::uint32_t index;
    };
    // The rows run in order on one group, so each starts from the index the row before it left.
    // The value 1.9 is cut to 1, not rounded, and an empty value leaves index 2 in place. Index 7
    // is kept as the index although no option matches it.
    const std::vector<Row> rows = {
        {"set_index with the current index", [&] { radio->set_index(2); }, "--P", 2},
        {"set_index with another index", [&] { radio->set_index(0); }, "P--", 0},
        {"set_input_value 1.9", [&] { radio->set_input_value(1.9f); }, "-P-", 1},
        {"set_input_value 2.0 as double", [&] { radio->set_input_value(2.0); }, "--P", 2},
        {"set_input_value empty", [&] { radio->set_input_value(std::monostate{}); }, "--P", 2},
        {"an index past the options checks none", [&] { radio->set_index(7); }, "---", 7},
        {"and back", [&] { radio->set_index(1); }, "-P-", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        row.act();
        EXPECT_EQ(checked(radio), row.checked);
        EXPECT_EQ(radio->get_index(), row.index);
    }
    // The two entries are the 2 and 102 of the click above.
    EXPECT_EQ(told.size(), 2u) << "none of these told the callbacks";
    // Unlike the setters, this call does tell the callbacks. The second one is last and logs 100 +
    // 0.
    radio->option_selected(0);
    EXPECT_EQ(told.back(), 100u);
}

TEST_F(RadioAndOptions, DisablingTheGroupDisablesEveryOption) {
    Radio* radio = three_options();
    radio->set_enabled(false);
    frame();
    for (const RadioOption* option : radio->get_options()) {
        EXPECT_TRUE(option->is_style_enabled(disabled_state));
        EXPECT_EQ(values(option).cursor, "");
        EXPECT_EQ(values(option).focus, uiengine::Style::Focus::None);
        EXPECT_FLOAT_EQ(values(option).opacity, 0.5f);
        // The result is a code and not a yes or no: 2 while disabled and 1 while enabled. Both are
        // non-zero, so a plain truth test would not tell them apart.
        EXPECT_EQ(option->is_focusable(), 2);
    }
    radio->set_enabled(true);
    frame();
    for (const RadioOption* option : radio->get_options()) {
        EXPECT_FALSE(option->is_style_enabled(disabled_state));
        EXPECT_EQ(values(option).cursor, "pointer");
        EXPECT_EQ(option->is_focusable(), 1);
    }
}

TEST_F(RadioAndOptions, NavigationTargetsSpreadOverTheOptions) {
    Radio* radio = three_options();
    auto* below = make<Label>(root(), LabelStyle::Normal);
    below->set_id("below");
    const auto& o = radio->get_options();
    // Neighbours link each other left and right.
    EXPECT_EQ(nav(o[0], PropertyId::NavRight), "#" + o[1]->get_id());
    EXPECT_EQ(nav(o[1], PropertyId::NavLeft), "#" + o[0]->get_id());
    // Down is the same from any option in the row, so the target goes to each option as well as to
    // the group itself.
    radio->set_nav(NavDirection::Down, below);
    for (const RadioOption* option : o) {
        EXPECT_EQ(nav(option, PropertyId::NavDown), "#below");
    }
    EXPECT_EQ(nav(radio, PropertyId::NavDown), "#below");
    radio->set_nav_manual(NavDirection::Right, "#elsewhere");
    // Right leaves the group only from its last option, so only that one gets the outside target.
    // The links between neighbours must survive, as they must for Left at the first option.
    EXPECT_EQ(nav(o[2], PropertyId::NavRight), "#elsewhere");
    EXPECT_EQ(nav(o[1], PropertyId::NavRight), "#" + o[2]->get_id());
    radio->set_nav_manual(NavDirection::Left, "#start");
    EXPECT_EQ(nav(o[0], PropertyId::NavLeft), "#start");
    EXPECT_EQ(nav(o[1], PropertyId::NavLeft), "#" + o[0]->get_id());
    // Entering the row from below lands on the checked option.
    radio->set_index(2);
    auto* under = make<Button>(root(), "Under", ButtonStyle::Primary, ButtonSize::Small);
    // The button needs a place below the options and a frame for the layout before the up key can
    // find the group from it.
    place(under, 10, 150);
    frame();
    under->focus();
    engine->ProcessKeyDown(In::KI_UP, 0);
    EXPECT_EQ(context.get_focused_element(), o[2]);
}

TEST_F(RadioAndOptions, AFocusedOptionPulsesUntilItLosesTheFocus) {
    Radio* radio = three_options();
    std::vector<bool> focus_told;
    radio->set_focus_callback([&](bool f) { focus_told.push_back(f); });
    RadioOption* option = radio->get_options()[1];
    option->focus();
    for (std::int64_t ms : {0, 375}) {
        set_clock_ms(ms);
        frame();
        // The option's text colour is compared with the pulse for the same clock time, so it has
        // to change between 0 and 375 as the function does.
        const Color pulse = detail::pulse_color_at(static_cast<std::uint64_t>(ms), 750);
        EXPECT_EQ(values(option).color, (uiengine::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}));
    }
    option->blur();
    frame();
    // The group's callback hears of its option's focus once and of the loss once; the frames in
    // between add nothing.
    EXPECT_EQ(focus_told, (std::vector<bool>{true, false}));
}

TEST_F(RadioAndOptions, AGameOptionRunsItsCallbackAndIsSkippedWhenDisabled) {
    auto* column = make<Container>(root(), FlexDirection::Column, JustifyContent::FlexStart);
    column->set_as_navigation_container(NavigationType::Vertical);
    column->set_width(300, Unit::Px);
    std::vector<std::string> ran;
    // The three entries differ in layout as well as in callback, and the layout checks at the end
    // reuse them.
    auto* start = make<GameOption>(
        column, "Start Game", [&] { ran.push_back("start"); }, GameOptionsMenuLayout::Left);
    auto* mods = make<GameOption>(
        column, "Mods", [&] { ran.push_back("mods"); }, GameOptionsMenuLayout::Center);
    auto* quit = make<GameOption>(
        column, "Quit", [&] { ran.push_back("quit"); }, GameOptionsMenuLayout::Right);
    frame();
    click(start);
    EXPECT_EQ(ran, std::vector<std::string>{"start"});

    // Disabled: half opacity, no clicks, skipped by navigation.
    mods->set_enabled(false);
    frame();
    EXPECT_FLOAT_EQ(values(mods).opacity, 0.5f);
    EXPECT_EQ(values(mods).tab_index, uiengine::Style::TabIndex::None);
    // The log still has one entry after this click, the "start" from before.
    click(mods);
    EXPECT_EQ(ran.size(), 1u);
    start->focus();
    // The next entry down is the disabled one, so the focus has to pass over it and land on the
    // last.
    engine->ProcessKeyDown(In::KI_DOWN, 0);
    EXPECT_EQ(context.get_focused_element(), quit);

    // A new title shows at the next update pass; a new callback runs next.
    start->set_title("Load ROM");
    start->set_callback([&] { ran.push_back("load"); });
    frame();
    EXPECT_EQ(test::engine_text(start->get_label()->get_base()), "Load ROM");
    click(start);
    EXPECT_EQ(ran.back(), "load");
    // A locked callback replaces it and gets the hold the click came with.
    start->set_callback_locked(
        [&](const UiLock& lock) { ran.push_back(&lock == &UiLock::held() ? "locked" : "locked, another hold"); });
    click(start);
    // Each setter replaces the callback before it: the three clicks on this entry leave one entry
    // each, and "load" does not appear a second time.
    EXPECT_EQ(ran, (std::vector<std::string>{"start", "load", "locked"}));

    // Layouts: the title at the start, the centre, the end.
    const auto label_left = [](const GameOption* g) {
        return g->get_label()->get_base()->GetAbsoluteLeft() - g->get_base()->GetAbsoluteLeft();
    };
    // Measures from the label's right edge to the entry's right edge, the mirror of label_left.
    const auto label_right_gap = [](const GameOption* g) {
        const uiengine::Element* l = g->get_label()->get_base();
        return g->get_base()->GetAbsoluteLeft() + g->get_base()->GetOffsetWidth() -
               (l->GetAbsoluteLeft() + l->GetOffsetWidth());
    };
    EXPECT_FLOAT_EQ(label_left(start), 16.0f);
    // Centred means equal gaps on both sides, with up to one pixel of difference allowed.
    EXPECT_NEAR(label_left(mods), label_right_gap(mods), 1.0f);
    EXPECT_FLOAT_EQ(label_right_gap(quit), 16.0f);

    // Focused: the text pulses on every update.
    quit->focus();
    set_clock_ms(375);
    frame();
    const Color pulse = detail::pulse_color_at(375, 750);
    EXPECT_EQ(values(quit).color, (uiengine::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}));
}

} // namespace
} // namespace tolvakui
