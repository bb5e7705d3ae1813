// Input: hit tests, the hover and active chains, focus, clicks, the drag
// state machine, keys with their default actions (tab order and the nav
// values), the wheel and the scroll bars.
#include <algorithm>
#include <cmath>

#include "event_dispatcher.hpp"
#include "layouter.hpp"
#include "uiengine/context.hpp"
#include "uiengine/controls.hpp"
#include "uiengine/navigation.hpp"
#include "uiengine/system_interface.hpp"

namespace uiengine {

namespace {

// The root counts as containing itself, and a null element is contained in nothing.
bool Contains(const Element* root, const Element* element) {
    for (const Element* e = element; e; e = e->GetParentNode()) {
        if (e == root) {
            return true;
        }
    }
    return false;
}

// The inverse of a 2D affine matrix applied to a point; false when the
// matrix flattens the plane.
bool InverseApply(const Matrix4f& m, Vector2f point, Vector2f& out) {
    // The matrix maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty), so the translation is taken off
    // before the 2x2 part is inverted. With a scale of 2 and a translation of (10, 0), the point
    // (30, 8) becomes (20, 8), det is 4 and the result is (10, 4). The point is passed by value,
    // so callers may give the same variable as input and output; on failure the output is left as
    // it was.
    const float a = m.m[0], b = m.m[1], c = m.m[4], d = m.m[5], tx = m.m[12], ty = m.m[13];
    const float det = a * d - b * c;
    if (std::fabs(det) < 1e-12f) {
        return false;
    }
    const float x = point.x - tx, y = point.y - ty;
    out = {(d * x - c * y) / det, (a * y - b * x) / det};
    return true;
}

} // namespace

// --- Hit tests ------------------------------------------------------------------

namespace {

// One level of the walk in HitTree, which keeps its own stack instead of recursing.
struct HitFrame {
    Element* element;
    Vector2f point; // in the element's border-box coordinates, its transform undone
    int next;       // the child to test next (from the last)
    bool inside_clip;
};

} // namespace

// Each element's bounds: its own box and the bounds of its children mapped
// into its coordinates, children first. The DOM children of an element that
// clips are hit only inside its box, so they add nothing to it and its
// scroll offset does not matter.
void Context::UpdateHitBounds(ElementDocument& document) {
    if (document.hit_bounds_valid_) {
        return;
    }
    document.hit_bounds_valid_ = true;
    const auto hittable = [](const Element& e) {
        return !detail::IsText(e) && e.layout_.laid_out && e.computed_.display != Style::Display::None;
    };
    // Each element is visited twice: first to push its children, then, once they are all finished,
    // to combine their bounds. The vector is kept between calls to reuse its memory.
    thread_local std::vector<std::pair<Element*, bool>> stack; // element, children pushed
    stack.clear();
    stack.emplace_back(&document, false);
    while (!stack.empty()) {
        auto& [e, expanded] = stack.back();
        if (!expanded) {
            expanded = true;
            // The pointer is copied out because pushing children can move the stack's storage,
            // which would leave the references e and expanded dangling.
            Element* parent = e;
            for (const ElementPtr& child : parent->children_) {
                if (hittable(*child)) {
                    stack.emplace_back(child.get(), false);
                }
            }
            continue;
        }
        // Copied before the pop, which destroys the entry e refers to.
        Element* element = e;
        stack.pop_back();
        const LayoutBox& b = element->layout_;
        // Bounds start as the element's own box in its own coordinates, with a negative size
        // counted as zero.
        Vector2f lo{0.0f, 0.0f}, hi{std::max(0.0f, b.size.x), std::max(0.0f, b.size.y)};
        for (const ElementPtr& child : element->children_) {
            const Element& c = *child;
            if (!hittable(c) || (c.dom_element_ && b.clips)) {
                continue;
            }
            const LayoutBox& cb = c.layout_;
            // Only DOM children move with the scroll offset; other children, such as scroll bars,
            // stay where layout put them. HitTree applies the same rule in reverse, and the two
            // must agree or the bounds would reject points that are really inside.
            const Vector2f at{cb.position.x - (c.dom_element_ ? b.scroll_offset.x : 0.0f),
                              cb.position.y - (c.dom_element_ ? b.scroll_offset.y : 0.0f)};
            const Vector2f corners[] = {
                c.hit_min_, {c.hit_max_.x, c.hit_min_.y}, c.hit_max_, {c.hit_min_.x, c.hit_max_.y}};
            // All four corners are mapped, since a rotation can make any of them the outermost. A
            // child at x 90 whose bounds reach 40 to the right stretches the bounds of a parent
            // 100 wide to 130.
            for (Vector2f q : corners) {
                if (cb.has_transform) {
                    q = cb.transform.Apply(q);
                }
                lo = {std::min(lo.x, at.x + q.x), std::min(lo.y, at.y + q.y)};
                hi = {std::max(hi.x, at.x + q.x), std::max(hi.y, at.y + q.y)};
            }
        }
        element->hit_min_ = lo;
        element->hit_max_ = hi;
    }
}

// The last-drawn element of the tree under `root` containing the point
// (given in `root`'s own coordinates): children are tested from the last
// before their parent, DOM children only inside a clipping parent's client
// area, and no subtree whose bounds miss the point. The boxes are read as
// the last update left them.
Element* Context::HitTree(Element* root, Vector2f point) {
    // Layout has to be current before the bounds are built, as they are computed from the layout
    // boxes.
    root->UpdateLayout();
    // The bounds cover the trees of documents; a root outside one is
    // searched whole.
    ElementDocument* document = root->owner_document_;
    // Having an owner document is not enough: the element must also hang in that document's tree,
    // because UpdateHitBounds walks down from the document and would leave a detached element's
    // bounds unset.
    const Element* top = root;
    while (top->parent_) {
        top = top->parent_;
    }
    const bool bounded = document && top == document;
    if (bounded) {
        UpdateHitBounds(*document);
    }
    // A little slack: the bounds and the point reach an element's
    // coordinates by different roundings.
    constexpr float slack = 0.01f;
    const auto misses = [bounded](const Element* e, Vector2f p) {
        return bounded && (p.x < e->hit_min_.x - slack || p.y < e->hit_min_.y - slack || p.x > e->hit_max_.x + slack ||
                           p.y > e->hit_max_.y + slack);
    };
    const auto frame_of = [](Element* e, Vector2f p) {
        const LayoutBox& b = e->layout_;
        bool inside = true;
        if (b.clips) {
            // The client area is the box less its borders, in top, right, bottom, left order, and
            // less the space of the scroll bars at the right and bottom. A box 100 wide with
            // borders of 2 and a bar of 10 admits x from 2 up to but not including 88. When
            // borders and bars take more than the box has, the area is empty rather than inverted.
            const float x0 = b.border[3], y0 = b.border[0];
            const float x1 = std::max(x0, b.size.x - b.border[1] - b.scrollbar_space.x);
            const float y1 = std::max(y0, b.size.y - b.border[2] - b.scrollbar_space.y);
            inside = p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1;
        }
        return HitFrame{e, p, static_cast<int>(e->children_.size()) - 1, inside};
    };
    if (!root->layout_.laid_out || root->computed_.display == Style::Display::None || misses(root, point)) {
        return nullptr;
    }
    thread_local std::vector<HitFrame> stack;
    stack.clear();
    stack.push_back(frame_of(root, point));
    while (!stack.empty()) {
        HitFrame& frame = stack.back();
        if (frame.next >= 0) {
            Element* parent = frame.element;
            // The index moves on before the child is looked at, so the walk resumes at the
            // previous sibling whether the child is skipped or pushed.
            Element* child = parent->children_[frame.next--].get();
            const bool dom = child->dom_element_;
            const LayoutBox& cb = child->layout_;
            // Being outside the clip area rules out DOM children only, so a scroll bar lying in
            // the space kept free for it can still be hit. Text is never a result itself; a point
            // on it goes to the element around it.
            if ((dom && !frame.inside_clip) || detail::IsText(*child) || !cb.laid_out ||
                child->computed_.display == Style::Display::None) {
                continue;
            }
            Vector2f p{frame.point.x - cb.position.x, frame.point.y - cb.position.y};
            if (dom) {
                // Brings the point into scrolled content: at 25 in a parent scrolled by 30, a
                // child positioned at 50 is hit at 25 - 50 + 30 = 5.
                p.x += parent->layout_.scroll_offset.x;
                p.y += parent->layout_.scroll_offset.y;
            }
            // The child's position is removed first and its transform undone second, the reverse
            // of how the bounds are mapped outward. A child whose transform flattens it cannot be
            // hit, nor can anything inside it.
            if ((cb.has_transform && !InverseApply(cb.transform, p, p)) || misses(child, p)) {
                continue;
            }
            // The push may move the stack's storage, so frame must not be used after it.
            stack.push_back(frame_of(child, p));
            continue;
        }
        Element* e = frame.element;
        const Vector2f p = frame.point;
        stack.pop_back();
        const LayoutBox& b = e->layout_;
        const ComputedValues& cv = e->computed_;
        // Visibility and pointer events are checked for the element alone, after its children had
        // their turn. A visible child of a hidden parent can therefore be hit, and a parent that
        // ignores the pointer lets it through to what lies behind. The right and bottom edges are
        // outside the box.
        if (cv.visibility == Style::Visibility::Visible && cv.pointer_events == Style::PointerEvents::Auto &&
            p.x >= 0.0f && p.y >= 0.0f && p.x < b.size.x && p.y < b.size.y) {
            stack.clear();
            return e;
        }
    }
    return nullptr;
}

namespace {

// A point in context pixels in an element's own coordinates.
bool LocalPoint(const Element& e, Vector2f point, Vector2f& out) {
    // The accumulated transform is undone first, while the point is still in context pixels; only
    // then is the element's absolute position subtracted.
    if (!InverseApply(e.GetAccumulatedTransform(), point, out)) {
        return false;
    }
    out.x -= e.GetAbsoluteLeft();
    out.y -= e.GetAbsoluteTop();
    return true;
}

} // namespace

Element* Context::GetElementAtPoint(Vector2f point) const {
    // An open drop-down box lies above everything else.
    if (open_select_) {
        // The box is tested by its absolute position, outside the order of documents. A miss falls
        // through to the ordinary search.
        Element* box = open_select_->GetSelectBox();
        Vector2f local;
        if (box && LocalPoint(*box, point, local)) {
            if (Element* hit = HitTree(box, local)) {
                return hit;
            }
        }
    }
    for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
        ElementDocument* document = *it;
        if (!document->IsVisible()) {
            continue;
        }
        const LayoutBox& b = document->GetLayoutBox();
        Vector2f p{point.x - b.position.x, point.y - b.position.y};
        if (b.has_transform && !InverseApply(b.transform, p, p)) {
            continue;
        }
        if (Element* hit = HitTree(document, p)) {
            return hit;
        }
        // A visible modal document that was missed ends the search, so nothing beneath it reacts
        // to the pointer and the result is null.
        if (document->IsModal()) {
            break;
        }
    }
    return nullptr;
}

