// Style setters: each setter's writes (property, value, unit, order) as a
// table written from the setter list, checked on a bare style's map and on
// an element, whose engine element must carry the same local properties at
// once; then display memory, the transform list and navigation targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_test_support.hpp"
#include "uiengine/property.hpp"

namespace tolvakui {
namespace {

using uiengine::Property;
using uiengine::PropertyId;
using uiengine::Variant;
using EngineUnit = uiengine::Unit;

// One write a setter makes: a property set to a value, or removed.
struct Write {
    // The property is kept by its engine name rather than its PropertyId, so the expected tables
    // can be written as plain strings and a failed comparison prints readable text.
    std::string property;
    bool removed = false;
    // Left default-constructed when removed is true; neither the comparison nor the printer looks
    // at it in that case.
    Property value;
    // Two removals of the same property are equal whatever their value fields hold. For a set,
    // specificity is compared on its own in addition to Property's own equality, so a setter that
    // stored the right value with a different specificity still fails.
    bool operator==(const Write& other) const {
        return property == other.property && removed == other.removed &&
               (removed || (value == other.value && value.specificity == other.value.specificity));
    }
};

// gtest finds this operator through argument-dependent lookup and uses it to print the elements of
// a std::vector<Write> when a comparison fails. Without it a mismatch would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Write& w) {
    out << w.property;
    if (w.removed) {
        return out << " removed";
    }
    // The unit is printed as its enumerator number, so px against dp shows up as two different
    // integers, not as names.
    out << " unit " << static_cast<int>(w.value.unit) << " value ";
    // Dispatches on the type the variant currently holds. V is the alternative without const and
    // reference, because the lambda receives it as const auto&.
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            // The chain has to be if constexpr: the lambda is instantiated for each alternative,
            // and with a plain if the streaming branches would also have to compile for
            // alternatives that have no stream operator.
            if constexpr (std::is_same_v<V, std::monostate>) {
                out << "empty";
            } else if constexpr (std::is_same_v<V, int>) {
                out << "int " << v;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                // Kept apart from int on purpose of the table below: auto_keyword expects an int64
                // 0 and keyword_index an int, and a failure between the two would otherwise print
                // the same digits on both sides.
                out << "int64 " << v;
            } else if constexpr (std::is_same_v<V, float>) {
                out << "float " << v;
            } else if constexpr (std::is_same_v<V, std::string>) {
                out << "\"" << v << "\"";
            } else if constexpr (std::is_same_v<V, uiengine::Colourb>) {
                // The casts make the channels print as numbers; an 8-bit channel would be streamed
                // as a character.
                out << "rgba " << int(v.red) << "," << int(v.green) << "," << int(v.blue) << "," << int(v.alpha);
            } else {
                // Alternatives without a branch of their own share this text, so two different
                // values of such a type look alike in a failure message even though the comparison
                // told them apart.
                out << "other";
            }
        },
        w.value.value.GetStorage());
    return out;
}

// The value is held as a float in the Variant even when the table passes a whole number:
// length("width", 10, dp) expects float 10, not int 10.
Write length(const char* property, float value, EngineUnit unit) {
    return {property, false, Property(Variant(value), unit)};
}
// Like length, this expects a float, with the unit fixed to NUMBER; flex-grow 3 is therefore float
// 3.
Write number(const char* property, float value) {
    return {property, false, Property(Variant(value), EngineUnit::NUMBER)};
}
// Expects the int itself under the KEYWORD unit. Rows use it directly where the number is the
// point: position absolute must be 2, and a font weight of 700 is stored as 700 and not as a place
// in a keyword list.
Write keyword_index(const char* property, int index) {
    return {property, false, Property(Variant(index), EngineUnit::KEYWORD)};
}
// A keyword by its name in the engine's keyword list of the property.
Write keyword(const char* property, std::string_view name) {
    // The expected number is the position of the name in the list the engine returns, so the table
    // follows the engine if that list is reordered. Rows built with keyword_index do not follow it
    // and pin the number.
    const auto& keywords = uiengine::GetPropertyKeywords(uiengine::GetPropertyId(property));
    const auto it = std::find(keywords.begin(), keywords.end(), name);
    // EXPECT and not ASSERT, because the gtest ASSERT macros return without a value and cannot be
    // used in a function that returns a Write. After a miss the index below is the size of the
    // list, one past its last keyword.
    EXPECT_NE(it, keywords.end()) << property << " has no keyword " << name;
    return keyword_index(property, static_cast<int>(it - keywords.begin()));
}
// The auto forms of width, height, flex-basis and the margins are expected as a std::int64_t 0,
// while keyword_index holds an int. The auto values of tab-index, focus and nav-up go through
// keyword() instead, so the two helpers are not interchangeable.
Write auto_keyword(const char* property) {
    return {property, false, Property(Variant(std::int64_t{0}), EngineUnit::KEYWORD)};
}
// Channels are given in the order red, green, blue, alpha, and the alpha is the final one after
// any override, as in 128 for a theme colour set with alpha 128.
Write colour(const char* property, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {property, false, Property(Variant(uiengine::Colourb{r, g, b, a}), EngineUnit::COLOUR)};
}
// The unit is a parameter because font-family is expected with UNKNOWN, while cursor names and
// navigation selectors carry STRING.
Write text(const char* property, const char* value, EngineUnit unit = EngineUnit::STRING) {
    return {property, false, Property(Variant(std::string{value}), unit)};
}
// The third member is an empty Property that operator== skips for removals.
Write removal(const char* property) { return {property, true, {}}; }

