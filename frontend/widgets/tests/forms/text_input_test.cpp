// Text fields with real text input and keys through the engine context:
// plain and password fields, text set from code without callbacks, every
// edit reported to the callbacks in order, and the focus callback before
// the focus look goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms_test_support.hpp"
#include "tolvakui/widgets/ui_text_input.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/input.hpp"

namespace tolvakui {
namespace {

namespace In = uiengine::Input;

// Drives text fields with clicks, key presses and typed text, then compares three views of the
// result: the widget's own text, the engine control beneath it, and a log written by the
// callbacks. placed() runs a frame before it returns, so the field has a layout that a click can
// hit. field() casts the widget's base element to the engine's input control, which knows the
// stored value and the displayed text.
class TextInputs : public test::FormContext {
public:
    TextInput* placed(bool plain) {
        auto* t = make<TextInput>(root(), plain);
        place(t, 20, 20);
        t->set_width(200.0f, Unit::Px);
        frame();
        return t;
    }
    static uiengine::ElementFormControlInput* field(const TextInput* t) {
        return dynamic_cast<uiengine::ElementFormControlInput*>(t->get_base());
    }
};

TEST_F(TextInputs, PlainAndPasswordFieldsShowWhatIsTyped) {
    const struct {
        bool plain;
        const char* type;
        const char* shown;
    } cases[] = {{true, nullptr, "ab c"}, {false, "password", "****"}};
    for (const auto& c : cases) {
        TextInput* t = placed(c.plain);
        const uiengine::Variant* type = t->get_base()->GetAttribute("type");
        if (c.type == nullptr) {
            EXPECT_EQ(type, nullptr);
        } else {
            // Stops the test here if the attribute is missing, since the next line reads through
            // the pointer.
            ASSERT_NE(type, nullptr);
            EXPECT_EQ(type->Get<std::string>(), c.type);
        }
        click(t);
        engine->ProcessTextInput("ab c");
        EXPECT_EQ(t->get_text(), "ab c");
        // The password field keeps the real text and masks only what it displays: the four
        // characters of "ab c", the space included, show as four stars.
        EXPECT_EQ(field(t)->GetDisplayedText(), c.shown);
    }
}

TEST_F(TextInputs, TextFromCodeCallsNothingAndEditsCallEveryCallbackInOrder) {
    TextInput* t = placed(true);
    std::vector<std::string> calls;
    t->add_text_changed_callback([&](const std::string& text) { calls.push_back("A " + text); });
    t->add_text_changed_callback([&](const std::string& text) { calls.push_back("B " + text); });
    t->set_text("abc");
    EXPECT_EQ(t->get_text(), "abc");
    EXPECT_EQ(field(t)->GetValue(), "abc");
    EXPECT_TRUE(calls.empty());
    click(t);
    // The caret goes behind "abc" first, so the next key removes the "c" and the typed "x" lands
    // at the end. Two edits with two callbacks give four log entries, both callbacks for one edit
    // before the next edit.
    key(In::KI_END);
    key(In::KI_BACK);
    engine->ProcessTextInput("x");
    EXPECT_EQ(calls, (std::vector<std::string>{"A ab", "B ab", "A abx", "B abx"}));
    EXPECT_EQ(t->get_text(), "abx");
}

TEST_F(TextInputs, LosingFocusCallsTheFocusCallbackBeforeTheLookGoes) {
    TextInput* t = placed(false);
    std::vector<std::string> calls;
    t->set_focus_callback([&](bool focused) {
        // The focus look is read while the callback runs, so the log shows the order. "on" without
        // " look" means the callback came before the look was turned on, and "off look" means it
        // came before the look was removed.
        calls.push_back(std::string(focused ? "on" : "off") + (t->is_style_enabled(focus_state) ? " look" : ""));
    });
    t->focus();
    EXPECT_TRUE(t->is_style_enabled(focus_state));
    frame();
    const Color primary = theme::get_theme_color(theme::color::Primary);
    EXPECT_EQ(values(t).border_color[0], (uiengine::Colourb{primary.r, primary.g, primary.b, primary.a}));
    t->blur();
    EXPECT_EQ(calls, (std::vector<std::string>{"on", "off look"}));
    EXPECT_FALSE(t->is_style_enabled(focus_state));
}

} // namespace
} // namespace tolvakui
