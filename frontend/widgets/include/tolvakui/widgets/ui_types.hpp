// The UI toolkit's small value types: colours, units, the keyword enums of
// the style setters, directions and menu actions. Mods pass these numbers
// through the mod UI interface, so every value here is fixed.
#pragma once

#include <cstdint>

namespace tolvakui {

// Four bytes, red, green, blue and alpha (255 is opaque).
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    constexpr bool operator==(const Color&) const = default;
};

enum class Unit : std::uint32_t {
    Px = 0,
    Dp = 1,
    Percent = 2
};

enum class Display : std::uint32_t {
    None = 0,
    Block = 1,
    Inline = 2,
    InlineBlock = 3,
    FlowRoot = 4,
    Flex = 5,
    InlineFlex = 6,
    Table = 7,
    InlineTable = 8,
    TableRow = 9,
    TableRowGroup = 10,
    TableColumn = 11,
    TableColumnGroup = 12,
    TableCell = 13
};

// Not in the engine's keyword order: Absolute is 0.
enum class Position : std::uint32_t {
    Absolute = 0,
    Relative = 1
};

enum class Overflow : std::uint32_t {
    Visible = 0,
    Hidden = 1,
    Auto = 2,
    Scroll = 3
};

enum class TextAlign : std::uint32_t {
    Left = 0,
    Right = 1,
    Center = 2,
    Justify = 3
};

enum class WhiteSpace : std::uint32_t {
    Normal = 0,
    Pre = 1,
    Nowrap = 2,
    PreWrap = 3,
    PreLine = 4
};

enum class JustifyContent : std::uint32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5
};

enum class AlignItems : std::uint32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    Baseline = 3,
    Stretch = 4
};

enum class TextTransform : std::uint32_t {
    None = 0,
    Capitalize = 1,
    Uppercase = 2,
    Lowercase = 3
};

enum class Drag : std::uint32_t {
    None = 0,
    Drag = 1,
    DragDrop = 2,
    Block = 3,
    Clone = 4
};

enum class FontStyle : std::uint32_t {
    Normal = 0,
    Italic = 1
};

enum class PointerEvents : std::uint32_t {
    None = 0,
    Auto = 1
};

enum class Visibility : std::uint32_t {
    Visible = 0,
    Hidden = 1
};

enum class FlexWrap : std::uint32_t {
    NoWrap = 0,
    Wrap = 1,
    WrapReverse = 2
};

// Not in the engine's keyword order: Column is 1 and RowReverse 2.
enum class FlexDirection : std::uint32_t {
    Row = 0,
    Column = 1,
    RowReverse = 2,
    ColumnReverse = 3
};

enum class TabIndex : std::uint32_t {
    None = 0,
    Auto = 1
};

// Cursor names: None is the empty name, Pointer is "pointer".
enum class Cursor : std::uint32_t {
    None = 0,
    Pointer = 1
};

// Also the navigation setters' choice of nav-up, nav-right, nav-down or
// nav-left.
enum class NavDirection : std::uint32_t {
    Up = 0,
    Right = 1,
    Down = 2,
    Left = 3
};

// The colour scheme of a button; the numbers are what the mod interface
// passes.
enum class ButtonStyle : std::int32_t {
    Primary = 0,
    Secondary = 1,
    Tertiary = 2,
    Success = 3,
    Warning = 4,
    Danger = 5,
    Basic = 6,
};

// The abstract menu commands that keys and controller buttons map to.
enum class MenuAction : std::uint32_t {
    None = 0,
    Accept = 1,
    Apply = 2,
    Back = 3,
    Toggle = 4,
    TabLeft = 5,
    TabRight = 6
};

} // namespace tolvakui
