/*
 * Turns typed style calls into UI engine properties and keeps them in a map with one entry per
 * property id, so the latest call for an id wins. The setters pass through small helpers for
 * lengths, keywords, numbers and colours, and end in set_property. Shorthands write the entries of
 * the single sides, so their order relative to single-side calls matters. Two features need more
 * than storing: hiding remembers the display mode to return to, and transforms are merged into one
 * list by primitive type.
 */
#include "tolvakui/widgets/ui_style.hpp"

#include <utility>
#include <variant>

#include "tolvakui/widgets/ui_element.hpp"

namespace tolvakui {

namespace {

using uiengine::Property;
using uiengine::PropertyId;
using uiengine::Variant;
namespace keyword = uiengine::Style;

// The switch maps by name, so the two enums need not share numbering. A value outside the enum
// ends as UNKNOWN.
uiengine::Unit engine_unit(Unit unit) {
    switch (unit) {
    case Unit::Px: return uiengine::Unit::PX;
    case Unit::Dp: return uiengine::Unit::DP;
    case Unit::Percent: return uiengine::Unit::PERCENT;
    }
    return uiengine::Unit::UNKNOWN;
}

// The number of Display values accepted as engine keyword indices, used both when writing the
// property and when reading it back. It has to grow along with the enum, or a new mode turns into
// Block.
constexpr std::uint32_t display_count = 14;

// Index 13 passes unchanged, while 14 and above become Block.
int display_keyword(Display display) {
    const auto value = static_cast<std::uint32_t>(display);
    return static_cast<int>(value < display_count ? value : static_cast<std::uint32_t>(Display::Block));
}

PropertyId nav_property(NavDirection direction) {
    switch (direction) {
    case NavDirection::Up: return PropertyId::NavUp;
    case NavDirection::Right: return PropertyId::NavRight;
    case NavDirection::Down: return PropertyId::NavDown;
    case NavDirection::Left: return PropertyId::NavLeft;
    }
    return PropertyId::Invalid;
}

// The keyword index of an enum whose values equal the engine's indices, or
// the first keyword for a value outside the enum.
template <class Enum>
int keyword_or_first(Enum value, std::uint32_t count) {
    // The unsigned conversion turns a negative value into a very large one, so a single comparison
    // covers both ends. With a count of 4, 3 stays 3 and 4 becomes 0.
    const auto v = static_cast<std::uint32_t>(value);
    return v < count ? static_cast<int>(v) : 0;
}

} // namespace

Style::Style(ResourceId id) : resource_id(id) {}

Style::~Style() = default;

// Inserts or overwrites, so no trace of an earlier value for the same id remains.
void Style::set_property(PropertyId id, const Property& property) { property_map[id] = property; }

// Removing an id that has no entry does nothing.
void Style::remove_property(PropertyId id) { property_map.erase(id); }

// The number is stored as given together with its unit; nothing is converted or range checked
// here.
void Style::set_length(PropertyId id, float value, Unit unit) {
    set_property(id, Property(Variant(value), engine_unit(unit)));
}

// The KEYWORD unit is what marks the number as an index into the property's keyword list and not
// as a quantity.
void Style::set_keyword(PropertyId id, int keyword_index) {
    set_property(id, Property(Variant(keyword_index), uiengine::Unit::KEYWORD));
}

// The keyword auto is index 0 of every property it is used on.
void Style::set_auto(PropertyId id) { set_property(id, Property(Variant(std::int64_t{0}), uiengine::Unit::KEYWORD)); }

void Style::set_number(PropertyId id, float value) {
    set_property(id, Property(Variant(value), uiengine::Unit::NUMBER));
}

void Style::set_colour(PropertyId id, const Color& color) {
    set_property(id, Property(Variant(uiengine::Colourb{color.r, color.g, color.b, color.a}), uiengine::Unit::COLOUR));
}

// The theme colour is looked up now and stored as a plain colour, so the entry does not follow a
// later change of theme.
void Style::set_theme_colour(PropertyId id, theme::color color, int alpha) {
    Color value = theme::get_theme_color(color);
    // An alpha of -1 keeps the opacity the theme defines. Other values are cut to their low 8
    // bits: 128 stays 128, and 256 wraps to 0.
    if (alpha != -1) {
        value.a = static_cast<std::uint8_t>(alpha & 0xFF);
    }
    set_colour(id, value);
}

// --- Lengths -------------------------------------------------------------------

void Style::set_width(float value, Unit unit) { set_length(PropertyId::Width, value, unit); }
// Minimum, maximum and plain sizes are separate entries, so setting one leaves the others as they
// were.
void Style::set_min_width(float value, Unit unit) { set_length(PropertyId::MinWidth, value, unit); }
void Style::set_max_width(float value, Unit unit) { set_length(PropertyId::MaxWidth, value, unit); }
void Style::set_height(float value, Unit unit) { set_length(PropertyId::Height, value, unit); }
void Style::set_min_height(float value, Unit unit) { set_length(PropertyId::MinHeight, value, unit); }
void Style::set_max_height(float value, Unit unit) { set_length(PropertyId::MaxHeight, value, unit); }
// The four offsets are independent entries that unset_left and its siblings can remove again.
void Style::set_left(float value, Unit unit) { set_length(PropertyId::Left, value, unit); }
void Style::set_top(float value, Unit unit) { set_length(PropertyId::Top, value, unit); }
void Style::set_right(float value, Unit unit) { set_length(PropertyId::Right, value, unit); }
void Style::set_bottom(float value, Unit unit) { set_length(PropertyId::Bottom, value, unit); }
void Style::set_margin_top(float value, Unit unit) { set_length(PropertyId::MarginTop, value, unit); }
void Style::set_margin_right(float value, Unit unit) { set_length(PropertyId::MarginRight, value, unit); }
void Style::set_margin_bottom(float value, Unit unit) { set_length(PropertyId::MarginBottom, value, unit); }
void Style::set_margin_left(float value, Unit unit) { set_length(PropertyId::MarginLeft, value, unit); }
void Style::set_padding_top(float value, Unit unit) { set_length(PropertyId::PaddingTop, value, unit); }
void Style::set_padding_right(float value, Unit unit) { set_length(PropertyId::PaddingRight, value, unit); }
void Style::set_padding_bottom(float value, Unit unit) { set_length(PropertyId::PaddingBottom, value, unit); }
void Style::set_padding_left(float value, Unit unit) { set_length(PropertyId::PaddingLeft, value, unit); }
void Style::set_border_top_width(float value, Unit unit) { set_length(PropertyId::BorderTopWidth, value, unit); }
void Style::set_border_right_width(float value, Unit unit) { set_length(PropertyId::BorderRightWidth, value, unit); }
void Style::set_border_bottom_width(float value, Unit unit) { set_length(PropertyId::BorderBottomWidth, value, unit); }
void Style::set_border_left_width(float value, Unit unit) { set_length(PropertyId::BorderLeftWidth, value, unit); }
// Corners are separate properties, so one can be changed after set_border_radius without
// disturbing the other three.
void Style::set_border_top_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopLeftRadius, value, unit);
}
void Style::set_border_top_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopRightRadius, value, unit);
}
void Style::set_border_bottom_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomRightRadius, value, unit);
}
void Style::set_border_bottom_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomLeftRadius, value, unit);
}
// Shares its entry with both forms of set_flex, so whichever is called last decides the basis.
void Style::set_flex_basis(float value, Unit unit) { set_length(PropertyId::FlexBasis, value, unit); }
void Style::set_font_size(float value, Unit unit) { set_length(PropertyId::FontSize, value, unit); }
void Style::set_letter_spacing(float value, Unit unit) { set_length(PropertyId::LetterSpacing, value, unit); }
// Stored as a length with a unit, not as a bare multiple of the font size.
void Style::set_line_height(float value, Unit unit) { set_length(PropertyId::LineHeight, value, unit); }
void Style::set_row_gap(float value, Unit unit) { set_length(PropertyId::RowGap, value, unit); }
void Style::set_column_gap(float value, Unit unit) { set_length(PropertyId::ColumnGap, value, unit); }