// --- Documents --------------------------------------------------------------------

ElementDocument* Context::GetFrontDocument() const {
    // The back of the z-order is the front of the screen; hidden documents keep their place but
    // are passed over.
    for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
        if ((*it)->IsVisible()) {
            return *it;
        }
    }
    return nullptr;
}

// Only documents in front of the given one are looked at, so a modal document does not block
// itself. For a document that is not in the list, null included, any visible modal counts.
bool Context::IsBelowModal(const ElementDocument* document) const {
    for (auto it = z_order_.rbegin(); it != z_order_.rend() && *it != document; ++it) {
        if ((*it)->IsModal() && (*it)->IsVisible()) {
            return true;
        }
    }
    return false;
}

// Changes only the stacking order; the indices used by GetDocument stay the same.
void Context::PullToFront(ElementDocument* document) {
    const auto it = std::find(z_order_.begin(), z_order_.end(), document);
    if (it != z_order_.end()) {
        z_order_.erase(it);
        z_order_.push_back(document);
    }
}

void Context::OnDocumentHidden(ElementDocument* document) {
    if (open_select_ && Contains(document, open_select_)) {
        open_select_->SetBoxOpen(false);
    }
    if (focus_ && Contains(document, focus_)) {
        SetFocus(nullptr);
    }
    // SetFocus clears the anchor only when the focus really changes, so an anchor in a hidden
    // document needs its own check.
    if (key_anchor_ && Contains(document, key_anchor_)) {
        key_anchor_ = nullptr;
    }
}

