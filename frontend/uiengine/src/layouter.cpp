/*
 * Turns styles into boxes for a whole document, starting from the root with the viewport as its
 * base. Each box settles its width, then any height known beforehand, lays out its content by flow
 * or flex, places the absolute boxes it contains, and repeats if the content calls for a scroll
 * bar. Boxes are written to `layout_`; cached results, flags and absolutes still waiting for a
 * containing block are kept in `layout_state_`. Results are found again by a normalized key, so
 * unchanged subtrees are skipped. Steps that go down the tree are coroutines and have to be
 * awaited.
 */
#include <algorithm>
#include <cmath>

#include "layout_engine.hpp"
#include "layouter.hpp"

#include "render_engine.hpp"

namespace uiengine::detail {

using D = Style::Display;

// --- Helpers ---------------------------------------------------------------------

const AtomId text_atom = GetAtom("#text");
const AtomId br_atom = GetAtom("br");
const AtomId bar_y_atom = GetAtom("scrollbarvertical");
const AtomId bar_x_atom = GetAtom("scrollbarhorizontal");

namespace {

// A width or height the element asks for itself: never below 0; none for
// auto or a percentage of an indefinite base.
bool SpecifiedSize(const LengthValue& v, float base, float& out) {
    // A negative base stands for an indefinite one. Half of a base of 200 gives 100, but half of a
    // base of -1 counts as not specified, as does a value that is not finite; `out` is then left
    // alone.
    if (!std::isfinite(v.value) ||
        (v.type != LengthValue::Type::Length && !(v.type == LengthValue::Type::Percentage && base >= 0.0f))) {
        return false;
    }
    out = std::max(0.0f, Resolve(v, base, 0.0f));
    return true;
}

bool IsPercent(const LengthValue& v) { return v.type == LengthValue::Type::Percentage; }

bool IsContainingBlock(const Element& e, const ElementDocument& document) {
    // The document takes the absolutes no positioned ancestor took, so none is left waiting above
    // the root.
    return &e == &document || e.GetComputedValues().position != Style::Position::Static;
}

// A box whose margins never collapse with its children's.
bool EstablishesFormattingContext(const ComputedValues& cv) {
    // Clipping on a single axis is enough.
    return cv.display == D::FlowRoot || cv.display == D::InlineBlock || cv.display == D::InlineFlex ||
           cv.display == D::InlineTable || IsFlexContainer(cv) || cv.position == Style::Position::Absolute ||
           cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
}

// Inputs that do not change the element's layout are dropped from its key,
// so that more keys find the cached result.
LayoutKey Normalize(const Element& e, LayoutKey key) {
    const ComputedValues& cv = e.GetComputedValues();
    // The containing block's height matters only to percentage heights. -1 marks an input as not
    // given, so keys that differ only in an ignored input become equal.
    if (!IsPercent(cv.height) && !IsPercent(cv.min_height) && !IsPercent(cv.max_height)) {
        key.cbh = -1.0f;
    }
    float ignored = 0.0f;
    // With the width settled, neither fitting to the content nor the room available can change the
    // result.
    if (key.forced_w >= 0.0f || SpecifiedSize(cv.width, key.cbw, ignored)) {
        key.shrink = false;
        key.avail_w = -1.0f;
    }
    if (!key.shrink) {
        key.avail_w = -1.0f;
    }
    // An imposed width overrides the element's own, so the containing block's width counts only
    // through percentages in limits, margins and padding. Without those, a box forced to 120 has
    // the same key in a container of 300 as in one of 400.
    if (key.forced_w >= 0.0f) {
        bool percent = IsPercent(cv.min_width) || IsPercent(cv.max_width);
        for (int i = 0; i < 4; i++) {
            percent = percent || IsPercent(cv.margin[i]) || IsPercent(cv.padding[i]);
        }
        if (!percent) {
            key.cbw = -1.0f;
        }
    }
    return key;
}

} // namespace

BoxEdges ResolveEdges(const ComputedValues& cv, float cbw) {
    BoxEdges e;
    // All four sides, top and bottom too, use the width as their base; an indefinite width counts
    // as 0. Padding and border are kept from going negative, while margins may be negative.
    const float base = std::max(cbw, 0.0f);
    for (int i = 0; i < 4; i++) {
        e.padding[i] = std::max(0.0f, Resolve(cv.padding[i], base, 0.0f));
        e.border[i] = std::isfinite(cv.border_width[i]) ? std::max(0.0f, cv.border_width[i]) : 0.0f;
        // The flag is kept apart from the resolved margin, so that whoever places the box can
        // share out free space later.
        e.margin_auto[i] = cv.margin[i].type == LengthValue::Type::Auto;
        e.margin[i] = Resolve(cv.margin[i], base, 0.0f);
    }
    return e;
}

float LineHeightOf(const ComputedValues& cv) {
    // A plain number is a multiple of the font size: 1.5 at size 16 gives 24. Other values are
    // taken as they are.
    const float v =
        cv.line_height.type == LineHeight::Type::Number ? cv.line_height.value * cv.font_size : cv.line_height.value;
    return std::isfinite(v) ? std::max(0.0f, v) : 0.0f;
}

const FontFace* FaceOf(const ComputedValues& cv) {
    // Most text asks for the face the text before it asked for.
    struct Last {
        std::string family;
        Style::FontStyle style{};
        uint16_t weight = 0;
        uint64_t generation = 0;
        const FontFace* face = nullptr;
    };
    thread_local Last last;
    const uint64_t generation = FontDatabase::GetGeneration();
    // The generation is part of the test, so a face found before the font database changed is
    // looked up again. The family string, the dearest comparison, comes last.
    if (last.generation != generation || last.weight != cv.font_weight || last.style != cv.font_style ||
        last.family != cv.font_family) {
        last = {cv.font_family, cv.font_style, cv.font_weight, generation,
                FontDatabase::FindFace(cv.font_family, cv.font_style, cv.font_weight)};
    }
    return last.face;
}

float ToBorderBox(const ComputedValues& cv, float v, float edges) {
    // Turns a size from the style into a border-box size. With 20 of padding and border, 100 stays
    // 100 under border-box sizing and becomes 120 otherwise; 10 under border-box sizing is raised
    // to 20.
    return cv.box_sizing == Style::BoxSizing::BorderBox ? std::max(v, edges) : std::max(v, 0.0f) + edges;
}

// `v` and the result are border-box sizes, while the limits are read as `box_sizing` says. The
// minimum is applied last and so wins: 300 with a maximum of 200 and a minimum of 250 ends at 250.
// The box never gets smaller than its padding and border.
float ClampSize(const ComputedValues& cv, float v, bool horizontal, float base, float edges) {
    const LengthValue& max = horizontal ? cv.max_width : cv.max_height;
    const LengthValue& min = horizontal ? cv.min_width : cv.min_height;
    const float hi = Resolve(max, base, infinite);
    const float lo = Resolve(min, base, 0.0f);
    if (hi != infinite) {
        v = std::min(v, ToBorderBox(cv, std::max(hi, 0.0f), edges));
    }
    return std::max({v, ToBorderBox(cv, std::max(lo, 0.0f), edges), edges});
}

// --- The cache ---------------------------------------------------------------------

bool Layouter::Cached(Element& e, const LayoutKey& raw, LayoutResult& out) {
    // Answers only from the last layout, because a hit also means that the boxes below still stand
    // as that layout left them. Use this where the boxes themselves are needed, not just the size.
    const LayoutState& s = e.layout_state_;
    if (s.dirty || s.child_dirty || !s.performed) {
        return false;
    }
    const LayoutKey key = Normalize(e, raw);
    if (s.key == key) {
        out = s.result;
        return true;
    }
    // A height imposed that equals the one the element took by itself
    // changes nothing unless a child sizes itself against this height.
    if (key.forced_h >= 0.0f && s.key.forced_h < 0.0f && !s.percent_height_children) {
        LayoutKey free_height = key;
        free_height.forced_h = -1.0f;
        // Everything except the height has to match the last key. A box that came out 40 high by
        // itself is reused for an imposed 40, but not for 41.
        if (Normalize(e, free_height) == s.key && std::abs(s.result.size.y - key.forced_h) < 0.001f) {
            out = s.result;
            return true;
        }
    }
    return false;
}

// Also accepts results of earlier layouts with other keys. Their sizes still hold, but the boxes
// below may since have been placed for another key, so a hit here is good for measuring only.
bool Layouter::Measured(Element& e, const LayoutKey& raw, LayoutResult& out) {
    if (Cached(e, raw, out)) {
        return true;
    }
    const LayoutState& s = e.layout_state_;
    if (s.dirty || s.child_dirty) {
        return false;
    }
    const LayoutKey key = Normalize(e, raw);
    for (int i = 0; i < s.measured_count; i++) {
        if (s.measured[i].key == key) {
            out = s.measured[i].result;
            return true;
        }
    }
    return false;
}

Task<LayoutResult> Layouter::Measure(Element& e, LayoutKey key) {
    LayoutResult r;
    if (!Measured(e, key, r)) {
        // A miss runs a full layout and leaves the boxes placed for this key. A caller that
        // settles on another key has to lay the element out again.
        r = co_await Layout(e, key);
    }
    co_return r;
}

// For subtrees that the pass does not lay out. Left standing, their flags would keep marking work
// that is not going to be done.
void Layouter::ClearSubtreeFlags(Element& root) {
    if (!root.layout_state_.dirty && !root.layout_state_.child_dirty) {
        return;
    }
    // Only the paths the flags mark are walked: a hidden subtree keeps the
    // results nothing changed, so that showing it again is cheap.
    std::vector<Element*> pending{&root};
    // An explicit list stands in for recursion, so a deep tree does not use up the thread's stack.
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        LayoutState& s = e->layout_state_;
        if (!s.dirty && !s.child_dirty) {
            continue;
        }
        if (s.child_dirty) {
            for (const ElementPtr& c : e->children_) {
                pending.push_back(c.get());
            }
        }
        s.dirty = s.child_dirty = false;
        // The flags said these results were out of date. With the flags gone the results have to
        // go too, or the cache would hand them out as current.
        s.performed = false;
        s.measured_count = s.measured_next = 0;
    }
}

