// The base style sheet: the generated text against the rules written down
// for it (declarations in order, truncated numbers), and the sheet as
// documents receive it (the style file merged after the generated rules,
// the base rules over a document's own at equal specificity, a missing
// file reported while the previous sheet stays).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "jorvo_test/fresh_process.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/widgets/base_rcss.hpp"
#include "tolvakui/widgets/ui_color_hack.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "ui_context_internal.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/factory.hpp"
#include "uiengine/log.hpp"

namespace tolvakui {
namespace {

// One parsed rule. The defaulted comparison covers the order of the declarations as well as their
// text, so two swapped lines make a test fail.
struct Rule {
    std::string selector;
    std::vector<std::string> declarations;
    bool operator==(const Rule&) const = default;
};

// Lets the test library print a rule readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rule& rule) {
    out << "[" << rule.selector << "]";
    for (const std::string& d : rule.declarations) {
        out << " {" << d << "}";
    }
    return out;
}

// The fixed rules: selectors and declarations as the sheet writes them.
const std::vector<Rule> fixed_rules = {
    {"*, *:before, *:after", {"box-sizing: border-box;"}},
    {"div, p, h1", {"display: block;"}},
    {"em", {"font-style: italic;"}},
    {"strong", {"font-weight: bold;"}},
    {"select", {"text-align: left;"}},
    {"p", {"text-align: left;"}},
    {"input.text,\ninput.password,\nselect,\ntextarea", {"height: auto;"}},
    {"input.radio",
     {"flex: 0;", "width: 0dp;", "nav-up: auto;", "nav-right: auto;", "nav-down: auto;", "nav-left: auto;",
      "tab-index: auto;", "focus: auto;"}},
    {"input.checkbox",
     {"width: 20dp;", "height: 20dp;", "nav-up: auto;", "nav-right: auto;", "nav-down: auto;", "nav-left: auto;",
      "tab-index: auto;", "focus: auto;"}},
    {"scrollbarvertical, scrollbarhorizontal", {"margin: 0;", "border: 0;"}},
    {"scrollbarvertical slidertrack, scrollbarhorizontal slidertrack", {"background: PrimaryL;", "opacity: 0.05;"}},
    {"scrollbarvertical sliderbar, scrollbarhorizontal sliderbar",
     {"border-radius: 5dp;", "background: PrimaryL;", "opacity: 0.1;"}},
    {"scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active)",
     {"opacity: 0.2;"}},
    {"scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active", {"opacity: 0.3;"}},
    {"scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, "
     "scrollbarhorizontal sliderarrowinc",
     {"width: 0;", "height: 0;"}},
    {"scrollbarvertical", {"width: 12dp;"}},
    {"scrollbarvertical slidertrack", {"width: 12dp;"}},
    {"scrollbarvertical sliderbar", {"width: 12dp;"}},
    {"scrollbarhorizontal", {"height: 12dp;"}},
    {"scrollbarhorizontal slidertrack", {"height: 12dp;"}},
    {"scrollbarhorizontal sliderbar", {"height: 12dp;"}},
};

// Splits a sheet written one declaration per line, each indented by two
// spaces, into its rules; anything else in the text fails the test.
std::vector<Rule> rules_of(const std::string& text) {
    std::vector<Rule> rules;
    std::istringstream in(text);
    std::string selector;
    // Points into the vector, where a push_back could move the rules. It stays valid because a new
    // rule is added only while this is null, that is, after the previous one was closed.
    Rule* open = nullptr;
    for (std::string line; std::getline(in, line);) {
        if (open == nullptr) {
            // Blank lines between rules are dropped here, which is why check_generated_text also
            // counts bytes.
            if (line.empty() && selector.empty()) {
                continue;
            }
            // The size is tested first, since size() - 2 would wrap round on a shorter line. The
            // two characters cut are the space and the brace; earlier selector lines are put in
            // front with their line breaks, as in the expected rule for the text inputs.
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0) {
                rules.push_back({selector + line.substr(0, line.size() - 2), {}});
                open = &rules.back();
                selector.clear();
            } else {
                selector += line + "\n";
            }
        } else if (line == "}") {
            open = nullptr;
        } else {
            // A failed check does not stop the loop, so the rest of the sheet is still parsed and
            // compared.
            EXPECT_EQ(line.compare(0, 2, "  "), 0) << "declaration not indented: " << line;
            open->declarations.push_back(line.substr(2));
        }
    }
    // Text that ends inside a rule or after half a selector fails here instead of being lost.
    EXPECT_EQ(open, nullptr);
    EXPECT_TRUE(selector.empty()) << selector;
    return rules;
}