// Auto goes under the same id as the length, so it replaces an earlier set_width and is itself
// replaced by a later one.
void Style::set_width_auto() { set_auto(PropertyId::Width); }
void Style::set_height_auto() { set_auto(PropertyId::Height); }
void Style::set_flex_basis_auto() { set_auto(PropertyId::FlexBasis); }
void Style::set_margin_top_auto() { set_auto(PropertyId::MarginTop); }
void Style::set_margin_right_auto() { set_auto(PropertyId::MarginRight); }
void Style::set_margin_bottom_auto() { set_auto(PropertyId::MarginBottom); }
void Style::set_margin_left_auto() { set_auto(PropertyId::MarginLeft); }

// Writes four separate entries, so a single side has to be adjusted afterwards: set_margin_left
// followed by set_margin loses the left value.
void Style::set_margin(float value, Unit unit) {
    for (PropertyId id :
         {PropertyId::MarginLeft, PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom}) {
        set_length(id, value, unit);
    }
}

// Replaces margin lengths set earlier on the four sides. A later set_margin_top, for example, puts
// a length back on that side alone.
void Style::set_margin_auto() {
    for (PropertyId id :
         {PropertyId::MarginLeft, PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom}) {
        set_auto(id);
    }
}

// Overwrites the four sides, so exceptions for one side belong after this call.
void Style::set_padding(float value, Unit unit) {
    for (PropertyId id :
         {PropertyId::PaddingLeft, PropertyId::PaddingTop, PropertyId::PaddingRight, PropertyId::PaddingBottom}) {
        set_length(id, value, unit);
    }
}

