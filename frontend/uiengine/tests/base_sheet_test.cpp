// The sheets every document starts from: the generated base rules (body
// typography, boxes, inputs and scroll bars) and the program's own
// "tolvak.rcss" parse without a logged line, with theme colour names read
// by a replaced colour parser, and style the elements they name.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "test_support.hpp"
#include "uiengine/property_parser.hpp"

namespace uiengine {
namespace {

// The theme's colour names the sheets use, in any letter case.
class ThemeColourParser : public PropertyParser {
public:
    // Looks the name up in lower case, so "PrimaryL" finds "primaryl" and gives 167, 191, 241.
    // Anything else, such as a hex colour, goes to the parser this one replaced.
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        static const std::map<std::string, Colourb> names{
            {"text", {242, 242, 242, 255}},      {"textactive", {245, 245, 245, 255}},
            {"textdim", {204, 204, 204, 255}},   {"textinactive", {255, 255, 255, 153}},
            {"primaryl", {167, 191, 241, 255}},  {"primarya20", {29, 93, 226, 51}},
            {"primarya30", {29, 93, 226, 77}},   {"border", {255, 255, 255, 51}},
            {"bordersoft", {255, 255, 255, 26}}, {"borderhard", {255, 255, 255, 77}},
            {"elevated", {182, 194, 221, 26}},   {"elevatedsoft", {182, 194, 221, 13}},
            {"background3", {18, 24, 38, 255}},  {"transparent", {0, 0, 0, 0}},
            {"white", {255, 255, 255, 255}}};
        std::string lower = value;
        for (char& c : lower) {
            // The cast matters: std::tolower is undefined for negative values, which a plain char
            // can hold.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const auto it = names.find(lower);
        if (it == names.end()) {
            // Passes on the value as written, not the lower-case copy. `default_` must be set
            // before the first value that is not in the table.
            return default_->ParseValue(property, value, {});
        }
        property.value = Variant(it->second);
        property.unit = Unit::COLOUR;
        return true;
    }
    // Borrowed: the fixture owns the parser and keeps it alive while this one is in use.
    const PropertyParser* default_ = nullptr;
};

// The generated base sheet: the body rule as the toolkit writes it with the
// default theme and a primary font "LatoLatin", then the fixed rules.
const char* const base_sheet = R"(body {
  width: 100%;
  height: 100%;
  color: Text;
  font-size: 20dp;
  letter-spacing: 0dp;
  line-height: 20dp;
  font-style: normal;
  font-weight: 400;
  font-family: "LatoLatin";
}

*, *:before, *:after { box-sizing: border-box; }
div, p, h1 { display: block; }
em { font-style: italic; }
strong { font-weight: bold; }
select { text-align: left; }
p { text-align: left; }
input.text,
input.password,
select,
textarea { height: auto; }
input.radio { flex: 0; width: 0dp; nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto; tab-index: auto; focus: auto; }
input.checkbox { width: 20dp; height: 20dp; nav-up: auto; nav-right: auto; nav-down: auto; nav-left: auto; tab-index: auto; focus: auto; }
scrollbarvertical, scrollbarhorizontal { margin: 0; border: 0; }
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack { background: PrimaryL; opacity: 0.05; }
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar { border-radius: 5dp; background: PrimaryL; opacity: 0.1; }
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) { opacity: 0.2; }
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active { opacity: 0.3; }
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc { width: 0; height: 0; }
scrollbarvertical { width: 12dp; }
scrollbarvertical slidertrack { width: 12dp; }
scrollbarvertical sliderbar { width: 12dp; }
scrollbarhorizontal { height: 12dp; }
scrollbarhorizontal slidertrack { height: 12dp; }
scrollbarhorizontal sliderbar { height: 12dp; }
)";