// Records every write in order, then stores it as a style does.
class RecordingStyle : public Style {
public:
    // A bare style needs no context here; a value-initialised id is enough to construct it and to
    // run the setters on it.
    RecordingStyle() : Style(ResourceId{}) {}
    // The setters reach the map through this virtual call, so a setter that sets several
    // properties is recorded as its separate writes in call order. The map alone could not show
    // that order, or a property written twice.
    void set_property(PropertyId id, const Property& property) override {
        writes.push_back({std::string{uiengine::GetPropertyName(id)}, false, property});
        // Forwarding to the base class is what fills the property map; without it the log would
        // match while the check on get_property_map failed.
        Style::set_property(id, property);
    }
    // A removal is logged even if the property was not set, which is how the unset rows can be
    // checked on a new style that has nothing to remove.
    void remove_property(PropertyId id) override {
        writes.push_back({std::string{uiengine::GetPropertyName(id)}, true, {}});
        Style::remove_property(id);
    }
    std::vector<Write> writes;
};

// Does for an element what RecordingStyle does for a style. Writes made inside Element's
// constructor are not logged: while a base constructor runs, virtual calls go to Element's own
// versions and the writes member does not exist yet. The log therefore starts empty although the
// property map does not.
class RecordingElement : public Element {
public:
    RecordingElement(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {}
    void set_property(PropertyId id, const Property& property) override {
        writes.push_back({std::string{uiengine::GetPropertyName(id)}, false, property});
        Element::set_property(id, property);
    }
    void remove_property(PropertyId id) override {
        writes.push_back({std::string{uiengine::GetPropertyName(id)}, true, {}});
        Element::remove_property(id);
    }
    // Gives the tests a view of the local properties held by the engine element behind base, so
    // they can see whether a write was passed on and not just kept in the property map.
    const uiengine::PropertyDictionary& engine_properties() const { return base->GetLocalProperties(); }
    std::vector<Write> writes;
};

// One row of the setter table. The label also becomes part of the test name, with characters other
// than letters and digits turned into underscores, so two labels must still differ after that
// replacement.
struct SetterCase {
    const char* label;
    // Takes the common base Style&, so the same row runs unchanged against a RecordingStyle and a
    // RecordingElement.
    std::function<void(Style&)> set;
    // Compared in order and in full; an empty list states that the setter must write nothing, as
    // for position 5.
    std::vector<Write> writes;
};

constexpr auto px = EngineUnit::PX;
constexpr auto dp = EngineUnit::DP;
constexpr auto percent = EngineUnit::PERCENT;
// The unit expected when the caller passes a Unit value outside the known ones, and also for
// font-family.
constexpr auto unknown = EngineUnit::UNKNOWN;

// A function-local static, built on the first call. keyword() asks the engine for its lists, so
// the rows are not built during static initialisation, but gtest does ask for them when it
// registers the tests: the lookups have to work before any test body has created a context.
const std::vector<SetterCase>& setter_cases() {
    // Out-of-range enums go two ways: overflow 9 or display 14 falls back to a keyword (visible,
    // block), while position 5, flex direction 4 or cursor 2 writes nothing. Numbers are cut to
    // their width: font weight 65936 is 65536 + 400 and gives 400, and theme alpha 300 is 256 + 44
    // and gives 44. A theme alpha of -1 keeps the colour's own alpha, 153 for TextInactive, while
    // 0 is a real override and gives a fully transparent colour.
    static const std::vector<SetterCase> cases = {
        // Lengths and their units.
        {"width dp", [](Style& s) { s.set_width(10, Unit::Dp); }, {length("width", 10, dp)}},
        {"width of an unknown unit",
         [](Style& s) { s.set_width(10, static_cast<Unit>(7)); },
         {length("width", 10, unknown)}},
        {"min width percent",
         [](Style& s) { s.set_min_width(1.5f, Unit::Percent); },
         {length("min-width", 1.5f, percent)}},
        {"max width", [](Style& s) { s.set_max_width(2, Unit::Px); }, {length("max-width", 2, px)}},
        {"height", [](Style& s) { s.set_height(3, Unit::Px); }, {length("height", 3, px)}},
        {"min height", [](Style& s) { s.set_min_height(4, Unit::Dp); }, {length("min-height", 4, dp)}},
        {"max height", [](Style& s) { s.set_max_height(5, Unit::Dp); }, {length("max-height", 5, dp)}},
        {"left", [](Style& s) { s.set_left(-6, Unit::Px); }, {length("left", -6, px)}},
        {"top", [](Style& s) { s.set_top(7, Unit::Percent); }, {length("top", 7, percent)}},
        {"right", [](Style& s) { s.set_right(8, Unit::Dp); }, {length("right", 8, dp)}},
        {"bottom", [](Style& s) { s.set_bottom(9, Unit::Px); }, {length("bottom", 9, px)}},
        {"margin top", [](Style& s) { s.set_margin_top(1, Unit::Dp); }, {length("margin-top", 1, dp)}},
        {"margin right", [](Style& s) { s.set_margin_right(2, Unit::Dp); }, {length("margin-right", 2, dp)}},
        {"margin bottom", [](Style& s) { s.set_margin_bottom(3, Unit::Dp); }, {length("margin-bottom", 3, dp)}},
        {"margin left", [](Style& s) { s.set_margin_left(4, Unit::Dp); }, {length("margin-left", 4, dp)}},
        {"padding top", [](Style& s) { s.set_padding_top(1, Unit::Px); }, {length("padding-top", 1, px)}},
        {"padding right", [](Style& s) { s.set_padding_right(2, Unit::Px); }, {length("padding-right", 2, px)}},
        {"padding bottom", [](Style& s) { s.set_padding_bottom(3, Unit::Px); }, {length("padding-bottom", 3, px)}},
        {"padding left", [](Style& s) { s.set_padding_left(4, Unit::Px); }, {length("padding-left", 4, px)}},
        {"border top width",
         [](Style& s) { s.set_border_top_width(1, Unit::Dp); },
         {length("border-top-width", 1, dp)}},
        {"border right width",
         [](Style& s) { s.set_border_right_width(2, Unit::Dp); },
         {length("border-right-width", 2, dp)}},
        {"border bottom width",
         [](Style& s) { s.set_border_bottom_width(3, Unit::Dp); },
         {length("border-bottom-width", 3, dp)}},
        {"border left width",
         [](Style& s) { s.set_border_left_width(4, Unit::Dp); },
         {length("border-left-width", 4, dp)}},
        {"top left radius",
         [](Style& s) { s.set_border_top_left_radius(1, Unit::Px); },
         {length("border-top-left-radius", 1, px)}},
        {"top right radius",
         [](Style& s) { s.set_border_top_right_radius(2, Unit::Px); },
         {length("border-top-right-radius", 2, px)}},
        {"bottom right radius",
         [](Style& s) { s.set_border_bottom_right_radius(3, Unit::Px); },
         {length("border-bottom-right-radius", 3, px)}},
        {"bottom left radius",
         [](Style& s) { s.set_border_bottom_left_radius(4, Unit::Px); },
         {length("border-bottom-left-radius", 4, px)}},
        {"flex basis", [](Style& s) { s.set_flex_basis(50, Unit::Percent); }, {length("flex-basis", 50, percent)}},
        {"font size", [](Style& s) { s.set_font_size(18, Unit::Dp); }, {length("font-size", 18, dp)}},
        {"letter spacing",
         [](Style& s) { s.set_letter_spacing(0.5f, Unit::Dp); },
         {length("letter-spacing", 0.5f, dp)}},
        {"line height", [](Style& s) { s.set_line_height(22, Unit::Dp); }, {length("line-height", 22, dp)}},
        {"row gap", [](Style& s) { s.set_row_gap(6, Unit::Dp); }, {length("row-gap", 6, dp)}},
        {"column gap", [](Style& s) { s.set_column_gap(7, Unit::Dp); }, {length("column-gap", 7, dp)}},
        {"width auto", [](Style& s) { s.set_width_auto(); }, {auto_keyword("width")}},
        {"height auto", [](Style& s) { s.set_height_auto(); }, {auto_keyword("height")}},
        {"flex basis auto", [](Style& s) { s.set_flex_basis_auto(); }, {auto_keyword("flex-basis")}},
        {"margin top auto", [](Style& s) { s.set_margin_top_auto(); }, {auto_keyword("margin-top")}},
        {"margin right auto", [](Style& s) { s.set_margin_right_auto(); }, {auto_keyword("margin-right")}},
        {"margin bottom auto", [](Style& s) { s.set_margin_bottom_auto(); }, {auto_keyword("margin-bottom")}},
        {"margin left auto", [](Style& s) { s.set_margin_left_auto(); }, {auto_keyword("margin-left")}},
        // Several properties, in order.
        {"margin",
         [](Style& s) { s.set_margin(4, Unit::Px); },
         {length("margin-left", 4, px), length("margin-top", 4, px), length("margin-right", 4, px),
          length("margin-bottom", 4, px)}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {auto_keyword("margin-left"), auto_keyword("margin-top"), auto_keyword("margin-right"),
          auto_keyword("margin-bottom")}},
        {"padding",
         [](Style& s) { s.set_padding(5, Unit::Dp); },
         {length("padding-left", 5, dp), length("padding-top", 5, dp), length("padding-right", 5, dp),
          length("padding-bottom", 5, dp)}},
        {"border width",
         [](Style& s) { s.set_border_width(1.1f, Unit::Dp); },
         {length("border-top-width", 1.1f, dp), length("border-bottom-width", 1.1f, dp),
          length("border-left-width", 1.1f, dp), length("border-right-width", 1.1f, dp)}},
        {"border radius",
         [](Style& s) { s.set_border_radius(8, Unit::Dp); },
         {length("border-top-left-radius", 8, dp), length("border-top-right-radius", 8, dp),
          length("border-bottom-left-radius", 8, dp), length("border-bottom-right-radius", 8, dp)}},
        {"border colour",
         [](Style& s) {
             // Four different channel values, so that a swapped pair would show. The borders are
             // written top, bottom, left, right, unlike margin and padding, which go left, top,
             // right, bottom; the recorded order tells these apart.
             s.set_border_color(Color{1, 2, 3, 4});
         },
         {colour("border-top-color", 1, 2, 3, 4), colour("border-bottom-color", 1, 2, 3, 4),
          colour("border-left-color", 1, 2, 3, 4), colour("border-right-color", 1, 2, 3, 4)}},
        {"border theme colour",
         [](Style& s) { s.set_border_color(theme::color::BorderSoft, 128); },
         {colour("border-top-color", 255, 255, 255, 128), colour("border-bottom-color", 255, 255, 255, 128),
          colour("border-left-color", 255, 255, 255, 128), colour("border-right-color", 255, 255, 255, 128)}},
        {"gap", [](Style& s) { s.set_gap(3, Unit::Px); }, {length("row-gap", 3, px), length("column-gap", 3, px)}},
        {"inset",
         [](Style& s) { s.set_inset(2, Unit::Percent); },
         {length("top", 2, percent), length("left", 2, percent), length("right", 2, percent),
          length("bottom", 2, percent)}},
        {"overflow",
         [](Style& s) { s.set_overflow(Overflow::Scroll); },
         {keyword("overflow-x", "scroll"), keyword("overflow-y", "scroll")}},
        {"overflow out of range",
         [](Style& s) { s.set_overflow(static_cast<Overflow>(9)); },
         {keyword("overflow-x", "visible"), keyword("overflow-y", "visible")}},
        {"flex with auto basis",
         [](Style& s) { s.set_flex(1, 0); },
         {number("flex-grow", 1), number("flex-shrink", 0), auto_keyword("flex-basis")}},
        {"flex with a basis",
         [](Style& s) { s.set_flex(2, 1, 30, Unit::Percent); },
         {number("flex-grow", 2), number("flex-shrink", 1), length("flex-basis", 30, percent)}},
        {"typography heading 1",
         [](Style& s) { s.set_typography(theme::Typography::Heading1); },
         {length("font-size", 68, dp), length("letter-spacing", 4.76f, dp), length("line-height", 68, dp),
          keyword_index("font-weight", 700), keyword("font-style", "normal")}},
        // Numbers.
        {"opacity", [](Style& s) { s.set_opacity(0.25f); }, {number("opacity", 0.25f)}},
        {"flex grow", [](Style& s) { s.set_flex_grow(3); }, {number("flex-grow", 3)}},
        {"flex shrink", [](Style& s) { s.set_flex_shrink(0); }, {number("flex-shrink", 0)}},
        // Keywords: the numbers mods pass map to the engine's keywords.
        {"position absolute is keyword 2",
         [](Style& s) { s.set_position(Position::Absolute); },
         {keyword_index("position", 2)}},
        {"position relative", [](Style& s) { s.set_position(Position::Relative); }, {keyword("position", "relative")}},
        {"position 5 writes nothing", [](Style& s) { s.set_position(static_cast<Position>(5)); }, {}},
        {"flex direction column is keyword 2",
         [](Style& s) { s.set_flex_direction(FlexDirection::Column); },
         {keyword_index("flex-direction", 2)}},
        {"flex direction row",
         [](Style& s) { s.set_flex_direction(FlexDirection::Row); },
         {keyword("flex-direction", "row")}},
        {"flex direction row reverse",
         [](Style& s) { s.set_flex_direction(FlexDirection::RowReverse); },
         {keyword("flex-direction", "row-reverse")}},
        {"flex direction column reverse",
         [](Style& s) { s.set_flex_direction(FlexDirection::ColumnReverse); },
         {keyword("flex-direction", "column-reverse")}},
        {"flex direction 4 writes nothing", [](Style& s) { s.set_flex_direction(static_cast<FlexDirection>(4)); }, {}},
        {"display flex", [](Style& s) { s.set_display(Display::Flex); }, {keyword("display", "flex")}},
        {"display table cell", [](Style& s) { s.set_display(Display::TableCell); }, {keyword("display", "table-cell")}},
        {"display out of range is block",
         [](Style& s) { s.set_display(static_cast<Display>(14)); },
         {keyword("display", "block")}},
        {"overflow x", [](Style& s) { s.set_overflow_x(Overflow::Hidden); }, {keyword("overflow-x", "hidden")}},
        {"overflow y", [](Style& s) { s.set_overflow_y(Overflow::Auto); }, {keyword("overflow-y", "auto")}},
        {"text align", [](Style& s) { s.set_text_align(TextAlign::Justify); }, {keyword("text-align", "justify")}},
        {"text align out of range",
         [](Style& s) { s.set_text_align(static_cast<TextAlign>(4)); },
         {keyword("text-align", "left")}},
        {"white space", [](Style& s) { s.set_white_space(WhiteSpace::PreLine); }, {keyword("white-space", "pre-line")}},
        {"white space out of range",
         [](Style& s) { s.set_white_space(static_cast<WhiteSpace>(5)); },
         {keyword("white-space", "normal")}},
        {"word break",
         [](Style& s) { s.set_word_break(uiengine::Style::WordBreak::BreakWord); },
         {keyword("word-break", "break-word")}},
        {"justify content",
         [](Style& s) { s.set_justify_content(JustifyContent::SpaceEvenly); },
         {keyword("justify-content", "space-evenly")}},
        {"justify content out of range",
         [](Style& s) { s.set_justify_content(static_cast<JustifyContent>(6)); },
         {keyword("justify-content", "flex-start")}},
        {"align items", [](Style& s) { s.set_align_items(AlignItems::Stretch); }, {keyword("align-items", "stretch")}},
        {"align items out of range",
         [](Style& s) { s.set_align_items(static_cast<AlignItems>(5)); },
         {keyword("align-items", "flex-start")}},
        {"text transform",
         [](Style& s) { s.set_text_transform(TextTransform::Uppercase); },
         {keyword("text-transform", "uppercase")}},
        {"text transform out of range",
         [](Style& s) { s.set_text_transform(static_cast<TextTransform>(4)); },
         {keyword("text-transform", "none")}},
        {"drag", [](Style& s) { s.set_drag(Drag::DragDrop); }, {keyword("drag", "drag-drop")}},
        {"drag out of range", [](Style& s) { s.set_drag(static_cast<Drag>(5)); }, {keyword("drag", "none")}},
        {"font style italic", [](Style& s) { s.set_font_style(FontStyle::Italic); }, {keyword("font-style", "italic")}},
        {"font style 2 writes nothing", [](Style& s) { s.set_font_style(static_cast<FontStyle>(2)); }, {}},
        {"pointer events none",
         [](Style& s) { s.set_pointer_events(PointerEvents::None); },
         {keyword("pointer-events", "none")}},
        {"pointer events 2 writes nothing", [](Style& s) { s.set_pointer_events(static_cast<PointerEvents>(2)); }, {}},
        {"visibility hidden",
         [](Style& s) { s.set_visibility(Visibility::Hidden); },
         {keyword("visibility", "hidden")}},
        {"visibility 2 writes nothing", [](Style& s) { s.set_visibility(static_cast<Visibility>(2)); }, {}},
        {"flex wrap reverse",
         [](Style& s) { s.set_flex_wrap(FlexWrap::WrapReverse); },
         {keyword("flex-wrap", "wrap-reverse")}},
        {"flex wrap 3 writes nothing", [](Style& s) { s.set_flex_wrap(static_cast<FlexWrap>(3)); }, {}},
        {"tab index auto", [](Style& s) { s.set_tab_index(TabIndex::Auto); }, {keyword("tab-index", "auto")}},
        {"tab index 7 is none",
         [](Style& s) { s.set_tab_index(static_cast<TabIndex>(7)); },
         {keyword("tab-index", "none")}},
        {"tab index auto setter", [](Style& s) { s.set_tab_index_auto(); }, {keyword("tab-index", "auto")}},
        {"tab index none setter", [](Style& s) { s.set_tab_index_none(); }, {keyword("tab-index", "none")}},
        {"focusable", [](Style& s) { s.set_focusable(true); }, {keyword("focus", "auto")}},
        {"not focusable", [](Style& s) { s.set_focusable(false); }, {keyword("focus", "none")}},
        {"font weight 700", [](Style& s) { s.set_font_weight(700); }, {keyword_index("font-weight", 700)}},
        {"font weight cut to 16 bits", [](Style& s) { s.set_font_weight(65936); }, {keyword_index("font-weight", 400)}},
        {"cursor none is the empty name", [](Style& s) { s.set_cursor(Cursor::None); }, {text("cursor", "")}},
        {"cursor pointer", [](Style& s) { s.set_cursor(Cursor::Pointer); }, {text("cursor", "pointer")}},
        {"cursor 2 writes nothing", [](Style& s) { s.set_cursor(static_cast<Cursor>(2)); }, {}},
        {"font family has no unit",
         [](Style& s) { s.set_font_family("LatoLatin"); },
         {text("font-family", "LatoLatin", unknown)}},
        {"nav auto", [](Style& s) { s.set_nav_auto(NavDirection::Up); }, {keyword("nav-up", "auto")}},
        {"nav none", [](Style& s) { s.set_nav_none(NavDirection::Left); }, {keyword("nav-left", "none")}},
        {"nav manual",
         [](Style& s) { s.set_nav_manual(NavDirection::Right, "#target"); },
         {text("nav-right", "#target")}},
        // Colours.
        {"colour", [](Style& s) { s.set_color(Color{10, 20, 30, 40}); }, {colour("color", 10, 20, 30, 40)}},
        {"theme colour keeps its alpha",
         [](Style& s) { s.set_color(theme::color::TextInactive, -1); },
         {colour("color", 255, 255, 255, 153)}},
        {"theme colour with alpha 128",
         [](Style& s) { s.set_background_color(theme::color::Primary, 128); },
         {colour("background-color", 29, 93, 226, 128)}},
        {"theme colour with alpha 300",
         [](Style& s) { s.set_background_color(theme::color::Primary, 300); },
         {colour("background-color", 29, 93, 226, 44)}},
        {"background colour",
         [](Style& s) { s.set_background_color(Color{1, 1, 1, 1}); },
         {colour("background-color", 1, 1, 1, 1)}},
        {"image colour", [](Style& s) { s.set_image_color(Color{2, 2, 2, 2}); }, {colour("image-color", 2, 2, 2, 2)}},
        {"theme image colour",
         [](Style& s) { s.set_image_color(theme::color::Warning, -1); },
         {colour("image-color", 255, 254, 0, 255)}},
        {"border top colour",
         [](Style& s) { s.set_border_top_color(theme::color::Danger, 0); },
         {colour("border-top-color", 255, 53, 31, 0)}},
        {"border right colour",
         [](Style& s) { s.set_border_right_color(Color{3, 3, 3, 3}); },
         {colour("border-right-color", 3, 3, 3, 3)}},
        {"border bottom colour",
         [](Style& s) { s.set_border_bottom_color(theme::color::Success, -1); },
         {colour("border-bottom-color", 40, 238, 32, 255)}},
        {"border left colour",
         [](Style& s) { s.set_border_left_color(Color{4, 4, 4, 4}); },
         {colour("border-left-color", 4, 4, 4, 4)}},
        // Removals.
        {"unset left", [](Style& s) { s.unset_left(); }, {removal("left")}},
        {"unset top", [](Style& s) { s.unset_top(); }, {removal("top")}},
        {"unset right", [](Style& s) { s.unset_right(); }, {removal("right")}},
        {"unset bottom", [](Style& s) { s.unset_bottom(); }, {removal("bottom")}},
        {"unset transform", [](Style& s) { s.unset_transform(); }, {removal("transform")}},
    };
    return cases;
}

// The map the writes leave, in the engine's terms, for comparison.
std::vector<Write> final_map(const std::vector<Write>& writes, std::vector<Write> start = {}) {
    // Replays the writes over start, which is empty for a bare style and holds the construction's
    // properties for an element.
    for (const Write& w : writes) {
        // Dropping the earlier entry first makes the last write win and keeps one entry per
        // property. For a removal this is the whole effect, so removing an absent property leaves
        // the list as it was.
        std::erase_if(start, [&](const Write& e) { return e.property == w.property; });
        if (!w.removed) {
            start.push_back(w);
        }
    }
    // Sorted by property id, not by name, to line up with the order in which as_writes lists a
    // property map.
    std::sort(start.begin(), start.end(), [](const Write& a, const Write& b) {
        return uiengine::GetPropertyId(a.property) < uiengine::GetPropertyId(b.property);
    });
    return start;
}

// Keeps the map's own iteration order without sorting, so comparing the result with final_map
// relies on the map running in ascending property id.
std::vector<Write> as_writes(const Style::PropertyMap& map) {
    std::vector<Write> out;
    for (const auto& [id, property] : map) {
        out.push_back({std::string{uiengine::GetPropertyName(id)}, false, property});
    }
    return out;
}

// The same conversion for the engine's dictionary, followed by a sort, so the comparison does not
// depend on the order in which GetProperties yields its entries.
std::vector<Write> as_writes(const uiengine::PropertyDictionary& dictionary) {
    std::vector<Write> out;
    for (const auto& [id, property] : dictionary.GetProperties()) {
        out.push_back({std::string{uiengine::GetPropertyName(id)}, false, property});
    }
    std::sort(out.begin(), out.end(), [](const Write& a, const Write& b) {
        return uiengine::GetPropertyId(a.property) < uiengine::GetPropertyId(b.property);
    });
    return out;
}

// An empty fixture that carries the row; each row runs through both tests below, once on a style
// and once on an element.
class Setters : public ::testing::TestWithParam<SetterCase> {};

TEST_P(Setters, WriteTheirPropertiesOnAStyle) {
    const SetterCase& c = GetParam();
    RecordingStyle style;
    c.set(style);
    // Checks the calls themselves, their order included; the next check covers what they leave in
    // the map. A setter that wrote a property twice would pass the second and fail this one.
    EXPECT_EQ(style.writes, c.writes);
    EXPECT_EQ(as_writes(style.get_property_map()), final_map(c.writes));
}

TEST_P(Setters, WriteTheirPropertiesOnAnElementAndItsEngineElementAtOnce) {
    const SetterCase& c = GetParam();
    // The element needs a context with a root element as its parent. The context stays open while
    // the element is made and used, and is closed before it is destroyed, after which the element
    // pointer is no longer used.
    ContextId context = create_context();
    context.open();
    auto* element = test::make_resource<RecordingElement>(context, true, context.get_root_element());
    // What the element's construction wrote: display block, box-sizing
    // border-box.
    const std::vector<Write> construction =
        final_map({keyword("display", "block"), keyword("box-sizing", "border-box")});
    // Pins the starting state before the setter runs, so a change in what construction writes is
    // reported here and not blamed on the setter in the checks below.
    EXPECT_EQ(as_writes(element->get_property_map()), construction);
    c.set(*element);
    // Holds the setter's writes alone, since those of the constructor never reach the recording
    // overrides.
    EXPECT_EQ(element->writes, c.writes);
    // Merges the row into the starting state. For "display flex" the block entry is replaced and
    // two entries remain; for "width dp" the width joins display and box-sizing, making three.
    const std::vector<Write> expected = final_map(c.writes, construction);
    EXPECT_EQ(as_writes(element->get_property_map()), expected);
    // No update or render call stands between the setter and this check, so a setter that left the
    // engine element to be synchronised later would fail.
    EXPECT_EQ(as_writes(element->engine_properties()), expected);
    context.close();
    destroy_context(context);
}

// The last argument builds the test names from the labels, so a failing row can be recognised, and
// filtered for, by name instead of by its index.
INSTANTIATE_TEST_SUITE_P(EverySetter, Setters, ::testing::ValuesIn(setter_cases()),
                         [](const ::testing::TestParamInfo<SetterCase>& info) {
                             std::string name;
                             for (const char* p = info.param.label; *p; p++) {
                                 // gtest accepts only letters, digits and underscores in a
                                 // parameter name: "font weight 700" becomes font_weight_700. The
                                 // cast is needed because std::isalnum has undefined behaviour for
                                 // negative char values.
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

// The second width differs in both value and unit, so keeping either part of the first write would
// be noticed. Left was never set, and unsetting it must neither fail nor leave an entry behind.
TEST(StyleMap, ASecondWriteReplacesTheFirstAndRemovingAnAbsentIdChangesNothing) {
    Style style{ResourceId{}};
    style.set_width(10, Unit::Px);
    style.set_width(20, Unit::Dp);
    style.unset_left();
    EXPECT_EQ(as_writes(style.get_property_map()), (std::vector<Write>{length("width", 20, dp)}));
}

// Display memory: the steps of each row on a new style, with the display
// keyword stored and get_display after the last step.
struct DisplayCase {
    const char* label;
    // Runs on a new style, so whatever display value is remembered comes from these steps alone.
    std::function<void(Style&)> steps;
    const char* stored; // null: no display entry
    // Checked separately from the stored keyword, because the two can differ: a new style stores
    // nothing and still reads Block.
    Display read;
};

class DisplayMemory : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayMemory, RoundTripsEveryDisplayValue) {
    const DisplayCase& c = GetParam();
    Style style{ResourceId{}};
    c.steps(style);
    const auto& map = style.get_property_map();
    const auto it = map.find(PropertyId::Display);
    // A null name asserts that there is no entry at all, so the Block read below comes from
    // get_display's default and not from a stored value.
    if (c.stored == nullptr) {
        EXPECT_EQ(it, map.end());
    } else {
        // Has to be an ASSERT: the next statement dereferences the iterator, which must not happen
        // at the end of the map.
        ASSERT_NE(it, map.end());
        // Wrapping the entry in a Write compares unit, value and specificity together, so the
        // restored entry must be the same kind of int keyword that set_display writes.
        EXPECT_EQ(Write({"display", false, it->second}), keyword("display", c.stored));
    }
    EXPECT_EQ(style.get_display(), c.read);
}

// The comma operators run the steps from left to right. Showing a style that never had a visible
// value gives block. Setting None counts as hiding, so the flex before it comes back, and a second
// hide must not replace the remembered inline-block with none. The keyword names stay plain
// strings here and are looked up in the test body, so building this array does not call the
// engine.
const DisplayCase display_cases[] = {
    {"a new style reads block", [](Style&) {}, nullptr, Display::Block},
    {"hiding a new style", [](Style& s) { s.display_hide(); }, "none", Display::None},
    {"hiding then showing a new style", [](Style& s) { s.display_hide(), s.display_show(); }, "block", Display::Block},
    {"flex, none, show", [](Style& s) { s.set_display(Display::Flex), s.set_display(Display::None), s.display_show(); },
     "flex", Display::Flex},
    {"hide twice keeps the remembered value",
     [](Style& s) { s.set_display(Display::InlineBlock), s.display_hide(), s.display_hide(), s.display_show(); },
     "inline-block", Display::InlineBlock},
    {"a value set long before survives",
     [](Style& s) {
         s.set_display(Display::TableRow);
         // Width and height are written on either side of the hide to show that writes to other
         // properties leave the remembered display alone.
         s.set_width(1, Unit::Px);
         s.display_hide();
         s.set_height(1, Unit::Px);
         s.display_show();
     },
     "table-row", Display::TableRow},
    {"out of range shows as block", [](Style& s) { s.set_display(static_cast<Display>(99)), s.display_show(); },
     "block", Display::Block},
};

// Without a name generator gtest numbers these tests by their place in the array, so inserting a
// row shifts the names of the ones after it.
INSTANTIATE_TEST_SUITE_P(Steps, DisplayMemory, ::testing::ValuesIn(display_cases));

// A plain TEST that does not use the fixture class; gtest lists it under DisplayMemory, and the
// rows above under Steps/DisplayMemory. 259 is 256 + 3, and its low eight bits, 3, read as
// InlineBlock. 13.9 is cut to 13 and not rounded, since 14 is out of range and reads as Block. The
// string "6" is parsed as a number, while "flex" is not matched as a keyword name and reads as
// None.
TEST(DisplayMemory, AnEntryIsReadAsAnIntegerByItsLowEightBits) {
    const struct {
        Variant value;
        Display read;
    } entries[] = {
        {Variant(5), Display::Flex},          {Variant(256 + 3), Display::InlineBlock},
        {Variant(13.9f), Display::TableCell}, {Variant(std::string{"6"}), Display::InlineFlex},
        {Variant(14), Display::Block},        {Variant(std::string{"flex"}), Display::None},
        {Variant(true), Display::Block},
    };
    for (const auto& entry : entries) {
        Style style{ResourceId{}};
        // Writes the entry directly, because set_display would turn its argument into a valid
        // keyword and the odd values would never reach get_display.
        style.set_property(PropertyId::Display, Property(entry.value, EngineUnit::KEYWORD));
        EXPECT_EQ(style.get_display(), entry.read);
    }
}

TEST(Transforms, EachPrimitiveTypeKeepsItsPlace) {
    using namespace uiengine::Transforms;
    Style style{ResourceId{}};
    // Asking for the transform must not create one: the result is null until a transform setter
    // has run.
    EXPECT_EQ(style.get_existing_transform(), nullptr);
    style.set_translate_2D(1, 2, Unit::Dp);
    style.set_scale_2D(2, 2);
    style.set_rotation(45);
    // The second translation replaces the first in its place at the front instead of being
    // appended, so after four calls the list holds three primitives: translate by 3 and 4 px,
    // scale, rotate.
    style.set_translate_2D(3, 4, Unit::Px);
    const uiengine::TransformPtr transform = style.get_existing_transform();
    // An ASSERT, since the pointer is dereferenced below.
    ASSERT_NE(transform, nullptr);
    const std::vector<uiengine::TransformPrimitive> expected = {
        Translate2D{{3, EngineUnit::PX}, {4, EngineUnit::PX}},
        Scale2D{2, 2},
        Rotate2D{{45, EngineUnit::DEG}},
    };
    EXPECT_EQ(transform->GetPrimitives(), expected);
    // The transform lives in the ordinary property map under its own unit; at() throws if the
    // entry is missing, which also fails the test.
    EXPECT_EQ(style.get_property_map().at(PropertyId::Transform).unit, EngineUnit::TRANSFORM);
    style.unset_transform();
    EXPECT_EQ(style.get_existing_transform(), nullptr);
    // After the unset the list starts afresh, so the scale stands alone and neither the
    // translation nor the rotation from before returns.
    style.set_scale_2D(0.5f, 1);
    ASSERT_NE(style.get_existing_transform(), nullptr);
    EXPECT_EQ(style.get_existing_transform()->GetPrimitives(),
              (std::vector<uiengine::TransformPrimitive>{Scale2D{0.5f, 1}}));
}

TEST(Navigation, ATargetIsAnIdSelectorOfTheTargetsId) {
    ContextId context = create_context();
    context.open();
    auto* target = test::make_resource<test::Probe>(context, true, context.get_root_element());
    // The id is set before set_nav, because the selector is formed from it: "12" gives "#12".
    target->set_id("12");
    auto* element = test::make_resource<RecordingElement>(context, true, context.get_root_element());
    element->set_nav(NavDirection::Down, target);
    // The same form that set_nav_manual stores, a STRING holding a selector, so a target element
    // and a hand-written selector end up as the same kind of value.
    EXPECT_EQ(element->writes, (std::vector<Write>{text("nav-down", "#12")}));
    // Comparing the two maps with each other covers the forwarding to the engine element without
    // listing the properties that construction wrote.
    EXPECT_EQ(as_writes(element->engine_properties()), as_writes(element->get_property_map()));
    context.close();
    destroy_context(context);
}

} // namespace
} // namespace tolvakui
