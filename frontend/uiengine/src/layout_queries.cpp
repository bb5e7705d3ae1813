// The geometry queries of elements, read from the layout boxes once the
// owning document is up to date.
#include <algorithm>
#include <cmath>

#include "layout_engine.hpp"
#include "uiengine/context.hpp"
#include "uiengine/element_document.hpp"

namespace uiengine {

namespace {

// Border box top-left in context pixels: every ancestor's position, less
// the scroll offsets of the ancestors whose content it lies in (scroll bars
// do not scroll).
Vector2f AbsolutePosition(const Element& e, const LayoutBox& own) {
    // `own` comes from the caller, who already holds the box; the ancestors' boxes are read here.
    // An element at x 10 in a parent at x 100 scrolled by 30 lies at 80.
    Vector2f p = own.position;
    const Element* child = &e;
    for (const Element* a = e.GetParentNode(); a; child = a, a = a->GetParentNode()) {
        const LayoutBox& b = a->GetLayoutBox();
        p.x += b.position.x;
        p.y += b.position.y;
        if (child->IsDomElement()) {
            p.x -= b.scroll_offset.x;
            p.y -= b.scroll_offset.y;
        }
    }
    return p;
}

// Edges are indexed top, right, bottom, left, so 1 and 3 are the horizontal ones. Padding stays in
// the result; borders wider than the box give 0, not a negative width.
float ClientWidth(const LayoutBox& b) {
    return std::max(0.0f, b.size.x - b.border[1] - b.border[3] - b.scrollbar_space.x);
}

float ClientHeight(const LayoutBox& b) {
    return std::max(0.0f, b.size.y - b.border[0] - b.border[2] - b.scrollbar_space.y);
}

} // namespace

// The geometry queries come through here, so asking for a size after a change can run a whole
// document update. An element without a document keeps the box it last had.
void Element::UpdateLayout() const {
    if (owner_document_ && owner_document_->IsUpdateNeeded()) {
        owner_document_->UpdateDocument();
    }
}

void Element::DirtyLayout() { LayoutEngine::MarkDirty(*this); }

const LayoutBox& Element::GetLayoutBox() const {
    UpdateLayout();
    return layout_;
}

float Element::GetAbsoluteLeft() const { return AbsolutePosition(*this, GetLayoutBox()).x; }
float Element::GetAbsoluteTop() const { return AbsolutePosition(*this, GetLayoutBox()).y; }

Element* Element::GetOffsetParent() const {
    UpdateLayout();
    // The nearest positioned ancestor, or else the root whatever its position. Only the root
    // itself, having no parent, gets null.
    for (Element* a = parent_; a; a = a->parent_) {
        if (a->parent_ == nullptr || a->computed_.position != Style::Position::Static) {
            return a;
        }
    }
    return nullptr;
}

namespace {

Vector2f OffsetPosition(const Element& e) {
    const Element* p = e.GetOffsetParent();
    Vector2f at = e.GetLayoutBox().position;
    if (!p) {
        return at;
    }
    // The positions are summed up to the offset parent but without it, then its border is taken
    // off, so the origin is its padding box. An element at 5 in a static box at 20, under an
    // offset parent with a border of 2, gives 23. Scroll offsets play no part.
    for (const Element* a = e.GetParentNode(); a && a != p; a = a->GetParentNode()) {
        at.x += a->GetLayoutBox().position.x;
        at.y += a->GetLayoutBox().position.y;
    }
    return {at.x - p->GetLayoutBox().border[3], at.y - p->GetLayoutBox().border[0]};
}

} // namespace

float Element::GetOffsetLeft() const { return OffsetPosition(*this).x; }
float Element::GetOffsetTop() const { return OffsetPosition(*this).y; }
float Element::GetOffsetWidth() const { return GetLayoutBox().size.x; }
float Element::GetOffsetHeight() const { return GetLayoutBox().size.y; }
float Element::GetClientLeft() const { return GetLayoutBox().border[3]; }
float Element::GetClientTop() const { return GetLayoutBox().border[0]; }
float Element::GetClientWidth() const { return ClientWidth(GetLayoutBox()); }
float Element::GetClientHeight() const { return ClientHeight(GetLayoutBox()); }
float Element::GetScrollLeft() const { return GetLayoutBox().scroll_offset.x; }
float Element::GetScrollTop() const { return GetLayoutBox().scroll_offset.y; }
float Element::GetScrollWidth() const {
    const LayoutBox& b = GetLayoutBox();
    // Content smaller than the view still reports the view's width.
    return std::max(b.scroll_size.x, ClientWidth(b));
}

float Element::GetScrollHeight() const {
    const LayoutBox& b = GetLayoutBox();
    return std::max(b.scroll_size.y, ClientHeight(b));
}

void Element::SetScrollLeft(float offset) {
    const LayoutBox& b = GetLayoutBox();
    const float range = std::max(0.0f, b.scroll_size.x - ClientWidth(b));
    // Clamping cannot catch a NaN, since its comparisons are all false, so a NaN goes to 0 first.
    // With 500 of content in a view of 200 the offset ends between 0 and 300.
    layout_.scroll_offset.x = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, range);
    // The next layout takes its offset from the request; without this line it would bring back the
    // earlier one.
    layout_state_.scroll_request.x = layout_.scroll_offset.x;
    LayoutEngine::PlaceSliders(*this);
    // The content of an element that clips never reaches past its box.
    if (!layout_.clips && owner_document_) {
        owner_document_->DirtyHitBounds();
    }
}