// Sets the widths alone; the border colours are separate entries and keep their values.
void Style::set_border_width(float value, Unit unit) {
    for (PropertyId id : {PropertyId::BorderTopWidth, PropertyId::BorderBottomWidth, PropertyId::BorderLeftWidth,
                          PropertyId::BorderRightWidth}) {
        set_length(id, value, unit);
    }
}

// Gives the four corners the same radius and replaces radii set on single corners before.
void Style::set_border_radius(float value, Unit unit) {
    for (PropertyId id : {PropertyId::BorderTopLeftRadius, PropertyId::BorderTopRightRadius,
                          PropertyId::BorderBottomLeftRadius, PropertyId::BorderBottomRightRadius}) {
        set_length(id, value, unit);
    }
}

// One value serves both directions; call set_row_gap or set_column_gap afterwards where they
// should differ.
void Style::set_gap(float value, Unit unit) {
    set_length(PropertyId::RowGap, value, unit);
    set_length(PropertyId::ColumnGap, value, unit);
}

// Writes the offsets of the four edges. The position mode is a separate property and is not
// changed here.
void Style::set_inset(float value, Unit unit) {
    set_length(PropertyId::Top, value, unit);
    set_left(value, unit);
    set_right(value, unit);
    set_length(PropertyId::Bottom, value, unit);
}

// This form also resets the basis to auto, so a basis set earlier is lost. The slider's track uses
// it with 1 and 0 to grow into free space without shrinking.
void Style::set_flex(float grow, float shrink) {
    set_number(PropertyId::FlexGrow, grow);
    set_number(PropertyId::FlexShrink, shrink);
    set_auto(PropertyId::FlexBasis);
}

// The basis is a length with its own unit, while grow and shrink are bare factors.
void Style::set_flex(float grow, float shrink, float basis, Unit basis_unit) {
    set_number(PropertyId::FlexGrow, grow);
    set_number(PropertyId::FlexShrink, shrink);
    set_length(PropertyId::FlexBasis, basis, basis_unit);
}

// --- Numbers -------------------------------------------------------------------

void Style::set_opacity(float value) { set_number(PropertyId::Opacity, value); }
// Changes one factor and leaves the basis alone, unlike set_flex.
void Style::set_flex_grow(float value) { set_number(PropertyId::FlexGrow, value); }
void Style::set_flex_shrink(float value) { set_number(PropertyId::FlexShrink, value); }