void Layouter::CollectEscaping(const Element& child, Vector2f offset, std::vector<PendingAbsolute>& escaping) {
    // Copied by value: the child's own list stays as it is, to be used again when its cached
    // layout is reused.
    for (PendingAbsolute p : child.layout_state_.escaping) {
        // Moves an entry from the child's coordinates into those of the box around it: 5 inside a
        // child placed at 20 becomes 25. The parent offset moves along, since it is taken off
        // again when the absolute box is finally placed.
        p.static_position.x += offset.x;
        p.static_position.y += offset.y;
        p.parent_offset.x += offset.x;
        p.parent_offset.y += offset.y;
        escaping.push_back(p);
    }
}

// --- Boxes -------------------------------------------------------------------------

Layouter::Layouter(ElementDocument& document, Vector2f viewport) : document_(document), viewport_(viewport) {}

// What a box's sizes come from before its content is laid out.
struct Layouter::BoxPlan {
    BoxEdges edges;
    // As the style gives them, before `box_sizing` and the limits are applied.
    float specified_w = 0.0f, specified_h = 0.0f;
    // An imposed width counts as given too, and `specified_w` is then not filled in.
    bool width_given = false, height_given = false;
    // An img or svg without a width or height: its natural size and ratio.
    bool replaced = false;
    // Of use only when `replaced` is set.
    Vector2f natural;
    bool shrink_to_fit = false; // the width comes from the content's intrinsic widths
};

