// The form controls: text fields edited by text and keys (caret,
// selection, clipboard, password, length bound, "change" with "value"),
// and selects opened and chosen by the pointer and by keys.
#include <gtest/gtest.h>

#include "layout_test_support.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/input.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine::test {
namespace {

using namespace Input;

// Keeps the clipboard in memory and reaches the fields through the page's Platform: copy and cut
// write text here and paste reads it, so a test can fill it beforehand and look at it afterwards.
struct Clipboard : SystemInterface {
    std::string text;
    void SetClipboardText(const std::string& t) override { text = t; }
    void GetClipboardText(std::string& t) override { t = text; }
};

// Collects the "value" of the change events in order. An event without one is recorded as "?", so
// it cannot pass for a change to the empty string, which the cut and delete rows expect.
struct Changes : EventListener {
    std::vector<std::string> values;
    void ProcessEvent(Event& event) override { values.push_back(event.GetParameter<std::string>("value", "?")); }
};

const char* const controls_sheet = R"(
body { display: block; width: 400px; height: 300px; }
input, select, option, div { display: block; height: 20px; width: 200px; }
select { position: relative; }
#after { height: 100px; }
)";

// One step of a script: text typed, or a key with modifiers.
struct Step {
    // Decides the kind of step: text that is not empty is typed, otherwise key and modifiers are
    // sent. T("") would therefore send KI_UNKNOWN as a key.
    std::string text;
    int key = KI_UNKNOWN;
    int modifiers = 0;
};
Step T(std::string text) { return {std::move(text)}; }
Step K(int key, int modifiers = 0) { return {"", key, modifiers}; }