// --- Forgetting elements ------------------------------------------------------------

void Context::OnElementGone(const Element* element) {
    // Compares addresses only and sends no events, so nothing here touches the element itself. Any
    // new member that points at an element must be cleared here too, and checked in
    // OnSubtreeRemoved, or it would outlive its element.
    if (focus_ == element) {
        focus_ = nullptr;
    }
    if (key_anchor_ == element) {
        key_anchor_ = nullptr;
    }
    std::erase(hover_, element);
    std::erase(active_, element);
    if (press_ == element) {
        press_ = nullptr;
    }
    if (drag_ == element) {
        drag_ = nullptr;
        dragging_ = false;
    }
    if (scrollbar_drag_.container == element) {
        scrollbar_drag_.container = nullptr;
    }
    if (open_select_ == element) {
        open_select_ = nullptr;
    }
    std::erase_if(smooth_scrolls_, [element](const SmoothScroll& s) { return s.element == element; });
}

void Context::OnSubtreeRemoved(const Element* root) {
    // The affected elements are gathered first because OnElementGone erases from the very lists
    // being walked. Membership is found through parent links, so those must still lead up to the
    // root at this point. An element that is both focused and hovered is gathered twice; the
    // second time it is in none of the lists and nothing more happens.
    std::vector<const Element*> gone;
    const auto check = [&](const Element* e) {
        if (e && Contains(root, e)) {
            gone.push_back(e);
        }
    };
    check(focus_);
    check(key_anchor_);
    for (const Element* e : hover_) {
        check(e);
    }
    for (const Element* e : active_) {
        check(e);
    }
    check(press_);
    check(drag_);
    check(scrollbar_drag_.container);
    check(open_select_);
    for (const SmoothScroll& s : smooth_scrolls_) {
        check(s.element);
    }
    for (const Element* e : gone) {
        // The pseudo-classes are cleared before OnElementGone, which drops the records these tests
        // rely on. No blur or mouseout event is sent.
        if (e == focus_) {
            const_cast<Element*>(e)->SetPseudoClass("focus", false);
        }
        if (std::find(hover_.begin(), hover_.end(), e) != hover_.end()) {
            const_cast<Element*>(e)->SetPseudoClass("hover", false);
        }
        if (std::find(active_.begin(), active_.end(), e) != active_.end()) {
            const_cast<Element*>(e)->SetPseudoClass("active", false);
        }
        OnElementGone(e);
    }
}