// What a box's children bring to its layout: its scroll bars and what
// they take, and whether a child sizes itself against the box's height
// (then a height imposed later differs from the same height found from
// the content).
struct Layouter::BoxChildren {
    // Null when the element has no such bar among its children.
    Element* bar_y = nullptr;
    Element* bar_x = nullptr;
    float bar_width = 0.0f, bar_height = 0.0f; // of the vertical bar, of the horizontal one
    bool percent_height = false;
};

Layouter::BoxPlan Layouter::PlanBox(Element& e, const LayoutKey& key) {
    const ComputedValues& cv = e.computed_;
    BoxPlan plan;
    plan.edges = ResolveEdges(cv, key.cbw);
    LayoutBox& box = e.layout_;
    // Besides planning, this writes the edges into the element's box, where later steps and the
    // geometry queries read them.
    box.laid_out = true;
    box.margin = plan.edges.margin;
    box.border = plan.edges.border;
    box.padding = plan.edges.padding;
    plan.height_given = SpecifiedSize(cv.height, key.cbh, plan.specified_h);
    plan.width_given = key.forced_w >= 0.0f || SpecifiedSize(cv.width, key.cbw, plan.specified_w);
    // The natural size is asked for only while at least one of the two dimensions is still open.
    plan.replaced =
        !(plan.width_given && (plan.height_given || key.forced_h >= 0.0f)) && ReplacedNaturalSize(e, plan.natural);
    // Fits the content when the caller asks for it, or when the containing block's width is
    // indefinite and there is nothing to fill.
    plan.shrink_to_fit = key.forced_w < 0.0f && !SpecifiedSize(cv.width, key.cbw, plan.specified_w) && !plan.replaced &&
                         (key.shrink || key.cbw < 0.0f);
    return plan;
}

// The border-box width: imposed, specified, the natural one, fitted to the
// content, or what the containing block leaves; within the limits.
float Layouter::BorderBoxWidth(const Element& e, const LayoutKey& key, const BoxPlan& plan, Intrinsic content) {
    const ComputedValues& cv = e.computed_;
    const BoxEdges& edges = plan.edges;
    const float ew = edges.Horizontal(), eh = edges.Vertical();
    if (key.forced_w >= 0.0f) {
        // An imposed width is not held to the minimum and maximum here; whoever imposes it has to
        // apply them first, as the layout of absolutes does.
        return std::max(key.forced_w, ew);
    }
    float bw = 0.0f;
    float specified = 0.0f;
    if (SpecifiedSize(cv.width, key.cbw, specified)) {
        bw = ToBorderBox(cv, specified, ew);
    } else if (plan.replaced) {
        const float content_h = key.forced_h >= 0.0f ? std::max(0.0f, key.forced_h - eh)
                                : plan.height_given
                                    ? ClampSize(cv, ToBorderBox(cv, plan.specified_h, eh), false, key.cbh, eh) - eh
                                    : -1.0f;
        // A known height sets the width through the natural ratio: a content height of 50 for a
        // natural 200 by 100 gives 100. Without one the natural width is used.
        bw = (content_h >= 0.0f ? content_h * plan.natural.x / plan.natural.y : plan.natural.x) + ew;
    } else {
        const float mw = edges.margin[left_edge] + edges.margin[right_edge];
        if (plan.shrink_to_fit) {
            // The room is what the caller measured, or the containing block less the margins, or
            // unlimited, in which case the box takes its widest content width.
            const float available = key.avail_w >= 0.0f ? key.avail_w : key.cbw >= 0.0f ? key.cbw - mw : infinite;
            // With content between 50 and 300 wide, room of 200 gives 200, room of 20 gives 50 and
            // room of 500 gives 300. The content widths already include padding and border.
            bw = std::min(std::max(content.min, available), content.max);
        } else {
            bw = key.cbw - mw;
        }
    }
    return ClampSize(cv, bw, true, key.cbw, ew);
}

