/*
 * Sizes and places the boxes of a document by walking its element tree with coroutine tasks. Run
 * starts Layout at the document. Layout settles an element's width, hands its children to
 * LayoutFlex or LayoutFlow, derives the height, and then places the absolute boxes that have this
 * element as containing block. Results stay in the element's layout state with the normalized key
 * they were computed for, so Cached and Measured can answer later requests until a dirty flag is
 * set. Absolute boxes whose containing block is further up travel there through the escaping
 * lists, and intrinsic sizes are computed on demand for boxes that fit their content.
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
    // On false, out is left as it was. A percentage needs a base of 0 or more: 50% against -1
    // counts as no size, like auto.
    if (!std::isfinite(v.value) ||
        (v.type != LengthValue::Type::Length && !(v.type == LengthValue::Type::Percentage && base >= 0.0f))) {
        return false;
    }
    out = std::max(0.0f, Resolve(v, base, 0.0f));
    return true;
}

bool IsPercent(const LengthValue& v) { return v.type == LengthValue::Type::Percentage; }

bool IsContainingBlock(const Element& e, const ElementDocument& document) {
    // The document counts whatever its position is, so an absolute box that escapes all other
    // ancestors is still placed there.
    return &e == &document || e.GetComputedValues().position != Style::Position::Static;
}

// A box whose margins never collapse with its children's.
bool EstablishesFormattingContext(const ComputedValues& cv) {
    return cv.display == D::FlowRoot || cv.display == D::InlineBlock || cv.display == D::InlineFlex ||
           cv.display == D::InlineTable || IsFlexContainer(cv) || cv.position == Style::Position::Absolute ||
           cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
}

// Inputs that do not change the element's layout are dropped from its key,
// so that more keys find the cached result.
LayoutKey Normalize(const Element& e, LayoutKey key) {
    const ComputedValues& cv = e.GetComputedValues();
    // Children take their percentage base from this element's own height, never from cbh, so cbh
    // matters only through these three properties.
    if (!IsPercent(cv.height) && !IsPercent(cv.min_height) && !IsPercent(cv.max_height)) {
        key.cbh = -1.0f;
    }
    float ignored = 0.0f;
    // Once the width is settled, the space on offer cannot change it: a 100px wide box asked with
    // 300 and then with 200 available gets one key.
    if (key.forced_w >= 0.0f || SpecifiedSize(cv.width, key.cbw, ignored)) {
        key.shrink = false;
        key.avail_w = -1.0f;
    }
    // If cbw is indefinite too, Layout still sizes by content, and this -1 then means no limit,
    // which gives the max-content width.
    if (!key.shrink) {
        key.avail_w = -1.0f;
    }
    if (key.forced_w >= 0.0f) {
        // With the width forced, cbw serves only as the base of percentages, so it may be dropped
        // only if none of these values is one.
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

// Indexes run top, right, bottom, left. Percentages on all four sides resolve against the width
// cbw, and an indefinite (negative) one counts as 0. Padding and border are floored at 0 while
// margins may stay negative; auto margins are also flagged, so that LayOutAbsolutes can share out
// free space.
BoxEdges ResolveEdges(const ComputedValues& cv, float cbw) {
    BoxEdges e;
    const float base = std::max(cbw, 0.0f);
    for (int i = 0; i < 4; i++) {
        e.padding[i] = std::max(0.0f, Resolve(cv.padding[i], base, 0.0f));
        e.border[i] = std::isfinite(cv.border_width[i]) ? std::max(0.0f, cv.border_width[i]) : 0.0f;
        e.margin_auto[i] = cv.margin[i].type == LengthValue::Type::Auto;
        e.margin[i] = Resolve(cv.margin[i], base, 0.0f);
    }
    return e;
}

// A plain number is a factor of the font size: 1.2 at 12px gives 14.4. Other types use their value
// as it is, and a value that is not finite gives 0.
float LineHeightOf(const ComputedValues& cv) {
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
    // One entry per thread, so no lock is needed to read or replace it.
    thread_local Last last;
    // Read before the lookup: if the database changes meanwhile, the entry keeps the older number
    // and the next call looks the face up again. A face remembered under another generation is
    // never returned.
    const uint64_t generation = FontDatabase::GetGeneration();
    if (last.generation != generation || last.weight != cv.font_weight || last.style != cv.font_style ||
        last.family != cv.font_family) {
        last = {cv.font_family, cv.font_style, cv.font_weight, generation,
                FontDatabase::FindFace(cv.font_family, cv.font_style, cv.font_weight)};
    }
    return last.face;
}

// Turns a specified size into a border-box size. With edges of 20, a size of 100 stays 100 under
// border-box and becomes 120 under content-box; a border-box size of 10 is raised to 20, as the
// edges always need their room.
float ToBorderBox(const ComputedValues& cv, float v, float edges) {
    return cv.box_sizing == Style::BoxSizing::BorderBox ? std::max(v, edges) : std::max(v, 0.0f) + edges;
}

// Takes and returns border-box sizes. The maximum is applied first and the minimum after it, so
// the minimum wins a conflict: 300 with max 200, min 250 and no edges gives 250. The result is
// never smaller than the edges.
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
    const LayoutState& s = e.layout_state_;
    // Only the last pass may answer here, because the element's box and its children's positions
    // are the ones that pass left behind. Callers that need the boxes in place must use this and
    // not Measured.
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
        // Example: the content gave a height of 40, and a second request forces 40 with all else
        // equal, as when stretching to a size already reached. The earlier result is reused.
        LayoutKey free_height = key;
        free_height.forced_h = -1.0f;
        if (Normalize(e, free_height) == s.key && std::abs(s.result.size.y - key.forced_h) < 0.001f) {
            out = s.result;
            return true;
        }
    }
    return false;
}

bool Layouter::Measured(Element& e, const LayoutKey& raw, LayoutResult& out) {
    if (Cached(e, raw, out)) {
        return true;
    }
    // Results in the ring predate the change that set a flag, so they are not consulted.
    const LayoutState& s = e.layout_state_;
    if (s.dirty || s.child_dirty) {
        return false;
    }
    const LayoutKey key = Normalize(e, raw);
    // A hit here may come from an earlier pass than the last one: the size is right for this key,
    // but the boxes in the tree still show the last layout.
    for (int i = 0; i < s.measured_count; i++) {
        if (s.measured[i].key == key) {
            out = s.measured[i].result;
            return true;
        }
    }
    return false;
}

// There is no pass that only measures: a miss runs a full Layout, which overwrites the element's
// box and key. The key is passed by value so that it lives in the coroutine's frame while the task
// is suspended.
Task<LayoutResult> Layouter::Measure(Element& e, LayoutKey key) {
    LayoutResult r;
    if (!Measured(e, key, r)) {
        r = co_await Layout(e, key);
    }
    co_return r;
}

// Used for subtrees that get no Layout of their own, whose flags would otherwise stay set.
void Layouter::ClearSubtreeFlags(Element& root) {
    if (!root.layout_state_.dirty && !root.layout_state_.child_dirty) {
        return;
    }
    // Only the paths the flags mark are walked: a hidden subtree keeps the
    // results nothing changed, so that showing it again is cheap.
    std::vector<Element*> pending{&root};
    // An explicit stack keeps deep trees from using up the call stack.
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
        // The flags no longer tell of the change after this, so performed must go too; otherwise
        // Cached would return a result from before it.
        s.performed = false;
        s.measured_count = s.measured_next = 0;
    }
}

void Layouter::CollectEscaping(const Element& child, Vector2f offset, std::vector<PendingAbsolute>& escaping) {
    // Each entry is copied, so the child's own list keeps its own coordinates and can be collected
    // again when the child is reused from the cache. With the child at (10, 20), a static position
    // of (5, 5) becomes (15, 25), and the parent offset grows by the same (10, 20), which
    // LayOutAbsolutes later takes off again.
    for (PendingAbsolute p : child.layout_state_.escaping) {
        p.static_position.x += offset.x;
        p.static_position.y += offset.y;
        p.parent_offset.x += offset.x;
        p.parent_offset.y += offset.y;
        escaping.push_back(p);
    }
}

// --- Boxes -------------------------------------------------------------------------

Layouter::Layouter(ElementDocument& document, Vector2f viewport) : document_(document), viewport_(viewport) {}

// The order matters: the width comes first, since content wraps to it; then any height known in
// advance; then the content, repeated if a scrollbar appears; then the absolute boxes, which need
// the final size. The element's own position is left to the caller.
Task<LayoutResult> Layouter::Layout(Element& e, LayoutKey raw_key) {
    const LayoutKey key = Normalize(e, raw_key);
    LayoutState& state = e.layout_state_;
    // Measurements from before the change must go before this pass adds its own, because the flags
    // are cleared at the end.
    if (state.dirty || state.child_dirty) {
        state.measured_count = state.measured_next = 0;
    }
    const ComputedValues& cv = e.computed_;
    LayoutBox& box = e.layout_;
    const BoxEdges edges = ResolveEdges(cv, key.cbw);
    box.laid_out = true;
    box.margin = edges.margin;
    box.border = edges.border;
    box.padding = edges.padding;
    const float ew = edges.Horizontal(), eh = edges.Vertical();
    const float mw = edges.margin[1] + edges.margin[3];

    // An img or svg without a width or height takes its natural size, or
    // keeps its natural ratio with the size it is given.
    float specified_h = 0.0f;
    const bool height_given = SpecifiedSize(cv.height, key.cbh, specified_h);
    float specified_w = 0.0f;
    const bool width_given = key.forced_w >= 0.0f || SpecifiedSize(cv.width, key.cbw, specified_w);
    Vector2f natural;
    // The natural size is looked up only if at least one dimension is still open.
    const bool replaced = !(width_given && (height_given || key.forced_h >= 0.0f)) && ReplacedNaturalSize(e, natural);

    // The border-box width.
    float bw = 0.0f;
    float specified = 0.0f;
    if (key.forced_w >= 0.0f) {
        // A forced size is already a border-box size, and min and max are not applied to it here:
        // whoever forces it clamps it, as LayOutAbsolutes does.
        bw = std::max(key.forced_w, ew);
    } else {
        if (SpecifiedSize(cv.width, key.cbw, specified)) {
            bw = ToBorderBox(cv, specified, ew);
        } else if (replaced) {
            const float content_h = key.forced_h >= 0.0f ? std::max(0.0f, key.forced_h - eh)
                                    : height_given
                                        ? ClampSize(cv, ToBorderBox(cv, specified_h, eh), false, key.cbh, eh) - eh
                                        : -1.0f;
            // With a natural size of 200 by 100, a content height of 50 gives a content width of
            // 100; without a known height the width is 200.
            bw = (content_h >= 0.0f ? content_h * natural.x / natural.y : natural.x) + ew;
        } else if (key.shrink || key.cbw < 0.0f) {
            // The stored sizes are read directly, so that a further coroutine starts only when
            // they are out of date.
            Intrinsic content{state.min_content, state.max_content};
            if (!state.intrinsic_valid) {
                content = co_await IntrinsicSizes(e);
            }
            // avail_w comes with the margins already taken off; they are subtracted here only when
            // falling back to cbw.
            const float available = key.avail_w >= 0.0f ? key.avail_w : key.cbw >= 0.0f ? key.cbw - mw : infinite;
            // Shrink to fit. With min 50 and max 300, 200 available gives 200, 30 gives 50 and 500
            // gives 300.
            bw = std::min(std::max(content.min, available), content.max);
        } else {
            // A block fills its containing block: 300 with margins of 10 on both sides gives 280,
            // and negative margins make it wider.
            bw = key.cbw - mw;
        }
        bw = ClampSize(cv, bw, true, key.cbw, ew);
    }

    // A height the element has before its content is laid out.
    float bh_fixed = -1.0f;
    if (key.forced_h >= 0.0f) {
        bh_fixed = std::max(key.forced_h, eh);
    } else if (height_given) {
        bh_fixed = ClampSize(cv, ToBorderBox(cv, specified_h, eh), false, key.cbh, eh);
    } else if (replaced) {
        // Starts from the width after clamping, so a maximum width shrinks the height in
        // proportion: 200 by 100 held to a width of 100 becomes 50 high.
        bh_fixed = ClampSize(cv, std::max(0.0f, bw - ew) * natural.y / natural.x + eh, false, key.cbh, eh);
    }

    const bool independent = key.independent || &e == &document_ || EstablishesFormattingContext(cv);
    // An open edge has no border or padding to part the element's margin from its children's, so
    // the two collapse. The bottom edge must also have no height fixed in advance, as a fixed
    // height separates the last child from it.
    const bool top_open = !independent && edges.border[0] == 0.0f && edges.padding[0] == 0.0f;
    const bool bottom_open = !independent && edges.border[2] == 0.0f && edges.padding[2] == 0.0f && bh_fixed < 0.0f;
    const bool flex = IsFlexContainer(cv);
    const bool containing_block = IsContainingBlock(e, document_);

    // A child sizing itself against this element's height makes a height
    // imposed later differ from the same height found from the content.
    bool percent_children = false;
    const bool column =
        cv.flex_direction == Style::FlexDirection::Column || cv.flex_direction == Style::FlexDirection::ColumnReverse;
    // Scroll containers: a bar that is always there takes its room first;
    // an automatic one only when the content overflows.
    Element* bar_y = nullptr;
    Element* bar_x = nullptr;
    for (const ElementPtr& c : e.children_) {
        const ComputedValues& ccv = c->computed_;
        // A relative box's top and bottom insets count as well, and a percentage flex basis only
        // in a column, where it runs along the height.
        percent_children =
            percent_children || IsPercent(ccv.height) || IsPercent(ccv.min_height) || IsPercent(ccv.max_height) ||
            (ccv.position == Style::Position::Relative && (IsPercent(ccv.inset[0]) || IsPercent(ccv.inset[2]))) ||
            (flex && column && IsPercent(ccv.flex_basis));
        if (IsScrollbar(*c)) {
            (c->GetTagAtom() == bar_y_atom ? bar_y : bar_x) = c.get();
        }
    }
    // Taken from the style alone, because the room for the bars must be known before anything is
    // laid out.
    const auto thickness = [](Element* bar, bool vertical) {
        const ComputedValues& b = bar->computed_;
        return std::max(0.0f, Resolve(vertical ? b.width : b.height, -1.0f, 0.0f));
    };
    const float bar_w = bar_y ? thickness(bar_y, true) : 0.0f;
    const float bar_h = bar_x ? thickness(bar_x, false) : 0.0f;
    box.clips = cv.overflow_x != Style::Overflow::Visible || cv.overflow_y != Style::Overflow::Visible;
    // Automatic bars start hidden on each layout, whatever the last one showed, so a bar goes away
    // once the content fits.
    box.scrollbar_y = bar_y && cv.overflow_y == Style::Overflow::Scroll;
    box.scrollbar_x = bar_x && cv.overflow_x == Style::Overflow::Scroll;

    std::vector<PendingAbsolute> escaping;
    FlowOutcome flow;
    float bh = 0.0f, client_w = 0.0f, client_h = 0.0f;
    // A pass can only add bars, never remove them, and there are two at most. In the longest case
    // the first pass adds one, the lost room makes the second add the other, and the third changes
    // nothing.
    for (int attempt = 0; attempt < 3; attempt++) {
        // Entries gathered by the previous attempt would otherwise be placed or passed up twice.
        escaping.clear();
        box.scrollbar_space = {box.scrollbar_y ? bar_w : 0.0f, box.scrollbar_x ? bar_h : 0.0f};
        const float cw = std::max(0.0f, bw - ew - box.scrollbar_space.x);
        const float ch = bh_fixed >= 0.0f ? std::max(0.0f, bh_fixed - eh - box.scrollbar_space.y) : -1.0f;
        box.size = {bw, bh_fixed >= 0.0f ? bh_fixed : 0.0f};
        if (flex) {
            flow = co_await LayoutFlex(e, cw, ch, escaping);
        } else {
            flow = co_await LayoutFlow(e, cw, ch, top_open, bottom_open, escaping);
        }
        // The horizontal bar's room is added to the content height, so that the bar does not cover
        // the last of the content.
        bh = bh_fixed >= 0.0f ? bh_fixed : ClampSize(cv, flow.height + eh + box.scrollbar_space.y, false, key.cbh, eh);
        box.size = {bw, bh};
        client_w = std::max(0.0f, bw - edges.border[1] - edges.border[3] - box.scrollbar_space.x);
        client_h = std::max(0.0f, bh - edges.border[0] - edges.border[2] - box.scrollbar_space.y);
        if (containing_block) {
            Rectanglef area{{edges.border[3], edges.border[0]}, {client_w, client_h}};
            if (&e == &document_) {
                // The document's absolute boxes are placed against the viewport. Run puts the root
                // at its left and top margins, so in the root's coordinates the viewport starts at
                // minus those margins: margins of 8 give (-8, -8).
                area = {{-edges.margin[3], -edges.margin[0]}, viewport_};
            }
            co_await LayOutAbsolutes(escaping, area);
            // Whatever was placed here must not reach the parent through state.escaping as well.
            escaping.clear();
        }

        // What scrolls: every child's margin box (border box for absolutes)
        // and the padding beyond the in-flow ones, from the padding box.
        // An absolute child whose containing block is further up is not
        // placed yet, and does not scroll with this box.
        float right = client_w, bottom = client_h;
        for (const ElementPtr& c : e.children_) {
            const LayoutBox& cb = c->layout_;
            const bool in_flow = !IsAbsolute(*c);
            if (!cb.laid_out || IsScrollbar(*c) || (!in_flow && !containing_block)) {
                continue;
            }
            // Example: a child at x 12 in a box with a 2px border, 100 wide, with a right margin
            // of 5 and a right padding of 10 in the box, reaches 10 + 100 + 15 = 125.
            right = std::max(right, cb.position.x - edges.border[3] + cb.size.x +
                                        (in_flow ? cb.margin[1] + edges.padding[1] : 0.0f));
            bottom = std::max(bottom, cb.position.y - edges.border[0] + cb.size.y +
                                          (in_flow ? cb.margin[2] + edges.padding[2] : 0.0f));
        }
        box.scroll_size = {right, bottom};
        bool changed = false;
        // The half pixel of tolerance keeps rounding errors from bringing up a bar.
        if (bar_y && !box.scrollbar_y && cv.overflow_y == Style::Overflow::Auto && bottom > client_h + 0.5f) {
            box.scrollbar_y = changed = true;
        }
        if (bar_x && !box.scrollbar_x && cv.overflow_x == Style::Overflow::Auto && right > client_w + 0.5f) {
            box.scrollbar_x = changed = true;
        }
        if (!changed) {
            break;
        }
    }
    // With 500 of content in a view of 100, a request of 450 becomes 400. If everything fits, the
    // offset is 0.
    box.scroll_offset.x = std::clamp(state.scroll_request.x, 0.0f, std::max(0.0f, box.scroll_size.x - client_w));
    box.scroll_offset.y = std::clamp(state.scroll_request.y, 0.0f, std::max(0.0f, box.scroll_size.y - client_h));
    // The request itself is left alone, because the element may be laid out several times in one
    // run and a trial size could cut it short. Run stores the final offset once all sizes are
    // settled; an element listed twice does no harm.
    if (state.scroll_request != Vector2f{}) {
        scrolled_.push_back(&e);
    }
    if (bar_y) {
        LayOutScrollbar(e, *bar_y, true, client_h, bar_w);
    }
    if (bar_x) {
        LayOutScrollbar(e, *bar_x, false, client_w, bar_h);
    }
    LayoutEngine::PlaceSliders(e);
    LayoutEngine::UpdateTransform(e);

    LayoutResult result;
    result.size = box.size;
    result.top.Add(edges.margin[0]);
    result.bottom.Add(edges.margin[2]);
    if (!flex && !independent) {
        if (top_open) {
            result.top.Add(flow.top);
        }
        if (bottom_open) {
            result.bottom.Add(flow.bottom);
        }
        // An empty box without height has nothing between its top and bottom margins, so they form
        // one set. The bottom set is emptied to avoid counting it twice.
        if (flow.empty && top_open && bottom_open && bh == 0.0f) {
            result.collapse_through = true;
            result.top.Add(result.bottom);
            result.bottom = {};
        }
    }
    // The flow measures its baseline from the content box; callers get it from the border box. A
    // box that clips reports none from its content.
    if (flow.baseline >= 0.0f && !box.clips) {
        result.baseline = edges.border[0] + edges.padding[0] + flow.baseline;
    }

    state.escaping = std::move(escaping);
    state.key = key;
    state.result = result;
    state.performed = true;
    state.dirty = state.child_dirty = false;
    state.percent_height_children = percent_children;
    // The slots are used as a ring: when all are filled, the oldest result is overwritten and the
    // count stays at the number of slots.
    state.measured[state.measured_next] = {key, result};
    state.measured_next = static_cast<uint8_t>((state.measured_next + 1) % state.measured.size());
    state.measured_count = static_cast<uint8_t>(std::min<size_t>(state.measured_count + 1, state.measured.size()));
    co_return result;
}

// length is the client size, which already excludes the other bar, so two visible bars leave the
// corner between them free.
void Layouter::LayOutScrollbar(Element& e, Element& bar, bool vertical, float length, float thickness) {
    const LayoutBox& box = e.layout_;
    if (!(vertical ? box.scrollbar_y : box.scrollbar_x)) {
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
    b.size = vertical ? Vector2f{thickness, length} : Vector2f{length, thickness};
    // Bars sit just inside the border: in a box 200 wide without a border, a 10px vertical bar
    // starts at x 190.
    b.position = vertical ? Vector2f{box.size.x - box.border[1] - thickness, box.border[0]}
                          : Vector2f{box.border[3], box.size.y - box.border[2] - thickness};
    LayoutEngine::UpdateTransform(bar);
    // The bar and its parts never go through Layout, which would clear their flags, so that is
    // done by hand here.
    bar.layout_state_.dirty = bar.layout_state_.child_dirty = false;
    for (const ElementPtr& part : bar.children_) {
        LayoutEngine::UpdateTransform(*part);
        ClearSubtreeFlags(*part);
        part->layout_state_.dirty = false;
    }
}

// --- Absolutely positioned boxes ---------------------------------------------------

Task<bool> Layouter::LayOutAbsolutes(std::vector<PendingAbsolute>& absolutes, Rectanglef area) {
    // area is given in the coordinates of the containing block's border box, while the insets work
    // from the area's own corner. Positions are therefore computed relative to the area and
    // converted back at the end.
    const float pw = area.size.x, ph = area.size.y;
    for (const PendingAbsolute& pending : absolutes) {
        Element& a = *pending.element;
        const ComputedValues& cv = a.computed_;
        const BoxEdges edges = ResolveEdges(cv, pw);
        const auto& in = cv.inset;
        const bool l = in[3].type != LengthValue::Type::Auto, r = in[1].type != LengthValue::Type::Auto;
        const bool t = in[0].type != LengthValue::Type::Auto, b = in[2].type != LengthValue::Type::Auto;
        const float left = Resolve(in[3], pw, 0.0f), right = Resolve(in[1], pw, 0.0f);
        const float top = Resolve(in[0], ph, 0.0f), bottom = Resolve(in[2], ph, 0.0f);
        const float mw = edges.margin[1] + edges.margin[3], mh = edges.margin[0] + edges.margin[2];
        const Vector2f static_position{pending.static_position.x - area.position.x,
                                       pending.static_position.y - area.position.y};
        float specified = 0.0f;
        const bool width_auto = !SpecifiedSize(cv.width, pw, specified);
        const bool height_auto = !SpecifiedSize(cv.height, ph, specified);

        LayoutKey key;
        key.cbw = pw;
        key.cbh = ph;
        key.shrink = true;
        key.independent = true;
        // With both insets given, an auto width stretches between them: 300 with left 10, right 20
        // and no margins forces 270. The height does the same further down.
        if (width_auto && l && r) {
            key.forced_w = ClampSize(cv, std::max(0.0f, pw - left - right - mw), true, pw, edges.Horizontal());
        } else if (width_auto) {
            // With at most one inset the box shrinks to fit what is left from its starting edge:
            // in an area of 300 with a static position of 40, 260 is available.
            const float start = l ? left : r ? 0.0f : static_position.x;
            key.avail_w = std::max(0.0f, pw - start - (r ? right : 0.0f) - mw);
        }
        if (height_auto && t && b) {
            key.forced_h = ClampSize(cv, std::max(0.0f, ph - top - bottom - mh), false, ph, edges.Vertical());
        }
        LayoutResult result;
        // Cached and not Measured, because the box and its content must really be in the state of
        // this key when it is placed.
        if (!Cached(a, key, result)) {
            result = co_await Layout(a, key);
        }
        const Vector2f size = result.size;

        // Auto margins share what the insets and the size leave over.
        float ml = edges.margin[3], mr = edges.margin[1], mt = edges.margin[0], mb = edges.margin[2];
        // Example: 300 of space, both insets 0 and a width of 100 leave 200, so two auto margins
        // get 100 each and a single one gets all 200. If the box is too wide, two auto margins
        // stay at 0 and it overflows to the right.
        if (l && r) {
            const float free = pw - left - right - size.x - ml - mr;
            if (edges.margin_auto[3] && edges.margin_auto[1]) {
                ml = mr = std::max(0.0f, free / 2);
            } else if (edges.margin_auto[3]) {
                ml = free;
            } else if (edges.margin_auto[1]) {
                mr = free;
            }
        }
        if (t && b) {
            // Unlike the horizontal case there is no floor at 0: a box that is too high sticks out
            // evenly above and below.
            const float free = ph - top - bottom - size.y - mt - mb;
            if (edges.margin_auto[0] && edges.margin_auto[2]) {
                mt = mb = free / 2;
            } else if (edges.margin_auto[0]) {
                mt = free;
            } else if (edges.margin_auto[2]) {
                mb = free;
            }
        }
        // align is the share of the spare room put before the box. With start 20, align 0.5, space
        // 100 and an outer size of 40, the box starts at 50.
        const auto aligned = [&](float start, float align, float space, float outer) {
            return start + align * (space - outer);
        };
        // The left inset wins when both are given; the top inset does likewise below. Without
        // either, the box goes where it would have stood in the flow.
        const float x = l   ? left + ml
                        : r ? pw - right - mr - size.x
                            : aligned(static_position.x, pending.align.x, pending.space.x, size.x + ml + mr) + ml;
        const float y = t   ? top + mt
                        : b ? ph - bottom - mb - size.y
                            : aligned(static_position.y, pending.align.y, pending.space.y, size.y + mt + mb) + mt;
        // Replaces the margins Layout stored, since auto ones have only now received their values.
        a.layout_.margin = {mt, mr, mb, ml};
        // Positions are relative to the parent, so the parent's offset within the containing block
        // is taken off.
        a.layout_.position = {area.position.x + x - pending.parent_offset.x,
                              area.position.y + y - pending.parent_offset.y};
    }
    co_return true;
}

// --- Intrinsic sizes ---------------------------------------------------------------

Task<Intrinsic> Layouter::IntrinsicSizes(Element& e) {
    LayoutState& state = e.layout_state_;
    if (state.intrinsic_valid) {
        co_return Intrinsic{state.min_content, state.max_content};
    }
    const ComputedValues& cv = e.computed_;
    // Intrinsic sizes must not depend on any containing block, so percentages here resolve against
    // an indefinite base, and a percentage width is ignored in favour of the content.
    const BoxEdges edges = ResolveEdges(cv, -1.0f);
    const float ew = edges.Horizontal();
    Intrinsic r;
    Vector2f natural;
    if (cv.width.type == LengthValue::Type::Length && std::isfinite(cv.width.value)) {
        r.min = r.max = ToBorderBox(cv, std::max(0.0f, cv.width.value), ew);
    } else if (IsReplacedTag(e) && ReplacedNaturalSize(e, natural)) {
        const float eh = edges.Vertical();
        float content_w = natural.x;
        if (cv.height.type == LengthValue::Type::Length && std::isfinite(cv.height.value)) {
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
        // Only a bar that is always shown adds width; whether an automatic one appears is not
        // known until the content is laid out.
        if (cv.overflow_y == Style::Overflow::Scroll) {
            for (const ElementPtr& c : e.children_) {
                if (IsScrollbar(*c) && c->GetTagAtom() == bar_y_atom) {
                    bar = std::max(0.0f, Resolve(c->computed_.width, -1.0f, 0.0f));
                }
            }
        }
        r = {content.min + ew + bar, content.max + ew + bar};
    }
    r.min = ClampSize(cv, r.min, true, -1.0f, ew);
    r.max = ClampSize(cv, r.max, true, -1.0f, ew);
    // Layout and OuterIntrinsic read these fields directly whenever intrinsic_valid is set, so the
    // flag is set last.
    state.min_content = r.min;
    state.max_content = r.max;
    state.intrinsic_valid = true;
    co_return r;
}

Intrinsic Layouter::WithMargins(const Element& child, Intrinsic in) {
    const ComputedValues& cv = child.computed_;
    // Negative margins may reduce the contribution, but not below 0: a minimum of 20 with margins
    // of -30 counts as 0.
    const float margins = Resolve(cv.margin[1], -1.0f, 0.0f) + Resolve(cv.margin[3], -1.0f, 0.0f);
    return {std::max(0.0f, in.min + margins), std::max(0.0f, in.max + margins)};
}

Task<Intrinsic> Layouter::OuterIntrinsic(Element& child) {
    Intrinsic in{child.layout_state_.min_content, child.layout_state_.max_content};
    if (!child.layout_state_.intrinsic_valid) {
        in = co_await IntrinsicSizes(child);
    }
    co_return WithMargins(child, in);
}

Task<Intrinsic> Layouter::FlowIntrinsic(Element& e) {
    Intrinsic r;
    const int n = static_cast<int>(e.children_.size());
    // Blocks stand one below the other, so the widest decides and nothing is summed here.
    // Neighbouring inline children are measured together as one run.
    for (int i = 0; i < n;) {
        Element& c = *e.children_[i];
        if (IsScrollbar(c) || c.computed_.display == D::None) {
            i++;
            continue;
        }
        if (IsInlineLevel(c) || IsAbsolute(c)) {
            int j = i;
            // Absolute and undisplayed children do not end a run, since the text on both sides of
            // them still shares its lines.
            while (j < n && !IsScrollbar(*e.children_[j]) &&
                   (IsInlineLevel(*e.children_[j]) || IsAbsolute(*e.children_[j]) ||
                    e.children_[j]->computed_.display == D::None)) {
                j++;
            }
            Intrinsic run;
            // InlineIntrinsic cannot await, so it hands back an element whose sizes are to be
            // computed first and is then called again, until it returns null and run holds the
            // result.
            while (Element* atomic = InlineIntrinsic(e, i, j, run)) {
                co_await IntrinsicSizes(*atomic);
            }
            r.min = std::max(r.min, run.min);
            r.max = std::max(r.max, run.max);
            i = j;
            continue;
        }
        const Intrinsic outer = co_await OuterIntrinsic(c);
        r.min = std::max(r.min, outer.min);
        r.max = std::max(r.max, outer.max);
        i++;
    }
    co_return r;
}

// --- The document ------------------------------------------------------------------

void Layouter::Run() {
    // The entry point, and an ordinary function: it drives the root task to its end before
    // returning. With no flags set and an unchanged viewport, Cached answers and no layout is
    // done.
    Element& root = document_;
    LayoutKey key;
    key.cbw = viewport_.x;
    key.cbh = viewport_.y;
    key.independent = true;
    LayoutResult result;
    if (!Cached(root, key, result)) {
        Layout(root, key).Run();
    }
    // Done only after the whole tree is settled, so that the requests now hold offsets within the
    // final scroll range.
    for (Element* e : scrolled_) {
        e->layout_state_.scroll_request = e->layout_.scroll_offset;
    }
    root.layout_.position = {root.layout_.margin[3], root.layout_.margin[0]};
    frame_pool::Trim();
}

} // namespace uiengine::detail