void Element::SetScrollTop(float offset) {
    const LayoutBox& b = GetLayoutBox();
    const float range = std::max(0.0f, b.scroll_size.y - ClientHeight(b));
    layout_.scroll_offset.y = std::isnan(offset) ? 0.0f : std::clamp(offset, 0.0f, range);
    layout_state_.scroll_request.y = layout_.scroll_offset.y;
    LayoutEngine::PlaceSliders(*this);
    // The content of an element that clips never reaches past its box.
    if (!layout_.clips && owner_document_) {
        owner_document_->DirtyHitBounds();
    }
}

// Walks outwards from the parent and moves each scroller just far enough to show this element.
// Each step measures anew, so it sees what the inner scrollers have already done.
void Element::ScrollIntoView(bool smooth) {
    UpdateLayout();
    // The offsets are found by scrolling at once (an outer scroller's share
    // depends on where the inner ones end); a smooth scroll then puts them
    // back and eases towards them at the context's updates.
    std::vector<std::pair<Element*, Vector2f>> scrolled;
    const Element* child = this;
    for (Element* a = parent_; a; child = a, a = a->parent_) {
        const LayoutBox& b = a->layout_;
        const bool scrolls = b.clips && (b.scroll_size.x > ClientWidth(b) || b.scroll_size.y > ClientHeight(b));
        // A scroller is passed over when the path to this element enters it through a child that
        // is not a DOM element, as scrolling would not move that child.
        if (!scrolls || !child->IsDomElement()) {
            continue;
        }
        scrolled.emplace_back(a, b.scroll_offset);
        // This element's border box relative to the scroller's padding box
        // as it is scrolled now.
        const Vector2f target = AbsolutePosition(*this, layout_);
        const Vector2f scroller = AbsolutePosition(*a, b);
        const float left = target.x - scroller.x - b.border[3], top = target.y - scroller.y - b.border[0];
        // How far to scroll along one axis. In a view of 100, a start of -15 gives -15, and a
        // start of 90 with length 30 gives 20, which lines up the ends. A target longer than the
        // view is lined up at its start.
        const auto nearest = [](float start, float length, float view) {
            if (start < 0.0f || length > view) {
                return start;
            }
            return start + length > view ? start + length - view : 0.0f;
        };
        // Both distances were measured before either offset changes, and the setters keep the sums
        // within the scroll range.
        a->SetScrollLeft(b.scroll_offset.x + nearest(left, layout_.size.x, ClientWidth(b)));
        a->SetScrollTop(b.scroll_offset.y + nearest(top, layout_.size.y, ClientHeight(b)));
    }
    Context* context = GetContext();
    if (!smooth || !context) {
        return;
    }
    for (auto& [scroller, from] : scrolled) {
        // Copied before the offsets are put back, because the setters below overwrite the box it
        // is read from.
        const Vector2f to = scroller->layout_.scroll_offset;
        scroller->SetScrollLeft(from.x);
        scroller->SetScrollTop(from.y);
        context->StartSmoothScroll(scroller, to);
    }
}

Rectanglef Element::GetContentBox() const {
    const LayoutBox& b = GetLayoutBox();
    const Vector2f p = AbsolutePosition(*this, b);
    return {{p.x + b.border[3] + b.padding[3], p.y + b.border[0] + b.padding[0]},
            {std::max(0.0f, b.size.x - b.border[1] - b.border[3] - b.padding[1] - b.padding[3] - b.scrollbar_space.x),
             std::max(0.0f, b.size.y - b.border[0] - b.border[2] - b.padding[0] - b.padding[2] - b.scrollbar_space.y)}};
}

bool Element::GetClipRectangle(Rectanglef& clip) const {
    UpdateLayout();
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Starts at the element itself, so its own clipping counts too. Each clipping box adds its
    // padding box less the scroll bars.
    for (const Element* a = this; a; a = a->parent_) {
        const LayoutBox& b = a->layout_;
        if (!b.clips) {
            continue;
        }
        const Vector2f p = AbsolutePosition(*a, b);
        const float ax0 = p.x + b.border[3], ay0 = p.y + b.border[0];
        const float ax1 = ax0 + ClientWidth(b), ay1 = ay0 + ClientHeight(b);
        // The first area is taken as it is; intersecting it with the zero starting values would
        // leave nothing.
        if (!any) {
            x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
            any = true;
        } else {
            x0 = std::max(x0, ax0), y0 = std::max(y0, ay0), x1 = std::min(x1, ax1), y1 = std::min(y1, ay1);
        }
    }
    if (any) {
        // Areas that do not meet give an empty rectangle, not one of negative size. When nothing
        // clips, `clip` is left untouched and the result is false.
        clip = {{x0, y0}, {std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)}};
    }
    return any;
}

Matrix4f Element::GetAccumulatedTransform() const {
    UpdateLayout();
    Matrix4f m;
    for (const Element* a = this; a; a = a->parent_) {
        if (a->layout_.has_transform) {
            const Vector2f p = AbsolutePosition(*a, a->layout_);
            // Each transform is taken about its own box's top-left corner, hence the translations
            // on both sides. Ancestors are multiplied on the left, so the order of this walk
            // matters.
            m = Matrix4f::Translate(p.x, p.y) * a->layout_.transform * Matrix4f::Translate(-p.x, -p.y) * m;
        }
    }
    return m;
}

bool Element::IsVisible(bool include_ancestors) const {
    UpdateLayout();
    if (computed_.visibility != Style::Visibility::Visible) {
        return false;
    }
    // Without `include_ancestors` the walk stops after the element itself. Visibility was read
    // from the element alone, while a display of none on an ancestor hides it only when ancestors
    // are asked for.
    for (const Element* a = this; a; a = include_ancestors ? a->parent_ : nullptr) {
        if (a->computed_.display == Style::Display::None) {
            return false;
        }
    }
    return true;
}

} // namespace uiengine