// A height the box has before its content is laid out; negative when it
// takes its content's.
float Layouter::FixedHeight(const Element& e, const LayoutKey& key, const BoxPlan& plan, float bw) {
    const ComputedValues& cv = e.computed_;
    const float ew = plan.edges.Horizontal(), eh = plan.edges.Vertical();
    if (key.forced_h >= 0.0f) {
        return std::max(key.forced_h, eh);
    }
    if (plan.height_given) {
        return ClampSize(cv, ToBorderBox(cv, plan.specified_h, eh), false, key.cbh, eh);
    }
    if (plan.replaced) {
        // Worked out from the width after its limits, so a picture narrowed by a maximum width
        // keeps its ratio: a natural 300 by 100 at 150 wide gets 50. A natural width of 0 leaves
        // the natural height.
        const float content_h =
            plan.natural.x > 0.0f ? std::max(0.0f, bw - ew) * plan.natural.y / plan.natural.x : plan.natural.y;
        return ClampSize(cv, content_h + eh, false, key.cbh, eh);
    }
    return -1.0f;
}

Layouter::BoxChildren Layouter::ScanChildren(const Element& e) {
    const ComputedValues& cv = e.computed_;
    // In a column the flex basis is a height, so a percentage there depends on this box's height
    // as well.
    const bool column = IsFlexContainer(cv) && (cv.flex_direction == Style::FlexDirection::Column ||
                                                cv.flex_direction == Style::FlexDirection::ColumnReverse);
    BoxChildren children;
    for (const ElementPtr& c : e.children_) {
        const ComputedValues& ccv = c->computed_;
        children.percent_height = children.percent_height || IsPercent(ccv.height) || IsPercent(ccv.min_height) ||
                                  IsPercent(ccv.max_height) ||
                                  (ccv.position == Style::Position::Relative &&
                                   (IsPercent(ccv.inset[top_edge]) || IsPercent(ccv.inset[bottom_edge]))) ||
                                  (column && IsPercent(ccv.flex_basis));
        if (IsScrollbar(*c)) {
            (c->GetTagAtom() == bar_y_atom ? children.bar_y : children.bar_x) = c.get();
        }
    }
    const auto thickness = [](Element* bar, bool vertical) {
        const ComputedValues& b = bar->computed_;
        // The base is given as indefinite: a bar's thickness must not depend on the box it takes
        // room from.
        return std::max(0.0f, Resolve(vertical ? b.width : b.height, -1.0f, 0.0f));
    };
    children.bar_width = children.bar_y ? thickness(children.bar_y, true) : 0.0f;
    children.bar_height = children.bar_x ? thickness(children.bar_x, false) : 0.0f;
    return children;
}

// What scrolls: every child's margin box (border box for absolutes) and
// the padding beyond the in-flow ones, from the padding box. An absolute
// child whose containing block is further up is not placed yet, and does
// not scroll with this box.
Vector2f Layouter::ScrollSize(const Element& e, const BoxEdges& edges, Vector2f client, bool containing_block) {
    // Starting from the client area keeps the scroll size from ever being smaller than the view.
    float right = client.x, bottom = client.y;
    for (const ElementPtr& c : e.children_) {
        const LayoutBox& cb = c->layout_;
        const bool in_flow = !IsAbsolute(*c);
        if (!cb.laid_out || IsScrollbar(*c) || (!in_flow && !containing_block)) {
            continue;
        }
        // Positions count from the border box, so the border comes off first. A child at 12 inside
        // a border of 2, 100 wide with a right margin of 5 and a right padding of 10, reaches 125.
        right = std::max(right, cb.position.x - edges.border[left_edge] + cb.size.x +
                                    (in_flow ? cb.margin[right_edge] + edges.padding[right_edge] : 0.0f));
        bottom = std::max(bottom, cb.position.y - edges.border[top_edge] + cb.size.y +
                                      (in_flow ? cb.margin[bottom_edge] + edges.padding[bottom_edge] : 0.0f));
    }
    return {right, bottom};
}

// Automatic bars the content now needs: true when one was added and the
// content is to be laid out again.
bool Layouter::AddAutoScrollbars(Element& e, const BoxChildren& children, Vector2f client) {
    const ComputedValues& cv = e.computed_;
    LayoutBox& box = e.layout_;
    bool changed = false;
    // Overflow of up to half a pixel is ignored, so that rounding does not bring up a bar. Bars
    // are only ever added here, never taken away, which lets the repeated layout settle.
    if (children.bar_y && !box.scrollbar_y && cv.overflow_y == Style::Overflow::Auto &&
        box.scroll_size.y > client.y + 0.5f) {
        box.scrollbar_y = changed = true;
    }
    if (children.bar_x && !box.scrollbar_x && cv.overflow_x == Style::Overflow::Auto &&
        box.scroll_size.x > client.x + 0.5f) {
        box.scrollbar_x = changed = true;
    }
    return changed;
}