// A file that cannot be opened gives an empty string and no error, so a caller has to check for
// that.
std::string ReadAsset(const char* name) {
    std::ifstream in(std::string(UIENGINE_ASSETS) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Swaps the colour parser for the length of one test. The parser table outlives a test, so SetUp
// and TearDown must stay a pair.
class BaseSheet : public ::testing::Test {
protected:
    void SetUp() override {
        auto parser = std::make_unique<ThemeColourParser>();
        // The plain pointer is taken before the move, since the old parser is known only after
        // SetParser has returned it, and by then the new one has been handed over.
        ThemeColourParser* raw = parser.get();
        default_colour_ = StyleSheetSpecification::SetParser("color", std::move(parser));
        raw->default_ = default_colour_.get();
    }
    // Puts the original parser back for tests that run later in the same process. The theme parser
    // that SetParser returns is dropped here, before the parser it borrowed can go away.
    void TearDown() override { StyleSheetSpecification::SetParser("color", std::move(default_colour_)); }

    std::unique_ptr<PropertyParser> default_colour_;
};

// Both sheets are parsed while the log is captured, so a single bad selector or declaration in
// either one fails the test and shows its log line.
TEST_F(BaseSheet, BothSheetsParseWithoutALoggedLine) {
    test::LogCapture log;
    const std::string own = ReadAsset("tolvak.rcss");
    // An empty sheet would also parse without a log line, so a missing file has to stop the test
    // here.
    ASSERT_FALSE(own.empty());
    auto base = Factory::InstanceStyleSheetStream(StreamMemory(base_sheet, "tolvakui base styles"));
    auto file = Factory::InstanceStyleSheetStream(StreamMemory(own, "tolvak.rcss"));
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    // Counts selectors, not blocks: "div, p, h1" adds three and the four slider arrow selectors
    // add four.
    EXPECT_EQ(base->GetRules().size(), 37u);
    EXPECT_GT(file->GetRules().size(), 10u);
}

// Runs the merged sheets through a real document and checks computed values, first with the slider
// bar hovered and then with it active as well.
TEST_F(BaseSheet, StylesTheElementsItNames) {
    auto base = Factory::InstanceStyleSheetStream(StreamMemory(base_sheet, "tolvakui base styles"));
    // The program's sheet is merged second, as its rules must rank above base rules of equal
    // specificity.
    base->MergeStyleSheetContainer(
        *Factory::InstanceStyleSheetStream(StreamMemory(ReadAsset("tolvak.rcss"), "tolvak.rcss")));
    Context context("base");
    // A ratio other than 1 shows that dp units are scaled: the expected sizes below are twice
    // those in the sheet.
    context.SetDensityIndependentPixelRatio(2.0f);
    ElementDocument* document = context.CreateDocument();
    // Combining with an empty container gives a separate container with the same rules.
    document->SetStyleSheetContainer(base->CombineStyleSheetContainer(StyleSheetContainer()));
    document->SetInnerRML(R"(<div id="box"><p id="para">x</p><input id="radio" class="radio" type="radio"/></div>)");
    Element* box = test::FindById(document, "box");
    // The scroll bar parts are built by hand, so the test does not depend on layout making them.
    Element* bar = box->AppendChild(document->CreateElement("scrollbarvertical"), false);
    Element* sliderbar = bar->AppendChild(document->CreateElement("sliderbar"), false);
    sliderbar->SetPseudoClass("hover", true);
    // Computed values are read only after an update, which applies the sheet and the pseudo class
    // set above.
    context.Update();

    const ComputedValues& body = document->GetComputedValues();
    EXPECT_EQ(body.font_family, "LatoLatin");
    // 20dp at a ratio of 2.
    EXPECT_EQ(body.font_size, 40.0f);
    EXPECT_EQ(body.color, (Colourb{242, 242, 242, 255}));
    EXPECT_EQ(box->GetComputedValues().display, Style::Display::Block);
    EXPECT_EQ(box->GetComputedValues().box_sizing, Style::BoxSizing::BorderBox);
    const ComputedValues& radio = test::FindById(document, "radio")->GetComputedValues();
    EXPECT_EQ(radio.tab_index, Style::TabIndex::Auto);
    EXPECT_EQ(radio.nav[1].keyword, Style::Nav::Auto);
    // The sheet says only "flex: 0"; as in CSS, the shorthand then sets the basis to zero percent.
    EXPECT_EQ(radio.flex_basis, LengthValue::Percent(0.0f));
    // 12dp at a ratio of 2.
    EXPECT_EQ(bar->GetComputedValues().width, LengthValue::Px(24.0f));
    // The hover rule wins over the plain 0.1, as its pseudo classes make it more specific.
    EXPECT_EQ(sliderbar->GetComputedValues().opacity, 0.2f);
    EXPECT_EQ(sliderbar->GetComputedValues().background_color, (Colourb{167, 191, 241, 255}));
    // Hover stays set. The hover rule stops matching because of its ":not(:active)", which leaves
    // the active rule to give 0.3.
    sliderbar->SetPseudoClass("active", true);
    context.Update();
    EXPECT_EQ(sliderbar->GetComputedValues().opacity, 0.3f);
}

} // namespace
} // namespace uiengine