// In a fresh process, since the text is built once: the body rule from the
// body preset and the primary font, a blank line, then the fixed rules.
void check_generated_text(const std::vector<std::string>& body) {
    // The font has to be registered before the first call of get_base_rcss, which fixes the text.
    register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
    const std::string& text = get_base_rcss();
    // The first closing brace with a blank line after it ends the body rule, and the three
    // characters searched for are skipped. The byte count then catches changes in spacing that the
    // parser does not keep.
    const std::size_t fixed_start = text.find("}\n\n");
    ASSERT_NE(fixed_start, std::string::npos);
    EXPECT_EQ(text.size() - (fixed_start + 3), 1523u) << "the fixed rules are 1523 bytes";
    std::vector<Rule> expected = {{"body", body}};
    expected.insert(expected.end(), fixed_rules.begin(), fixed_rules.end());
    EXPECT_EQ(rules_of(text), expected);
    // The same address shows that the second call returned the stored string and did not build an
    // equal one.
    EXPECT_EQ(&get_base_rcss(), &text);
}

// The sizes are those of the default preset with size 20, no letter spacing and weight 400. The
// colour appears as the theme's name for it, not as a number.
TEST(BaseSheetText, TheDefaultThemeGivesTheBodyRuleInOrder) {
    JORVO_EXPECT_IN_FRESH_PROCESS(check_generated_text(
        {"width: 100%;", "height: 100%;", "color: Text;", "font-size: 20dp;", "letter-spacing: 0dp;",
         "line-height: 20dp;", "font-style: normal;", "font-weight: 400;", "font-family: \"LatoLatin\";"}));
}

// The size 18.9 has to come out as 18, where rounding would give 19. The negative spacing tells
// cutting from rounding down, which would give -2. The line height follows the size because
// set_typography_preset makes them equal.
TEST(BaseSheetText, NumbersAreCutTowardZero) {
    // 18.9 x -0.1 = -1.89: the spacing is written as -1.
    JORVO_EXPECT_IN_FRESH_PROCESS({
        theme::set_typography_preset(theme::Typography::Body, 18.9f, -0.1f, 650, FontStyle::Italic);
        check_generated_text({"width: 100%;", "height: 100%;", "color: Text;", "font-size: 18dp;",
                              "letter-spacing: -1dp;", "line-height: 18dp;", "font-style: italic;", "font-weight: 650;",
                              "font-family: \"LatoLatin\";"});
    });
}

// The first text is kept as a copy; held by reference, it would be compared with itself. The
// search for the first font's name shows that the text did take up what was registered before it
// was built. The process of its own keeps the changed font and preset away from the other tests.
TEST(BaseSheetText, IsBuiltOnceAndLaterChangesDoNotReachIt) {
    JORVO_EXPECT_IN_FRESH_PROCESS({
        register_primary_font("LatoLatin-Regular.ttf", "First");
        const std::string first = get_base_rcss();
        register_primary_font("LatoLatin-Regular.ttf", "Second");
        theme::set_typography_preset(theme::Typography::Body, 30, 0, 700, FontStyle::Normal);
        EXPECT_EQ(get_base_rcss(), first);
        EXPECT_NE(first.find("\"First\""), std::string::npos);
    });
}