// --- Keywords ------------------------------------------------------------------

void Style::set_display(Display display) {
    set_keyword(PropertyId::Display, display_keyword(display));
    // None is not remembered, so display_show can go back to the last visible mode: after Flex and
    // then None it restores Flex.
    if (display != Display::None) {
        shown_display = display;
    }
}

// Mapped by name and without a default, so a value outside the enum leaves the earlier entry in
// place.
void Style::set_position(Position position) {
    switch (position) {
    case Position::Absolute: set_keyword(PropertyId::Position, static_cast<int>(keyword::Position::Absolute)); break;
    case Position::Relative: set_keyword(PropertyId::Position, static_cast<int>(keyword::Position::Relative)); break;
    }
}

// The count of 4 must match the enum, whose values have to equal the engine's indices. An
// enumerator added without raising it would silently become the first keyword. The same holds for
// the other keyword_or_first calls below.
void Style::set_overflow(Overflow overflow) {
    set_keyword(PropertyId::OverflowX, keyword_or_first(overflow, 4));
    set_keyword(PropertyId::OverflowY, keyword_or_first(overflow, 4));
}
// Sets one axis and leaves the other as it was; set_overflow replaces both.
void Style::set_overflow_x(Overflow overflow) { set_keyword(PropertyId::OverflowX, keyword_or_first(overflow, 4)); }
void Style::set_overflow_y(Overflow overflow) { set_keyword(PropertyId::OverflowY, keyword_or_first(overflow, 4)); }
void Style::set_text_align(TextAlign align) { set_keyword(PropertyId::TextAlign, keyword_or_first(align, 4)); }
void Style::set_white_space(WhiteSpace white_space) {
    set_keyword(PropertyId::WhiteSpace, keyword_or_first(white_space, 5));
}
// Takes the engine's own enum, so the value is already the index and needs no mapping or bounds
// check.
void Style::set_word_break(keyword::WordBreak word_break) {
    set_keyword(PropertyId::WordBreak, static_cast<int>(word_break));
}
// Indices 0 to 5 pass through, and anything else becomes the first keyword.
void Style::set_justify_content(JustifyContent justify) {
    set_keyword(PropertyId::JustifyContent, keyword_or_first(justify, 6));
}
void Style::set_align_items(AlignItems align) { set_keyword(PropertyId::AlignItems, keyword_or_first(align, 5)); }
void Style::set_text_transform(TextTransform transform) {
    set_keyword(PropertyId::TextTransform, keyword_or_first(transform, 4));
}
void Style::set_drag(Drag drag) { set_keyword(PropertyId::Drag, keyword_or_first(drag, 5)); }

// Here and in the switches below, the engine's constants are named one by one, so these enums are
// free to be numbered differently from the engine's.
void Style::set_font_style(FontStyle style) {
    switch (style) {
    case FontStyle::Normal: set_keyword(PropertyId::FontStyle, static_cast<int>(keyword::FontStyle::Normal)); break;
    case FontStyle::Italic: set_keyword(PropertyId::FontStyle, static_cast<int>(keyword::FontStyle::Italic)); break;
    }
}

// Both values write an entry, so Auto replaces an earlier None instead of removing it.
void Style::set_pointer_events(PointerEvents pointer_events) {
    switch (pointer_events) {
    case PointerEvents::None:
        set_keyword(PropertyId::PointerEvents, static_cast<int>(keyword::PointerEvents::None));
        break;
    case PointerEvents::Auto:
        set_keyword(PropertyId::PointerEvents, static_cast<int>(keyword::PointerEvents::Auto));
        break;
    }
}

// Separate from the display property: hiding this way leaves both the display entry and the
// remembered mode untouched.
void Style::set_visibility(Visibility visibility) {
    switch (visibility) {
    case Visibility::Visible:
        set_keyword(PropertyId::Visibility, static_cast<int>(keyword::Visibility::Visible));
        break;
    case Visibility::Hidden: set_keyword(PropertyId::Visibility, static_cast<int>(keyword::Visibility::Hidden)); break;
    }
}