// The scroll offset asked for within what there is to scroll, the bars and
// their sliders, and the transform.
void Layouter::FinishBox(Element& e, const BoxChildren& children, Vector2f client) {
    LayoutState& state = e.layout_state_;
    LayoutBox& box = e.layout_;
    // Clamps the request, not the current offset. A box can be laid out several times in one pass,
    // and a trial size with little to scroll must not lose the position asked for.
    box.scroll_offset.x = std::clamp(state.scroll_request.x, 0.0f, std::max(0.0f, box.scroll_size.x - client.x));
    box.scroll_offset.y = std::clamp(state.scroll_request.y, 0.0f, std::max(0.0f, box.scroll_size.y - client.y));
    if (state.scroll_request != Vector2f{}) {
        // Remembered so that the request can be replaced by the final offset once the whole pass
        // is over.
        scrolled_.push_back(&e);
    }
    if (children.bar_y) {
        LayOutScrollbar(e, *children.bar_y, true, client.y, children.bar_width);
    }
    if (children.bar_x) {
        LayOutScrollbar(e, *children.bar_x, false, client.x, children.bar_height);
    }
    // The sliders come after the offset and the bars have been settled.
    LayoutEngine::PlaceSliders(e);
    LayoutEngine::UpdateTransform(e);
}

// The element's result, and its cache entry for `key`.
LayoutResult Layouter::StoreResult(Element& e, const LayoutKey& key, const BoxEdges& edges, const FlowOutcome& flow,
                                   bool open_top, bool open_bottom, bool percent_children,
                                   std::vector<PendingAbsolute>& escaping) {
    LayoutResult result;
    const LayoutBox& box = e.layout_;
    result.size = box.size;
    result.top.Add(edges.margin[top_edge]);
    result.bottom.Add(edges.margin[bottom_edge]);
    if (!IsFlexContainer(e.computed_)) {
        // Through an open edge the content's outermost margin joins the box's own.
        if (open_top) {
            result.top.Add(flow.top);
        }
        if (open_bottom) {
            result.bottom.Add(flow.bottom);
        }
        // An empty box of no height has nothing between its two margins, so they merge into one
        // set, held in `top`, and `bottom` is emptied to keep them from counting twice.
        if (flow.empty && open_top && open_bottom && box.size.y == 0.0f) {
            result.collapse_through = true;
            result.top.Add(result.bottom);
            result.bottom = {};
        }
    }
    // Flow baselines count from the content's top and the result's from the border box's top. A
    // negative baseline means there is none.
    const float content_top = edges.border[top_edge] + edges.padding[top_edge];
    if (flow.first_baseline >= 0.0f) {
        result.first_baseline = content_top + flow.first_baseline;
    }
    // A box that clips reports no `baseline`, though it still reports its first one.
    if (flow.baseline >= 0.0f && !box.clips) {
        result.baseline = content_top + flow.baseline;
    }

    LayoutState& state = e.layout_state_;
    // Kept with the result, so that a cached layout still hands its waiting absolutes upwards. The
    // list is empty when this box was their containing block.
    state.escaping = std::move(escaping);
    state.key = key;
    state.result = result;
    state.performed = true;
    state.dirty = state.child_dirty = false;
    state.percent_height_children = percent_children;
    // A small ring: once it is full, the oldest measurement is overwritten.
    state.measured[state.measured_next] = {key, result};
    state.measured_next = static_cast<uint8_t>((state.measured_next + 1) % state.measured.size());
    state.measured_count = static_cast<uint8_t>(std::min<size_t>(state.measured_count + 1, state.measured.size()));
    return result;
}

