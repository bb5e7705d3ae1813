// Flexbox on one line, in the steps of the CSS flex layout algorithm: the
// items (runs of text directly in the container become anonymous items),
// their flex base sizes, the container's main size, the line, flexible
// lengths resolved with min and max clamping (items that hit a limit are
// frozen and the rest resolved again), cross sizes with baselines and
// stretching, main- and cross-axis alignment, and the container's
// baselines. Everything is worked along a main and a cross axis; only
// placing the boxes turns it into x and y.
#include <algorithm>
#include <cmath>

#include "layouter.hpp"

namespace uiengine::detail {

using D = Style::Display;

// One axis of a flex container: across (x) or down (y), and the edges of a
// box its start and end lie at.
struct Layouter::FlexAxis {
    bool horizontal = true;
    int start = left_edge, end = right_edge;
    bool reversed = false; // starts at the right or the bottom

    float Sum(const Edges& edges) const { return edges[start] + edges[end]; }
    // Padding and border along the axis.
    float Inner(const BoxEdges& edges) const { return horizontal ? edges.Horizontal() : edges.Vertical(); }
    float Of(Vector2f v) const { return horizontal ? v.x : v.y; }
    // x and y of a point `along` this axis and `across` it.
    Vector2f Point(float along, float across) const {
        return horizontal ? Vector2f{along, across} : Vector2f{across, along};
    }
    const LengthValue& Size(const ComputedValues& cv) const { return horizontal ? cv.width : cv.height; }
    const LengthValue& MinSize(const ComputedValues& cv) const { return horizontal ? cv.min_width : cv.min_height; }
    const LengthValue& MaxSize(const ComputedValues& cv) const { return horizontal ? cv.max_width : cv.max_height; }
    // The gap between neighbours along the axis.
    const LengthValue& Gap(const ComputedValues& cv) const { return horizontal ? cv.column_gap : cv.row_gap; }
    bool AnyAuto(const BoxEdges& edges) const { return edges.margin_auto[start] || edges.margin_auto[end]; }
    int AutoCount(const BoxEdges& edges) const { return edges.margin_auto[start] + edges.margin_auto[end]; }