// A value outside the enum matches no case and keeps the previous wrapping.
void Style::set_flex_wrap(FlexWrap wrap) {
    switch (wrap) {
    case FlexWrap::NoWrap: set_keyword(PropertyId::FlexWrap, static_cast<int>(keyword::FlexWrap::Nowrap)); break;
    case FlexWrap::Wrap: set_keyword(PropertyId::FlexWrap, static_cast<int>(keyword::FlexWrap::Wrap)); break;
    case FlexWrap::WrapReverse:
        set_keyword(PropertyId::FlexWrap, static_cast<int>(keyword::FlexWrap::WrapReverse));
        break;
    }
}

// The reversed directions are keywords of their own, not a flag added to Row or Column.
void Style::set_flex_direction(FlexDirection direction) {
    switch (direction) {
    case FlexDirection::Row:
        set_keyword(PropertyId::FlexDirection, static_cast<int>(keyword::FlexDirection::Row));
        break;
    case FlexDirection::Column:
        set_keyword(PropertyId::FlexDirection, static_cast<int>(keyword::FlexDirection::Column));
        break;
    case FlexDirection::RowReverse:
        set_keyword(PropertyId::FlexDirection, static_cast<int>(keyword::FlexDirection::RowReverse));
        break;
    case FlexDirection::ColumnReverse:
        set_keyword(PropertyId::FlexDirection, static_cast<int>(keyword::FlexDirection::ColumnReverse));
        break;
    }
}

// The three tab index setters share one entry, so the last call counts.
void Style::set_tab_index(TabIndex tab_index) { set_keyword(PropertyId::TabIndex, keyword_or_first(tab_index, 2)); }
void Style::set_tab_index_auto() { set_keyword(PropertyId::TabIndex, static_cast<int>(keyword::TabIndex::Auto)); }
void Style::set_tab_index_none() { set_keyword(PropertyId::TabIndex, static_cast<int>(keyword::TabIndex::None)); }

// Writes the Focus property and leaves the tab index alone. False stores an explicit none, which
// is not the same as having no entry.
void Style::set_focusable(bool focusable) {
    set_keyword(PropertyId::Focus, static_cast<int>(focusable ? keyword::Focus::Auto : keyword::Focus::None));
}

// The weight itself serves as the keyword value, so 700 is stored as 700. It is cut to 16 bits
// first, so 65936 would become 400.
void Style::set_font_weight(std::uint32_t weight) {
    set_keyword(PropertyId::FontWeight, static_cast<int>(static_cast<std::uint16_t>(weight)));
}

// The cursor is stored as a string and not as a keyword index. None writes an entry too, so it
// replaces an earlier Pointer.
void Style::set_cursor(Cursor cursor) {
    switch (cursor) {
    case Cursor::None:
        set_property(PropertyId::Cursor, Property(Variant(std::string{}), uiengine::Unit::STRING));
        break;
    case Cursor::Pointer:
        set_property(PropertyId::Cursor, Property(Variant(std::string{"pointer"}), uiengine::Unit::STRING));
        break;
    }
}

// The view is copied into a string of its own, so the caller's buffer need not outlive the call.
void Style::set_font_family(std::string_view family) {
    set_property(PropertyId::FontFamily, Property(Variant(std::string{family}), uiengine::Unit::UNKNOWN));
}

// Applies a preset by overwriting five entries: size, letter spacing, line height, weight and
// style. Individual deviations therefore have to be set after it. Font family and colour are not
// part of the preset and stay as they are.
void Style::set_typography(theme::Typography typography) {
    const theme::TypographyPreset& preset = theme::get_typography_preset(typography);
    set_length(PropertyId::FontSize, preset.font_size, Unit::Dp);
    set_length(PropertyId::LetterSpacing, preset.letter_spacing, Unit::Dp);
    set_length(PropertyId::LineHeight, preset.line_height, Unit::Dp);
    set_font_weight(preset.font_weight);
    set_font_style(preset.font_style);
}