// A document of a context, made after the styling set-up, with the body's
// computed values brought up to date.
class StyledDocuments : public ::testing::Test {
protected:
    // Colours and font are set up before a test calls init_styling. The log handler captures the
    // fixture, so TearDown has to put the previous one back before the fixture goes away.
    void SetUp() override {
        apply_color_hack();
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        previous_log_ = uiengine::SetLogHandler([this](std::string_view line) { log.emplace_back(line); });
    }
    void TearDown() override { uiengine::SetLogHandler(previous_log_); }
    // The counter gives each sheet a file of its own, so a test that sets up styling twice does
    // not overwrite its first file.
    std::filesystem::path style_file(const std::string& text) {
        const auto path = folder / ("style_" + std::to_string(files_++) + ".rcss");
        jorvo_test::write_text(path, text);
        return path;
    }
    // Builds a body with a div and a span inside the div. The Update is needed before the computed
    // values are read.
    uiengine::ElementDocument* new_document() {
        uiengine::ElementDocument* document = context.CreateDocument("body");
        document->AppendChild(document->CreateElement("div"))->AppendChild(document->CreateElement("span"));
        context.Update();
        return document;
    }

    const jorvo_test::TempFolder folder{"tolvakui_style"};
    uiengine::Context context{"styled"};
    std::vector<std::string> log;

private:
    uiengine::LogHandler previous_log_;
    int files_ = 0;
};

// Writes the channels as decimal text, so a failed comparison shows the whole colour at once.
std::string rgba(const uiengine::Colourb& c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha);
}

// The expected colour and size are the theme's defaults, 242 for each channel and 20 for the body.
// They hold because the tests that change the presets do so in processes of their own. The empty
// log shows that the real style file loads without a message.
TEST_F(StyledDocuments, EveryDocumentStartsFromTheBaseRulesAndTheStyleFile) {
    init_styling(std::filesystem::path{TOLVAKUI_ASSETS} / "tolvak.rcss");
    EXPECT_EQ(log, std::vector<std::string>{});
    uiengine::ElementDocument* document = new_document();
    const uiengine::ComputedValues& body = document->GetComputedValues();
    EXPECT_EQ(rgba(body.color), "242,242,242,255");
    EXPECT_EQ(body.font_size, 20.0f);
    EXPECT_EQ(body.font_family, "LatoLatin");
    EXPECT_EQ(body.width, uiengine::LengthValue::Percent(100));
    EXPECT_EQ(body.box_sizing, uiengine::Style::BoxSizing::BorderBox);
    const uiengine::ComputedValues& div = document->GetChild(0)->GetComputedValues();
    EXPECT_EQ(div.display, uiengine::Style::Display::Block);
    // From the style file: span is inline there.
    EXPECT_EQ(document->GetChild(0)->GetChild(0)->GetComputedValues().display, uiengine::Style::Display::Inline);
}

// Both sheets have rules for body and div with the same selectors, so the order decides. The
// file's values win, which shows that its rules come after the generated ones: #010203 gives
// 1,2,3, and the div turns from block to flex.
TEST_F(StyledDocuments, TheStyleFileFollowsTheGeneratedRules) {
    init_styling(style_file("body { color: #010203; font-family: \"Other\"; }\ndiv { display: flex; }\n"));
    uiengine::ElementDocument* document = new_document();
    EXPECT_EQ(rgba(document->GetComputedValues().color), "1,2,3,255");
    EXPECT_EQ(document->GetComputedValues().font_family, "Other");
    EXPECT_EQ(document->GetChild(0)->GetComputedValues().display, uiengine::Style::Display::Flex);
}

