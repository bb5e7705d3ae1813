// The simple elements' tags, text and defaults, read on the engine element
// after the context processed its updates, and the "tolvak-color" tag
// colouring its text with the theme colour its attribute names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements_test_support.hpp"
#include "tolvakui/widgets/ui_elements.hpp"
#include "tolvakui/widgets/ui_rml_elements.hpp"
#include "tolvakui/widgets/ui_theme.hpp"

namespace tolvakui {
namespace {

using test::engine_text;
using uiengine::PropertyId;

// Checks elements in tables: each test builds them under root(), lets context.process_updates()
// carry the queued changes to the engine, and compares what the engine element then holds with a
// row of expected values. Tests that read computed styles or positions also run engine->Update()
// after that, in that order. Local properties pass through local(), which turns value and unit
// into one string, so one comparison covers both. The last test differs: it makes its element
// straight from the custom element factory and attaches it to no document.
class SimpleElements : public test::ElementContext {
public:
    // A local property of the engine element as "value unit", "-" when unset.
    static std::string local(const Element* e, PropertyId id) {
        const uiengine::Property* p = e->get_base()->GetLocalProperty(id);
        // Null means the property was not set on the element itself. Rows use "-" to require
        // exactly that, as with the vertical scroll's MaxWidth.
        if (p == nullptr) {
            return "-";
        }
        char text[64];
        // The unit decides the type asked of Get: int for a keyword, float for the rest. It also
        // goes into the string, so 100 px and 100 % cannot pass for one another.
        switch (p->unit) {
        // The "k" keeps keyword 1 ("k1") apart from the plain number 1 ("1"), which FlexGrow
        // expects.
        case uiengine::Unit::KEYWORD: std::snprintf(text, sizeof text, "k%d", p->Get<int>()); break;
        // %g drops trailing zeros, so 100.0f gives "100%", the form the rows are written in.
        case uiengine::Unit::PERCENT: std::snprintf(text, sizeof text, "%g%%", p->Get<float>()); break;
        case uiengine::Unit::DP: std::snprintf(text, sizeof text, "%gdp", p->Get<float>()); break;
        case uiengine::Unit::PX: std::snprintf(text, sizeof text, "%gpx", p->Get<float>()); break;
        case uiengine::Unit::NUMBER: std::snprintf(text, sizeof text, "%g", p->Get<float>()); break;
        // No row expects "?", so a property stored in a unit not handled above fails its
        // comparison.
        default: std::snprintf(text, sizeof text, "?"); break;
        }
        return text;
    }
    // The auto parameter lets one helper take the different style enums, so expected strings come
    // from the engine's own enumerators and not from numbers typed in here.
    static int keyword(auto value) { return static_cast<int>(value); }
};

TEST_F(SimpleElements, EachConstructorSetsItsTagTextAndDefaults) {
    namespace S = uiengine::Style;
    auto* container =
        make<Container>(root(), FlexDirection::Column, JustifyContent::SpaceBetween, event_bit(EventType::Click));
    // The "<" and "&" are there to show that a span keeps its text literally: if it were parsed as
    // markup, the engine text read at the end would differ.
    auto* span = make<Span>(container, "a <span> & more");
    auto* image = make<Image>(container, "thumbnail");
    auto* svg = make<Svg>(container, "icons/arrow.svg");
    auto* vertical = make<ScrollContainer>(container, ScrollDirection::Vertical);
    auto* horizontal = make<ScrollContainer>(container, ScrollDirection::Horizontal);
    // A direction that is neither of the two above. Its row expects the shared full width, but no
    // maximum size and no overflow on either axis.
    auto* neither = make<ScrollContainer>(container, static_cast<ScrollDirection>(7));
    // The order matters: the toolkit's queued changes must reach the engine elements before
    // Update() computes the styles from them, which the overflow checks at the end read.
    context.process_updates();
    engine->Update();

    struct Row {
        const char* label;
        Element* element;
        const char* tag;
        const char* type;
        // Each property is paired with the string local() must return for it; "-" demands that the
        // constructor left it unset.
        std::vector<std::pair<PropertyId, std::string>> properties;
    };
    const std::string block = "k" + std::to_string(keyword(S::Display::Block));
    const std::string flex = "k" + std::to_string(keyword(S::Display::Flex));
    const std::string border_box = "k" + std::to_string(keyword(S::BoxSizing::BorderBox));
    const std::string overflow_auto = "k" + std::to_string(keyword(S::Overflow::Auto));
    const std::vector<Row> rows = {
        {"container",
         container,
         "div",
         "Container",
         {{PropertyId::Display, flex},
          {PropertyId::BoxSizing, border_box},
          {PropertyId::FlexDirection, "k" + std::to_string(keyword(S::FlexDirection::Column))},
          {PropertyId::JustifyContent, "k" + std::to_string(keyword(S::JustifyContent::SpaceBetween))}}},
        {"span",
         span,
         "span",
         "Span",
         {{PropertyId::Display, block},
          {PropertyId::BoxSizing, border_box},
          {PropertyId::FontStyle, "k" + std::to_string(keyword(S::FontStyle::Normal))}}},
        {"image", image, "img", "ImageView", {{PropertyId::Display, block}, {PropertyId::BoxSizing, border_box}}},
        {"svg", svg, "svg", "Svg", {{PropertyId::Display, block}}},
        {"vertical scroll",
         vertical,
         "div",
         "ScrollContainer",
         {{PropertyId::FlexGrow, "1"},
          {PropertyId::FlexShrink, "1"},
          {PropertyId::FlexBasis, "100%"},
          {PropertyId::Width, "100%"},
          {PropertyId::Height, "100%"},
          {PropertyId::MaxHeight, "100%"},
          {PropertyId::OverflowY, overflow_auto},
          {PropertyId::MaxWidth, "-"},
          {PropertyId::OverflowX, "-"}}},
        {"horizontal scroll",
         horizontal,
         "div",
         "ScrollContainer",
         {{PropertyId::MaxWidth, "100%"},
          {PropertyId::OverflowX, overflow_auto},
          {PropertyId::MaxHeight, "-"},
          {PropertyId::OverflowY, "-"}}},
        {"scroll of another direction",
         neither,
         "div",
         "ScrollContainer",
         {{PropertyId::Width, "100%"},
          {PropertyId::MaxWidth, "-"},
          {PropertyId::OverflowX, "-"},
          {PropertyId::MaxHeight, "-"},
          {PropertyId::OverflowY, "-"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.element->get_base()->GetTagName(), row.tag);
        EXPECT_EQ(row.element->get_type_name(), row.type);
        // Only the part of the id before its first "-" has to be the type name. An id without a
        // "-" is compared whole, because find() then gives npos and substr() takes everything.
        EXPECT_EQ(row.element->get_id().substr(0, row.element->get_id().find('-')), row.type);
        for (const auto& [id, expected] : row.properties) {
            // The property's number is printed on failure, since the two strings alone don't tell
            // which property differed.
            EXPECT_EQ(local(row.element, id), expected) << static_cast<int>(id);
        }
    }
    EXPECT_EQ(image->get_base()->GetAttribute<std::string>("src", ""), "thumbnail");
    EXPECT_EQ(svg->get_base()->GetAttribute<std::string>("src", ""), "icons/arrow.svg");
    // Text elements take text, the others record children.
    EXPECT_EQ(engine_text(span->get_base()), "a <span> & more");
    // Six children: the span, the image, the svg and the three scroll containers. A new element
    // made under the container changes this count.
    EXPECT_EQ(container->get_children().size(), 6u);
    // The engine's computed values follow the local ones.
    EXPECT_EQ(vertical->get_base()->GetComputedValues().overflow_y, S::Overflow::Auto);
    // Only the scrolling axis was set, and the other must still compute to Visible: an automatic
    // overflow on one axis does not spread to the other.
    EXPECT_EQ(vertical->get_base()->GetComputedValues().overflow_x, S::Overflow::Visible);
}

// Compares a label made from a style with the theme preset that style should select: first font
// size and weight on the engine element, then the whole property map against a label made from the
// preset directly.
TEST_F(SimpleElements, LabelsTakeTheTypographyOfTheirStyle) {
    struct Row {
        LabelStyle style;
        int preset; // -1: none
    };
    // The last row casts 7 to get a style that selects no preset.
    const Row rows[] = {
        {LabelStyle::Small, static_cast<int>(theme::Typography::Caption)},
        {LabelStyle::Normal, static_cast<int>(theme::Typography::Body)},
        {LabelStyle::Large, static_cast<int>(theme::Typography::Heading5)},
        {LabelStyle::Header, static_cast<int>(theme::Typography::Heading3)},
        {static_cast<LabelStyle>(7), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.style));
        auto* label = make<Label>(root(), "1 < 2", row.style);
        EXPECT_EQ(label->get_base()->GetTagName(), "div");
        EXPECT_EQ(engine_text(label->get_base()), "") << "queued until the updates";
        // Text reaches the engine element here and not in the constructor, as the checks on both
        // sides show. No engine->Update() is needed, because only text and local properties are
        // read, no computed values.
        context.process_updates();
        EXPECT_EQ(engine_text(label->get_base()), "1 < 2");
        // Without a preset both font properties stay unset. The continue also keeps -1 from being
        // cast to a Typography further down.
        if (row.preset < 0) {
            EXPECT_EQ(local(label, PropertyId::FontSize), "-");
            EXPECT_EQ(local(label, PropertyId::FontWeight), "-");
            continue;
        }
        const theme::TypographyPreset& preset =
            theme::get_typography_preset(static_cast<theme::Typography>(row.preset));
        char size[32];
        // The same format as in local(), so both sides round and print the size alike; a size of
        // 16 would give "16dp" on each.
        std::snprintf(size, sizeof size, "%gdp", preset.font_size);
        EXPECT_EQ(local(label, PropertyId::FontSize), size);
        // The weight is stored under the keyword unit, so 400, for example, reads back as "k400".
        EXPECT_EQ(local(label, PropertyId::FontWeight), "k" + std::to_string(preset.font_weight));
        // The same as a label made with the preset itself.
        auto* by_preset = make<Label>(root(), static_cast<theme::Typography>(row.preset));
        // No updates have run since by_preset was made, while the other label's were processed.
        // Equal maps therefore also show that the typography is recorded at construction.
        EXPECT_EQ(by_preset->get_property_map(), label->get_property_map());
    }
}

TEST_F(SimpleElements, TheColourTagColoursItsTextWithTheNamedThemeColour) {
    // Must come before the markup below is parsed, so that the tag becomes an ElementColor, which
    // the dynamic_cast checks.
    register_custom_elements();
    struct Row {
        const char* markup;
        const char* expected; // theme colour name, or "sheet" for the style sheet's colour
    };
    // The attribute's presence is what counts: empty, with some value or with none at all, it
    // gives the same colour. A class named "primary" is no such attribute and changes nothing.
    const Row rows[] = {
        {R"(<tolvak-color primary="">word</tolvak-color>)", "Primary"},
        {R"(<tolvak-color primary="anything">word</tolvak-color>)", "Primary"},
        {R"(<tolvak-color secondary>word</tolvak-color>)", "Secondary"},
        {R"(<tolvak-color warning="1">word</tolvak-color>)", "Warning"},
        {R"(<tolvak-color danger="">word</tolvak-color>)", "Danger"},
        {R"(<tolvak-color success="">word</tolvak-color>)", "Success"},
        {R"(<tolvak-color class="primary">word</tolvak-color>)", "sheet"},
        {R"(<tolvak-color>word</tolvak-color>)", "sheet"},
    };
    // The label gets this colour, and a tag without a colour attribute inherits it.
    const uiengine::Colourb sheet_colour{10, 20, 30, 255};
    auto* label = make<Label>(root(), LabelStyle::Normal);
    label->set_color(Color{sheet_colour.red, sheet_colour.green, sheet_colour.blue, 255});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.markup);
        // This setter parses markup, unlike the label's constructor text. It replaces the previous
        // row's content, so each pass finds just its own tag.
        label->set_text_unsafe(std::string("before ") + row.markup + " after");
        context.process_updates();
        engine->Update();
        uiengine::Element* tag = nullptr;
        for (int i = 0; i < label->get_base()->GetNumChildren(); i++) {
            if (label->get_base()->GetChild(i)->GetTagName() == "tolvak-color") {
                tag = label->get_base()->GetChild(i);
            }
        }
        ASSERT_NE(tag, nullptr);
        ASSERT_NE(dynamic_cast<ElementColor*>(tag), nullptr) << "made by the instancer";
        EXPECT_EQ(tag->GetComputedValues().display, uiengine::Style::Display::Inline);
        // Starts as the label's colour and is replaced only if a theme colour's name equals the
        // row's. "sheet" relies on matching no name, and a mistyped name would also leave the
        // label's colour as the expectation.
        uiengine::Colourb expected = sheet_colour;
        for (std::uint32_t c = 0; c < theme::color_count; c++) {
            if (std::string(theme::get_theme_color_name(static_cast<theme::color>(c))) == row.expected) {
                const Color& t = theme::get_theme_color(static_cast<theme::color>(c));
                expected = {t.r, t.g, t.b, t.a};
            }
        }
        EXPECT_EQ(tag->GetComputedValues().color, expected);
        // Inline with the text around it: on the label's one line.
        EXPECT_EQ(tag->GetAbsoluteTop(), label->get_base()->GetAbsoluteTop());
    }
}

TEST_F(SimpleElements, OnlyTheExactTagHasAnInstancer) {
    EXPECT_NE(get_custom_element_instancer("tolvak-color"), nullptr);
    // Near misses in case, length and trailing space, then the empty tag and an ordinary one: the
    // lookup must compare the full name exactly.
    for (const char* tag : {"Tolvak-color", "tolvak-colour", "tolvak-colo", "tolvak-color ", "", "div"}) {
        EXPECT_EQ(get_custom_element_instancer(tag), nullptr) << tag;
        EXPECT_EQ(create_custom_element(nullptr, tag), nullptr) << tag;
    }
    uiengine::ElementPtr made = create_custom_element(nullptr, "tolvak-color");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetInstancer(), get_custom_element_instancer("tolvak-color"));
    EXPECT_TRUE(made->GetAttributes().empty());
    // A colour attribute set later colours it too.
    made->SetAttribute("danger", uiengine::Variant(std::string("x")));
    const Color& danger = theme::get_theme_color(theme::color::Danger);
    // The element is in no document and goes through no update, so the colour is read as a local
    // property, which setting the attribute must have written at once.
    const uiengine::Property* colour = made->GetLocalProperty(PropertyId::Color);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->Get<uiengine::Colourb>(), (uiengine::Colourb{danger.r, danger.g, danger.b, danger.a}));
}

} // namespace
} // namespace tolvakui
