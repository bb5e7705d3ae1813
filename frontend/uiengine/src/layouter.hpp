// The layout of one document pass: boxes (sizes, scroll containers,
// absolutes, transforms), block flow, inline content and flexbox. Each
// element's result is cached with the inputs it was laid out for; a pass
// lays out again only elements whose inputs or descendants changed, or
// that are asked for other inputs.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "layout_task.hpp"
#include "uiengine/element_document.hpp"
#include "uiengine/font.hpp"

namespace uiengine::detail {

constexpr float infinite = std::numeric_limits<float>::infinity();

// A vector whose storage comes from, and goes back to, a per-thread pool:
// layout makes and drops many small lists.
template <class T>
class Scratch {
public:
    Scratch() {
        auto& free = Pool();
        if (!free.empty()) {
            items_ = std::move(free.back());
            free.pop_back();
            items_.clear();
        }
    }
    ~Scratch() {
        if (items_.capacity() <= kept_capacity) {
            Pool().push_back(std::move(items_));
        }
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::vector<T>& operator*() { return items_; }
    std::vector<T>* operator->() { return &items_; }

private:
    static constexpr size_t kept_capacity = 4096;
    static std::vector<std::vector<T>>& Pool() {
        thread_local std::vector<std::vector<T>> pool;
        return pool;
    }
    std::vector<T> items_;
};

// Min-content and max-content widths.
struct Intrinsic {
    float min = 0.0f, max = 0.0f;
};

// Indices of `Edges`.
constexpr int top_edge = 0, right_edge = 1, bottom_edge = 2, left_edge = 3;

// A resolved box edge set.
struct BoxEdges {
    Edges margin{}, border{}, padding{};
    bool margin_auto[4] = {false, false, false, false};
    float Horizontal() const { return border[1] + border[3] + padding[1] + padding[3]; }
    float Vertical() const { return border[0] + border[2] + padding[0] + padding[2]; }
};

// What block flow leaves for the box around it.
struct FlowOutcome {
    float height = 0.0f;          // of the content
    MarginStrut top, bottom;      // child margins passing out through the open top and bottom edges
    bool empty = true;            // no line box and no block that is not empty
    float first_baseline = -1.0f; // of the first line box (or a flex container's), from the content-box top
    float baseline = -1.0f;       // of the last one
};

// What a run of inline content leaves.
struct InlineOutcome {
    float height = 0.0f;          // of the line boxes
    bool has_lines = false;       // collapsible white space alone makes none
    float first_baseline = -1.0f; // of the first line, from the run's top
    float baseline = -1.0f;       // of the last line
};

// One piece of inline content.
struct Piece {
    enum class Kind : uint8_t {
        Text,    // a word (or a part of one) of a text element
        Space,   // white space of a text element
        Break,   // a forced break (<br /> or a preserved line feed)
        Atomic,  // an inline-block or inline-flex box
        Open,    // the start edge of an inline element
        Close,   // its end edge
        Absolute // an absolutely positioned box: only its static position
    } kind;
    bool break_before = false;   // a line may end before this piece
    bool preserved = false;      // white space that is kept at the start and end of lines
    bool break_word = false;     // a word that may be split anywhere when it does not fit
    int slot = -1;               // the owner's inline box (the parent's for absolutes)
    uint32_t begin = 0, end = 0; // bytes of the owner's text
    Element* owner = nullptr;
    float width = 0.0f;
    float min_width = 0.0f;           // atomics while measuring: the min-content width
    float above = 0.0f, below = 0.0f; // extent above and below the baseline
};

// An element of a run of inline content and its extent, relative to the
// container's border box.
struct InlineSlot {
    Element* element = nullptr;
    int parent = -1; // the slot of its inline parent, -1 for the container
    float x0 = infinite, y0 = infinite, x1 = -infinite, y1 = -infinite;
    void Add(float x, float y, float w, float h) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + w);
        y1 = std::max(y1, y + h);
    }
    bool Empty() const { return x0 > x1; }
};