Task<LayoutResult> Layouter::Layout(Element& e, LayoutKey raw_key) {
    // The layout itself works from the normalized key, so a result cannot depend on an input that
    // the cache ignores.
    const LayoutKey key = Normalize(e, raw_key);
    LayoutState& state = e.layout_state_;
    if (state.dirty || state.child_dirty) {
        // Earlier measurements belong to the state before the change and must not survive this
        // layout's clearing of the flags.
        state.measured_count = state.measured_next = 0;
    }
    const ComputedValues& cv = e.computed_;
    LayoutBox& box = e.layout_;
    const BoxPlan plan = PlanBox(e, key);
    const BoxEdges& edges = plan.edges;
    Intrinsic content{state.min_content, state.max_content};
    // The content's widths are worked out only for a box that fits them, and only if they are not
    // already known.
    if (plan.shrink_to_fit && !state.intrinsic_valid) {
        content = co_await IntrinsicSizes(e);
    }
    // The width has to come first, because a replaced box can take its height from it.
    const float bw = BorderBoxWidth(e, key, plan, content);
    const float bh_fixed = FixedHeight(e, key, plan, bw);
    const float ew = edges.Horizontal(), eh = edges.Vertical();

    // Margins collapse with the children's through an edge without border
    // or padding, unless the box lays its children out on their own.
    const bool independent = key.independent || &e == &document_ || EstablishesFormattingContext(cv);
    const bool top_open = !independent && edges.border[top_edge] == 0.0f && edges.padding[top_edge] == 0.0f;
    // A height known beforehand also closes the bottom edge: the box's end is then not set by its
    // last child.
    const bool bottom_open =
        !independent && edges.border[bottom_edge] == 0.0f && edges.padding[bottom_edge] == 0.0f && bh_fixed < 0.0f;
    const bool containing_block = IsContainingBlock(e, document_);
    // Scroll containers: a bar that is always there takes its room first;
    // an automatic one only when the content overflows.
    const BoxChildren children = ScanChildren(e);
    box.clips = cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
    box.scrollbar_y = children.bar_y && cv.overflow_y == Style::Overflow::Scroll;
    box.scrollbar_x = children.bar_x && cv.overflow_x == Style::Overflow::Scroll;

    std::vector<PendingAbsolute> escaping;
    FlowOutcome flow;
    Vector2f client;
    // Each repeat has added at least one of the two bars, so the third pass has none left to add
    // and ends the loop.
    for (int attempt = 0; attempt < 3; attempt++) {
        // Each pass gathers the absolutes afresh; leftovers would place them twice.
        escaping.clear();
        box.scrollbar_space = {box.scrollbar_y ? children.bar_width : 0.0f,
                               box.scrollbar_x ? children.bar_height : 0.0f};
        // A box 200 wide with 20 of padding and border and a bar of 10 leaves 170 for the content.
        // A negative `ch` tells the content that the height is not known yet.
        const float cw = std::max(0.0f, bw - ew - box.scrollbar_space.x);
        const float ch = bh_fixed >= 0.0f ? std::max(0.0f, bh_fixed - eh - box.scrollbar_space.y) : -1.0f;
        box.size = {bw, bh_fixed >= 0.0f ? bh_fixed : 0.0f};
        if (IsFlexContainer(cv)) {
            flow = co_await LayoutFlex(e, cw, ch, escaping);
        } else {
            flow = co_await LayoutFlow(e, cw, ch, top_open, bottom_open, escaping);
        }
        // With an automatic height the horizontal bar is added below the content and does not
        // cover it.
        const float bh =
            bh_fixed >= 0.0f ? bh_fixed : ClampSize(cv, flow.height + eh + box.scrollbar_space.y, false, key.cbh, eh);
        box.size = {bw, bh};
        client = {std::max(0.0f, bw - edges.border[left_edge] - edges.border[right_edge] - box.scrollbar_space.x),
                  std::max(0.0f, bh - edges.border[top_edge] - edges.border[bottom_edge] - box.scrollbar_space.y)};
        if (containing_block) {
            Rectanglef area{{edges.border[left_edge], edges.border[top_edge]}, client};
            if (&e == &document_) {
                // The document's absolutes are placed against the viewport. The root's border box
                // is set in by its margins, so in its own coordinates the viewport starts at minus
                // those margins.
                area = {{-edges.margin[left_edge], -edges.margin[top_edge]}, viewport_};
            }
            co_await LayOutAbsolutes(escaping, area);
            escaping.clear();
        }
        // Measured after the absolutes are placed, since those contained here count towards what
        // scrolls.
        box.scroll_size = ScrollSize(e, edges, client, containing_block);
        if (!AddAutoScrollbars(e, children, client)) {
            break;
        }
    }
    FinishBox(e, children, client);
    co_return StoreResult(e, key, edges, flow, top_open, bottom_open, children.percent_height, escaping);
}

void Layouter::LayOutScrollbar(Element& e, Element& bar, bool vertical, float length, float thickness) {
    const LayoutBox& box = e.layout_;
    if (!(vertical ? box.scrollbar_y : box.scrollbar_x)) {
        // A bar that is not shown gets an empty box, and its flags are cleared because no layout
        // will visit it.
        bar.layout_ = {};
        ClearSubtreeFlags(bar);
        return;
    }
    const BoxEdges edges = ResolveEdges(bar.computed_, -1.0f);
    LayoutBox& b = bar.layout_;
    b.laid_out = true;
    b.margin = edges.margin;
    b.border = edges.border;
    b.padding = edges.padding;
    // The length is that of the client area, which already leaves out the other bar, so two bars
    // do not overlap in the corner.
    b.size = vertical ? Vector2f{thickness, length} : Vector2f{length, thickness};
    b.position = vertical ? Vector2f{box.size.x - box.border[right_edge] - thickness, box.border[top_edge]}
                          : Vector2f{box.border[left_edge], box.size.y - box.border[bottom_edge] - thickness};
    LayoutEngine::UpdateTransform(bar);
    // Bars do not go through `Layout`, which clears the flags of other boxes, so it is done here.
    bar.layout_state_.dirty = bar.layout_state_.child_dirty = false;
    for (const ElementPtr& part : bar.children_) {
        LayoutEngine::UpdateTransform(*part);
        ClearSubtreeFlags(*part);
        part->layout_state_.dirty = false;
    }
}

// --- Absolutely positioned boxes ---------------------------------------------------

