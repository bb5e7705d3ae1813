/*
 * Decides which element gets focus next, either in tab order or in one of four directions on
 * screen. Both searches start from the owning document, return null without one, and bring its
 * layout up to date before they read it. They share one three-way focus test, which also tells a
 * walk whether to enter an element's children. The tab search climbs from the current element
 * through later or earlier siblings and then wraps round the document. The directional search
 * honours an explicit target first, and otherwise collects every reachable element with its
 * position and picks the nearest beyond the facing edge.
 */
#include <cmath>
#include <limits>
#include <vector>

#include "uiengine/element_document.hpp"
#include "uiengine/navigation.hpp"

namespace uiengine {

// The walks read the boxes and values the owning document's last update
// left, after bringing it up to date once.
class Navigation {
public:
    static void Update(const Element& e) { e.UpdateLayout(); }
    // Gives 0 for an element that can take focus, 1 for one that is passed over but whose children
    // are still searched, and 2 for one whose whole subtree is skipped. It reads the stored values
    // as they are, so Update must have run first.
    static int CanFocus(const Element& e) {
        const ComputedValues& cv = e.computed_;
        if (cv.display == Style::Display::None || cv.visibility != Style::Visibility::Visible ||
            cv.focus == Style::Focus::None) {
            return 2;
        }
        return cv.tab_index == Style::TabIndex::Auto ? 0 : 1;
    }
    static const LayoutBox& Box(const Element& e) { return e.layout_; }
    static int Count(const Element& e) { return static_cast<int>(e.children_.size()); }
    static Element* Child(const Element& e, int i) { return e.children_[i].get(); }
};

namespace {

// Searches the children of `parent` after (forward) or before `from`.
Element* SearchSiblings(Element* parent, Element* from, bool forward) {
    const int count = parent->GetNumChildren(true);
    int at = -1;
    for (int i = 0; i < count; i++) {
        if (parent->GetChild(i) == from) {
            at = i;
            break;
        }
    }
    // When `from` is not among the children there is no place to start, and the caller goes on to
    // the next ancestor.
    if (at < 0) {
        return nullptr;
    }
    for (int i = at + (forward ? 1 : -1); i >= 0 && i < count; i += forward ? 1 : -1) {
        if (Element* found = SearchFocusSubtree(parent->GetChild(i), forward)) {
            return found;
        }
    }
    return nullptr;
}

Rectanglef BorderBox(const Element& e) {
    return {{e.GetAbsoluteLeft(), e.GetAbsoluteTop()}, {e.GetOffsetWidth(), e.GetOffsetHeight()}};
}

} // namespace

int CanTabFocus(const Element& element) {
    Navigation::Update(element);
    return Navigation::CanFocus(element);
}

// Tests the element itself before its children in both directions; `forward` only sets the order
// in which siblings are visited. Only this first test updates the layout, and the rest of the walk
// reads stored values.
Element* SearchFocusSubtree(Element* element, bool forward) {
    // Depth first without recursion: a frame per level, with the next child
    // to search.
    struct Frame {
        Element* element;
        int next;
    };
    switch (CanTabFocus(*element)) {
    case 0: return element;
    case 2: return nullptr;
    default: break;
    }
    const auto first = [forward](Element* e) { return forward ? 0 : Navigation::Count(*e) - 1; };
    std::vector<Frame> stack{{element, first(element)}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int count = Navigation::Count(*frame.element);
        if (frame.next < 0 || frame.next >= count) {
            stack.pop_back();
            continue;
        }
        Element* child = Navigation::Child(*frame.element, frame.next);
        // Advance before the push below: push_back can reallocate the stack, which leaves `frame`
        // dangling.
        frame.next += forward ? 1 : -1;
        switch (Navigation::CanFocus(*child)) {
        case 0: return child;
        case 1: stack.push_back({child, first(child)}); break;
        default: break;
        }
    }
    return nullptr;
}

// Going forward, the element's own children come first, then the later siblings of it and of each
// ancestor up to the document. Going backward skips the children, as they come after the element.
Element* FindNextTabElement(Element* from, bool forward) {
    ElementDocument* document = from->GetOwnerDocument();
    if (!document) {
        return nullptr;
    }
    Navigation::Update(*document);
    if (forward) {
        for (int i = 0; i < from->GetNumChildren(true); i++) {
            if (Element* found = SearchFocusSubtree(from->GetChild(i), true)) {
                return found;
            }
        }
    }
    if (from != document) {
        for (Element* y = from; y->GetParentNode(); y = y->GetParentNode()) {
            Element* parent = y->GetParentNode();
            if (Element* found = SearchSiblings(parent, y, forward)) {
                return found;
            }
            if (parent == document) {
                break;
            }
        }
        if (Navigation::CanFocus(*document) == 0) {
            return document;
        }
    }
    // Wraps round: start again from the document's first child, or its last when going backward.
    // This can arrive back at `from` when nothing else takes focus.
    const int count = document->GetNumChildren(true);
    for (int i = forward ? 0 : count - 1; i >= 0 && i < count; i += forward ? 1 : -1) {
        if (Element* found = SearchFocusSubtree(document->GetChild(i), forward)) {
            return found;
        }
    }
    return nullptr;
}

Element* FindNavTarget(Element* from, NavDirection direction) {
    ElementDocument* document = from->GetOwnerDocument();
    if (!document) {
        return nullptr;
    }
    const NavValue& nav = from->GetComputedValues().nav[static_cast<int>(direction)];
    if (!nav.target.empty()) {
        // An explicit target must be '#' and at least one character of an id; anything else gives
        // no target rather than falling back to the search by position.
        if (nav.target.size() < 2 || nav.target[0] != '#') {
            return nullptr;
        }
        return document->GetElementById(nav.target.substr(1));
    }
    if (nav.keyword != Style::Nav::Auto) {
        return nullptr;
    }
    // Every element the tab search reaches, in one walk of the document,
    // with its border box in context pixels.
    struct Candidate {
        Element* element;
        Vector2f position;
    };
    Navigation::Update(*document);
    std::vector<Candidate> candidates;
    std::vector<Candidate> pending{{document, Navigation::Box(*document).position}};
    while (!pending.empty()) {
        // Copied, because the pop destroys the entry and the pushes below may move the rest.
        const Candidate at = pending.back();
        pending.pop_back();
        const int can = Navigation::CanFocus(*at.element);
        if (can == 0) {
            candidates.push_back(at);
        }
        if (can == 2) {
            continue;
        }
        const LayoutBox& box = Navigation::Box(*at.element);
        // Pushed last to first, so that the stack hands them back in document order. Candidates
        // therefore keep document order, which settles ties below.
        for (int i = Navigation::Count(*at.element) - 1; i >= 0; i--) {
            Element* child = Navigation::Child(*at.element, i);
            const LayoutBox& cb = Navigation::Box(*child);
            Vector2f p{at.position.x + cb.position.x, at.position.y + cb.position.y};
            // The parent's scrolling moves DOM children only. With a parent at y 50 scrolled by
            // 30, a child at y 40 lands at 60, or at 90 if it is not a DOM element.
            if (child->IsDomElement()) {
                p.x -= box.scroll_offset.x;
                p.y -= box.scroll_offset.y;
            }
            pending.push_back({child, p});
        }
    }
    const Rectanglef r = BorderBox(*from);
    const float r_left = r.position.x, r_top = r.position.y;
    const float r_right = r_left + r.size.x, r_bottom = r_top + r.size.y;
    const bool horizontal = direction == NavDirection::Left || direction == NavDirection::Right;
    Element* best = nullptr;
    float best_primary = std::numeric_limits<float>::max(), best_secondary = best_primary;
    for (const Candidate& candidate : candidates) {
        Element* c = candidate.element;
        if (c == from) {
            continue;
        }
        const Vector2f size = Navigation::Box(*c).size;
        const float left = candidate.position.x, top = candidate.position.y;
        const float right = left + size.x, bottom = top + size.y;
        // Touching edges count as beyond, with a gap of 0, while a box that overlaps `from` along
        // the direction is left out.
        const bool beyond = direction == NavDirection::Up      ? r_top >= bottom
                            : direction == NavDirection::Right ? left >= r_right
                            : direction == NavDirection::Down  ? top >= r_bottom
                                                               : r_left >= right;
        if (!beyond) {
            continue;
        }
        // The gap between the facing edges, then the distance between the
        // centres across the direction.
        const float primary = direction == NavDirection::Up      ? r_top - bottom
                              : direction == NavDirection::Right ? left - r_right
                              : direction == NavDirection::Down  ? top - r_bottom
                                                                 : r_left - right;
        // Summing both edges and halving the difference compares centres: 10 to 30 against 20 to
        // 60 gives |40 - 80| / 2 = 20.
        const float secondary = horizontal ? std::fabs((top + bottom) - (r_top + r_bottom)) / 2
                                           : std::fabs((left + right) - (r_left + r_right)) / 2;
        // The gap decides and the centre distance only breaks ties. Both comparisons are strict,
        // so on a full tie the element earlier in the document stays.
        if (primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
            best = c;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

} // namespace uiengine
