// The computed style of one element: every property resolved to its typed
// value. Lengths written in px or dp are in pixels here (dp times the
// context's density-independent pixel ratio); percentages stay percentages
// until layout resolves them against their containing block.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "uiengine/property.hpp"
#include "uiengine/transform.hpp"

namespace uiengine {

// A length, a percentage, auto (width, height, insets, margins, flex-basis)
// or none (max-width, max-height).
struct LengthValue {
    enum class Type : uint8_t {
        Length,
        Percentage,
        Auto,
        None
    };
    float value = 0.0f;
    Type type = Type::Length;

    static constexpr LengthValue Px(float v) { return {v, Type::Length}; }
    static constexpr LengthValue Percent(float v) { return {v, Type::Percentage}; }
    static constexpr LengthValue MakeAuto() { return {0.0f, Type::Auto}; }
    static constexpr LengthValue MakeNone() { return {0.0f, Type::None}; }
    bool operator==(const LengthValue&) const = default;
};

// line-height: a multiple of the font size or a length in pixels.
struct LineHeight {
    enum class Type : uint8_t {
        Number,
        Length
    };
    float value = 1.2f;
    Type type = Type::Number;
    bool operator==(const LineHeight&) const = default;
};

// nav-up/right/down/left: none, auto, or a target selector ("#id").
struct NavValue {
    Style::Nav keyword = Style::Nav::None;
    std::string target; // non-empty when a target was given
    bool operator==(const NavValue&) const = default;
};

// The properties a child takes over from its parent.
struct InheritedValues {
    Colourb color{0, 0, 0, 255};
    std::string font_family;
    float font_size = 12.0f; // pixels
    Style::FontStyle font_style = Style::FontStyle::Normal;
    uint16_t font_weight = 400;
    float letter_spacing = 0.0f; // pixels
    LineHeight line_height;
    Style::TextAlign text_align = Style::TextAlign::Left;
    Style::TextTransform text_transform = Style::TextTransform::None;
    Style::WhiteSpace white_space = Style::WhiteSpace::Normal;
    Style::WordBreak word_break = Style::WordBreak::Normal;
    Style::Visibility visibility = Style::Visibility::Visible;
    Style::PointerEvents pointer_events = Style::PointerEvents::Auto;
    Style::Focus focus = Style::Focus::Auto;
    std::string cursor;

    bool operator==(const InheritedValues&) const = default;
};

struct ComputedValues : InheritedValues {
    Style::Display display = Style::Display::Inline;
    Style::Position position = Style::Position::Static;
    Style::BoxSizing box_sizing = Style::BoxSizing::ContentBox;
    Style::Overflow overflow_x = Style::Overflow::Visible;
    Style::Overflow overflow_y = Style::Overflow::Visible;
    Style::TabIndex tab_index = Style::TabIndex::None;
    Style::Drag drag = Style::Drag::None;
    Style::FlexDirection flex_direction = Style::FlexDirection::Row;
    Style::FlexWrap flex_wrap = Style::FlexWrap::Nowrap;
    Style::JustifyContent justify_content = Style::JustifyContent::FlexStart;
    Style::AlignItems align_items = Style::AlignItems::Stretch;

    LengthValue width = LengthValue::MakeAuto(), height = LengthValue::MakeAuto();
    LengthValue min_width, min_height;
    LengthValue max_width = LengthValue::MakeNone(), max_height = LengthValue::MakeNone();
    // top, right, bottom, left (also the order of the arrays below, which
    // for radii is top-left, top-right, bottom-right, bottom-left).
    std::array<LengthValue, 4> inset{LengthValue::MakeAuto(), LengthValue::MakeAuto(), LengthValue::MakeAuto(),
                                     LengthValue::MakeAuto()};
    std::array<LengthValue, 4> margin{};
    std::array<LengthValue, 4> padding{};
    std::array<float, 4> border_width{}; // pixels
    std::array<Colourb, 4> border_color{};
    std::array<LengthValue, 4> border_radius{};

    float flex_grow = 0.0f;
    float flex_shrink = 1.0f;
    LengthValue flex_basis = LengthValue::MakeAuto();
    LengthValue row_gap, column_gap;

    float opacity = 1.0f;
    Colourb background_color{0, 0, 0, 0};
    Colourb image_color{255, 255, 255, 255};

    std::array<NavValue, 4> nav{}; // up, right, down, left
    TransformPtr transform;        // null when none

    bool operator==(const ComputedValues& other) const;
};

} // namespace uiengine
