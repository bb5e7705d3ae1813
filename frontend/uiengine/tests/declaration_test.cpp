// Declarations: units, keywords and their indices, shorthands, transforms,
// colours, refused values, and the lines a malformed sheet logs.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "uiengine/property_parser.hpp"
#include "uiengine/transform.hpp"

namespace uiengine {
namespace {

using P = PropertyId;

// The float parameter matters: a row's Px(10) turns the int into a float before the Variant is
// built, so lengths are held as floats, while Kw below holds an int.
Property Px(float v) { return Property(Variant(v), Unit::PX); }
Property Dp(float v) { return Property(Variant(v), Unit::DP); }
Property Pc(float v) { return Property(Variant(v), Unit::PERCENT); }
Property Num(float v) { return Property(Variant(v), Unit::NUMBER); }
// The number belongs to the property, not to the word: "auto" is 0 for width, 1 for tab-index and
// 2 for overflow-y. For font-weight it is the weight itself, so both "bold" and a plain number are
// held under KEYWORD, as in Kw(700) and Kw(600).
Property Kw(int k) { return Property(Variant(k), Unit::KEYWORD); }
Property Str(const char* s) { return Property(Variant(s), Unit::STRING); }
// Channels run from 0 to 255 with alpha last. Short hex doubles each digit, so the 8 in "#f008" is
// 0x88 = 136. A fractional alpha is scaled and rounded: 0.5 * 255 = 127.5 gives 128.
Property Col(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return Property(Variant(Colourb{r, g, b, a}), Unit::COLOUR);
}
// Each call allocates a new Transform, so its pointer can't be the one the parser made. The rows
// below hold only if comparing two properties reaches the primitives behind the pointers. An empty
// list stands for "none", which is a parsed value and not a refusal.
Property Tf(std::vector<TransformPrimitive> p) {
    return Property(Variant(TransformPtr(std::make_shared<Transform>(std::move(p)))), Unit::TRANSFORM);
}

struct DeclarationCase {
    const char* name;
    const char* value;
    // Order counts, since the test compares index by index: list the longhands in the order in
    // which the shorthand stores them, for example top, right, bottom, left.
    std::vector<std::pair<PropertyId, Property>> expected; // empty: refused
};

// Some neighbouring rows mark a boundary. A bare "0" is a length in px but a bare "10" is refused;
// an exponent is read but hex and "inf" are not. With three box values the left side copies the
// right: "1px 2px 3px" gives left 2px. A border without a colour stores just the four widths, and
// "flex: 0" fills in shrink 1 and basis 0%.
const DeclarationCase declaration_cases[] = {
    {"width", "10px", {{P::Width, Px(10)}}},
    {"width", "12.5dp", {{P::Width, Dp(12.5f)}}},
    {"width", "50%", {{P::Width, Pc(50)}}},
    {"width", "auto", {{P::Width, Kw(0)}}},
    {"width", "0", {{P::Width, Px(0)}}},
    {"WIDTH", " 3PX ", {{P::Width, Px(3)}}},
    {"width", "10", {}},
    {"width", "10em", {}},
    {"width", "px", {}},
    {"width", "", {}},
    {"width", "1e3px", {{P::Width, Px(1000)}}},
    {"width", "0x10px", {}},
    {"width", "inf", {}},
    {"max-height", "none", {{P::MaxHeight, Kw(0)}}},
    {"min-width", "auto", {}},
    {"border-top-width", "5%", {}},
    {"flex-basis", "auto", {{P::FlexBasis, Kw(0)}}},
    {"opacity", "0.5", {{P::Opacity, Num(0.5f)}}},
    {"opacity", "0.5px", {}},
    {"flex-grow", "2", {{P::FlexGrow, Num(2)}}},
    // Keyword indices: the position in each property's keyword list.
    {"display", "none", {{P::Display, Kw(0)}}},
    {"display", "inline-flex", {{P::Display, Kw(6)}}},
    {"display", "table-cell", {{P::Display, Kw(13)}}},
    {"display", "grid", {}},
    {"position", "absolute", {{P::Position, Kw(2)}}},
    {"position", "relative", {{P::Position, Kw(1)}}},
    {"flex-direction", "column", {{P::FlexDirection, Kw(2)}}},
    {"flex-direction", "row-reverse", {{P::FlexDirection, Kw(1)}}},
    {"overflow-y", "scroll", {{P::OverflowY, Kw(3)}}},
    {"text-align", "justify", {{P::TextAlign, Kw(3)}}},
    {"white-space", "nowrap", {{P::WhiteSpace, Kw(2)}}},
    {"word-break", "break-word", {{P::WordBreak, Kw(2)}}},
    {"justify-content", "space-evenly", {{P::JustifyContent, Kw(5)}}},
    {"align-items", "stretch", {{P::AlignItems, Kw(4)}}},
    {"text-transform", "uppercase", {{P::TextTransform, Kw(2)}}},
    {"drag", "clone", {{P::Drag, Kw(4)}}},
    {"font-style", "italic", {{P::FontStyle, Kw(1)}}},
    {"pointer-events", "auto", {{P::PointerEvents, Kw(1)}}},
    {"visibility", "hidden", {{P::Visibility, Kw(1)}}},
    {"flex-wrap", "wrap-reverse", {{P::FlexWrap, Kw(2)}}},
    {"tab-index", "auto", {{P::TabIndex, Kw(1)}}},
    {"focus", "none", {{P::Focus, Kw(0)}}},
    {"box-sizing", "border-box", {{P::BoxSizing, Kw(1)}}},
    {"font-weight", "bold", {{P::FontWeight, Kw(700)}}},
    {"font-weight", "normal", {{P::FontWeight, Kw(400)}}},
    {"font-weight", "600", {{P::FontWeight, Kw(600)}}},
    {"font-weight", "1001", {}},
    {"nav-up", "auto", {{P::NavUp, Kw(1)}}},
    {"nav-left", "#Button-1073741825", {{P::NavLeft, Str("#Button-1073741825")}}},
    {"cursor", "pointer", {{P::Cursor, Str("pointer")}}},
    {"font-family", "\"Lato Latin\"", {{P::FontFamily, Str("Lato Latin")}}},
    {"line-height", "1.5", {{P::LineHeight, Num(1.5f)}}},
    {"line-height", "20dp", {{P::LineHeight, Dp(20)}}},
    {"letter-spacing", "normal", {{P::LetterSpacing, Kw(0)}}},
    // Colours through the default parser.
    {"color", "#f00", {{P::Color, Col(255, 0, 0, 255)}}},
    {"color", "#f008", {{P::Color, Col(255, 0, 0, 136)}}},
    {"color", "#102030", {{P::Color, Col(16, 32, 48, 255)}}},
    {"color", "#10203040", {{P::Color, Col(16, 32, 48, 64)}}},
    {"color", "#12345", {}},
    {"color", "#ggg", {}},
    {"color", "rgb(1, 2, 3)", {{P::Color, Col(1, 2, 3, 255)}}},
    {"color", "rgba(255, 0, 0, 0.5)", {{P::Color, Col(255, 0, 0, 128)}}},
    {"color", "rgba(1, 2, 3)", {}},
    {"background-color", "transparent", {{P::BackgroundColor, Col(0, 0, 0, 0)}}},
    {"color", "PrimaryL", {}},
    // Shorthands, written longhand by longhand.
    {"margin",
     "1px 2dp 3% auto",
     {{P::MarginTop, Px(1)}, {P::MarginRight, Dp(2)}, {P::MarginBottom, Pc(3)}, {P::MarginLeft, Kw(0)}}},
    {"margin", "0", {{P::MarginTop, Px(0)}, {P::MarginRight, Px(0)}, {P::MarginBottom, Px(0)}, {P::MarginLeft, Px(0)}}},
    {"padding",
     "1px 2px",
     {{P::PaddingTop, Px(1)}, {P::PaddingRight, Px(2)}, {P::PaddingBottom, Px(1)}, {P::PaddingLeft, Px(2)}}},
    {"padding",
     "1px 2px 3px",
     {{P::PaddingTop, Px(1)}, {P::PaddingRight, Px(2)}, {P::PaddingBottom, Px(3)}, {P::PaddingLeft, Px(2)}}},
    {"padding", "auto", {}},
    {"margin", "1px 2px 3px 4px 5px", {}},
    {"border",
     "0",
     {{P::BorderTopWidth, Px(0)},
      {P::BorderRightWidth, Px(0)},
      {P::BorderBottomWidth, Px(0)},
      {P::BorderLeftWidth, Px(0)}}},
    {"border",
     "2dp #fff",
     {{P::BorderTopWidth, Dp(2)},
      {P::BorderRightWidth, Dp(2)},
      {P::BorderBottomWidth, Dp(2)},
      {P::BorderLeftWidth, Dp(2)},
      {P::BorderTopColor, Col(255, 255, 255, 255)},
      {P::BorderRightColor, Col(255, 255, 255, 255)},
      {P::BorderBottomColor, Col(255, 255, 255, 255)},
      {P::BorderLeftColor, Col(255, 255, 255, 255)}}},
    {"border", "2dp 3dp", {}},
    {"border-radius",
     "5dp",
     {{P::BorderTopLeftRadius, Dp(5)},
      {P::BorderTopRightRadius, Dp(5)},
      {P::BorderBottomRightRadius, Dp(5)},
      {P::BorderBottomLeftRadius, Dp(5)}}},
    {"background", "#00f", {{P::BackgroundColor, Col(0, 0, 255, 255)}}},
    {"background", "url(x.png)", {}},
    {"flex", "0", {{P::FlexGrow, Num(0)}, {P::FlexShrink, Num(1)}, {P::FlexBasis, Pc(0)}}},
    {"flex", "1 1 100%", {{P::FlexGrow, Num(1)}, {P::FlexShrink, Num(1)}, {P::FlexBasis, Pc(100)}}},
    {"flex", "2 30px", {{P::FlexGrow, Num(2)}, {P::FlexShrink, Num(1)}, {P::FlexBasis, Px(30)}}},
    {"flex", "none", {{P::FlexGrow, Num(0)}, {P::FlexShrink, Num(0)}, {P::FlexBasis, Kw(0)}}},
    {"flex", "auto", {{P::FlexGrow, Num(1)}, {P::FlexShrink, Num(1)}, {P::FlexBasis, Kw(0)}}},
    {"flex", "1 2 3 4", {}},
    {"overflow", "hidden", {{P::OverflowX, Kw(1)}, {P::OverflowY, Kw(1)}}},
    {"overflow", "hidden auto", {{P::OverflowX, Kw(1)}, {P::OverflowY, Kw(2)}}},
    {"gap", "4dp", {{P::RowGap, Dp(4)}, {P::ColumnGap, Dp(4)}}},
    // Transforms: translations in px, dp or % of the element's own box,
    // scales and rotations in degrees.
    {"transform",
     "translate(10px, 50%) scale(2) rotate(45deg)",
     {{P::Transform, Tf({Transforms::Translate2D{{10, Unit::PX}, {50, Unit::PERCENT}}, Transforms::Scale2D{2, 2},
                         Transforms::Rotate2D{{45, Unit::DEG}}})}}},
    {"transform", "translateY(-3dp)", {{P::Transform, Tf({Transforms::Translate2D{{0, Unit::PX}, {-3, Unit::DP}}})}}},
    {"transform", "scale(1, 0.5)", {{P::Transform, Tf({Transforms::Scale2D{1, 0.5f}})}}},
    {"transform", "none", {{P::Transform, Tf({})}}},
    {"transform", "rotate(1rad)", {}},
    {"transform", "skew(10deg)", {}},
    {"transform", "translate(1px", {}},
    {"unknown-property", "1px", {}},
};

// One loop runs the whole table, and a row checks three things in turn: the returned flag, the
// number of stored properties, then each id and value.
TEST(Declarations, ParseIntoLonghandsWithTheirUnits) {
    for (const DeclarationCase& c : declaration_cases) {
        // Names the row in a failure message; the line number alone would be the same for all
        // rows.
        SCOPED_TRACE(std::string(c.name) + ": " + c.value);
        // A new dictionary for each row, so the count below covers this declaration alone.
        PropertyDictionary dictionary;
        const bool ok = StyleSheetSpecification::ParsePropertyDeclaration(dictionary, c.name, c.value);
        // Success is expected exactly when the row lists properties. Together with the count
        // below, this means a refused declaration must store nothing: five margin values may not
        // leave the first four behind.
        EXPECT_EQ(ok, !c.expected.empty());
        // This has to be an ASSERT, because the loop below indexes both lists with the same i. A
        // mismatch ends the whole test, so the rows after it are not run.
        ASSERT_EQ(dictionary.GetNumProperties(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) {
            EXPECT_EQ(dictionary.GetProperties()[i].first, c.expected[i].first) << i;
            // The message pairs the expected property's name with the unit that was actually
            // parsed, printed as the number of its enumerator.
            EXPECT_TRUE(dictionary.GetProperties()[i].second == c.expected[i].second)
                << GetPropertyName(c.expected[i].first) << " unit "
                << static_cast<int>(dictionary.GetProperties()[i].second.unit);
        }
    }
}

// A parser that knows one colour name, put in place of the default one.
class OneNameColourParser : public PropertyParser {
public:
    // The match is exact, including case, and the parameters are ignored. On a refusal the
    // property is left untouched.
    bool ParseValue(Property& property, const std::string& value, const ParameterMap&) const override {
        if (value != "PrimaryL") {
            return false;
        }
        // The test below compares against this same colour, so change both together.
        property.value = Variant(Colourb{167, 191, 241, 255});
        property.unit = Unit::COLOUR;
        return true;
    }
};

// The parser is swapped through a static call, so the change reaches beyond this test. The steps
// are therefore: swap, collect the results, restore, and only then check.
TEST(Declarations, EveryColourPropertyUsesTheReplacedColourParser) {
    // SetParser takes ownership of the new parser and hands back the one it replaces, which must
    // be kept for the restore.
    auto previous = StyleSheetSpecification::SetParser("color", std::make_unique<OneNameColourParser>());
    ASSERT_NE(previous, nullptr);
    std::vector<std::pair<std::string, bool>> results;
    for (const char* name : {"color", "background-color", "image-color", "border-left-color", "background"}) {
        PropertyDictionary d;
        // The && guards the index: the first property is read only after a successful parse, when
        // there is one to read.
        results.emplace_back(std::string(name) + " PrimaryL",
                             StyleSheetSpecification::ParsePropertyDeclaration(d, name, "PrimaryL") &&
                                 d.GetProperties()[0].second == Col(167, 191, 241, 255));
        // The default parser accepts "#fff", so a refusal here shows that the property really asks
        // the replacement. Only the returned flag counts, so reusing d does no harm.
        results.emplace_back(std::string(name) + " #fff",
                             StyleSheetSpecification::ParsePropertyDeclaration(d, name, "#fff"));
    }
    // Without this, later parsing would still know a single colour name, and the "color: red"
    // declarations in the next test would be refused.
    StyleSheetSpecification::SetParser("color", std::move(previous));
    for (const auto& [label, ok] : results) {
        // The label doubles as the expectation: names ending in "PrimaryL" must parse, the "#fff"
        // ones must not.
        EXPECT_EQ(ok, label.ends_with("PrimaryL")) << label;
    }
}

TEST(Declarations, MalformedSheetLogsOneLinePerSkippedPartWithSourceAndLine) {
    const char* sheet = "div { width: 10px; }\n"                // 1
                        "div { width: 10qq; height: 5px; }\n"   // 2: one bad declaration
                        "div > { color: red; }\n"               // 3: bad selector, rule skipped
                        "/* a comment\n over two lines */\n"    // 4-5
                        "p { colour: red; color: blue }\n"      // 6: unknown property
                        "@media screen { p { color: red; } }\n" // 7
                        "span { nonsense }\n"                   // 8
                        "}\n"                                   // 9
                        "a { color: red; ";                     // 10: unterminated
    // Set up before the sheet is parsed, since the messages are logged during parsing.
    test::LogCapture log;
    auto container = test::Sheet(sheet, "menus.rcss");
    // The quoted text is the skipped part without its semicolon or trailing blank, and it is empty
    // for the unterminated block. The whole at-rule yields one line, with none for the rule inside
    // it.
    const std::vector<std::string> expected = {
        "UIENGINE_STYLE error=bad_declaration source=menus.rcss line=2 text=\"width: 10qq\"",
        "UIENGINE_STYLE error=bad_selector source=menus.rcss line=3 text=\"div >\"",
        "UIENGINE_STYLE error=bad_declaration source=menus.rcss line=6 text=\"colour: red\"",
        "UIENGINE_STYLE error=unsupported_at_rule source=menus.rcss line=7 text=\"@media screen\"",
        "UIENGINE_STYLE error=bad_declaration source=menus.rcss line=8 text=\"nonsense\"",
        "UIENGINE_STYLE error=unexpected_brace source=menus.rcss line=9 text=\"}\"",
        "UIENGINE_STYLE error=unterminated_block source=menus.rcss line=10 text=\"\"",
    };
    // Comparing the full list also fails on an extra line, a missing one or a changed order.
    EXPECT_EQ(log.lines, expected);
    // What parsed is kept: rules of lines 1, 2 (height only), 6 (color), 8, 10.
    ASSERT_EQ(container->GetRules().size(), 5u);
    EXPECT_EQ(container->GetRules()[1]->properties.GetNumProperties(), 1u);
    EXPECT_NE(container->GetRules()[1]->properties.GetProperty(P::Height), nullptr);
    // "color: blue" has no semicolon before the closing brace and is still kept, although the
    // declaration before it was refused.
    EXPECT_NE(container->GetRules()[2]->properties.GetProperty(P::Color), nullptr);
}

// Each input must come back from parsing with a container, even when it holds no usable rule. What
// gets logged or kept is not checked.
TEST(Declarations, HostileSheetsEndWithoutReadingPastTheInput) {
    test::LogCapture log;
    // The inputs nest deeply, stop inside a comment, string or selector, or are very long. The
    // zero byte is added as a one-character std::string because a plain literal starting with it
    // would convert to an empty string; this way all six bytes reach the parser.
    const std::string inputs[] = {std::string(5000, '{'),
                                  std::string(5000, '}'),
                                  std::string("div {") + std::string(5000, '('),
                                  "/* never closed",
                                  "div { color: \"unclosed; }",
                                  std::string(1, '\0') + "div{}",
                                  "@",
                                  "div",
                                  std::string(20000, 'a') + "{}"};
    for (const std::string& input : inputs) {
        auto container = test::Sheet(input);
        EXPECT_NE(container, nullptr);
    }
}

} // namespace
} // namespace uiengine