// A line box of a run of inline content: pieces begin..end.
struct LineSpan {
    size_t begin = 0, end = 0;
    float width = 0.0f; // without trailing white space
    bool content = false;
};

// A line box placed: its height, and its baseline from the top of its
// run of inline content.
struct PlacedLine {
    float height = 0.0f, baseline = 0.0f;
};

// An absolutely positioned piece of inline content and its static
// position.
struct AbsoluteAt {
    const Piece* piece = nullptr;
    Vector2f position;
};

// The tags layout looks for, as atoms.
extern const AtomId text_atom, br_atom, bar_y_atom, bar_x_atom;

inline bool IsText(const Element& e) { return e.GetTagAtom() == text_atom; }
inline bool IsScrollbar(const Element& e) {
    return (e.GetTagAtom() == bar_y_atom || e.GetTagAtom() == bar_x_atom) && !e.IsDomElement();
}
// A scrollbar or one of the parts the engine makes inside it.
inline bool IsScrollbarPart(const Element& e) {
    const std::string& tag = e.GetTagName();
    return !e.IsDomElement() && (tag == "slidertrack" || tag == "sliderbar" || tag == "sliderarrowdec" ||
                                 tag == "sliderarrowinc" || tag == "scrollbarvertical" || tag == "scrollbarhorizontal");
}
inline bool IsLineBreak(const Element& e) { return e.GetTagAtom() == br_atom; }
inline bool IsFlexContainer(const ComputedValues& cv) {
    return cv.display == Style::Display::Flex || cv.display == Style::Display::InlineFlex;
}
inline bool IsAbsolute(const Element& e) {
    return e.GetComputedValues().position == Style::Position::Absolute && !IsText(e);
}
// `display` of an element laid out inside inline content as one box.
inline bool IsAtomicInline(const ComputedValues& cv) {
    return cv.display == Style::Display::InlineBlock || cv.display == Style::Display::InlineFlex ||
           cv.display == Style::Display::InlineTable;
}
// Takes part in inline content (text, inline, inline-block, inline-flex).
inline bool IsInlineLevel(const Element& e) {
    return IsText(e) || e.GetComputedValues().display == Style::Display::Inline ||
           IsAtomicInline(e.GetComputedValues());
}
// A length against a base; `fallback` for auto, none, a non-finite value,
// or a percentage of an indefinite (negative) base.
inline float Resolve(const LengthValue& v, float base, float fallback) {
    if (!std::isfinite(v.value)) {
        return fallback;
    }
    switch (v.type) {
    case LengthValue::Type::Length: return v.value;
    case LengthValue::Type::Percentage: return base >= 0.0f ? base * v.value / 100.0f : fallback;
    default: return fallback;
    }
}
BoxEdges ResolveEdges(const ComputedValues& cv, float cbw);
// How far a relatively positioned box moves: left wins over right, top
// over bottom.
inline Vector2f RelativeOffset(const ComputedValues& cv, float cbw, float cbh) {
    const auto& in = cv.inset;
    return {in[left_edge].type != LengthValue::Type::Auto ? Resolve(in[left_edge], cbw, 0.0f)
                                                          : -Resolve(in[right_edge], cbw, 0.0f),
            in[top_edge].type != LengthValue::Type::Auto ? Resolve(in[top_edge], cbh, 0.0f)
                                                         : -Resolve(in[bottom_edge], cbh, 0.0f)};
}
float LineHeightOf(const ComputedValues& cv);
const FontFace* FaceOf(const ComputedValues& cv);
// A content-box or border-box size as a border-box size, never below the
// padding and border.
float ToBorderBox(const ComputedValues& cv, float v, float edges);
// A border-box size within the element's min and max for that axis.
float ClampSize(const ComputedValues& cv, float v, bool horizontal, float base, float edges);
// Text after text-transform.
std::string TransformText(std::string_view text, Style::TextTransform transform);

