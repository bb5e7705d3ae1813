// What layout leaves on every element for the render and input steps: the
// box in pixels, text lines, scrolling, and the transform as a matrix; and
// the engine's own per-element layout state (caches and dirty flags).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uiengine/types.hpp"

namespace uiengine {

class Element;
class FontFace;

// A 4x4 matrix, column-major (m[column * 4 + row]); points are columns.
struct Matrix4f {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4f Identity() { return {}; }
    static Matrix4f Translate(float x, float y);
    static Matrix4f Scale(float x, float y);
    static Matrix4f RotateZ(float degrees);
    Matrix4f operator*(const Matrix4f& other) const;
    Vector2f Apply(Vector2f point) const;
    bool operator==(const Matrix4f&) const = default;
};

struct Rectanglef {
    Vector2f position, size;
    bool operator==(const Rectanglef&) const = default;
};

// The edges of a box, in the order top, right, bottom, left.
using Edges = std::array<float, 4>;

struct LayoutBox {
    // False for display none. What lies below a hidden element keeps its
    // last boxes (so that showing it again is cheap): walk from the root.
    bool laid_out = false;
    Vector2f position; // border box top-left, relative to the parent's border box (before its scrolling)
    Vector2f size;     // border box
    Edges margin{}, border{}, padding{};

    // Scrolling: the offset of the content, and the size of what scrolls
    // (the padding box grown to cover every child's margin box). DOM
    // children sit at their position less the offset; the scroll bars
    // (non-DOM children) do not move with it.
    Vector2f scroll_offset;
    Vector2f scroll_size;
    bool clips = false;       // overflow other than visible: children are clipped to the padding box
    bool scrollbar_x = false; // a scroll bar is shown on that axis
    bool scrollbar_y = false;
    Vector2f scrollbar_space; // what the shown bars take from the padding box (width, height)

    // A text element's lines, relative to its own box.
    struct TextLine {
        std::string text;  // after text-transform and white-space collapsing
        Vector2f position; // top-left of the line box part of this text
        float width = 0.0f;
        float baseline = 0.0f; // from `position.y`
    };
    std::vector<TextLine> lines;

    // The element's own transform about its border-box centre, identity
    // when it has none; layout itself ignores it.
    Matrix4f transform;
    bool has_transform = false;
};

namespace detail {

// What an element is laid out for: its containing block (width and, when
// the element's own values use percentages of it, height; negative is
// indefinite), border-box sizes its parent imposes (negative: none), and
// how an auto width is found.
struct LayoutKey {
    float cbw = -1.0f, cbh = -1.0f;
    float forced_w = -1.0f, forced_h = -1.0f;
    float avail_w = -1.0f;    // what an auto width fits into (negative: the containing block less the margins)
    bool shrink = false;      // an auto width fits the content
    bool independent = false; // margins never collapse with the children (flex items, absolutes, atomic inlines)
    bool operator==(const LayoutKey&) const = default;
};

// Collapsible margins: the largest positive and the most negative one.
struct MarginStrut {
    float positive = 0.0f, negative = 0.0f;
    void Add(float margin) {
        if (margin > positive) {
            positive = margin;
        }
        if (margin < negative) {
            negative = margin;
        }
    }
    void Add(const MarginStrut& other) {
        Add(other.positive);
        Add(other.negative);
    }
    float Value() const { return positive + negative; }
    bool operator==(const MarginStrut&) const = default;
};

// An absolutely positioned descendant waiting for its containing block, as
// seen from the box that carries it: where its margin box would have been
// in the flow, and where its parent's border box lies.
struct PendingAbsolute {
    Element* element = nullptr;
    Vector2f static_position;
    Vector2f parent_offset;
    // In a flex container the static position aligns the box as a sole
    // item: `align` (0, 0.5 or 1 per axis) of the free part of `space`.
    Vector2f align;
    Vector2f space;
};

struct LayoutResult {
    Vector2f size; // border box
    // Margins as the parent's block flow sees them: the element's own,
    // collapsed with those of its first and last children where they touch.
    MarginStrut top, bottom;
    bool collapse_through = false; // an empty block: top and bottom margins are one
    // Baselines from the border-box top, negative when none: of the first
    // line box (a flex container's come from its items) and of the last
    // one, which a box that clips does not give.
    float first_baseline = -1.0f;
    float baseline = -1.0f;
};

// The measured pieces of a text element (words, spaces and breaks) for the
// values they were measured with.
struct TextSegments {
    struct Segment {
        enum class Kind : uint8_t {
            Word,
            Space,
            Break
        } kind;
        bool break_before = false;   // a break may come before it inside a word (break-all)
        uint32_t begin = 0, end = 0; // bytes of `text`
        float width = 0.0f;
    };
    // The inputs.
    std::string family;
    uint8_t style = 0;
    uint16_t weight = 0;
    float font_size = -1.0f, letter_spacing = 0.0f;
    uint8_t transform = 0, white_space = 0, word_break = 0;
    uint64_t generation = 0;
    uint64_t font_generation = 0;
    // The outputs.
    const FontFace* face = nullptr;
    std::string text; // after text-transform
    std::vector<Segment> segments;
    float ascent = 0.0f, descent = 0.0f;
};

struct LayoutState {
    bool dirty = true;        // the element's own inputs changed
    bool child_dirty = false; // some descendant's did
    bool performed = false;   // `key` and `result` describe the boxes below
    bool intrinsic_valid = false;
    bool percent_height_children = false; // a child's size depends on whether this element's height is definite
    LayoutKey key;
    LayoutResult result;
    // Earlier results for other keys (sizes only: the boxes below are those
    // of `key`).
    struct Measured {
        LayoutKey key;
        LayoutResult result;
    };
    // A ring: the first `measured_count` entries are valid, `measured_next`
    // is written next; both start again at 0 when the results are dropped.
    std::array<Measured, 2> measured;
    uint8_t measured_count = 0, measured_next = 0;
    std::vector<PendingAbsolute> escaping; // absolutes below whose containing block is above
    // The scroll offset asked for. The box's offset is this clamped to what
    // there is to scroll; a pass may lay a box out for other sizes before
    // its last layout (a flex item measured), so the clamped offset is kept
    // as the one asked for only when the pass ends.
    Vector2f scroll_request;
    float min_content = 0.0f, max_content = 0.0f; // border-box widths
    uint64_t text_generation = 1;                 // text elements: bumped when the text changes
    std::unique_ptr<TextSegments> text;
};

} // namespace detail

} // namespace uiengine