TEST(TextInput, EditingScriptsGiveTheValueCaretSelectionAndChanges) {
    Clipboard clipboard;
    struct Case {
        const char* name;
        const char* type;
        std::vector<Step> steps;
        std::string value, shown;
        // Caret and selection are byte offsets into the value, not characters: the password with a
        // two-byte letter is shown as six asterisks and ends at 7. With nothing selected, both
        // selection ends equal the caret.
        size_t caret, selection_begin, selection_end;
        // One entry for each step that altered the value, holding the whole new value: typing "ab"
        // at once gives one. Moving, selecting, copying and a delete with nothing to remove add
        // none.
        std::vector<std::string> changes;
        std::string clipboard;
    };
    // In the multibyte row the value is four bytes for three characters; Left goes from 4 to 3 and
    // Backspace removes two bytes, leaving the caret at 1. Deleting a single byte would leave half
    // a character.
    const std::vector<Case> cases{
        {"typing", "text", {T("ab"), T("c")}, "abc", "abc", 3, 3, 3, {"ab", "abc"}, ""},
        {"insert in the middle", "text", {T("ac"), K(KI_LEFT), T("b")}, "abc", "abc", 2, 2, 2, {"ac", "abc"}, ""},
        {"backspace and delete",
         "text",
         {T("abcd"), K(KI_HOME), K(KI_DELETE), K(KI_END), K(KI_BACK)},
         "bc",
         "bc",
         2,
         2,
         2,
         {"abcd", "bcd", "bc"},
         ""},
        {"nothing to delete", "text", {K(KI_BACK), K(KI_DELETE)}, "", "", 0, 0, 0, {}, ""},
        {"shift selects, typing replaces",
         "text",
         {T("hello"), K(KI_LEFT, KM_SHIFT), K(KI_LEFT, KM_SHIFT), T("p!")},
         "help!",
         "help!",
         5,
         5,
         5,
         {"hello", "help!"},
         ""},
        {"select all and delete", "text", {T("abc"), K(KI_A, KM_CTRL), K(KI_BACK)}, "", "", 0, 0, 0, {"abc", ""}, ""},
        {"copy and paste",
         "text",
         {T("xyz"), K(KI_HOME), K(KI_RIGHT, KM_SHIFT), K(KI_C, KM_CTRL), K(KI_END), K(KI_V, KM_CTRL)},
         "xyzx",
         "xyzx",
         4,
         4,
         4,
         {"xyz", "xyzx"},
         "x"},
        {"cut",
         "text",
         {T("one two"), K(KI_A, KM_CTRL), K(KI_X, KM_CTRL)},
         "",
         "",
         0,
         0,
         0,
         {"one two", ""},
         "one two"},
        {"multibyte characters",
         "text",
         {T("a\xC3\xA9z"), K(KI_LEFT), K(KI_BACK)},
         "az",
         "az",
         1,
         1,
         1,
         {"a\xC3\xA9z", "az"},
         ""},
        {"control characters and bad bytes dropped",
         "text",
         {T("a\nb\x01\xFF"
            "c\t")},
         "abc",
         "abc",
         3,
         3,
         3,
         {"abc"},
         ""},
        {"a line feed alone is not used", "text", {T("\n")}, "", "", 0, 0, 0, {}, ""},
        {"password shown masked",
         "password",
         {T("s\xC3\xA9"
            "cret")},
         "s\xC3\xA9"
         "cret",
         "******",
         7,
         7,
         7,
         {"s\xC3\xA9"
          "cret"},
         ""},
        {"a password is never copied",
         "password",
         {T("pw"), K(KI_A, KM_CTRL), K(KI_C, KM_CTRL), K(KI_X, KM_CTRL)},
         "pw",
         "**",
         2,
         0,
         2,
         {"pw"},
         ""},
        {"pasted markup is text",
         "text",
         {K(KI_V, KM_CTRL)},
         "<b>&amp;</b>",
         "<b>&amp;</b>",
         12,
         12,
         12,
         {"<b>&amp;</b>"},
         "<b>&amp;</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the clipboard, so it is set anew here. The row that starts with text to
        // paste is found by its name: rename it in the table and this line has to follow, or it
        // would paste nothing.
        clipboard.text = std::string(c.name) == "pasted markup is text" ? "<b>&amp;</b>" : "";
        Page page(Platform{.system = &clipboard}, controls_sheet,
                  std::string("<input id=\"f\" type=\"") + c.type + "\"/>");
        auto* field = dynamic_cast<ElementFormControlInput*>(page["f"]);
        ASSERT_NE(field, nullptr);
        Changes changes;
        field->AddEventListener("change", &changes);
        ASSERT_TRUE(field->Focus());
        for (const Step& step : c.steps) {
            if (!step.text.empty()) {
                page.context.ProcessTextInput(step.text);
            } else {
                // False means the field used the key. That holds also where nothing changes, as
                // with Backspace in an empty field or Ctrl+C in a password.
                EXPECT_FALSE(page.context.ProcessKeyDown(static_cast<KeyIdentifier>(step.key), step.modifiers));
            }
        }
        EXPECT_EQ(field->GetValue(), c.value);
        EXPECT_EQ(field->GetDisplayedText(), c.shown);
        EXPECT_EQ(field->GetCaretIndex(), c.caret);
        EXPECT_EQ(field->GetSelectionBegin(), c.selection_begin);
        EXPECT_EQ(field->GetSelectionEnd(), c.selection_end);
        EXPECT_EQ(changes.values, c.changes);
        EXPECT_EQ(clipboard.text, c.clipboard);
        EXPECT_EQ(field->IsClassSet("password"), std::string(c.type) == "password");
    }
}

TEST(TextInput, TheLengthIsBoundedAndKeysThatTypeStayInTheField) {
    Page page(controls_sheet, R"(<input id="short" maxlength="4"/><input id="long"/>)");
    auto* short_field = dynamic_cast<ElementFormControlInput*>(page["short"]);
    auto* long_field = dynamic_cast<ElementFormControlInput*>(page["long"]);
    ASSERT_TRUE(short_field->Focus());
    // Seven characters are sent and maxlength is 4: a, b, the two-byte letter and c are kept, five
    // bytes in all. The bound counts characters, so it does not cut a letter in two.
    EXPECT_FALSE(page.context.ProcessTextInput("ab\xC3\xA9"
                                               "cdef"));
    EXPECT_EQ(short_field->GetValue(), "ab\xC3\xA9"
                                       "c");
    EXPECT_FALSE(page.context.ProcessTextInput("x")); // full: used, nothing added
    EXPECT_EQ(short_field->GetValue(), "ab\xC3\xA9"
                                       "c");
    ASSERT_TRUE(long_field->Focus());
    // Without a maxlength the general bound max_input_length applies. The text is ASCII, so size()
    // in bytes equals the number of characters.
    page.context.ProcessTextInput(std::string(max_input_length + 10, 'y'));
    EXPECT_EQ(long_field->GetValue().size(), max_input_length);
    // Typing keys are the field's; Return, Escape, up and down and tab are
    // not.
    for (int key : {KI_F, KI_SPACE, KI_1, KI_OEM_PERIOD, KI_NUMPAD5}) {
        // The characters themselves arrive through ProcessTextInput; the field claims the key
        // press as well, so that it does not also act outside the field.
        EXPECT_FALSE(page.context.ProcessKeyDown(static_cast<KeyIdentifier>(key), 0)) << key;
    }
    for (int key : {KI_RETURN, KI_ESCAPE, KI_UP, KI_F15}) {
        EXPECT_TRUE(page.context.ProcessKeyDown(static_cast<KeyIdentifier>(key), 0)) << key;
    }
    // A value set by code moves the caret to its end and is no change.
    Changes changes;
    long_field->AddEventListener("change", &changes);
    long_field->SetAttribute("value", Variant("set"));
    EXPECT_EQ(long_field->GetCaretIndex(), 3u);
    EXPECT_TRUE(changes.values.empty());
    // A disabled field takes nothing.
    long_field->SetAttribute("disabled", Variant(true));
    // True means unused: a disabled field turns text away even though it was given the focus
    // before.
    EXPECT_TRUE(page.context.ProcessTextInput("z"));
    EXPECT_EQ(long_field->GetValue(), "set");
}

const char* const select_markup = R"(<select id="s"><option value="1">One</option><option value="2">Two</option>)"
                                  R"(<option value="3">Three</option></select><div id="after"/>)";

TEST(Select, OpenedAndChosenByThePointer) {
    Page page(controls_sheet, select_markup);
    auto* select = dynamic_cast<ElementFormControlSelect*>(page["s"]);
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(select->GetNumOptions(), 3);
    EXPECT_EQ(select->GetSelection(), -1);
    // Set before the listener is added, so the events counted below come from the pointer alone.
    // The value "2" belongs to the option at index 1.
    select->SetValue("2");
    EXPECT_EQ(select->GetValue(), "2");
    EXPECT_TRUE(select->GetOption(1)->IsPseudoClassSet("checked"));
    Changes changes;
    select->AddEventListener("change", &changes);
    // The move comes first because the button calls carry no position. The update afterwards
    // brings the layout up to date with the opened or closed box before positions are read or the
    // next click lands.
    const auto click = [&](float x, float y) {
        page.context.ProcessMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
        page.context.ProcessMouseButtonDown(0, 0);
        page.context.ProcessMouseButtonUp(0, 0);
        page.context.Update();
    };
    click(10, 10);
    EXPECT_TRUE(select->IsBoxOpen());
    EXPECT_TRUE(select->GetSelectValue()->IsPseudoClassSet("checked"));
    // The box hangs below the select, over #after: its third option.
    Element* three = select->GetOption(2);
    // The select takes 0 to 20, so the options start at 20, 40 and 60. #after covers 20 to 120,
    // and the click at 65 has to hit the option lying over it.
    EXPECT_FLOAT_EQ(three->GetAbsoluteTop(), 60.0f);
    click(10, 65);
    EXPECT_FALSE(select->IsBoxOpen());
    EXPECT_FALSE(select->GetSelectValue()->IsPseudoClassSet("checked"));
    EXPECT_EQ(select->GetValue(), "3");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"3"}));
    EXPECT_TRUE(three->IsPseudoClassSet("checked"));
    EXPECT_FALSE(select->GetOption(1)->IsPseudoClassSet("checked"));
    // Open, then a press elsewhere closes it without a choice.
    click(10, 10);
    EXPECT_TRUE(select->IsBoxOpen());
    // The point is right of the 200px wide select and below its box, which ends at 80, but still
    // inside the body.
    click(300, 250);
    EXPECT_FALSE(select->IsBoxOpen());
    EXPECT_EQ(changes.values.size(), 1u);
}