class Layouter {
public:
    Layouter(ElementDocument& document, Vector2f viewport);

    // Lays out what changed.
    void Run();

    // The cached result for `key`, when there is one that leaves the boxes
    // below as `key` would.
    static bool Cached(Element& e, const LayoutKey& key, LayoutResult& out);
    // A cached size for `key` (the boxes below may be another key's).
    static bool Measured(Element& e, const LayoutKey& key, LayoutResult& out);

    // Lays out `e` for `key` (call `Cached` first).
    Task<LayoutResult> Layout(Element& e, LayoutKey key);
    // The result for `key`, laying out only when nothing cached fits.
    Task<LayoutResult> Measure(Element& e, LayoutKey key);
    // Border-box min-content and max-content widths.
    Task<Intrinsic> IntrinsicSizes(Element& e);

    // Block flow of `e`'s children in a content box `cw` wide (and `ch`
    // high, negative when indefinite).
    Task<FlowOutcome> LayoutFlow(Element& e, float cw, float ch, bool top_open, bool bottom_open,
                                 std::vector<PendingAbsolute>& escaping);
    // Flexbox; returns the content height.
    Task<FlowOutcome> LayoutFlex(Element& e, float cw, float ch, std::vector<PendingAbsolute>& escaping);
    // Children `first` to `last` (exclusive) of `container`, all inline
    // level, as lines `width` wide at `origin` (relative to the
    // container's border box). Inline content is laid out without
    // awaiting anything: when an inline block in it has no result for its
    // key yet (`AtomicKey`), that block is returned to be laid out first
    // and the content laid out again.
    Element* LayoutInline(Element& container, int first, int last, Vector2f origin, float width, float cbh,
                          std::vector<PendingAbsolute>& escaping, InlineOutcome& out);
    // The same for the content's intrinsic widths: an inline block
    // returned is to be measured (`IntrinsicSizes`) first.
    Element* InlineIntrinsic(Element& container, int first, int last, Intrinsic& out);
    static LayoutKey AtomicKey(float width, float cbh);
    Task<Intrinsic> FlowIntrinsic(Element& e);
    Task<Intrinsic> FlexIntrinsic(Element& e);

    // The measured segments of a text element, measured again when their
    // inputs changed.
    static TextSegments& Segments(ElementText& text);
    // A word's pieces, one per character.
    static void SplitWord(const Piece& word, std::vector<Piece>& out);
    // Empties a box laid out again from nothing (a text's or a line
    // break's), keeping the storage of its lines.
    static void ResetBox(LayoutBox& box) {
        box.laid_out = true;
        box.position = box.size = box.scroll_offset = box.scroll_size = box.scrollbar_space = {};
        box.margin = box.border = box.padding = {};
        box.clips = box.scrollbar_x = box.scrollbar_y = false;
        box.lines.clear();
    }
    // True for a child no formatting context lays out: a scroll bar (its
    // scroll container places it) or a hidden child (marked so).
    static bool SkipChild(Element& child) {
        if (IsScrollbar(child)) {
            return true;
        }
        if (child.computed_.display != Style::Display::None) {
            return false;
        }
        child.layout_.laid_out = false;
        ClearSubtreeFlags(child);
        return true;
    }
    // The end of the run of text children from `i`, and whether any of it
    // is more than white space.
    static int TextRunEnd(const Element& parent, int i, bool& visible);
    // Marks `e` and what is below it laid out (display none, or parts laid
    // out by other means) so that their flags no longer ask for layout.
    static void ClearSubtreeFlags(Element& e);
    // A child's margin-box contribution to its parent's intrinsic widths.
    Task<Intrinsic> OuterIntrinsic(Element& child);
    static Intrinsic WithMargins(const Element& child, Intrinsic border_box);