// --- Navigation ----------------------------------------------------------------

void Style::set_nav_auto(NavDirection direction) {
    // The four navigation setters share one entry per direction: auto and none are stored as
    // keywords, a target as a string, and the latest call wins.
    set_keyword(nav_property(direction), static_cast<int>(keyword::Nav::Auto));
}

void Style::set_nav_none(NavDirection direction) {
    set_keyword(nav_property(direction), static_cast<int>(keyword::Nav::None));
}

// The target must not be null. Its id is read now and stored as text, so "ok" becomes "#ok"; an id
// changed later is not followed, and no pointer to the target is kept.
void Style::set_nav(NavDirection direction, Element* target) {
    set_property(nav_property(direction), Property(Variant("#" + target->get_id()), uiengine::Unit::STRING));
}

// The text is stored unchanged, so the caller supplies the leading "#" that set_nav adds by
// itself.
void Style::set_nav_manual(NavDirection direction, const std::string& target) {
    set_property(nav_property(direction), Property(Variant(target), uiengine::Unit::STRING));
}

// --- Colours -------------------------------------------------------------------

void Style::set_color(const Color& color) { set_colour(PropertyId::Color, color); }
// A plain colour and a theme colour end in the same entry, so the two overloads replace each
// other.
void Style::set_color(theme::color color, int alpha) { set_theme_colour(PropertyId::Color, color, alpha); }
void Style::set_background_color(const Color& color) { set_colour(PropertyId::BackgroundColor, color); }
void Style::set_background_color(theme::color color, int alpha) {
    set_theme_colour(PropertyId::BackgroundColor, color, alpha);
}
void Style::set_image_color(const Color& color) { set_colour(PropertyId::ImageColor, color); }
void Style::set_image_color(theme::color color, int alpha) { set_theme_colour(PropertyId::ImageColor, color, alpha); }
// Each side has its own colour entry, so one side can be recoloured after set_border_color.
void Style::set_border_top_color(const Color& color) { set_colour(PropertyId::BorderTopColor, color); }
void Style::set_border_top_color(theme::color color, int alpha) {
    set_theme_colour(PropertyId::BorderTopColor, color, alpha);
}
void Style::set_border_right_color(const Color& color) { set_colour(PropertyId::BorderRightColor, color); }
void Style::set_border_right_color(theme::color color, int alpha) {
    set_theme_colour(PropertyId::BorderRightColor, color, alpha);
}
void Style::set_border_bottom_color(const Color& color) { set_colour(PropertyId::BorderBottomColor, color); }
void Style::set_border_bottom_color(theme::color color, int alpha) {
    set_theme_colour(PropertyId::BorderBottomColor, color, alpha);
}
void Style::set_border_left_color(const Color& color) { set_colour(PropertyId::BorderLeftColor, color); }
void Style::set_border_left_color(theme::color color, int alpha) {
    set_theme_colour(PropertyId::BorderLeftColor, color, alpha);
}

// Overwrites colours set earlier on single sides.
void Style::set_border_color(const Color& color) {
    for (PropertyId id : {PropertyId::BorderTopColor, PropertyId::BorderBottomColor, PropertyId::BorderLeftColor,
                          PropertyId::BorderRightColor}) {
        set_colour(id, color);
    }
}

// The theme lookup and the alpha rule of set_theme_colour are applied once, and the finished
// colour then goes to the four sides. An alpha of 0 gives a fully transparent border, while -1
// keeps the theme's opacity.
void Style::set_border_color(theme::color color, int alpha) {
    Color value = theme::get_theme_color(color);
    if (alpha != -1) {
        value.a = static_cast<std::uint8_t>(alpha & 0xFF);
    }
    set_border_color(value);
}

// --- Removal -------------------------------------------------------------------

void Style::unset_left() { remove_property(PropertyId::Left); }
// Erasing leaves no value here at all, which differs from storing a zero length: the style then
// says nothing about this offset.
void Style::unset_top() { remove_property(PropertyId::Top); }
void Style::unset_right() { remove_property(PropertyId::Right); }
void Style::unset_bottom() { remove_property(PropertyId::Bottom); }
// Drops the whole list at once, so translation, scale and rotation go together.
void Style::unset_transform() { remove_property(PropertyId::Transform); }