// --- Focus ------------------------------------------------------------------------------

bool Context::SetFocus(Element* element) {
    // Focusing the element that already has the focus succeeds without events.
    if (element == focus_) {
        return true;
    }
    if (element) {
        // An element is refused when its style takes no focus or a visible modal document lies in
        // front of its own. Clearing the focus with null is never refused.
        if (element->GetComputedValues().focus == Style::Focus::None || IsBelowModal(element->GetOwnerDocument())) {
            return false;
        }
    }
    Element* old = focus_;
    // The new state and both pseudo-classes are in place before any event goes out, so blur and
    // focus listeners see the finished change.
    focus_ = element;
    key_anchor_ = nullptr;
    if (old) {
        old->SetPseudoClass("focus", false);
    }
    if (element) {
        element->SetPseudoClass("focus", true);
    }
    if (old) {
        old->DispatchEvent("blur", {}, false);
    }
    // A blur listener may have moved the focus on; the element then gets no focus event, though
    // the call still returns true.
    if (element && focus_ == element) {
        element->DispatchEvent("focus", {}, false);
    }
    return true;
}

// --- Pointer --------------------------------------------------------------------------

EventParameters Context::MouseParameters(int button, int modifiers) const {
    EventParameters parameters{{"mouse_x", Variant(static_cast<int>(mouse_.x))},
                               {"mouse_y", Variant(static_cast<int>(mouse_.y))}};
    // A negative button means the event concerns no button, and the parameter is left out.
    if (button >= 0) {
        parameters.emplace_back("button", Variant(button));
    }
    parameters.emplace_back("ctrl_key", Variant((modifiers & Input::KM_CTRL) != 0 ? 1 : 0));
    parameters.emplace_back("shift_key", Variant((modifiers & Input::KM_SHIFT) != 0 ? 1 : 0));
    parameters.emplace_back("alt_key", Variant((modifiers & Input::KM_ALT) != 0 ? 1 : 0));
    return parameters;
}