    // The children that carry absolutes of `child` placed at `offset`.
    static void CollectEscaping(const Element& child, Vector2f offset, std::vector<PendingAbsolute>& escaping);

private:
    // The steps of laying out one box (layouter.cpp). Each step has one
    // caller, into which it is inlined: splitting a coroutine into
    // functions costs a full relayout nothing.
    struct BoxPlan;
    struct BoxChildren;
    [[gnu::always_inline]] static inline BoxPlan PlanBox(Element& e, const LayoutKey& key);
    [[gnu::always_inline]] static inline float BorderBoxWidth(const Element& e, const LayoutKey& key,
                                                              const BoxPlan& plan, Intrinsic content);
    [[gnu::always_inline]] static inline float FixedHeight(const Element& e, const LayoutKey& key, const BoxPlan& plan,
                                                           float bw);
    [[gnu::always_inline]] static inline BoxChildren ScanChildren(const Element& e);
    [[gnu::always_inline]] static inline Vector2f ScrollSize(const Element& e, const BoxEdges& edges, Vector2f client,
                                                             bool containing_block);
    [[gnu::always_inline]] static inline bool AddAutoScrollbars(Element& e, const BoxChildren& children,
                                                                Vector2f client);
    [[gnu::always_inline]] inline void FinishBox(Element& e, const BoxChildren& children, Vector2f client);
    [[gnu::always_inline]] static inline LayoutResult
    StoreResult(Element& e, const LayoutKey& key, const BoxEdges& edges, const FlowOutcome& flow, bool open_top,
                bool open_bottom, bool percent_children, std::vector<PendingAbsolute>& escaping);

    // Flex layout (layout_flex.cpp): a container's layout, its items, and
    // a child it waits for.
    class FlexContext;
    struct FlexAxis;
    struct FlexItem;
    struct ChildRequest;
    // Lays out or measures the child asked for: awaited, without a frame
    // of its own; gives the layout's result.
    struct ChildWork {
        std::optional<Task<LayoutResult>> layout;
        std::optional<Task<Intrinsic>> intrinsic;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller) {
            layout ? layout->await_suspend(caller) : intrinsic->await_suspend(caller);
        }
        LayoutResult await_resume() { return layout ? layout->await_resume() : LayoutResult{}; }
    };
    [[gnu::always_inline]] inline ChildWork Perform(const ChildRequest& request);

    // Inline content (layout_inline.cpp).
    class PieceCollector;
    Element* CollectPieces(Element& container, int first, int last, bool intrinsic, float width, float cbh,
                           std::vector<Piece>& pieces, std::vector<InlineSlot>& slots);
    // Places the pieces of line `line` with its top at `y` from the run's
    // top and its content `x` in from `origin`.
    [[gnu::always_inline]] static inline PlacedLine PlaceLine(const std::vector<Piece>& pieces, const LineSpan& line,
                                                              Vector2f origin, float y, float x, float strut_above,
                                                              float strut_below, std::vector<InlineSlot>& slots,
                                                              std::vector<AbsoluteAt>& absolutes);
    // Places the inline elements' boxes over what their slots cover;
    // `at` gets each slot's box relative to the container.
    [[gnu::always_inline]] static inline void PlaceInlineBoxes(std::vector<InlineSlot>& slots, Vector2f origin,
                                                               float width, float cbh, std::vector<Vector2f>& at,
                                                               std::vector<PendingAbsolute>& escaping);
    // Lays out and places the absolutes of a containing block whose
    // padding box (or the viewport, for the document) is `area`.
    Task<bool> LayOutAbsolutes(std::vector<PendingAbsolute>& absolutes, Rectanglef area);
    void LayOutScrollbar(Element& e, Element& bar, bool vertical, float length, float thickness);

    ElementDocument& document_;
    Vector2f viewport_;
    std::vector<Element*> scrolled_; // laid out in this pass with a scroll offset asked for
};

} // namespace uiengine::detail