Task<bool> Layouter::LayOutAbsolutes(std::vector<PendingAbsolute>& absolutes, Rectanglef area) {
    // `area` is given in the containing block's border-box coordinates. All the sums below count
    // from the area's corner, and the last step moves back.
    const float pw = area.size.x, ph = area.size.y;
    for (const PendingAbsolute& pending : absolutes) {
        Element& a = *pending.element;
        const ComputedValues& cv = a.computed_;
        const BoxEdges edges = ResolveEdges(cv, pw);
        const auto& in = cv.inset;
        const bool l = in[left_edge].type != LengthValue::Type::Auto,
                   r = in[right_edge].type != LengthValue::Type::Auto;
        const bool t = in[top_edge].type != LengthValue::Type::Auto,
                   b = in[bottom_edge].type != LengthValue::Type::Auto;
        const float left = Resolve(in[left_edge], pw, 0.0f), right = Resolve(in[right_edge], pw, 0.0f);
        const float top = Resolve(in[top_edge], ph, 0.0f), bottom = Resolve(in[bottom_edge], ph, 0.0f);
        const float mw = edges.margin[right_edge] + edges.margin[left_edge],
                    mh = edges.margin[top_edge] + edges.margin[bottom_edge];
        const Vector2f static_position{pending.static_position.x - area.position.x,
                                       pending.static_position.y - area.position.y};
        float specified = 0.0f;
        // Only whether a size is given matters here; `Layout` reads the value again for itself.
        const bool width_auto = !SpecifiedSize(cv.width, pw, specified);
        const bool height_auto = !SpecifiedSize(cv.height, ph, specified);

        LayoutKey key;
        key.cbw = pw;
        key.cbh = ph;
        key.shrink = true;
        key.independent = true;
        if (width_auto && l && r) {
            // Two insets and no width stretch the box: 300 less insets of 10 and 20 and margins of
            // 5 each gives 260.
            key.forced_w = ClampSize(cv, std::max(0.0f, pw - left - right - mw), true, pw, edges.Horizontal());
        } else if (width_auto) {
            // Otherwise the box fits its content in the room from its left inset, or from its
            // static position when neither side is set.
            const float start = l ? left : r ? 0.0f : static_position.x;
            key.avail_w = std::max(0.0f, pw - start - (r ? right : 0.0f) - mw);
        }
        if (height_auto && t && b) {
            key.forced_h = ClampSize(cv, std::max(0.0f, ph - top - bottom - mh), false, ph, edges.Vertical());
        }
        LayoutResult result;
        // The boxes inside must be in place, so a remembered measurement would not be enough here.
        if (!Cached(a, key, result)) {
            result = co_await Layout(a, key);
        }
        const Vector2f size = result.size;

        // Auto margins share what the insets and the size leave over.
        float ml = edges.margin[left_edge], mr = edges.margin[right_edge], mt = edges.margin[top_edge],
              mb = edges.margin[bottom_edge];
        if (l && r) {
            const float free = pw - left - right - size.x - ml - mr;
            if (edges.margin_auto[left_edge] && edges.margin_auto[right_edge]) {
                // Equal shares centre the box: 100 wide in 300 with both insets 0 gets 100 on each
                // side. A box too wide gets margins of 0 and so starts at its left inset.
                ml = mr = std::max(0.0f, free / 2);
            } else if (edges.margin_auto[left_edge]) {
                ml = free;
            } else if (edges.margin_auto[right_edge]) {
                mr = free;
            }
        }
        if (t && b) {
            const float free = ph - top - bottom - size.y - mt - mb;
            if (edges.margin_auto[top_edge] && edges.margin_auto[bottom_edge]) {
                // Unlike the horizontal case this may go negative, so a box that is too tall stays
                // centred and sticks out at both ends.
                mt = mb = free / 2;
            } else if (edges.margin_auto[top_edge]) {
                mt = free;
            } else if (edges.margin_auto[bottom_edge]) {
                mb = free;
            }
        }
        // An alignment of 0 keeps the start, 0.5 centres and 1 goes to the end. A box of 40 in a
        // space of 100 at 0.5 moves by 30.
        const auto aligned = [&](float start, float align, float space, float outer) {
            return start + align * (space - outer);
        };
        // With both insets set the left one decides; the right one has already had its effect on
        // the width or the margins.
        const float x = l   ? left + ml
                        : r ? pw - right - mr - size.x
                            : aligned(static_position.x, pending.align.x, pending.space.x, size.x + ml + mr) + ml;
        const float y = t   ? top + mt
                        : b ? ph - bottom - mb - size.y
                            : aligned(static_position.y, pending.align.y, pending.space.y, size.y + mt + mb) + mt;
        a.layout_.margin = {mt, mr, mb, ml};
        // Stored relative to the element's parent, not to the containing block, because absolute
        // positions are found by adding up every ancestor's.
        a.layout_.position = {area.position.x + x - pending.parent_offset.x,
                              area.position.y + y - pending.parent_offset.y};
    }
    // A task has to return some value; the caller ignores this one.
    co_return true;
}

// --- Intrinsic sizes ---------------------------------------------------------------