    static FlexAxis MainOf(Style::FlexDirection direction) {
        switch (direction) {
        case Style::FlexDirection::RowReverse: return {true, right_edge, left_edge, true};
        case Style::FlexDirection::Column: return {false, top_edge, bottom_edge, false};
        case Style::FlexDirection::ColumnReverse: return {false, bottom_edge, top_edge, true};
        default: return {true, left_edge, right_edge, false};
        }
    }
    // The cross axis of a single-line container always runs from its top
    // or left.
    FlexAxis Cross() const {
        return horizontal ? FlexAxis{false, top_edge, bottom_edge, false}
                          : FlexAxis{true, left_edge, right_edge, false};
    }
};

namespace {

// A length of the container's own (min or max height) as a content-box
// size, when it is given in pixels.
float ContentLimit(const ComputedValues& cv, const LengthValue& v, float edges, float fallback) {
    if (v.type != LengthValue::Type::Length || !std::isfinite(v.value)) {
        return fallback;
    }
    return std::max(0.0f, ToBorderBox(cv, std::max(0.0f, v.value), edges) - edges);
}

// Where justify-content puts a lone box: the share of the free space
// before it, from the main start.
float JustifyFactor(Style::JustifyContent j) {
    switch (j) {
    case Style::JustifyContent::FlexEnd: return 1.0f;
    case Style::JustifyContent::Center:
    case Style::JustifyContent::SpaceAround:
    case Style::JustifyContent::SpaceEvenly: return 0.5f;
    default: return 0.0f;
    }
}

float AlignFactor(Style::AlignItems a) {
    return a == Style::AlignItems::FlexEnd ? 1.0f : a == Style::AlignItems::Center ? 0.5f : 0.0f;
}

} // namespace

// An item of the line.
struct Layouter::FlexItem {
    Element* element = nullptr; // null: an anonymous item of the text children first..last
    int first = 0, last = 0;
    BoxEdges edges;
    float inner_main = 0.0f;                       // padding and border along the main axis
    float margin_main = 0.0f, margin_cross = 0.0f; // the margins that are not auto
    float grow = 0.0f, shrink = 1.0f;
    // Border-box sizes along the main axis.
    float base = 0.0f, hypothetical = 0.0f, target = 0.0f, unclamped = 0.0f;
    float min_main = 0.0f, max_main = infinite;
    bool frozen = false;
    bool stretch = false;  // align-items stretch and an auto cross size
    bool baseline = false; // takes part in baseline alignment
    float cross = 0.0f;    // border-box cross size
    // The first baseline from the border-box top (negative: none), and the
    // baseline it aligns by along the cross axis, from its cross start
    // (synthesized from the border box when it has none).
    float first_baseline = -1.0f, cross_baseline = 0.0f;
    // The border box from the content box's main start and cross start.
    float main_offset = 0.0f, cross_offset = 0.0f;
    float margin_start = 0.0f, margin_end = 0.0f; // along the main axis, auto ones resolved
};

// A child a step needs laid out (or, `intrinsic`, measured) before it can
// go on; the step is called again after.
struct Layouter::ChildRequest {
    Element* element = nullptr;
    LayoutKey key;
    bool intrinsic = false;
    explicit operator bool() const { return element != nullptr; }
};

// The flex layout of one container. Steps that lay out children return
// the child they wait for and go on from that item when called again. The
// steps are inlined into the one coroutine that runs them.
class Layouter::FlexContext {
public:
    FlexContext(Layouter& layouter, Element& container, float cw, float ch, std::vector<FlexItem>& items,
                std::vector<Element*>& absolutes, std::vector<PendingAbsolute>& scratch)
            : layouter_(layouter), e_(container), cv_(container.computed_), cw_(cw), ch_(ch),
              main_(FlexAxis::MainOf(cv_.flex_direction)), cross_(main_.Cross()), items_(items), absolutes_(absolutes),
              scratch_(scratch) {
        const LayoutBox& box = e_.layout_;
        origin_ = {box.border[left_edge] + box.padding[left_edge], box.border[top_edge] + box.padding[top_edge]};
        own_vertical_ =
            box.border[top_edge] + box.border[bottom_edge] + box.padding[top_edge] + box.padding[bottom_edge];
        main_space_ = main_.Of({cw, ch});
        cross_space_ = cross_.Of({cw, ch});
        gap_ = std::max(0.0f, Resolve(main_.Gap(cv_), main_space_, 0.0f));
    }

    [[gnu::always_inline]] void CollectItems();
    [[gnu::always_inline]] ChildRequest DetermineBaseSizes();
    [[gnu::always_inline]] void DetermineMainSize();
    [[gnu::always_inline]] void CollectLine();
    [[gnu::always_inline]] void ResolveFlexibleLengths();
    [[gnu::always_inline]] ChildRequest DetermineHypotheticalCrossSizes();
    [[gnu::always_inline]] void DetermineLineCrossSize();
    [[gnu::always_inline]] ChildRequest StretchItems();
    [[gnu::always_inline]] void AlignMainAxis();
    [[gnu::always_inline]] void AlignCrossAxis();
    [[gnu::always_inline]] ChildRequest PlaceItems(std::vector<PendingAbsolute>& escaping);
    [[gnu::always_inline]] FlowOutcome Outcome(std::vector<PendingAbsolute>& escaping) const;

    // The result of the child laid out for the last request, which the
    // step takes when it goes on.
    void Deliver(const ChildRequest& request, const LayoutResult& result) {
        delivered_for_ = request.intrinsic ? nullptr : request.element;
        delivered_ = result;
    }

private:
    bool Delivered(const Element& c, LayoutResult& out) {
        if (delivered_for_ != &c) {
            return false;
        }
        out = delivered_;
        delivered_for_ = nullptr;
        return true;
    }
    // The items' outer hypothetical main sizes and the gaps.
    [[gnu::always_inline]] float OuterHypotheticalSum() const;
    // Parts of resolving flexible lengths.
    [[gnu::always_inline]] float RemainingFreeSpace() const;
    [[gnu::always_inline]] void DistributeFreeSpace(float free, bool growing);
    [[gnu::always_inline]] void FreezeViolations();
    [[gnu::always_inline]] float LineBaseline() const;
    // An item's border box from the content box, in x and y: along a
    // reversed main axis the offsets run from the right or the bottom.
    Vector2f BorderBoxAt(const FlexItem& item) const {
        return main_.Point(main_.reversed ? used_main_ - item.main_offset - item.target : item.main_offset,
                           item.cross_offset);
    }
    ChildRequest LayOutAnonymous(const FlexItem& item, Vector2f at, float width, std::vector<PendingAbsolute>& escaping,
                                 InlineOutcome& out);
    ChildRequest MeasureAnonymous(const FlexItem& item, Intrinsic& out);
    LayoutKey ItemKey() const {
        LayoutKey key;
        key.cbw = cw_;
        key.cbh = ch_;
        key.independent = true;
        return key;
    }
    float StretchedWidth(const FlexItem& item) const {
        return ClampSize(item.element->computed_, std::max(0.0f, cw_ - item.margin_cross), true, cw_,
                         item.edges.Horizontal());
    }

