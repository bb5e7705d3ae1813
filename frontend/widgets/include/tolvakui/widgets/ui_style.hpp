// A style: engine properties by property id, set through typed setters that
// turn the toolkit's units, keyword enums, colours and typography presets
// into engine properties. A bare style only records them; an element (which
// derives from Style) also applies each one to its engine element at once.
// Every setter funnels through the virtual set_property or remove_property.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tolvakui/widgets/ui_context.hpp"
#include "tolvakui/widgets/ui_theme.hpp"
#include "tolvakui/widgets/ui_types.hpp"
#include "uiengine/property.hpp"
#include "uiengine/transform.hpp"

namespace tolvakui {

class Element;

class Style {
public:
    using PropertyMap = std::map<uiengine::PropertyId, uiengine::Property>;

    // A widget's own looks are styles made with ResourceId -1 (none).
    explicit Style(ResourceId resource_id);
    virtual ~Style();
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Replaces any earlier entry of the id.
    virtual void set_property(uiengine::PropertyId id, const uiengine::Property& property);
    // Nothing happens when there is no entry.
    virtual void remove_property(uiengine::PropertyId id);

    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    // "#" and the target's id: an id selector.
    virtual void set_nav(NavDirection direction, Element* target);
    // The caller's string as it is.
    virtual void set_nav_manual(NavDirection direction, const std::string& target);

    virtual bool is_element() const { return false; }

    ResourceId get_resource_id() const { return resource_id; }
    // In ascending id order, the order an element replays the entries in.
    const PropertyMap& get_property_map() const { return property_map; }

    // Lengths. A Unit outside 0-2 gives the engine's UNKNOWN unit.
    void set_width(float value, Unit unit);
    void set_min_width(float value, Unit unit);
    void set_max_width(float value, Unit unit);
    void set_height(float value, Unit unit);
    void set_min_height(float value, Unit unit);
    void set_max_height(float value, Unit unit);
    void set_left(float value, Unit unit);
    void set_top(float value, Unit unit);
    void set_right(float value, Unit unit);
    void set_bottom(float value, Unit unit);
    void set_margin_top(float value, Unit unit);
    void set_margin_right(float value, Unit unit);
    void set_margin_bottom(float value, Unit unit);
    void set_margin_left(float value, Unit unit);
    void set_padding_top(float value, Unit unit);
    void set_padding_right(float value, Unit unit);
    void set_padding_bottom(float value, Unit unit);
    void set_padding_left(float value, Unit unit);
    void set_border_top_width(float value, Unit unit);
    void set_border_right_width(float value, Unit unit);
    void set_border_bottom_width(float value, Unit unit);
    void set_border_left_width(float value, Unit unit);
    void set_border_top_left_radius(float value, Unit unit);
    void set_border_top_right_radius(float value, Unit unit);
    void set_border_bottom_right_radius(float value, Unit unit);
    void set_border_bottom_left_radius(float value, Unit unit);
    void set_flex_basis(float value, Unit unit);
    void set_font_size(float value, Unit unit);
    void set_letter_spacing(float value, Unit unit);
    void set_line_height(float value, Unit unit);
    void set_row_gap(float value, Unit unit);
    void set_column_gap(float value, Unit unit);

    void set_width_auto();
    void set_height_auto();
    void set_flex_basis_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_margin_left_auto();

    // Several properties at once, in the order each names.
    void set_margin(float value, Unit unit);        // left, top, right, bottom
    void set_margin_auto();                         // left, top, right, bottom
    void set_padding(float value, Unit unit);       // left, top, right, bottom
    void set_border_width(float value, Unit unit);  // top, bottom, left, right
    void set_border_radius(float value, Unit unit); // top-left, top-right, bottom-left, bottom-right
    void set_gap(float value, Unit unit);           // row, column
    void set_inset(float value, Unit unit);         // top, left, right, bottom
    void set_flex(float grow, float shrink);        // grow, shrink, basis auto
    void set_flex(float grow, float shrink, float basis, Unit basis_unit);

    // Numbers.
    void set_opacity(float value);
    void set_flex_grow(float value);
    void set_flex_shrink(float value);

    // Keywords. A value outside an enum's table is stored as its first
    // keyword (Display: block), or leaves the property as it was (Position,
    // FontStyle, PointerEvents, Visibility, FlexWrap, FlexDirection, Cursor).
    void set_display(Display display);
    void set_position(Position position);
    void set_overflow(Overflow overflow); // both axes
    void set_overflow_x(Overflow overflow);
    void set_overflow_y(Overflow overflow);
    void set_text_align(TextAlign align);
    void set_white_space(WhiteSpace white_space);
    // The engine's own word-break value, stored as it is.
    void set_word_break(uiengine::Style::WordBreak word_break);
    void set_justify_content(JustifyContent justify);
    void set_align_items(AlignItems align);
    void set_text_transform(TextTransform transform);
    void set_drag(Drag drag);
    void set_font_style(FontStyle style);
    void set_pointer_events(PointerEvents pointer_events);
    void set_visibility(Visibility visibility);
    void set_flex_wrap(FlexWrap wrap);
    void set_flex_direction(FlexDirection direction);
    void set_tab_index(TabIndex tab_index);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_focusable(bool focusable);
    // The weight's low 16 bits (400 is normal, 700 bold).
    void set_font_weight(std::uint32_t weight);
    void set_cursor(Cursor cursor);
    void set_font_family(std::string_view family);
    // Size, letter spacing and line height in dp, then the weight and style.
    void set_typography(theme::Typography typography);

    // Colours. The theme forms take the theme colour's red, green and blue
    // and either its own alpha (alpha -1) or the low eight bits of alpha.
    void set_color(const Color& color);
    void set_color(theme::color color, int alpha = -1);
    void set_background_color(const Color& color);
    void set_background_color(theme::color color, int alpha = -1);
    void set_image_color(const Color& color);
    void set_image_color(theme::color color, int alpha = -1);
    void set_border_top_color(const Color& color);
    void set_border_top_color(theme::color color, int alpha = -1);
    void set_border_right_color(const Color& color);
    void set_border_right_color(theme::color color, int alpha = -1);
    void set_border_bottom_color(const Color& color);
    void set_border_bottom_color(theme::color color, int alpha = -1);
    void set_border_left_color(const Color& color);
    void set_border_left_color(theme::color color, int alpha = -1);
    // top, bottom, left, right
    void set_border_color(const Color& color);
    void set_border_color(theme::color color, int alpha = -1);

    void unset_left();
    void unset_top();
    void unset_right();
    void unset_bottom();
    void unset_transform();

    // Display with memory: hiding keeps the display value that showing
    // restores (block for a style that never had one).
    Display get_display() const;
    void display_show();
    void display_hide();

    // The transform holds at most one primitive of each type when only these
    // setters write it: a primitive replaces one of its type in place, or is
    // appended.
    uiengine::TransformPtr get_existing_transform() const;
    void set_or_add_transformation(const uiengine::TransformPrimitive& primitive);
    void set_translate_2D(float x, float y, Unit unit);
    void set_scale_2D(float x, float y);
    void set_rotation(float degrees);

protected:
    PropertyMap property_map;
    Display shown_display = Display::Block;
    ResourceId resource_id;

private:
    void set_length(uiengine::PropertyId id, float value, Unit unit);
    void set_keyword(uiengine::PropertyId id, int keyword);
    void set_auto(uiengine::PropertyId id);
    void set_number(uiengine::PropertyId id, float value);
    void set_colour(uiengine::PropertyId id, const Color& color);
    void set_theme_colour(uiengine::PropertyId id, theme::color color, int alpha);
};

} // namespace tolvakui