// --- Display memory ------------------------------------------------------------

Display Style::get_display() const {
    // A style without a display entry counts as Block.
    const auto it = property_map.find(PropertyId::Display);
    if (it == property_map.end()) {
        return Display::Block;
    }
    // The low byte alone is examined: 0x10C reads as 12, which is a valid mode, while 14 is past
    // the last one and reads as Block.
    const auto value = static_cast<std::uint32_t>(it->second.value.Get<int>(0)) & 0xFFu;
    return value < display_count ? static_cast<Display>(value) : Display::Block;
}

void Style::display_hide() {
    const Display display = get_display();
    // A second hide must stop here, or None would replace the remembered mode and display_show
    // would have nothing visible to restore.
    if (display == Display::None) {
        return;
    }
    // Taken from the stored property, so hiding an element without a display entry remembers
    // Block.
    shown_display = display;
    set_keyword(PropertyId::Display, static_cast<int>(Display::None));
}

// Writes the remembered mode whether or not the element is hidden. The mode goes through
// display_keyword because set_display remembers its argument unchecked.
void Style::display_show() { set_keyword(PropertyId::Display, display_keyword(shown_display)); }

// --- Transform -----------------------------------------------------------------

uiengine::TransformPtr Style::get_existing_transform() const {
    const auto it = property_map.find(PropertyId::Transform);
    if (it == property_map.end()) {
        return nullptr;
    }
    // An entry that holds something other than a transform is treated like a missing one. The
    // returned shared pointer keeps the list alive even if the entry is replaced meanwhile.
    const auto* transform = std::get_if<uiengine::TransformPtr>(&it->second.value.GetStorage());
    return transform != nullptr ? *transform : nullptr;
}

// Builds a new list instead of editing the stored one, since that one is shared by pointer and
// other holders would see the change.
void Style::set_or_add_transformation(const uiengine::TransformPrimitive& primitive) {
    auto transform = std::make_shared<uiengine::Transform>();
    bool replaced = false;
    if (const uiengine::TransformPtr existing = get_existing_transform()) {
        // A primitive of the same type is replaced at its old position, because the order of
        // transforms affects the result. Translate then rotate, given a new translate, becomes the
        // new translate then the old rotate.
        for (const uiengine::TransformPrimitive& p : existing->GetPrimitives()) {
            if (p.GetType() == primitive.GetType()) {
                transform->AddPrimitive(primitive);
                replaced = true;
            } else {
                transform->AddPrimitive(p);
            }
        }
    }
    // A type not yet in the list goes to the end, so the order of first calls fixes the order of
    // the transforms.
    if (!replaced) {
        transform->AddPrimitive(primitive);
    }
    set_property(PropertyId::Transform,
                 Property(Variant(uiengine::TransformPtr(std::move(transform))), uiengine::Unit::TRANSFORM));
}

// Replaces the earlier translation and does not add to it: (10, 0) followed by (0, 5) leaves (0,
// 5). Both axes share one unit.
void Style::set_translate_2D(float x, float y, Unit unit) {
    const uiengine::Unit u = engine_unit(unit);
    set_or_add_transformation(uiengine::Transforms::Translate2D{{x, u}, {y, u}});
}

// Scales do not multiply up over calls; setting 2 twice still gives 2. A factor of 1 leaves the
// size unchanged but keeps its place in the list.
void Style::set_scale_2D(float x, float y) { set_or_add_transformation(uiengine::Transforms::Scale2D{x, y}); }

// The angle is absolute, so 30 followed by 45 leaves 45, not 75. It is tagged as degrees and needs
// no conversion to radians here.
void Style::set_rotation(float degrees) {
    set_or_add_transformation(uiengine::Transforms::Rotate2D{{degrees, uiengine::Unit::DEG}});
}

} // namespace tolvakui