    Layouter& layouter_;
    Element& e_;
    const ComputedValues& cv_;
    const float cw_, ch_;
    const FlexAxis main_, cross_;
    std::vector<FlexItem>& items_;
    std::vector<Element*>& absolutes_;
    std::vector<PendingAbsolute>& scratch_;        // absolutes of anonymous items while they are measured
    Vector2f origin_;                              // the content box in the container's border box
    float own_vertical_ = 0.0f;                    // the container's padding and border, top and bottom
    float main_space_ = 0.0f, cross_space_ = 0.0f; // negative: indefinite
    float gap_ = 0.0f;
    float gaps_ = 0.0f;         // between the items of the line
    float used_main_ = 0.0f;    // the container's inner main size
    float hypothetical_ = 0.0f; // the line's outer hypothetical main sizes and gaps
    float line_cross_ = 0.0f;
    float baseline_above_ = 0.0f, baseline_below_ = 0.0f; // of the baseline-aligned items' margin boxes
    size_t next_ = 0;                                     // the item a step goes on from
    const Element* delivered_for_ = nullptr;
    LayoutResult delivered_;
};

// Runs of text become anonymous items; white space alone between items is
// not shown. Absolutes are laid out by their containing block.
inline void Layouter::FlexContext::CollectItems() {
    const bool align_stretch = cv_.align_items == Style::AlignItems::Stretch;
    const bool align_baseline = cv_.align_items == Style::AlignItems::Baseline;
    const int n = static_cast<int>(e_.children_.size());
    for (int i = 0; i < n;) {
        Element& c = *e_.children_[i];
        if (SkipChild(c)) {
            i++;
            continue;
        }
        if (IsAbsolute(c)) {
            absolutes_.push_back(&c);
            i++;
            continue;
        }
        if (IsText(c)) {
            bool visible = false;
            const int j = TextRunEnd(e_, i, visible);
            if (visible) {
                FlexItem item;
                item.first = i;
                item.last = j;
                item.stretch = align_stretch;
                item.baseline = align_baseline;
                items_.push_back(item);
            } else {
                for (int k = i; k < j; k++) {
                    Element& t = *e_.children_[k];
                    ResetBox(t.layout_);
                    t.layout_.position = origin_;
                    t.layout_state_.dirty = t.layout_state_.child_dirty = false;
                }
            }
            i = j;
            continue;
        }
        FlexItem item;
        item.element = &c;
        const ComputedValues& icv = c.computed_;
        item.edges = ResolveEdges(icv, cw_);
        item.inner_main = main_.Inner(item.edges);
        item.margin_main = main_.Sum(item.edges.margin);
        item.margin_cross = cross_.Sum(item.edges.margin);
        item.grow = std::isfinite(icv.flex_grow) ? icv.flex_grow : 0.0f;
        item.shrink = std::isfinite(icv.flex_shrink) ? icv.flex_shrink : 0.0f;
        const bool cross_auto_margin = cross_.AnyAuto(item.edges);
        item.stretch = align_stretch && cross_.Size(icv).type == LengthValue::Type::Auto && !cross_auto_margin;
        item.baseline = align_baseline && !cross_auto_margin;
        items_.push_back(item);
        i++;
    }
    gaps_ = items_.empty() ? 0.0f : gap_ * static_cast<float>(items_.size() - 1);
}

// The flex base size: the basis, else the main size, else the content
// (max-content across, the height at the item's width down); the
// hypothetical main size is that within the item's min and max.
inline Layouter::ChildRequest Layouter::FlexContext::DetermineBaseSizes() {
    for (; next_ < items_.size(); next_++) {
        FlexItem& item = items_[next_];
        if (!item.element) {
            Intrinsic in;
            if (main_.horizontal || !item.stretch) {
                if (ChildRequest r = MeasureAnonymous(item, in)) {
                    return r;
                }
            }
            if (main_.horizontal) {
                item.base = in.max;
            } else {
                const float w = item.stretch ? cw_ : std::min(std::max(in.min, cw_), in.max);
                InlineOutcome io;
                scratch_.clear();
                if (ChildRequest r = LayOutAnonymous(item, {0.0f, 0.0f}, w, scratch_, io)) {
                    return r;
                }
                item.base = io.height;
            }
            item.hypothetical = item.base;
            continue;
        }
        Element& c = *item.element;
        const ComputedValues& icv = c.computed_;
        float basis = -1.0f;
        const LengthValue& fb = icv.flex_basis;
        if (fb.type == LengthValue::Type::Length || (fb.type == LengthValue::Type::Percentage && main_space_ >= 0.0f)) {
            basis = ToBorderBox(icv, std::max(0.0f, Resolve(fb, main_space_, 0.0f)), item.inner_main);
        } else if (fb.type == LengthValue::Type::Auto) {
            const LengthValue& size = main_.Size(icv);
            if (size.type == LengthValue::Type::Length ||
                (size.type == LengthValue::Type::Percentage && main_space_ >= 0.0f)) {
                basis = ToBorderBox(icv, std::max(0.0f, Resolve(size, main_space_, 0.0f)), item.inner_main);
            }
        }
        if (basis < 0.0f || !std::isfinite(basis)) {
            if (main_.horizontal) {
                if (!c.layout_state_.intrinsic_valid) {
                    return {&c, {}, true};
                }
                basis = c.layout_state_.max_content;
            } else {
                LayoutKey key = ItemKey();
                if (item.stretch) {
                    key.forced_w = StretchedWidth(item);
                } else {
                    key.shrink = true;
                }
                LayoutResult r;
                if (!Delivered(c, r) && !Measured(c, key, r)) {
                    return {&c, key};
                }
                basis = r.size.y;
            }
        }
        item.base = basis;
        item.min_main =
            ToBorderBox(icv, std::max(0.0f, Resolve(main_.MinSize(icv), main_space_, 0.0f)), item.inner_main);
        const float max_value = Resolve(main_.MaxSize(icv), main_space_, infinite);
        item.max_main = max_value == infinite
                            ? infinite
                            : std::max(item.min_main, ToBorderBox(icv, std::max(0.0f, max_value), item.inner_main));
        item.hypothetical = std::clamp(item.base, item.min_main, item.max_main);
    }
    next_ = 0;
    return {};
}

inline float Layouter::FlexContext::OuterHypotheticalSum() const {
    float sum = gaps_;
    for (const FlexItem& item : items_) {
        sum += item.hypothetical + item.margin_main;
    }
    return sum;
}

// The main size of the container: its own, or down an auto height the
// items' within the container's limits.
inline void Layouter::FlexContext::DetermineMainSize() {
    used_main_ = main_space_;
    if (used_main_ < 0.0f) {
        const float lo = ContentLimit(cv_, cv_.min_height, own_vertical_, 0.0f);
        used_main_ = std::clamp(OuterHypotheticalSum(), lo,
                                std::max(lo, ContentLimit(cv_, cv_.max_height, own_vertical_, infinite)));
    }
}

// The container does not wrap: every item is on the one line, which
// overflows when they do not fit.
inline void Layouter::FlexContext::CollectLine() { hypothetical_ = OuterHypotheticalSum(); }

inline float Layouter::FlexContext::RemainingFreeSpace() const {
    float free = used_main_ - gaps_;
    for (const FlexItem& item : items_) {
        free -= (item.frozen ? item.target : item.base) + item.margin_main;
    }
    return free;
}

// Grow shares the free space by the grow factors, shrink the overflow by
// the shrink factors times the inner (content-box) base sizes.
inline void Layouter::FlexContext::DistributeFreeSpace(float free, bool growing) {
    float scaled = 0.0f;
    for (const FlexItem& item : items_) {
        if (!item.frozen) {
            scaled += growing ? item.grow : item.shrink * std::max(0.0f, item.base - item.inner_main);
        }
    }
    for (FlexItem& item : items_) {
        if (item.frozen) {
            continue;
        }
        item.unclamped = item.base;
        if (scaled > 0.0f) {
            const float share = growing ? item.grow : item.shrink * std::max(0.0f, item.base - item.inner_main);
            item.unclamped += free * share / scaled;
        }
    }
}

// Clamps every unfrozen item to its limits; then freezes, as the total of
// the corrections says, the items clamped up (it is positive), the items
// clamped down (negative), or all of them (zero).
inline void Layouter::FlexContext::FreezeViolations() {
    float violation = 0.0f;
    for (FlexItem& item : items_) {
        if (!item.frozen) {
            item.target = std::clamp(item.unclamped, item.min_main, item.max_main);
            violation += item.target - item.unclamped;
        }
    }
    for (FlexItem& item : items_) {
        if (!item.frozen && (violation == 0.0f || (violation > 0.0f && item.target > item.unclamped) ||
                             (violation < 0.0f && item.target < item.unclamped))) {
            item.frozen = true;
        }
    }
}

inline void Layouter::FlexContext::ResolveFlexibleLengths() {
    const bool growing = hypothetical_ < used_main_;
    // Items that cannot flex this way keep their hypothetical size.
    for (FlexItem& item : items_) {
        const float factor = growing ? item.grow : item.shrink;
        if (factor == 0.0f || (growing && item.base > item.hypothetical) ||
            (!growing && item.base < item.hypothetical)) {
            item.frozen = true;
            item.target = item.hypothetical;
        }
    }
    const float initial_free = RemainingFreeSpace();
    // Every round freezes at least one item.
    for (size_t round = 0; round <= items_.size(); round++) {
        if (std::all_of(items_.begin(), items_.end(), [](const FlexItem& item) { return item.frozen; })) {
            break;
        }
        float free = RemainingFreeSpace();
        float factors = 0.0f;
        for (const FlexItem& item : items_) {
            if (!item.frozen) {
                factors += growing ? item.grow : item.shrink;
            }
        }
        // Factors that add up to less than one leave the rest free.
        if (factors < 1.0f && std::abs(initial_free * factors) < std::abs(free)) {
            free = initial_free * factors;
        }
        DistributeFreeSpace(free, growing);
        FreezeViolations();
    }
}

// Each item laid out at its main size: its cross size and baselines.
inline Layouter::ChildRequest Layouter::FlexContext::DetermineHypotheticalCrossSizes() {
    for (; next_ < items_.size(); next_++) {
        FlexItem& item = items_[next_];
        if (!item.element) {
            if (main_.horizontal) {
                InlineOutcome io;
                scratch_.clear();
                if (ChildRequest r = LayOutAnonymous(item, {0.0f, 0.0f}, item.target, scratch_, io)) {
                    return r;
                }
                item.cross = io.height;
                item.first_baseline = io.first_baseline;
                item.cross_baseline = std::max(0.0f, io.first_baseline);
            } else if (item.stretch) {
                item.cross = cw_;
            } else {
                Intrinsic in;
                if (ChildRequest r = MeasureAnonymous(item, in)) {
                    return r;
                }
                item.cross = std::min(std::max(in.min, cw_), in.max);
            }
            continue;
        }
        Element& c = *item.element;
        LayoutKey key = ItemKey();
        if (main_.horizontal) {
            key.forced_w = item.target;
        } else {
            key.forced_h = item.target;
            if (item.stretch) {
                key.forced_w = StretchedWidth(item);
            } else {
                key.shrink = true;
            }
        }
        LayoutResult r;
        if (!Delivered(c, r) && !Cached(c, key, r)) {
            return {&c, key};
        }
        item.cross = cross_.Of(r.size);
        item.first_baseline = r.first_baseline;
        // Down a column the items align by their left edges: no box has a
        // baseline across.
        item.cross_baseline = !main_.horizontal ? 0.0f : r.first_baseline >= 0.0f ? r.first_baseline : item.cross;
    }
    next_ = 0;
    return {};
}

// A definite cross size is the line's. Else the line holds the largest
// outer cross size, and the baseline-aligned items' margin boxes from the
// most above their shared baseline to the most below it; within the
// container's limits.
inline void Layouter::FlexContext::DetermineLineCrossSize() {
    float largest = 0.0f;
    bool any_baseline = false;
    for (const FlexItem& item : items_) {
        if (!item.element) {
            if (item.baseline) {
                any_baseline = true;
                baseline_above_ = std::max(baseline_above_, item.cross_baseline);
                baseline_below_ = std::max(baseline_below_, item.cross - item.cross_baseline);
            } else {
                largest = std::max(largest, item.cross);
            }
            continue;
        }
        if (item.baseline) {
            any_baseline = true;
            const float above = item.edges.margin[cross_.start] + item.cross_baseline;
            baseline_above_ = std::max(baseline_above_, above);
            baseline_below_ = std::max(baseline_below_, item.cross + item.margin_cross - above);
        } else {
            largest = std::max(largest, item.cross + item.margin_cross);
        }
    }
    if (any_baseline) {
        largest = std::max(largest, baseline_above_ + baseline_below_);
    }
    if (cross_space_ >= 0.0f) {
        line_cross_ = cross_space_;
    } else {
        const float lo = ContentLimit(cv_, cv_.min_height, own_vertical_, 0.0f);
        line_cross_ = std::clamp(largest, lo, std::max(lo, ContentLimit(cv_, cv_.max_height, own_vertical_, infinite)));
    }
}

// Items that stretch take the line's cross size (a column's already had
// the container's width).
inline Layouter::ChildRequest Layouter::FlexContext::StretchItems() {
    if (!main_.horizontal) {
        return {};
    }
    for (; next_ < items_.size(); next_++) {
        FlexItem& item = items_[next_];
        if (!item.element || !item.stretch) {
            continue;
        }
        Element& c = *item.element;
        const float h =
            ClampSize(c.computed_, std::max(0.0f, line_cross_ - item.margin_cross), false, ch_, item.edges.Vertical());
        if (std::abs(h - item.cross) <= 0.001f) {
            continue;
        }
        LayoutKey key = ItemKey();
        key.forced_w = item.target;
        key.forced_h = h;
        LayoutResult r;
        if (!Delivered(c, r) && !Cached(c, key, r)) {
            return {&c, key};
        }
        item.cross = h;
        item.first_baseline = r.first_baseline;
    }
    next_ = 0;
    return {};
}

// Auto margins take the free space first, then justify-content spreads
// it. Offsets run from the main start, whichever side that is.
inline void Layouter::FlexContext::AlignMainAxis() {
    float free = used_main_ - gaps_;
    int auto_margins = 0;
    for (const FlexItem& item : items_) {
        free -= item.target + item.margin_main;
        if (item.element) {
            auto_margins += main_.AutoCount(item.edges);
        }
    }
    float start = 0.0f, between = gap_;
    const float per_auto = auto_margins > 0 && free > 0.0f ? free / static_cast<float>(auto_margins) : 0.0f;
    if (auto_margins == 0 || free <= 0.0f) {
        const float count = static_cast<float>(items_.size());
        switch (cv_.justify_content) {
        case Style::JustifyContent::FlexEnd: start = free; break;
        case Style::JustifyContent::Center: start = free / 2; break;
        case Style::JustifyContent::SpaceBetween:
            if (items_.size() > 1 && free > 0.0f) {
                between += free / (count - 1);
            }
            break;
        case Style::JustifyContent::SpaceAround:
            if (!items_.empty() && free > 0.0f) {
                start = free / count / 2;
                between += free / count;
            } else {
                start = free / 2;
            }
            break;
        case Style::JustifyContent::SpaceEvenly:
            if (!items_.empty() && free > 0.0f) {
                start = free / (count + 1);
                between += free / (count + 1);
            } else {
                start = free / 2;
            }
            break;
        default: break;
        }
    }
    float pos = start;
    for (FlexItem& item : items_) {
        const BoxEdges& ed = item.edges;
        const bool auto_start = item.element && ed.margin_auto[main_.start];
        const bool auto_end = item.element && ed.margin_auto[main_.end];
        item.margin_start = auto_start ? per_auto : ed.margin[main_.start];
        item.margin_end = auto_end ? per_auto : ed.margin[main_.end];
        item.main_offset = pos + item.margin_start;
        pos = item.main_offset + item.target + item.margin_end + between;
    }
}

// Auto margins take the free cross space; baseline-aligned items share
// the line's baseline; the others go where align-items says.
inline void Layouter::FlexContext::AlignCrossAxis() {
    const float align = AlignFactor(cv_.align_items);
    for (FlexItem& item : items_) {
        const BoxEdges& ed = item.edges;
        const float free = line_cross_ - item.cross - item.margin_cross;
        const bool auto_start = item.element && ed.margin_auto[cross_.start];
        const bool auto_end = item.element && ed.margin_auto[cross_.end];
        if (auto_start && auto_end) {
            item.cross_offset = std::max(0.0f, free) / 2;
        } else if (auto_start) {
            item.cross_offset = std::max(0.0f, free);
        } else if (auto_end) {
            item.cross_offset = ed.margin[cross_.start];
        } else if (item.baseline) {
            item.cross_offset = baseline_above_ - item.cross_baseline;
        } else {
            item.cross_offset = ed.margin[cross_.start] + align * free;
        }
    }
}

// The boxes in x and y.
inline Layouter::ChildRequest Layouter::FlexContext::PlaceItems(std::vector<PendingAbsolute>& escaping) {
    for (; next_ < items_.size(); next_++) {
        FlexItem& item = items_[next_];
        const Vector2f at = BorderBoxAt(item);
        const Vector2f position{origin_.x + at.x, origin_.y + at.y};
        if (!item.element) {
            InlineOutcome io;
            if (ChildRequest r =
                    LayOutAnonymous(item, position, main_.Point(item.target, item.cross).x, escaping, io)) {
                return r;
            }
            item.first_baseline = io.first_baseline;
            continue;
        }
        Element& c = *item.element;
        LayoutBox& cb = c.layout_;
        if (item.edges.margin_auto[main_.start]) {
            cb.margin[main_.start] = item.margin_start;
        }
        if (item.edges.margin_auto[main_.end]) {
            cb.margin[main_.end] = item.margin_end;
        }
        cb.position = position;
        if (c.computed_.position == Style::Position::Relative) {
            const Vector2f offset = RelativeOffset(c.computed_, cw_, ch_);
            cb.position.x += offset.x;
            cb.position.y += offset.y;
        }
        CollectEscaping(c, cb.position, escaping);
    }
    next_ = 0;
    return {};
}

// The line's baseline from the content-box top: the shared one of its
// baseline-aligned items in a row, else that of the item nearest the top
// left (the last one in a reversed direction), synthesized from its
// border-box bottom when it has none.
inline float Layouter::FlexContext::LineBaseline() const {
    if (items_.empty()) {
        return -1.0f;
    }
    if (main_.horizontal && std::any_of(items_.begin(), items_.end(), [](const FlexItem& i) { return i.baseline; })) {
        return baseline_above_;
    }
    const FlexItem& item = main_.reversed ? items_.back() : items_.front();
    const float height = main_.Point(item.target, item.cross).y;
    return BorderBoxAt(item).y + (item.first_baseline >= 0.0f ? item.first_baseline : height);
}

// The content height and baselines (one line: its baseline is the first
// and the last); absolutes sit where they would as the only item.
inline FlowOutcome Layouter::FlexContext::Outcome(std::vector<PendingAbsolute>& escaping) const {
    FlowOutcome out;
    out.height = main_.Point(used_main_, line_cross_).y;
    out.empty = items_.empty();
    out.first_baseline = out.baseline = LineBaseline();
    float main_factor = JustifyFactor(cv_.justify_content);
    if (main_.reversed) {
        main_factor = 1.0f - main_factor;
    }
    const float align = AlignFactor(cv_.align_items);
    for (Element* a : absolutes_) {
        PendingAbsolute p;
        p.element = a;
        p.static_position = origin_;
        p.align = main_.Point(main_factor, align);
        p.space = {cw_, out.height};
        escaping.push_back(p);
    }
    return out;
}

inline Layouter::ChildRequest Layouter::FlexContext::LayOutAnonymous(const FlexItem& item, Vector2f at, float width,
                                                                     std::vector<PendingAbsolute>& escaping,
                                                                     InlineOutcome& out) {
    if (Element* atomic = layouter_.LayoutInline(e_, item.first, item.last, at, width, ch_, escaping, out)) {
        return {atomic, AtomicKey(width, ch_)};
    }
    return {};
}

inline Layouter::ChildRequest Layouter::FlexContext::MeasureAnonymous(const FlexItem& item, Intrinsic& out) {
    if (Element* atomic = layouter_.InlineIntrinsic(e_, item.first, item.last, out)) {
        return {atomic, {}, true};
    }
    return {};
}

inline Layouter::ChildWork Layouter::Perform(const ChildRequest& request) {
    ChildWork work;
    if (request.intrinsic) {
        work.intrinsic.emplace(IntrinsicSizes(*request.element));
    } else {
        work.layout.emplace(Layout(*request.element, request.key));
    }
    return work;
}

int Layouter::TextRunEnd(const Element& parent, int i, bool& visible) {
    const int n = static_cast<int>(parent.children_.size());
    visible = false;
    for (; i < n && IsText(*parent.children_[i]); i++) {
        for (char c : static_cast<const ElementText&>(*parent.children_[i]).GetText()) {
            visible = visible || (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f');
        }
    }
    return i;
}

Task<FlowOutcome> Layouter::LayoutFlex(Element& e, float cw, float ch, std::vector<PendingAbsolute>& escaping) {
    Scratch<FlexItem> items;
    Scratch<Element*> absolutes;
    Scratch<PendingAbsolute> scratch;
    FlexContext flex(*this, e, cw, ch, *items, *absolutes, *scratch);
    // A step that returns a child is called again once the child is laid
    // out or measured.
    flex.CollectItems();
    while (const ChildRequest r = flex.DetermineBaseSizes()) {
        flex.Deliver(r, co_await Perform(r));
    }
    flex.DetermineMainSize();
    flex.CollectLine();
    flex.ResolveFlexibleLengths();
    while (const ChildRequest r = flex.DetermineHypotheticalCrossSizes()) {
        flex.Deliver(r, co_await Perform(r));
    }
    flex.DetermineLineCrossSize();
    while (const ChildRequest r = flex.StretchItems()) {
        flex.Deliver(r, co_await Perform(r));
    }
    flex.AlignMainAxis();
    flex.AlignCrossAxis();
    while (const ChildRequest r = flex.PlaceItems(escaping)) {
        flex.Deliver(r, co_await Perform(r));
    }
    co_return flex.Outcome(escaping);
}

Task<Intrinsic> Layouter::FlexIntrinsic(Element& e) {
    const ComputedValues& cv = e.computed_;
    const bool row = FlexAxis::MainOf(cv.flex_direction).horizontal;
    Intrinsic r;
    int count = 0;
    const int n = static_cast<int>(e.children_.size());
    for (int i = 0; i < n;) {
        Element& c = *e.children_[i];
        if (IsScrollbar(c) || c.computed_.display == D::None || IsAbsolute(c)) {
            i++;
            continue;
        }
        Intrinsic in;
        if (IsText(c)) {
            bool visible = false;
            const int j = TextRunEnd(e, i, visible);
            const int first = i;
            i = j;
            if (!visible) {
                continue;
            }
            while (Element* atomic = InlineIntrinsic(e, first, j, in)) {
                co_await IntrinsicSizes(*atomic);
            }
        } else {
            in = co_await OuterIntrinsic(c);
            i++;
        }
        count++;
        if (row) {
            r.min += in.min;
            r.max += in.max;
        } else {
            r.min = std::max(r.min, in.min);
            r.max = std::max(r.max, in.max);
        }
    }
    if (row && count > 1) {
        const float gap = std::max(0.0f, Resolve(cv.column_gap, -1.0f, 0.0f)) * static_cast<float>(count - 1);
        r.min += gap;
        r.max += gap;
    }
    co_return r;
}

} // namespace uiengine::detail