// Each outcome shows one side of the merge. The red, the 40dp and the span's opacity of 0.25 lose
// to the base sheet, which has rules with equal selectors; the span's green has no rival there and
// stays.
TEST_F(StyledDocuments, ADocumentsOwnSheetKeepsItsRulesButTheBaseWinsAtEqualSpecificity) {
    init_styling(style_file("span { opacity: 0.5; }\n"));
    uiengine::ElementDocument document(&context);
    // The document is built by hand to give it a sheet of its own before the load notice, which is
    // where the base sheet joins it.
    document.SetStyleSheetContainer(uiengine::Factory::InstanceStyleSheetStream(uiengine::StreamMemory(
        "body { color: #ff0000; font-size: 40dp; } span { opacity: 0.25; color: #00ff00; }", "own.rcss")));
    uiengine::Element* span = document.AppendChild(document.CreateElement("span"));
    uiengine::Factory::NotifyDocumentLoad(&document);
    document.UpdateDocument();
    EXPECT_EQ(rgba(document.GetComputedValues().color), "242,242,242,255");
    EXPECT_EQ(document.GetComputedValues().font_size, 20.0f);
    EXPECT_EQ(span->GetComputedValues().opacity, 0.5f);
    EXPECT_EQ(rgba(span->GetComputedValues().color), "0,255,0,255");
}

TEST_F(StyledDocuments, AStyleFileThatCannotBeOpenedIsReportedAndTheSheetStays) {
    init_styling(style_file("body { color: #040506; }\n"));
    const std::filesystem::path missing = folder / "no-such-style.rcss";
    // Caught by hand because the message is checked as well as the type; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
        init_styling(missing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string{error.what()}, "cannot open " + missing.string());
    }
    // A document made after the failure still gets the colour from the first file, #040506.
    EXPECT_EQ(rgba(new_document()->GetComputedValues().color), "4,5,6,255");
}

// The second file does not mention opacity, so a value of 1 shows that the first file's rule is
// gone and not merely overridden. Margins are stored from the top clockwise, which puts the left
// one at index 3.
TEST_F(StyledDocuments, SettingUpAgainReplacesTheSheetAndAppliesItOnce) {
    init_styling(style_file("div { opacity: 0.5; }\n"));
    init_styling(style_file("div { margin-left: 3px; }\n"));
    uiengine::ElementDocument* document = new_document();
    const uiengine::ComputedValues& div = document->GetChild(0)->GetComputedValues();
    EXPECT_EQ(div.opacity, 1.0f);
    EXPECT_EQ(div.margin[3], uiengine::LengthValue::Px(3));
    // A private copy of the base sheet, combined in once.
    const auto base = detail::get_base_style_sheet();
    // The document holds a container of its own, not the shared one. The equal rule counts show a
    // single merge, as a second one would have added rules.
    EXPECT_NE(document->GetStyleSheetContainer(), base);
    EXPECT_EQ(document->GetStyleSheetContainer()->GetRules().size(), base->GetRules().size());
}

// The base sheet is given to a document when it is made, and init_styling does not go back to
// those that exist already. The early document therefore stays without a sheet while the next one
// gets it. A fresh process is needed because any earlier set-up in the same one would have left a
// base sheet behind.
TEST(StyledDocumentsBefore, ADocumentMadeBeforeTheSetUpGetsNoBaseSheet) {
    JORVO_EXPECT_IN_FRESH_PROCESS({
        apply_color_hack();
        register_primary_font("LatoLatin-Regular.ttf", "LatoLatin");
        uiengine::Context context("early");
        uiengine::ElementDocument* early = context.CreateDocument("body");
        EXPECT_EQ(early->GetStyleSheetContainer(), nullptr);
        init_styling(std::filesystem::path{TOLVAKUI_ASSETS} / "tolvak.rcss");
        EXPECT_EQ(early->GetStyleSheetContainer(), nullptr);
        EXPECT_NE(context.CreateDocument("body")->GetStyleSheetContainer(), nullptr);
    });
}

} // namespace
} // namespace tolvakui