void Context::UpdateHover(int modifiers) {
    Element* leaf = mouse_inside_ ? GetElementAtPoint(mouse_) : nullptr;
    std::vector<Element*> chain;
    for (Element* e = leaf; e; e = e->GetParentNode()) {
        chain.push_back(e);
    }
    // The chain runs from the element under the pointer out to its root. If it is unchanged, no
    // hover events are sent.
    if (chain == hover_) {
        return;
    }
    // The new chain is stored before any event is sent, so that listeners, and the checks in the
    // loops below, work with the current state. Going from one child to its sibling changes only
    // those two: their common ancestors are in both chains and hear nothing.
    const std::vector<Element*> old = std::exchange(hover_, chain);
    const auto in = [](const std::vector<Element*>& v, Element* e) {
        return std::find(v.begin(), v.end(), e) != v.end();
    };
    std::vector<Element*> left, entered;
    for (Element* e : old) {
        if (!in(chain, e)) {
            left.push_back(e);
            e->SetPseudoClass("hover", false);
        }
    }
    for (Element* e : chain) {
        if (!in(old, e)) {
            entered.push_back(e);
            e->SetPseudoClass("hover", true);
        }
    }
    UpdateCursor();
    // Elements left hear "mouseout" from the innermost out, then elements
    // entered hear "mouseover" from the outermost in; none that a listener
    // destroyed or that the hover chain lost again on the way.
    std::reverse(entered.begin(), entered.end());
    WatchedElements watched_left(std::move(left)), watched_entered(std::move(entered));
    for (Element* e : watched_left.list) {
        if (e && !in(hover_, e)) {
            e->DispatchEvent("mouseout", MouseParameters(-1, modifiers));
        }
    }
    for (Element* e : watched_entered.list) {
        if (e && in(hover_, e)) {
            e->DispatchEvent("mouseover", MouseParameters(-1, modifiers));
        }
    }
}

void Context::UpdateCursor() {
    Element* leaf = GetHoverElement();
    const std::string cursor = leaf ? leaf->GetComputedValues().cursor : std::string();
    // The flag lets the first call through even when the cursor name is empty; after that the
    // system is told only of changes.
    if (!cursor_set_ || cursor != cursor_) {
        cursor_ = cursor;
        cursor_set_ = true;
        system_->SetMouseCursor(cursor_);
    }
}

bool Context::ProcessMouseMove(int x, int y, int modifiers) {
    mouse_ = {static_cast<float>(x), static_cast<float>(y)};
    mouse_inside_ = true;
    UpdateHover(modifiers);
    if (Element* leaf = GetHoverElement()) {
        leaf->DispatchEvent("mousemove", MouseParameters(-1, modifiers));
    }
    // A scroll bar being dragged takes the movement, and no element drag runs beside it.
    if (scrollbar_drag_.container) {
        ScrollbarMove();
    } else if (drag_ && (buttons_down_ & 1) && mouse_ != press_position_) {
        Element* dragged = drag_;
        // There is no minimum distance: the first move that ends away from the press position
        // starts the drag. A plain press and release thus stays a click.
        if (!dragging_) {
            dragging_ = true;
            dragged->DispatchEvent("dragstart", MouseParameters(Input::MB_LEFT, modifiers));
        }
        // A dragstart listener may have removed the element or ended the drag; the dragged pointer
        // is used again only if drag_ still holds it.
        if (drag_ == dragged) {
            dragged->DispatchEvent("drag", MouseParameters(Input::MB_LEFT, modifiers));
        }
    }
    return GetHoverElement() == nullptr;
}

bool Context::ProcessMouseLeave() {
    // The last position is kept, but with the flag down no element is found, so every hovered
    // element is left. Pressed buttons and a running drag are not touched.
    mouse_inside_ = false;
    UpdateHover(0);
    return true;
}

