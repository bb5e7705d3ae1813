/*
 * Marks which elements need layout again, runs the layout pass, and derives scroll-bar parts and
 * transform matrices from the finished boxes. The engine's methods are static, so their state
 * lives in the elements: dirty flags in layout_state_, boxes in layout_, style values in
 * computed_. MarkDirty and MarkSubtreeDirty set flags and lay nothing out themselves. PlaceSliders
 * reads bar sizes and scroll values from layout_, so these have to be set first, and it passes
 * each part it places to UpdateTransform, which needs the part's new size.
 */
#include <algorithm>
#include <cmath>

#include "layout_engine.hpp"
#include "layouter.hpp"

namespace uiengine {

// --- Matrices ----------------------------------------------------------------------

Matrix4f Matrix4f::Translate(float x, float y) {
    // Storage is column by column, so entries 12 and 13 are the x and y of the last column, which
    // Apply adds to the point.
    Matrix4f r;
    r.m[12] = x;
    r.m[13] = y;
    return r;
}

Matrix4f Matrix4f::Scale(float x, float y) {
    Matrix4f r;
    r.m[0] = x;
    r.m[5] = y;
    return r;
}

Matrix4f Matrix4f::RotateZ(float degrees) {
    // The angle is worked out in double and narrowed only at the end. At 90 degrees m[1] is 1 and
    // m[4] is -1, so Apply takes (1, 0) to about (0, 1): clockwise where y points down.
    const double a = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
    Matrix4f r;
    r.m[0] = static_cast<float>(std::cos(a));
    r.m[1] = static_cast<float>(std::sin(a));
    r.m[4] = -r.m[1];
    r.m[5] = r.m[0];
    return r;
}

// The product applies `o` to a point first and this matrix second, so the order of the factors
// matters.
Matrix4f Matrix4f::operator*(const Matrix4f& o) const {
    Matrix4f r;
    for (int c = 0; c < 4; c++) {
        for (int row = 0; row < 4; row++) {
            float s = 0.0f;
            for (int k = 0; k < 4; k++) {
                s += m[k * 4 + row] * o.m[c * 4 + k];
            }
            r.m[c * 4 + row] = s;
        }
    }
    return r;
}

Vector2f Matrix4f::Apply(Vector2f p) const {
    // Treats the point as having z = 0 and w = 1 and does no perspective divide, which is enough
    // for the translations, scales and Z rotations built here.
    return {m[0] * p.x + m[4] * p.y + m[12], m[1] * p.x + m[5] * p.y + m[13]};
}

// --- Layout ------------------------------------------------------------------------

void LayoutEngine::Layout(ElementDocument& document, Vector2f viewport) { detail::Layouter(document, viewport).Run(); }

void LayoutEngine::MarkDirty(Element& element) {
    detail::LayoutState& state = element.layout_state_;
    state.dirty = true;
    state.intrinsic_valid = false;
    // An ancestor already marked has every ancestor of its own marked.
    for (Element* p = element.parent_; p; p = p->parent_) {
        detail::LayoutState& s = p->layout_state_;
        // Both flags are needed to stop. An ancestor with child_dirty set but valid intrinsic
        // sizes would otherwise keep sizes measured before this change, and so would those above
        // it.
        if (s.child_dirty && !s.intrinsic_valid) {
            break;
        }
        s.child_dirty = true;
        s.intrinsic_valid = false;
    }
}

void LayoutEngine::MarkSubtreeDirty(Element& root) {
    // An explicit stack instead of recursion, so a deep tree can't exhaust the call stack. The
    // visiting order doesn't matter, as each element's flags depend only on itself and whether it
    // has children.
    std::vector<Element*> pending{&root};
    while (!pending.empty()) {
        Element* e = pending.back();
        pending.pop_back();
        detail::LayoutState& s = e->layout_state_;
        s.dirty = true;
        s.intrinsic_valid = false;
        s.child_dirty = !e->children_.empty();
        for (const ElementPtr& c : e->children_) {
            pending.push_back(c.get());
        }
    }
    // The loop covered the root and what lies below it; this call carries the change up to the
    // root's ancestors.
    MarkDirty(root);
}

// Compares the values field by field. A property that layout starts to read has to be added here
// too, or a change in it is reported as no change. The transform is left out, as UpdateTransform
// derives it from the finished box.
bool LayoutEngine::LayoutChanged(const ComputedValues& a, const ComputedValues& b) {
    return a.display != b.display || a.position != b.position || a.box_sizing != b.box_sizing ||
           a.overflow_x != b.overflow_x || a.overflow_y != b.overflow_y || a.flex_direction != b.flex_direction ||
           a.flex_wrap != b.flex_wrap || a.justify_content != b.justify_content || a.align_items != b.align_items ||
           a.width != b.width || a.height != b.height || a.min_width != b.min_width || a.min_height != b.min_height ||
           a.max_width != b.max_width || a.max_height != b.max_height || a.inset != b.inset || a.margin != b.margin ||
           a.padding != b.padding || a.border_width != b.border_width || a.flex_grow != b.flex_grow ||
           a.flex_shrink != b.flex_shrink || a.flex_basis != b.flex_basis || a.row_gap != b.row_gap ||
           a.column_gap != b.column_gap || a.font_family != b.font_family || a.font_size != b.font_size ||
           a.font_style != b.font_style || a.font_weight != b.font_weight || a.letter_spacing != b.letter_spacing ||
           a.line_height != b.line_height || a.text_align != b.text_align || a.text_transform != b.text_transform ||
           a.white_space != b.white_space || a.word_break != b.word_break;
}

void LayoutEngine::SyncScrollbars(Element& e) {
    // Scrollbar parts are elements a sheet's selectors match too; a bar of
    // their own would be matched again, without end.
    if (detail::IsText(e) || detail::IsScrollbarPart(e)) {
        return;
    }
    const ComputedValues& cv = e.computed_;
    for (const bool vertical : {true, false}) {
        const Style::Overflow o = vertical ? cv.overflow_y : cv.overflow_x;
        const bool wanted = o == Style::Overflow::Auto || o == Style::Overflow::Scroll;
        const char* tag = vertical ? "scrollbarvertical" : "scrollbarhorizontal";
        Element* bar = nullptr;
        for (const ElementPtr& c : e.children_) {
            // The IsDomElement test keeps an ordinary child that happens to have the same tag from
            // being taken for the bar. Finding an existing bar also makes repeated calls harmless:
            // a wanted bar is created once per axis.
            if (!c->IsDomElement() && c->GetTagName() == tag) {
                bar = c.get();
            }
        }
        if (wanted && !bar) {
            bar = e.AppendChild(std::make_unique<Element>(tag), false);
            for (const char* part : {"slidertrack", "sliderbar", "sliderarrowdec", "sliderarrowinc"}) {
                bar->AppendChild(std::make_unique<Element>(part), false);
            }
        } else if (!wanted && bar) {
            // Removal waits until the search loop has ended, since it changes the child list that
            // loop walks.
            e.RemoveChild(bar);
        }
    }
}

void LayoutEngine::PlaceSliders(Element& e) {
    const LayoutBox& box = e.layout_;
    // The visible area is the border box less the borders and the space the bars take. A width of
    // 200 with borders of 2 and a 10 pixel bar leaves 186.
    const float client_w = std::max(0.0f, box.size.x - box.border[1] - box.border[3] - box.scrollbar_space.x);
    const float client_h = std::max(0.0f, box.size.y - box.border[0] - box.border[2] - box.scrollbar_space.y);
    for (const ElementPtr& child : e.children_) {
        Element* bar = child.get();
        if (!detail::IsScrollbar(*bar)) {
            continue;
        }
        const bool vertical = bar->GetTagName() == "scrollbarvertical";
        if (!(vertical ? box.scrollbar_y : box.scrollbar_x)) {
            continue;
        }
        const float bar_length = vertical ? bar->layout_.size.y : bar->layout_.size.x;
        const float thickness = vertical ? bar->layout_.size.x : bar->layout_.size.y;
        Element *track = nullptr, *slider = nullptr, *dec = nullptr, *inc = nullptr;
        for (const ElementPtr& p : bar->children_) {
            const std::string& tag = p->GetTagName();
            if (tag == "slidertrack") {
                track = p.get();
            } else if (tag == "sliderbar") {
                slider = p.get();
            } else if (tag == "sliderarrowdec") {
                dec = p.get();
            } else if (tag == "sliderarrowinc") {
                inc = p.get();
            }
        }
        // Positions are relative to the bar, for the slider too, which is why its offset below
        // includes the first arrow's length. The size is set before UpdateTransform, which reads
        // it.
        const auto place = [&](Element* part, float at, float length) {
            LayoutBox& b = part->layout_;
            b.laid_out = true;
            b.position = vertical ? Vector2f{0.0f, at} : Vector2f{at, 0.0f};
            b.size = vertical ? Vector2f{thickness, length} : Vector2f{length, thickness};
            UpdateTransform(*part);
        };
        // Arrows take their own length along the bar; the track what is left.
        const auto arrow = [&](Element* a) {
            if (!a) {
                return 0.0f;
            }
            const ComputedValues& cv = a->computed_;
            return std::max(0.0f, detail::Resolve(vertical ? cv.height : cv.width, -1.0f, 0.0f));
        };
        const float dec_len = arrow(dec), inc_len = arrow(inc);
        if (dec) {
            place(dec, 0.0f, dec_len);
        }
        if (inc) {
            place(inc, bar_length - inc_len, inc_len);
        }
        // Arrows longer than the bar together leave a track of 0, not a negative length.
        const float track_len = std::max(0.0f, bar_length - dec_len - inc_len);
        if (track) {
            place(track, dec_len, track_len);
        }
        if (slider) {
            // The slider's share of the track is the visible share of the
            // content (within its own limits); its place follows the scroll
            // offset.
            const float client = vertical ? client_h : client_w;
            const float total = vertical ? box.scroll_size.y : box.scroll_size.x;
            const float offset = vertical ? box.scroll_offset.y : box.scroll_offset.x;
            // With a track of 100, 200 visible and 800 in total, the slider is 25 long. Content
            // that fits fills the track.
            float length = total > 0.0f ? track_len * std::min(1.0f, client / total) : track_len;
            const ComputedValues& cv = slider->computed_;
            length = std::min(length, detail::Resolve(vertical ? cv.max_height : cv.max_width, track_len, track_len));
            // The minimum is applied after the maximum and so wins over it; the track's length
            // caps both.
            length =
                std::clamp(std::max(length, detail::Resolve(vertical ? cv.min_height : cv.min_width, track_len, 0.0f)),
                           0.0f, track_len);
            const float range = total - client;
            // The slider travels over the part of the track it doesn't cover. In the example
            // above, an offset of 300 out of a range of 600 puts it at 75 * 0.5 = 37.5 past the
            // track's start.
            const float at = range > 0.0f ? (track_len - length) * std::clamp(offset / range, 0.0f, 1.0f) : 0.0f;
            place(slider, dec_len + at, length);
        }
    }
}

void LayoutEngine::UpdateTransform(Element& e) {
    LayoutBox& box = e.layout_;
    const ComputedValues& cv = e.computed_;
    // Tested before has_transform is overwritten, so that losing a transform dirties the hit
    // bounds as much as gaining or changing one.
    if (e.owner_document_ && (box.has_transform || cv.transform)) {
        e.owner_document_->DirtyHitBounds();
    }
    box.has_transform = cv.transform != nullptr;
    box.transform = Matrix4f::Identity();
    if (!cv.transform) {
        return;
    }
    const ElementDocument* document = e.GetOwnerDocument();
    const float dp = document ? document->GetDensityIndependentPixelRatio() : 1.0f;
    const float w = box.size.x, h = box.size.y;
    const auto length = [&](const NumericValue& v, float own) {
        // Percentages refer to the element's own width or height: 50% of a 200 wide box moves it
        // by 100.
        return v.unit == Unit::PERCENT ? own * v.number / 100.0f : v.unit == Unit::DP ? v.number * dp : v.number;
    };
    // Together with the opposite shift at the end, this makes the box's centre the fixed point.
    // Scaling a 100 wide box by 2 takes its left edge from 0 to -50 and its right edge from 100 to
    // 150.
    Matrix4f m = Matrix4f::Translate(w / 2, h / 2);
    // Each primitive is multiplied on the right, so the last one listed acts on a point first.
    for (const TransformPrimitive& p : cv.transform->GetPrimitives()) {
        if (const auto* t = std::get_if<Transforms::Translate2D>(&p.Get())) {
            m = m * Matrix4f::Translate(length(t->x, w), length(t->y, h));
        } else if (const auto* s = std::get_if<Transforms::Scale2D>(&p.Get())) {
            m = m * Matrix4f::Scale(s->x, s->y);
        } else if (const auto* r = std::get_if<Transforms::Rotate2D>(&p.Get())) {
            m = m * Matrix4f::RotateZ(r->angle.number);
        }
    }
    box.transform = m * Matrix4f::Translate(-w / 2, -h / 2);
}

} // namespace uiengine
