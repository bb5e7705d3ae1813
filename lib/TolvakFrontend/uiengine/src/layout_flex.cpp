// Flexbox on one line: base sizes, flexible lengths resolved with min and
// max clamping (items that hit a limit are frozen and the rest resolved
// again), cross sizes with stretching, auto margins and the two alignments.
// Runs of text directly in a flex container become anonymous items.
#include <algorithm>
#include <cmath>

#include "layouter.hpp"

namespace uiengine::detail {

using D = Style::Display;

namespace {

bool IsRow(const ComputedValues& cv) {
    return cv.flex_direction == Style::FlexDirection::Row || cv.flex_direction == Style::FlexDirection::RowReverse;
}

// A length of the container's own (min or max height) as a content-box
// size, when it is given in pixels.
float ContentLimit(const ComputedValues& cv, const LengthValue& v, float edges, float fallback) {
    // Percentages and auto sizes yield the fallback, so callers pass 0 for a minimum and infinite
    // for a maximum.
    if (v.type != LengthValue::Type::Length || !std::isfinite(v.value)) {
        return fallback;
    }
    // The edges are added and taken off again so that the result is a content size whichever box
    // the length describes. The outer max covers edges larger than the length.
    return std::max(0.0f, ToBorderBox(cv, std::max(0.0f, v.value), edges) - edges);
}

// The share of the free main space that lies before a sole item: 0 at the start, 0.5 in the
// middle, 1 at the end. Space-between falls under the default, since a sole item then sits at the
// start. Only absolutes use this; items in flow get their offsets in LayoutFlex.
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

// Returns the index after the last of the consecutive text children from i on. `visible` tells
// whether any of them holds something other than white space, which decides whether the run
// becomes an item at all.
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

// Lays out the children in phases that depend on each other: collect items with their base sizes,
// resolve main sizes, measure cross sizes at those main sizes, stretch, then place. cw and ch are
// the content size, with a negative ch for an automatic height. Item sizes are border-box sizes
// and margins are kept apart. Wherever an inline call returns an element, that element is laid out
// or measured and the call repeated until it returns null.
Task<FlowOutcome> Layouter::LayoutFlex(Element& e, float cw, float ch, std::vector<PendingAbsolute>& escaping) {
    const ComputedValues& cv = e.computed_;
    const bool row = IsRow(cv);
    const bool reverse = cv.flex_direction == Style::FlexDirection::RowReverse ||
                         cv.flex_direction == Style::FlexDirection::ColumnReverse;
    const LayoutBox& box = e.layout_;
    // Edges are indexed top, right, bottom, left. Child positions count from the container's
    // border-box corner, so each one starts from this offset to the content box.
    const float ox = box.border[3] + box.padding[3], oy = box.border[0] + box.padding[0];
    const float own_eh = box.border[0] + box.border[2] + box.padding[0] + box.padding[2];
    const float main_space = row ? cw : ch;
    const float gap = std::max(0.0f, Resolve(row ? cv.column_gap : cv.row_gap, main_space, 0.0f));
    const bool align_stretch = cv.align_items == Style::AlignItems::Stretch;

    struct Item {
        Element* element = nullptr; // null: an anonymous item of text children first..last
        int first = 0, last = 0;
        BoxEdges edges;
        float base = 0.0f, hypo = 0.0f, target = 0.0f, unclamped = 0.0f;
        float min_main = 0.0f, max_main = infinite;
        float margin_main = 0.0f, margin_cross = 0.0f; // the margins that are not auto
        float grow = 0.0f, shrink = 1.0f;
        bool frozen = false, stretch = false;
        float cross = 0.0f;
    };
    Scratch<Item> items_scratch;
    Scratch<Element*> absolutes_scratch;
    Scratch<PendingAbsolute> scratch_scratch;
    std::vector<Item>& items = *items_scratch;
    std::vector<Element*>& absolutes = *absolutes_scratch;
    std::vector<PendingAbsolute>& scratch = *scratch_scratch; // absolutes of anonymous items while they are measured

    const int n = static_cast<int>(e.children_.size());
    // There is no increment in the header because a run of text consumes several children at once.
    for (int i = 0; i < n;) {
        Element& c = *e.children_[i];
        if (SkipChild(c)) {
            i++;
            continue;
        }
        // Absolutes take no space and no gap; they are set aside until the container's final size
        // is known.
        if (IsAbsolute(c)) {
            absolutes.push_back(&c);
            i++;
            continue;
        }
        if (IsText(c)) {
            bool visible = false;
            const int j = TextRunEnd(e, i, visible);
            if (visible) {
                Item item;
                item.first = i;
                item.last = j;
                item.stretch = align_stretch;
                Intrinsic in;
                // The max-content width is the base size in a row, and in a column it limits an
                // item that does not stretch. A stretched item in a column needs neither.
                if (row || !item.stretch) {
                    while (Element* atomic = InlineIntrinsic(e, i, j, in)) {
                        co_await IntrinsicSizes(*atomic);
                    }
                }
                if (row) {
                    item.base = in.max;
                } else {
                    // The available width, held between the narrowest and the widest the text can
                    // use: with min 40 and max 300, a cw of 200 gives 200, and with max 120 it
                    // gives 120.
                    const float w = item.stretch ? cw : std::min(std::max(in.min, cw), in.max);
                    InlineOutcome io;
                    // Absolutes found while measuring are thrown away. The placing pass runs the
                    // same text again at its real position and reports them then, so each is
                    // passed on once.
                    scratch.clear();
                    while (Element* atomic = LayoutInline(e, i, j, {0.0f, 0.0f}, w, ch, scratch, io)) {
                        co_await Layout(*atomic, AtomicKey(w, ch));
                    }
                    item.base = io.height;
                }
                // An anonymous item keeps the defaults: it does not grow, shrinks with factor 1
                // and has no minimum or maximum.
                item.hypo = item.base;
                items.push_back(item);
            } else {
                // White space alone between items is not shown.
                for (int k = i; k < j; k++) {
                    Element& t = *e.children_[k];
                    // No inline layout visits these nodes, so their boxes are emptied and their
                    // dirty flags cleared here.
                    ResetBox(t.layout_);
                    t.layout_.position = {ox, oy};
                    t.layout_state_.dirty = t.layout_state_.child_dirty = false;
                }
            }
            i = j;
            continue;
        }

        Item item;
        item.element = &c;
        const ComputedValues& icv = c.computed_;
        item.edges = ResolveEdges(icv, cw);
        const BoxEdges& ed = item.edges;
        const float pe_main = row ? ed.Horizontal() : ed.Vertical();
        item.margin_main = row ? ed.margin[1] + ed.margin[3] : ed.margin[0] + ed.margin[2];
        item.margin_cross = row ? ed.margin[0] + ed.margin[2] : ed.margin[1] + ed.margin[3];
        // A factor that is not finite counts as 0; otherwise it would spread through the sums to
        // every other item.
        item.grow = std::isfinite(icv.flex_grow) ? icv.flex_grow : 0.0f;
        item.shrink = std::isfinite(icv.flex_shrink) ? icv.flex_shrink : 0.0f;
        const bool cross_auto_margin =
            row ? ed.margin_auto[0] || ed.margin_auto[2] : ed.margin_auto[1] || ed.margin_auto[3];
        // An item stretches only if its cross size is auto and neither cross margin is, because
        // auto margins take up that space instead.
        item.stretch =
            align_stretch && (row ? icv.height : icv.width).type == LengthValue::Type::Auto && !cross_auto_margin;

        // The flex base size: the basis, else the main size, else the
        // content (max-content across, the height at the item's width
        // down).
        float basis = -1.0f;
        const LengthValue& fb = icv.flex_basis;
        if (fb.type == LengthValue::Type::Length || (fb.type == LengthValue::Type::Percentage && main_space >= 0.0f)) {
            basis = ToBorderBox(icv, std::max(0.0f, Resolve(fb, main_space, 0.0f)), pe_main);
        } else if (fb.type == LengthValue::Type::Auto) {
            const LengthValue& size = row ? icv.width : icv.height;
            if (size.type == LengthValue::Type::Length ||
                (size.type == LengthValue::Type::Percentage && main_space >= 0.0f)) {
                basis = ToBorderBox(icv, std::max(0.0f, Resolve(size, main_space, 0.0f)), pe_main);
            }
        }
        if (basis < 0.0f || !std::isfinite(basis)) {
            if (row) {
                // Sizes kept from an earlier measurement are used directly; the coroutine is
                // started only when they are out of date.
                Intrinsic in{c.layout_state_.min_content, c.layout_state_.max_content};
                if (!c.layout_state_.intrinsic_valid) {
                    in = co_await IntrinsicSizes(c);
                }
                basis = in.max;
            } else {
                // A height depends on the width, so the item is measured at the width it will get
                // in the end: the stretched width less its margins, or shrunk to fit.
                LayoutKey key;
                key.cbw = cw;
                key.cbh = ch;
                key.independent = true;
                if (item.stretch) {
                    key.forced_w = ClampSize(icv, std::max(0.0f, cw - item.margin_cross), true, cw, ed.Horizontal());
                } else {
                    key.shrink = true;
                }
                LayoutResult r;
                if (!Measured(c, key, r)) {
                    r = co_await Layout(c, key);
                }
                basis = r.size.y;
            }
        }
        item.base = basis;
        const LengthValue& min = row ? icv.min_width : icv.min_height;
        const LengthValue& max = row ? icv.max_width : icv.max_height;
        item.min_main = ToBorderBox(icv, std::max(0.0f, Resolve(min, main_space, 0.0f)), pe_main);
        const float max_value = Resolve(max, main_space, infinite);
        // The minimum wins over a smaller maximum: min 80 and max 50 give 80 for both. It also
        // keeps the bounds in the order std::clamp requires.
        item.max_main = max_value == infinite
                            ? infinite
                            : std::max(item.min_main, ToBorderBox(icv, std::max(0.0f, max_value), pe_main));
        item.hypo = std::clamp(item.base, item.min_main, item.max_main);
        items.push_back(item);
        i++;
    }

    // The empty case is tested first because size() - 1 is unsigned and would wrap around.
    const float gaps = items.empty() ? 0.0f : gap * static_cast<float>(items.size() - 1);
    float sum_hypo = gaps;
    for (const Item& it : items) {
        sum_hypo += it.hypo + it.margin_main;
    }
    float used_main = main_space;
    if (used_main < 0.0f) {
        // Down an auto height: the items' sizes, within the container's
        // own limits.
        used_main = std::clamp(
            sum_hypo, ContentLimit(cv, cv.min_height, own_eh, 0.0f),
            std::max(ContentLimit(cv, cv.min_height, own_eh, 0.0f), ContentLimit(cv, cv.max_height, own_eh, infinite)));
    }

    // Flexible lengths.
    const bool growing = sum_hypo < used_main;
    // Items that cannot move in the chosen direction are settled at once: those with factor 0,
    // those already cut by their maximum when growing, and those already raised by their minimum
    // when shrinking.
    for (Item& it : items) {
        const float factor = growing ? it.grow : it.shrink;
        if (factor == 0.0f || (growing && it.base > it.hypo) || (!growing && it.base < it.hypo)) {
            it.frozen = true;
            it.target = it.hypo;
        }
    }
    // Frozen items count with their final size and the others with their base size, so each round
    // shares out afresh what the frozen ones left.
    const auto remaining = [&] {
        float free = used_main - gaps;
        for (const Item& it : items) {
            free -= (it.frozen ? it.target : it.base) + it.margin_main;
        }
        return free;
    };
    const float initial_free = remaining();
    // Each round normally freezes at least one item, so there are never more rounds than items.
    // The bound also ends the loop if the sums become NaN, when no comparison below would freeze
    // anything.
    for (size_t round = 0; round <= items.size(); round++) {
        if (std::all_of(items.begin(), items.end(), [](const Item& it) { return it.frozen; })) {
            break;
        }
        float free = remaining();
        float factors = 0.0f, scaled = 0.0f;
        for (const Item& it : items) {
            if (!it.frozen) {
                factors += growing ? it.grow : it.shrink;
                // Shrinking is weighted by base size, so small items give up less. Bases 300 and
                // 100 with factor 1 and 100 pixels too many lose 75 and 25, ending at 225 and 75.
                scaled += growing ? it.grow : it.shrink * it.base;
            }
        }
        // Factors that add up to less than 1 take only that part of the space: a lone item with
        // grow 0.5 and 200 free gets 100. Magnitudes are compared because the free space is
        // negative when shrinking.
        if (factors < 1.0f && std::abs(initial_free * factors) < std::abs(free)) {
            free = initial_free * factors;
        }
        float violation = 0.0f;
        for (Item& it : items) {
            if (it.frozen) {
                continue;
            }
            float t = it.base;
            // The weights add up to 0 when all remaining items have base 0 while shrinking; they
            // then keep their base and nothing is divided by 0.
            if (scaled > 0.0f) {
                t += free * (growing ? it.grow : it.shrink * it.base) / scaled;
            }
            it.unclamped = t;
            it.target = std::clamp(t, it.min_main, it.max_main);
            violation += it.target - t;
        }
        // The sign of the total violation picks which side to freeze. Take 300 pixels and two
        // items of base 0 and grow 1, the first with max 50: both get 150, the first is cut to 50,
        // and the total of -100 freezes it alone. The next round gives the second 250, and a total
        // of 0 freezes the rest.
        for (Item& it : items) {
            if (!it.frozen && (violation == 0.0f || (violation > 0.0f && it.target > it.unclamped) ||
                               (violation < 0.0f && it.target < it.unclamped))) {
                it.frozen = true;
            }
        }
    }

    // Cross sizes.
    float line_cross = 0.0f;
    for (Item& it : items) {
        if (!it.element) {
            if (row) {
                InlineOutcome io;
                scratch.clear();
                // The text is laid out again because its width may have changed from the base
                // size, and with it the number of lines.
                while (Element* atomic = LayoutInline(e, it.first, it.last, {0.0f, 0.0f}, it.target, ch, scratch, io)) {
                    co_await Layout(*atomic, AtomicKey(it.target, ch));
                }
                it.cross = io.height;
            } else if (it.stretch) {
                it.cross = cw;
            } else {
                Intrinsic in;
                while (Element* atomic = InlineIntrinsic(e, it.first, it.last, in)) {
                    co_await IntrinsicSizes(*atomic);
                }
                it.cross = std::min(std::max(in.min, cw), in.max);
            }
            line_cross = std::max(line_cross, it.cross);
            continue;
        }
        Element& c = *it.element;
        const ComputedValues& icv = c.computed_;
        LayoutKey key;
        key.cbw = cw;
        key.cbh = ch;
        key.independent = true;
        // The resolved main size is forced on the item. In a row its height is left to the content
        // for now, since the stretch height is known only after the tallest item.
        if (row) {
            key.forced_w = it.target;
        } else {
            key.forced_h = it.target;
            if (it.stretch) {
                key.forced_w = ClampSize(icv, std::max(0.0f, cw - it.margin_cross), true, cw, it.edges.Horizontal());
            } else {
                key.shrink = true;
            }
        }
        LayoutResult r;
        if (!Cached(c, key, r)) {
            r = co_await Layout(c, key);
        }
        it.cross = row ? r.size.y : r.size.x;
        line_cross = std::max(line_cross, it.cross + it.margin_cross);
    }
    const float cross_space = row ? ch : cw;
    // A definite cross size of the container is the size of the line, even when an item is larger.
    // Otherwise the largest item decides, within the container's own limits.
    if (cross_space >= 0.0f) {
        line_cross = cross_space;
    } else {
        const float lo = ContentLimit(cv, cv.min_height, own_eh, 0.0f);
        line_cross = std::clamp(line_cross, lo, std::max(lo, ContentLimit(cv, cv.max_height, own_eh, infinite)));
    }
    if (row) {
        for (Item& it : items) {
            // Anonymous items keep their text height; only elements are laid out a second time to
            // fill the line.
            if (!it.element || !it.stretch) {
                continue;
            }
            Element& c = *it.element;
            const ComputedValues& icv = c.computed_;
            const float h =
                ClampSize(icv, std::max(0.0f, line_cross - it.margin_cross), false, ch, it.edges.Vertical());
            // The second layout is skipped when the item already has this height, give or take
            // rounding. With a line of 100 and margins of 10 the target is 90, before the item's
            // own limits.
            if (std::abs(h - it.cross) > 0.001f) {
                LayoutKey key;
                key.cbw = cw;
                key.cbh = ch;
                key.independent = true;
                key.forced_w = it.target;
                key.forced_h = h;
                LayoutResult r;
                if (!Cached(c, key, r)) {
                    r = co_await Layout(c, key);
                }
                it.cross = h;
            }
        }
    }

    // Main axis: auto margins take the free space first, then
    // justify-content spreads it.
    float free = used_main - gaps;
    int auto_margins = 0;
    for (const Item& it : items) {
        free -= it.target + it.margin_main;
        if (it.element) {
            auto_margins += row ? it.edges.margin_auto[1] + it.edges.margin_auto[3]
                                : it.edges.margin_auto[0] + it.edges.margin_auto[2];
        }
    }
    float start = 0.0f, between = gap;
    // With 60 free and two auto margins each gets 30. On overflow they get 0, and justify-content
    // applies after all.
    const float per_auto = auto_margins > 0 && free > 0.0f ? free / static_cast<float>(auto_margins) : 0.0f;
    if (auto_margins == 0 || free <= 0.0f) {
        const float count = static_cast<float>(items.size());
        switch (cv.justify_content) {
        // A negative free space is used as it is, so items aligned to the end overflow past the
        // start, and centred ones on both sides.
        case Style::JustifyContent::FlexEnd: start = free; break;
        case Style::JustifyContent::Center: start = free / 2; break;
        case Style::JustifyContent::SpaceBetween:
            if (items.size() > 1 && free > 0.0f) {
                between += free / (count - 1);
            }
            break;
        case Style::JustifyContent::SpaceAround:
            // With 60 free and three items, each has 10 on either side: the first starts at 10 and
            // the gaps grow by 20. On overflow the items are centred instead.
            if (!items.empty() && free > 0.0f) {
                start = free / count / 2;
                between += free / count;
            } else {
                start = free / 2;
            }
            break;
        case Style::JustifyContent::SpaceEvenly:
            // The same 60 and three items make four equal spaces of 15, counting the two at the
            // ends.
            if (!items.empty() && free > 0.0f) {
                start = free / (count + 1);
                between += free / (count + 1);
            } else {
                start = free / 2;
            }
            break;
        default: break;
        }
    }
    const int lead = row ? 3 : 0, trail = row ? 1 : 2;
    const int cross_lead = row ? 0 : 3, cross_trail = row ? 2 : 1;
    const float align = AlignFactor(cv.align_items);
    float pos = start;
    for (Item& it : items) {
        const BoxEdges& ed = it.edges;
        const bool auto_lead = it.element && ed.margin_auto[lead], auto_trail = it.element && ed.margin_auto[trail];
        const float m_lead = auto_lead ? per_auto : ed.margin[lead];
        const float m_trail = auto_trail ? per_auto : ed.margin[trail];
        float main_pos = pos + m_lead;
        // The walk always runs from the main start, and a reversed direction mirrors the result.
        // In 300 pixels, an item of 50 at 10 lands at 300 - 10 - 50 = 240.
        if (reverse) {
            main_pos = used_main - main_pos - it.target;
        }
        pos += m_lead + it.target + m_trail + between;

        const float outer = it.cross + it.margin_cross;
        const float cfree = line_cross - outer;
        const bool auto_clead = it.element && ed.margin_auto[cross_lead];
        const bool auto_ctrail = it.element && ed.margin_auto[cross_trail];
        float cross_pos = ed.margin[cross_lead];
        // Cross margins that are auto come before align-items: two centre the item, and a leading
        // one pushes it to the far side. A trailing one alone leaves it at its leading margin.
        if (auto_clead && auto_ctrail) {
            cross_pos = std::max(0.0f, cfree) / 2;
        } else if (auto_clead) {
            cross_pos = std::max(0.0f, cfree);
        } else if (!auto_ctrail) {
            // In a line of 100, a centred item of 40 with margins of 5 has 50 free and sits at 5 +
            // 25 = 30. An item larger than the line gets a negative share and sticks out.
            cross_pos += align * cfree;
        }
        const Vector2f position =
            row ? Vector2f{ox + main_pos, oy + cross_pos} : Vector2f{ox + cross_pos, oy + main_pos};
        if (!it.element) {
            const float w = row ? it.target : it.cross;
            InlineOutcome io;
            // This is the pass that counts for the text: it uses the width of the measurement, the
            // final position and the caller's list of absolutes.
            while (Element* atomic = LayoutInline(e, it.first, it.last, position, w, ch, escaping, io)) {
                co_await Layout(*atomic, AtomicKey(w, ch));
            }
            continue;
        }
        Element& c = *it.element;
        LayoutBox& cb = c.layout_;
        // The box gets the margin actually used, written after the last layout of the item.
        if (auto_lead) {
            cb.margin[lead] = per_auto;
        }
        if (auto_trail) {
            cb.margin[trail] = per_auto;
        }
        cb.position = position;
        // The relative offset is added after `pos` has moved on, so the siblings stay where they
        // are. Left wins over right and top over bottom; right and bottom move the other way.
        if (c.computed_.position == Style::Position::Relative) {
            const auto& in = c.computed_.inset;
            cb.position.x +=
                in[3].type != LengthValue::Type::Auto ? Resolve(in[3], cw, 0.0f) : -Resolve(in[1], cw, 0.0f);
            cb.position.y +=
                in[0].type != LengthValue::Type::Auto ? Resolve(in[0], ch, 0.0f) : -Resolve(in[2], ch, 0.0f);
        }
        // Comes last because it needs the position with the relative offset included.
        CollectEscaping(c, cb.position, escaping);
    }

    // Absolutes sit where they would as the only item.
    FlowOutcome out;
    out.height = row ? line_cross : used_main;
    // Absolutes and runs of white space do not count as content.
    out.empty = items.empty();
    float main_factor = JustifyFactor(cv.justify_content);
    // Reversing swaps start and end: flex-end goes from 1 to 0, while centre stays at 0.5.
    if (reverse) {
        main_factor = 1.0f - main_factor;
    }
    for (Element* a : absolutes) {
        PendingAbsolute p;
        p.element = a;
        p.static_position = {ox, oy};
        p.align = row ? Vector2f{main_factor, align} : Vector2f{align, main_factor};
        p.space = {cw, out.height};
        escaping.push_back(p);
    }
    co_return out;
}

// The container's narrowest and widest content widths. Items of 40 to 100 and 60 to 80 add up to
// 100 to 180 in a row, plus the gaps, while a column takes the larger of each, 60 to 100.
Task<Intrinsic> Layouter::FlexIntrinsic(Element& e) {
    const ComputedValues& cv = e.computed_;
    const bool row = IsRow(cv);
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
            // As in LayoutFlex, white space alone is no item, so it must not add a gap either.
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
        // The container's width is not known here, so -1 is passed as the base and a percentage
        // gap counts as 0. A column needs no such step, as its gaps add height and not width.
        const float gap = std::max(0.0f, Resolve(cv.column_gap, -1.0f, 0.0f)) * static_cast<float>(count - 1);
        r.min += gap;
        r.max += gap;
    }
    co_return r;
}

} // namespace uiengine::detail