bool Context::ProcessMouseButtonDown(int button_index, int modifiers) {
    // Indices outside 0 to 3 are clamped, so all buttons from 3 up share one bit.
    buttons_down_ |= 1 << std::clamp(button_index, 0, 3);
    if (button_index == Input::MB_LEFT) {
        press_ = GetHoverElement();
        press_position_ = mouse_;
        drag_ = nullptr;
        dragging_ = false;
        // A press outside an open drop-down box closes it.
        if (open_select_ && !(press_ && Contains(open_select_, press_))) {
            open_select_->SetBoxOpen(false);
        }
        // Elements still active from an earlier press are reset before the hover chain takes their
        // place.
        for (Element* e : active_) {
            e->SetPseudoClass("active", false);
        }
        active_ = hover_;
        for (Element* e : active_) {
            e->SetPseudoClass("active", true);
        }
        // The focus goes to the element pressed, or its nearest ancestor
        // that takes it (focus and blur listeners may change the tree).
        WatchedElements chain(hover_);
        for (Element* e : chain.list) {
            if (e && !detail::IsScrollbarPart(*e) && e->Focus()) {
                break;
            }
        }
        // The nearest element whose "drag" value lets it be dragged.
        for (Element* e = press_; e; e = e->GetParentNode()) {
            const Style::Drag drag = e->GetComputedValues().drag;
            if (drag == Style::Drag::Block) {
                break;
            }
            if (drag != Style::Drag::None) {
                drag_ = e;
                break;
            }
        }
    }
    // Read again, since the focus listeners above may have changed what is hovered. True means
    // that no element was under the pointer and the program may use the press itself.
    Element* leaf = GetHoverElement();
    if (!leaf) {
        return true;
    }
    const bool propagating = leaf->DispatchEvent("mousedown", MouseParameters(button_index, modifiers));
    // The scroll bar acts only after mousedown, so a listener that stops the event also stops the
    // scrolling.
    if (button_index == Input::MB_LEFT && propagating && press_ && detail::IsScrollbarPart(*press_)) {
        ScrollbarPress(press_);
    }
    return false;
}

bool Context::ProcessMouseButtonUp(int button_index, int modifiers) {
    buttons_down_ &= ~(1 << std::clamp(button_index, 0, 3));
    if (button_index != Input::MB_LEFT) {
        Element* leaf = GetHoverElement();
        if (!leaf) {
            return true;
        }
        leaf->DispatchEvent("mouseup", MouseParameters(button_index, modifiers));
        return false;
    }
    // All press state is cleared before the first event, so listeners already find the button
    // released.
    for (Element* e : active_) {
        e->SetPseudoClass("active", false);
    }
    active_.clear();
    scrollbar_drag_.container = nullptr;
    const bool was_dragging = std::exchange(dragging_, false);
    // Entry 0 is the pressed element and entry 1 the dragged one; both are watched because the
    // mouseup and click listeners may destroy them.
    WatchedElements held({std::exchange(press_, nullptr), std::exchange(drag_, nullptr)});
    const bool over = GetHoverElement() != nullptr;
    if (Element* leaf = GetHoverElement()) {
        leaf->DispatchEvent("mouseup", MouseParameters(button_index, modifiers));
    }
    // A click is a press and release on the same element without a drag.
    Element* leaf = GetHoverElement();
    // The hovered element is read after mouseup, whose listeners may have changed it. Testing leaf
    // first keeps two null pointers from passing as the same element.
    if (leaf && leaf == held.list[0] && !was_dragging) {
        leaf->DispatchEvent("click", MouseParameters(button_index, modifiers));
    }
    // Sent even when the pointer is over no element, so each drag that started is also ended if
    // its element survives.
    if (held.list[1] && was_dragging) {
        held.list[1]->DispatchEvent("dragend", MouseParameters(button_index, modifiers));
    }
    return !over;
}

// --- Scrolling ------------------------------------------------------------------------------

namespace {

// The scroll container that scroll-bar part belongs to, and the bar.
Element* ScrollbarOf(Element* part, Element** bar) {
    // Climbs from the part to the bar's own element, whose parent is the container. Both results
    // are null when the part lies in no bar.
    Element* b = part;
    while (b && b->GetTagName() != "scrollbarvertical" && b->GetTagName() != "scrollbarhorizontal") {
        b = b->GetParentNode();
    }
    *bar = b;
    return b ? b->GetParentNode() : nullptr;
}

// One line of scrolling in a container: three lines of its text.
float LineStep(const Element& container) {
    const ComputedValues& cv = container.GetComputedValues();
    // A line height given as a number is a multiple of the font size; otherwise it is already a
    // length. With a font of 16 and a factor of 1.25 a line is 20 and the step 60. The minimum of
    // 1 keeps a zero line height from blocking the wheel.
    const float line =
        cv.line_height.type == LineHeight::Type::Number ? cv.font_size * cv.line_height.value : cv.line_height.value;
    return 3.0f * std::max(1.0f, line);
}

} // namespace