TEST(Select, OpenedAndChosenByKeys) {
    Page page(controls_sheet, select_markup);
    auto* select = dynamic_cast<ElementFormControlSelect*>(page["s"]);
    Changes changes;
    select->AddEventListener("change", &changes);
    ASSERT_TRUE(select->Focus());
    EXPECT_TRUE(page.context.ProcessKeyDown(KI_DOWN, 0)); // closed: not the select's
    EXPECT_FALSE(page.context.ProcessKeyDown(KI_RETURN, 0));
    EXPECT_TRUE(select->IsBoxOpen());
    EXPECT_TRUE(select->GetSelectValue()->IsPseudoClassSet("checked"));
    // Nothing chosen yet: down goes to the first option, and no further than
    // the last.
    for (int key : {KI_DOWN, KI_DOWN, KI_DOWN, KI_DOWN, KI_UP}) {
        EXPECT_FALSE(page.context.ProcessKeyDown(static_cast<KeyIdentifier>(key), 0));
    }
    // The five keys lead to index 0, 1, 2, 2 and 1, as Down stops at the last option. The hover
    // class marks the candidate; the value changes with Return.
    EXPECT_TRUE(select->GetOption(1)->IsPseudoClassSet("hover"));
    EXPECT_FALSE(page.context.ProcessKeyDown(KI_RETURN, 0));
    EXPECT_FALSE(select->IsBoxOpen());
    EXPECT_EQ(select->GetValue(), "2");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"2"}));
    // Escape closes without a choice (and is the select's while it is open).
    EXPECT_FALSE(page.context.ProcessKeyDown(KI_SPACE, 0));
    // Moves within the box before Escape, so that there is a candidate to give up and the
    // unchanged "2" means something.
    EXPECT_FALSE(page.context.ProcessKeyDown(KI_DOWN, 0));
    EXPECT_FALSE(page.context.ProcessKeyDown(KI_ESCAPE, 0));
    EXPECT_FALSE(select->IsBoxOpen());
    EXPECT_EQ(select->GetValue(), "2");
    EXPECT_TRUE(page.context.ProcessKeyDown(KI_ESCAPE, 0));
    // Losing the focus closes it too.
    page.context.ProcessKeyDown(KI_RETURN, 0);
    select->Blur();
    EXPECT_FALSE(select->IsBoxOpen());
    EXPECT_EQ(changes.values.size(), 1u);
}

} // namespace
} // namespace uiengine::test
