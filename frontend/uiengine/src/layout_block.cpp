// Block flow: block children stack with their vertical margins collapsed
// (between siblings, through an open top or bottom edge of the parent, and
// through empty blocks); runs of inline content between them become line
// boxes.
#include <algorithm>

#include "layouter.hpp"

namespace uiengine::detail {

using D = Style::Display;

namespace {

// A run of inline content: inline-level children, and absolutes and
// hidden children among them.
bool InRun(const Element& c) {
    return !IsScrollbar(c) && (IsInlineLevel(c) || IsAbsolute(c) || c.GetComputedValues().display == D::None);
}

} // namespace

Task<FlowOutcome> Layouter::LayoutFlow(Element& e, float cw, float ch, bool top_open, bool bottom_open,
                                       std::vector<PendingAbsolute>& escaping) {
    FlowOutcome out;
    const LayoutBox& box = e.layout_;
    const float ox = box.border[left_edge] + box.padding[left_edge], oy = box.border[top_edge] + box.padding[top_edge];
    float y = 0.0f;
    MarginStrut pending; // margins after the last content, not yet placed
    bool at_top = true;  // no content yet between the top edge and here
    const int n = static_cast<int>(e.children_.size());
    for (int i = 0; i < n;) {
        Element& c = *e.children_[i];
        if (SkipChild(c)) {
            i++;
            continue;
        }
        if (InRun(c)) {
            int j = i;
            while (j < n && InRun(*e.children_[j])) {
                j++;
            }
            const bool through_top = at_top && top_open;
            const float run_y = through_top ? y : y + pending.Value();
            InlineOutcome run;
            while (Element* atomic = LayoutInline(e, i, j, {ox, oy + run_y}, cw, ch, escaping, run)) {
                co_await Layout(*atomic, AtomicKey(cw, ch));
            }
            if (run.has_lines) {
                if (through_top) {
                    out.top.Add(pending);
                }
                pending = {};
                y = run_y + run.height;
                at_top = false;
                out.empty = false;
                if (run.baseline >= 0.0f) {
                    if (out.first_baseline < 0.0f) {
                        out.first_baseline = run_y + run.first_baseline;
                    }
                    out.baseline = run_y + run.baseline;
                }
            }
            i = j;
            continue;
        }

        LayoutKey key;
        key.cbw = cw;
        key.cbh = ch;
        LayoutResult r;
        if (!Cached(c, key, r)) {
            r = co_await Layout(c, key);
        }
        LayoutBox& cb = c.layout_;
        const auto& margin = c.computed_.margin;
        const bool auto_left = margin[left_edge].type == LengthValue::Type::Auto;
        const bool auto_right = margin[right_edge].type == LengthValue::Type::Auto;
        // Auto side margins take what the width leaves; none when it
        // overflows. A child kept from the last pass still holds the
        // margins that pass gave it: auto ones count as 0 here.
        const float left = auto_left ? 0.0f : cb.margin[left_edge];
        const float right = auto_right ? 0.0f : cb.margin[right_edge];
        const float free = cw - r.size.x - left - right;
        float x = left;
        if (auto_left && auto_right) {
            x = std::max(0.0f, free / 2);
            cb.margin[left_edge] = cb.margin[right_edge] = x;
        } else if (auto_left) {
            x = std::max(0.0f, free);
            cb.margin[left_edge] = x;
        } else if (auto_right) {
            cb.margin[right_edge] = std::max(0.0f, free);
        }

        MarginStrut before = pending;
        before.Add(r.top);
        if (r.collapse_through) {
            // An empty block lets its margins join those around it; its
            // top edge sits where a bottom border would have put it.
            pending = before;
            cb.position = {ox + x, oy + (at_top && top_open ? y : y + before.Value())};
            i++;
            continue;
        }
        float top = y;
        if (at_top && top_open) {
            out.top.Add(before);
        } else {
            top = y + before.Value();
        }
        cb.position = {ox + x, oy + top};
        y = top + r.size.y;
        pending = r.bottom;
        at_top = false;
        out.empty = false;
        if (out.first_baseline < 0.0f && r.first_baseline >= 0.0f) {
            out.first_baseline = top + r.first_baseline;
        }
        if (r.baseline >= 0.0f) {
            out.baseline = top + r.baseline;
        }
        i++;
    }
    if (at_top && top_open) {
        out.top.Add(pending);
        pending = {};
    }
    if (bottom_open) {
        out.bottom = pending;
    } else {
        y += pending.Value();
    }
    out.height = std::max(0.0f, y);

    // Relative offsets move boxes after the flow placed them; the
    // absolutes of block children move up with the children.
    for (const ElementPtr& child : e.children_) {
        Element& c = *child;
        if (!c.layout_.laid_out || IsText(c) || IsScrollbar(c)) {
            continue;
        }
        const ComputedValues& ccv = c.computed_;
        if (ccv.position == Style::Position::Relative && !IsInlineLevel(c)) {
            const Vector2f offset = RelativeOffset(ccv, cw, ch);
            c.layout_.position.x += offset.x;
            c.layout_.position.y += offset.y;
        }
        if (!InRun(c)) {
            CollectEscaping(c, c.layout_.position, escaping);
        }
    }
    co_return out;
}

} // namespace uiengine::detail
