// Properties: their ids, a property value with its unit, the keyword lists
// whose indices are the stored keyword values, and a dictionary of declared
// properties.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uiengine/types.hpp"

namespace uiengine {

// Every property the engine knows. Shorthands (margin, padding, border,
// border-width, border-color, border-radius, background, flex, overflow, gap)
// are expanded into these when they are parsed.
enum class PropertyId : uint8_t {
    Invalid = 0,
    Display,
    Position,
    Top,
    Right,
    Bottom,
    Left,
    Width,
    Height,
    MinWidth,
    MaxWidth,
    MinHeight,
    MaxHeight,
    MarginTop,
    MarginRight,
    MarginBottom,
    MarginLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    PaddingLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderLeftColor,
    BorderTopLeftRadius,
    BorderTopRightRadius,
    BorderBottomRightRadius,
    BorderBottomLeftRadius,
    BoxSizing,
    OverflowX,
    OverflowY,
    FlexGrow,
    FlexShrink,
    FlexBasis,
    FlexDirection,
    FlexWrap,
    JustifyContent,
    AlignItems,
    RowGap,
    ColumnGap,
    Opacity,
    Color,
    BackgroundColor,
    ImageColor,
    FontFamily,
    FontSize,
    FontStyle,
    FontWeight,
    LetterSpacing,
    LineHeight,
    TextAlign,
    TextTransform,
    WhiteSpace,
    WordBreak,
    Visibility,
    PointerEvents,
    Cursor,
    Drag,
    TabIndex,
    Focus,
    NavUp,
    NavRight,
    NavDown,
    NavLeft,
    Transform,
    Count
};

constexpr size_t property_count = static_cast<size_t>(PropertyId::Count);

// The property's name in style sheets ("margin-top"), empty for Invalid.
std::string_view GetPropertyName(PropertyId id);
// The id of a longhand property name, Invalid when there is none.
PropertyId GetPropertyId(std::string_view name);
// Whether the computed value passes from parent to child.
bool IsPropertyInherited(PropertyId id);

struct PropertySource {
    std::string url; // the sheet's source name
    int line = 0;
};

// One property value. A property built by code has specificity -1 and no
// source; one read from a style sheet carries the specificity of its rule's
// selector and where it was written.
struct Property {
    Variant value;
    Unit unit = Unit::UNKNOWN;
    int specificity = -1;
    int parser_index = -1;
    std::shared_ptr<const PropertySource> source;

    Property() = default;
    Property(Variant v, Unit u, int spec = -1) : value(std::move(v)), unit(u), specificity(spec) {}

    template <class T>
    T Get(T fallback = T()) const {
        return value.Get<T>(fallback);
    }
    // Equal in unit and value; specificity and source do not count.
    bool operator==(const Property& other) const { return unit == other.unit && value == other.value; }
};

// Declared properties in the order they were written; a later declaration
// of the same id replaces the earlier one in place.
class PropertyDictionary {
public:
    void SetProperty(PropertyId id, const Property& property);
    void RemoveProperty(PropertyId id);
    const Property* GetProperty(PropertyId id) const;
    const std::vector<std::pair<PropertyId, Property>>& GetProperties() const { return properties_; }
    size_t GetNumProperties() const { return properties_.size(); }
    bool IsEmpty() const { return properties_.empty(); }

private:
    std::vector<std::pair<PropertyId, Property>> properties_;
};

// Keyword values: each enumerator's value is the index of its keyword in the
// property's keyword list, which is the value a keyword Property stores.
namespace Style {
enum class Display : uint8_t {
    None,
    Block,
    Inline,
    InlineBlock,
    FlowRoot,
    Flex,
    InlineFlex,
    Table,
    InlineTable,
    TableRow,
    TableRowGroup,
    TableColumn,
    TableColumnGroup,
    TableCell
};
enum class Position : uint8_t {
    Static,
    Relative,
    Absolute
};
enum class Overflow : uint8_t {
    Visible,
    Hidden,
    Auto,
    Scroll
};
enum class TextAlign : uint8_t {
    Left,
    Right,
    Center,
    Justify
};
enum class WhiteSpace : uint8_t {
    Normal,
    Pre,
    Nowrap,
    Prewrap,
    Preline
};
enum class WordBreak : uint8_t {
    Normal,
    BreakAll,
    BreakWord
};
enum class JustifyContent : uint8_t {
    FlexStart,
    FlexEnd,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly
};
enum class AlignItems : uint8_t {
    FlexStart,
    FlexEnd,
    Center,
    Baseline,
    Stretch
};
enum class TextTransform : uint8_t {
    None,
    Capitalize,
    Uppercase,
    Lowercase
};
enum class Drag : uint8_t {
    None,
    Drag,
    DragDrop,
    Block,
    Clone
};
enum class FontStyle : uint8_t {
    Normal,
    Italic
};
enum class PointerEvents : uint8_t {
    None,
    Auto
};
enum class Visibility : uint8_t {
    Visible,
    Hidden
};
enum class FlexWrap : uint8_t {
    Nowrap,
    Wrap,
    WrapReverse
};
enum class FlexDirection : uint8_t {
    Row,
    RowReverse,
    Column,
    ColumnReverse
};
enum class TabIndex : uint8_t {
    None,
    Auto
};
enum class Focus : uint8_t {
    None,
    Auto
};
enum class BoxSizing : uint8_t {
    ContentBox,
    BorderBox
};
// nav-up/right/down/left: keywords none (0) and auto (1), or a string target.
enum class Nav : uint8_t {
    None,
    Auto
};
} // namespace Style

// The keyword list of a property in index order (empty for a property
// without keywords). Lengths that accept auto have it at index 0; max-width
// and max-height accept none at index 0.
const std::vector<std::string_view>& GetPropertyKeywords(PropertyId id);

} // namespace uiengine