Task<Intrinsic> Layouter::IntrinsicSizes(Element& e) {
    LayoutState& state = e.layout_state_;
    if (state.intrinsic_valid) {
        co_return Intrinsic{state.min_content, state.max_content};
    }
    const ComputedValues& cv = e.computed_;
    // No containing width is known here, so percentage margins and padding count as 0.
    const BoxEdges edges = ResolveEdges(cv, -1.0f);
    const float ew = edges.Horizontal();
    Intrinsic r;
    Vector2f natural;
    // A percentage width cannot be resolved yet either, so the content decides, as for auto.
    if (cv.width.type == LengthValue::Type::Length && std::isfinite(cv.width.value)) {
        r.min = r.max = ToBorderBox(cv, std::max(0.0f, cv.width.value), ew);
    } else if (IsReplacedTag(e) && ReplacedNaturalSize(e, natural)) {
        const float eh = edges.Vertical();
        float content_w = natural.x;
        if (cv.height.type == LengthValue::Type::Length && std::isfinite(cv.height.value)) {
            // The given height, less padding and border, is turned into a width by the natural
            // ratio.
            content_w = (ToBorderBox(cv, std::max(0.0f, cv.height.value), eh) - eh) * natural.x / natural.y;
        }
        r.min = r.max = content_w + ew;
    } else {
        Intrinsic content;
        if (IsFlexContainer(cv)) {
            content = co_await FlexIntrinsic(e);
        } else {
            content = co_await FlowIntrinsic(e);
        }
        float bar = 0.0f;
        // Only a bar that is always shown adds its width. Whether an automatic one is needed is
        // not known before the content is laid out.
        if (cv.overflow_y == Style::Overflow::Scroll) {
            for (const ElementPtr& c : e.children_) {
                if (IsScrollbar(*c) && c->GetTagAtom() == bar_y_atom) {
                    bar = std::max(0.0f, Resolve(c->computed_.width, -1.0f, 0.0f));
                }
            }
        }
        r = {content.min + ew + bar, content.max + ew + bar};
    }
    // The stored widths are border-box widths within the limits, without margins.
    r.min = ClampSize(cv, r.min, true, -1.0f, ew);
    r.max = ClampSize(cv, r.max, true, -1.0f, ew);
    state.min_content = r.min;
    state.max_content = r.max;
    state.intrinsic_valid = true;
    co_return r;
}

Intrinsic Layouter::WithMargins(const Element& child, Intrinsic in) {
    const ComputedValues& cv = child.computed_;
    const float margins = Resolve(cv.margin[right_edge], -1.0f, 0.0f) + Resolve(cv.margin[left_edge], -1.0f, 0.0f);
    // Negative margins narrow what the child takes up, but not below 0: 30 with margins of -50 in
    // total gives 0.
    return {std::max(0.0f, in.min + margins), std::max(0.0f, in.max + margins)};
}

Task<Intrinsic> Layouter::OuterIntrinsic(Element& child) {
    Intrinsic in{child.layout_state_.min_content, child.layout_state_.max_content};
    // Known widths are used directly, which saves making a coroutine frame just to read them.
    if (!child.layout_state_.intrinsic_valid) {
        in = co_await IntrinsicSizes(child);
    }
    co_return WithMargins(child, in);
}

Task<Intrinsic> Layouter::FlowIntrinsic(Element& e) {
    Intrinsic r;
    const int n = static_cast<int>(e.children_.size());
    for (int i = 0; i < n;) {
        Element& c = *e.children_[i];
        if (IsScrollbar(c) || c.computed_.display == D::None) {
            i++;
            continue;
        }
        if (IsInlineLevel(c) || IsAbsolute(c)) {
            // Neighbouring inline children form one run and share lines. Absolute and hidden
            // children among them do not break it; a block or a scroll bar does.
            int j = i;
            while (j < n && !IsScrollbar(*e.children_[j]) &&
                   (IsInlineLevel(*e.children_[j]) || IsAbsolute(*e.children_[j]) ||
                    e.children_[j]->computed_.display == D::None)) {
                j++;
            }
            Intrinsic run;
            // The inline pass is a plain function and cannot await, so it hands back an element
            // whose widths it still needs. Those are then worked out and stored, and the run is
            // tried again until nothing is returned.
            while (Element* atomic = InlineIntrinsic(e, i, j, run)) {
                co_await IntrinsicSizes(*atomic);
            }
            r.min = std::max(r.min, run.min);
            r.max = std::max(r.max, run.max);
            i = j;
            continue;
        }
        const Intrinsic outer = co_await OuterIntrinsic(c);
        // Blocks and runs stack downwards, so the widest one decides and nothing is added up.
        r.min = std::max(r.min, outer.min);
        r.max = std::max(r.max, outer.max);
        i++;
    }
    co_return r;
}

// --- The document ------------------------------------------------------------------

void Layouter::Run() {
    Element& root = document_;
    LayoutKey key;
    key.cbw = viewport_.x;
    key.cbh = viewport_.y;
    key.independent = true;
    LayoutResult result;
    if (!Cached(root, key, result)) {
        Layout(root, key).Run();
    }
    for (Element* e : scrolled_) {
        // Only now are the sizes final. The clamped offset becomes the new request, so an offset
        // cut short by shrunken content does not spring back when the content grows again.
        e->layout_state_.scroll_request = e->layout_.scroll_offset;
    }
    // No parent places the root, so its margins set its position in the viewport.
    root.layout_.position = {root.layout_.margin[left_edge], root.layout_.margin[top_edge]};
    frame_pool::Trim();
}

} // namespace uiengine::detail