bool Context::ScrollbarPress(Element* part) {
    Element* bar = nullptr;
    Element* container = ScrollbarOf(part, &bar);
    if (!container) {
        return false;
    }
    const bool vertical = bar->GetTagName() == "scrollbarvertical";
    const float offset = vertical ? container->GetScrollTop() : container->GetScrollLeft();
    const auto scroll_to = [&](float value) {
        vertical ? container->SetScrollTop(value) : container->SetScrollLeft(value);
    };
    const std::string& tag = part->GetTagName();
    if (tag == "sliderbar") {
        // Nothing scrolls yet: the pointer position and the offset are noted, and ScrollbarMove
        // works from them until the button is released.
        scrollbar_drag_ = {container, vertical, vertical ? mouse_.y : mouse_.x, offset};
    } else if (tag == "sliderarrowdec" || tag == "sliderarrowinc") {
        // Dividing the step by three makes an arrow move by one line, where the wheel moves by
        // three.
        scroll_to(offset + (tag == "sliderarrowinc" ? 1.0f : -1.0f) * LineStep(*container) / 3.0f);
    } else if (tag == "slidertrack") {
        // A page towards the press.
        Element* slider = nullptr;
        for (int i = 0; i < bar->GetNumChildren(true); i++) {
            if (bar->GetChild(i)->GetTagName() == "sliderbar") {
                slider = bar->GetChild(i);
            }
        }
        const float page = vertical ? container->GetClientHeight() : container->GetClientWidth();
        const float at = slider ? (vertical ? slider->GetAbsoluteTop() : slider->GetAbsoluteLeft()) : 0.0f;
        // A press before the slider's start goes back by one client size, any other press goes
        // forward.
        scroll_to(offset + ((vertical ? mouse_.y : mouse_.x) < at ? -page : page));
    }
    return true;
}

void Context::ScrollbarMove() {
    ScrollbarDrag& d = scrollbar_drag_;
    Element* bar = nullptr;
    for (int i = 0; i < d.container->GetNumChildren(true); i++) {
        Element* c = d.container->GetChild(i);
        // The DOM check keeps an element of the document that happens to carry the same tag from
        // being taken for the bar.
        if (c->GetTagName() == (d.vertical ? "scrollbarvertical" : "scrollbarhorizontal") && !c->IsDomElement()) {
            bar = c;
        }
    }
    Element *track = nullptr, *slider = nullptr;
    for (int i = 0; bar && i < bar->GetNumChildren(true); i++) {
        Element* c = bar->GetChild(i);
        if (c->GetTagName() == "slidertrack") {
            track = c;
        } else if (c->GetTagName() == "sliderbar") {
            slider = c;
        }
    }
    if (!track || !slider) {
        return;
    }
    // The slider follows the pointer: its free travel along the track is
    // the whole scroll range.
    const float travel = d.vertical ? track->GetOffsetHeight() - slider->GetOffsetHeight()
                                    : track->GetOffsetWidth() - slider->GetOffsetWidth();
    const float range = d.vertical ? d.container->GetScrollHeight() - d.container->GetClientHeight()
                                   : d.container->GetScrollWidth() - d.container->GetClientWidth();
    // Without free travel or anything to scroll there is no ratio to apply, and a travel of zero
    // would divide by zero.
    if (travel <= 0.0f || range <= 0.0f) {
        return;
    }
    const float moved = (d.vertical ? mouse_.y : mouse_.x) - d.press;
    // Worked out from the press each time rather than from the last move, so rounding does not add
    // up. With a track of 200 and a slider of 50 the travel is 150; content of 1000 in a view of
    // 400 gives a range of 600, so moving 30 scrolls by 120.
    const float offset = d.offset + moved * range / travel;
    d.vertical ? d.container->SetScrollTop(offset) : d.container->SetScrollLeft(offset);
}

bool Context::WheelScroll(Element* from, float delta) {
    for (Element* e = from; e; e = e->GetParentNode()) {
        const ComputedValues& cv = e->GetComputedValues();
        // Only containers with vertical overflow set to auto or scroll take the wheel; others are
        // passed over on the way out.
        if (cv.overflow_y != Style::Overflow::Auto && cv.overflow_y != Style::Overflow::Scroll) {
            continue;
        }
        const float range = e->GetScrollHeight() - e->GetClientHeight();
        const float offset = e->GetScrollTop();
        // A container at its end in the wheel's direction passes the wheel
        // on to the next one out.
        if (range <= 0.0f || (delta < 0.0f && offset <= 0.0f) || (delta > 0.0f && offset >= range)) {
            continue;
        }
        e->SetScrollTop(offset + delta * LineStep(*e));
        return true;
    }
    return false;
}

bool Context::ProcessMouseWheel(float wheel_delta, int modifiers) {
    Element* leaf = GetHoverElement();
    if (!leaf) {
        return true;
    }
    EventParameters parameters = MouseParameters(-1, modifiers);
    parameters.emplace_back("wheel_delta", Variant(wheel_delta));
    // The event is sent even for a delta of zero, but scrolling needs a real delta and a listener
    // that let the event pass. The hovered element is read again because listeners may have
    // changed it, and WheelScroll accepts null. The result is false whether or not anything
    // scrolled.
    if (leaf->DispatchEvent("mousescroll", std::move(parameters)) && wheel_delta != 0.0f) {
        WheelScroll(GetHoverElement(), wheel_delta);
    }
    return false;
}

// --- Keys -------------------------------------------------------------------------------------

namespace {

EventParameters KeyParameters(Input::KeyIdentifier key, int modifiers) {
    return {{"key_identifier", Variant(static_cast<int>(key))},
            {"ctrl_key", Variant((modifiers & Input::KM_CTRL) != 0 ? 1 : 0)},
            {"shift_key", Variant((modifiers & Input::KM_SHIFT) != 0 ? 1 : 0)},
            {"alt_key", Variant((modifiers & Input::KM_ALT) != 0 ? 1 : 0)}};
}

} // namespace

bool Context::KeyDefaultAction(Element* target, Input::KeyIdentifier key, int modifiers) {
    if (key == Input::KI_TAB) {
        // Shift reverses the direction. The key counts as used only when the focus really goes to
        // another element; otherwise the program gets it back.
        Element* next = FindNextTabElement(target, (modifiers & Input::KM_SHIFT) == 0);
        return next && next != focus_ && next->Focus();
    }
    // Enter presses the focused element as a click would; form controls
    // take their keys themselves.
    if (key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) {
        if (!focus_ || focus_->GetTagName() == "input" || focus_->GetTagName() == "select" ||
            focus_->GetTagName() == "textarea") {
            return false;
        }
        // This click carries no parameters, so its listeners find no mouse position or button in
        // it.
        focus_->DispatchEvent("click", {});
        return true;
    }
    // The range test and the table below rely on the four arrow keys having consecutive values in
    // the order left, up, right, down. Without a focused element there is no starting point for
    // the search.
    if (key < Input::KI_LEFT || key > Input::KI_DOWN || !focus_) {
        return false;
    }
    static constexpr NavDirection directions[] = {NavDirection::Left, NavDirection::Up, NavDirection::Right,
                                                  NavDirection::Down};
    Element* next = FindNavTarget(focus_, directions[key - Input::KI_LEFT]);
    return next && next != focus_ && next->Focus();
}

Element* Context::KeyEventTarget() const {
    if (focus_) {
        return focus_;
    }
    ElementDocument* front = GetFrontDocument();
    // The anchor stands in for the focus only while its document is the front one; otherwise the
    // front document itself hears the key. The result is null when no document is visible and
    // nothing has the focus.
    if (key_anchor_ && key_anchor_->GetOwnerDocument() == front) {
        return key_anchor_;
    }
    return front;
}

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int modifiers) {
    Element* target = KeyEventTarget();
    if (!target) {
        return true;
    }
    // A listener that stops the event has used the key, so the default action is skipped.
    if (!target->DispatchEvent("keydown", KeyParameters(key, modifiers))) {
        return false;
    }
    // Read again, as a listener may have moved the focus or hidden the document.
    target = focus_ ? focus_ : GetFrontDocument();
    return !(target && KeyDefaultAction(target, key, modifiers));
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int modifiers) {
    Element* target = KeyEventTarget();
    if (!target) {
        return true;
    }
    // A key release has no default action; it counts as unused unless a listener stops the event.
    return target->DispatchEvent("keyup", KeyParameters(key, modifiers));
}

bool Context::ProcessTextInput(const std::string& text) {
    // The cast gives null both without a focus and for an element of another kind, and the text is
    // then returned as unused.
    auto* input = dynamic_cast<ElementFormControlInput*>(focus_);
    return !(input && input->InsertText(text));
}

void Context::SetOpenSelect(ElementFormControlSelect* select) {
    if (open_select_ && open_select_ != select) {
        // The pointer is cleared before the old box is closed, so if closing leads back into this
        // method it finds no open select and does not recurse. At most one box is open at a time.
        ElementFormControlSelect* previous = std::exchange(open_select_, nullptr);
        previous->SetBoxOpen(false);
    }
    open_select_ = select;
}

} // namespace uiengine
