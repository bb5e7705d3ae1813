/*
 * Moves the focus through the element tree on arrow keys and remembers which element was last seen
 * focused or hovered. On such a key the document rebuilds the nav_children lists from the current
 * tree, climbs from the focused element until a container offers a neighbour in the wanted
 * direction, then descends from there to an element without entries and focuses it. Climb and
 * descent both rely on those lists, so the rebuild has to come first. The record of the focused
 * element is brought up to date later, by a queued update rather than in the key handler.
 */
#include "tolvakui/widgets/ui_document.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "uiengine/element_document.hpp"
#include "uiengine/input.hpp"
#include "uiengine/navigation.hpp"

namespace tolvakui {

namespace {

// Shared by the constructor and rebind_document, so that a rebound document hears the same events.
// The Update bit has no engine event behind it and adds no listener.
constexpr std::uint32_t document_events =
    event_bit(EventType::Focus) | event_bit(EventType::Update) | event_bit(EventType::Navigate);

// Edges instead of position and size, with y growing downwards: a box at x 10, y 20 sized 100 by
// 30 becomes left 10, top 20, right 110, bottom 50.
struct Rect {
    float left, top, right, bottom;
};

// The content box at its absolute position.
Rect rect_of(const Element* element) {
    const uiengine::Rectanglef box = element->get_base()->GetContentBox();
    return {box.position.x, box.position.y, box.position.x + box.size.x, box.position.y + box.size.y};
}

bool visible(const Element* element) { return element->get_base()->IsVisible(false); }

// Vertical and GridVertical run along up and down, Horizontal and
// GridHorizontal along left and right.
bool runs_along(NavigationType type, NavigationType axis) {
    if (axis == NavigationType::Vertical) {
        return type == NavigationType::Vertical || type == NavigationType::GridVertical;
    }
    return type == NavigationType::Horizontal || type == NavigationType::GridHorizontal;
}

bool is_grid(NavigationType type) {
    return type == NavigationType::GridVertical || type == NavigationType::GridHorizontal;
}

} // namespace

// --- Navigation members of Element ---------------------------------------------------

void Element::set_as_navigation_container(NavigationType type) {
    // The entry made in the outer container's list is provisional: build_navigation fills the
    // lists anew on an arrow key. The type and the flag stay and steer that rebuild.
    nav_type = type;
    is_navigation_container = true;
    if (Element* container = get_nav_parent()) {
        container->nav_children.push_back(this);
    }
}

// Skips ancestors that are not containers, just as build_navigation files their descendants under
// the nearest container. The two must agree, or the climb looks for an element in the wrong list.
Element* Element::get_nav_parent() const {
    for (Element* ancestor = parent; ancestor != nullptr; ancestor = ancestor->parent) {
        if (ancestor->is_navigation_container) {
            return ancestor;
        }
    }
    return nullptr;
}

// Gives 2 for an element that cannot take the focus, 1 for one that can and has an automatic tab
// index, and 0 for one that can but is left out of the arrow-key lists. Only the element's own
// enabled flag counts here; build_navigation drops whatever lies under a disabled element.
int Element::is_focusable() const {
    if (!visible(this) || !enabled) {
        return 2;
    }
    const uiengine::ComputedValues& values = base->GetComputedValues();
    if (values.focus == uiengine::Style::Focus::None) {
        return 2;
    }
    return values.tab_index == uiengine::Style::TabIndex::Auto ? 1 : 0;
}

// Fallback for a container that build_navigation left empty. It stops at the first match in a
// branch, whereas build_navigation also lists focusable elements inside other focusable ones, and
// it skips a whole subtree when the top of it refuses the focus.
void Element::get_all_focusable_children(Element* owner) {
    for (Element* child : children) {
        if (!visible(child) || !child->enabled) {
            continue;
        }
        const uiengine::ComputedValues& values = child->base->GetComputedValues();
        if (values.focus == uiengine::Style::Focus::None) {
            continue;
        }
        if (values.tab_index == uiengine::Style::TabIndex::Auto) {
            owner->nav_children.push_back(child);
        } else {
            child->get_all_focusable_children(owner);
        }
    }
}

void Element::build_navigation(Element* owner, Element* focused) {
    if (!visible(this)) {
        return;
    }
    for (Element* child : children) {
        // The focused element is listed even when it has just been hidden or disabled, because the
        // climb starts by finding it in this list. Its own descendants are not walked.
        if (child == focused) {
            owner->nav_children.push_back(child);
            continue;
        }
        if (!visible(child) || !child->enabled) {
            continue;
        }
        const bool focusable = child->is_focusable() == 1;
        // Entered before its content is known, to keep tree order, and taken out again if nothing
        // inside can be reached. The recursion fills the child's own list, so the last entry here
        // is still the child. With A, a container holding B and C, then D, the owner lists A, the
        // container and D, and the container lists B and C.
        if (child->is_navigation_container) {
            owner->nav_children.push_back(child);
            child->nav_children.clear();
            child->build_navigation(child, focused);
            if (child->nav_children.empty()) {
                child->get_all_focusable_children(child);
            }
            if (child->nav_children.empty()) {
                owner->nav_children.pop_back();
            }
            continue;
        }
        if (focusable) {
            owner->nav_children.push_back(child);
        }
        // An element that is not a container is transparent: focusable elements below it join the
        // same owner's list, whether or not it was listed itself.
        child->build_navigation(owner, focused);
    }
}

// --- Document -----------------------------------------------------------------------

Document::Document(ResourceId resource_id, uiengine::ElementDocument* document) : Element(resource_id, document) {
    // Unlike a plain wrapper, the Document owns and destroys its children.
    shim = false;
    set_width(100.0f, Unit::Percent);
    set_height(100.0f, Unit::Percent);
    is_navigation_container = true;
    nav_type = NavigationType::Vertical;
    register_event_listeners(document_events);
}

Document::~Document() = default;

void Document::rebind_document(uiengine::ElementDocument* document) {
    // The old engine document must still exist at this point, since the listeners are taken off it
    // before base is replaced.
    unregister_event_listeners();
    base = document;
    // Replays the recorded properties, which the new engine document does not have yet. They go
    // straight to the engine element, as set_property would also write to the Style whose map is
    // being walked.
    for (const auto& [property_id, property] : property_map) {
        base->SetProperty(property_id, property);
    }
    register_event_listeners(document_events);
}

// Reads the focus when the update arrives, not when it was reported, so several changes in between
// leave only the last one. With nothing focused the earlier element stays recorded.
void Document::process_event(const Event& event) {
    if (event.type != EventType::Update || !focus_update_pending) {
        return;
    }
    if (Element* focused = get_current_context().get_focused_element()) {
        focused_element = focused;
    }
    focus_update_pending = false;
}

void Document::report_focused_element() {
    // The flag keeps a single update queued however many reports come in; process_event clears it.
    if (!focus_update_pending) {
        focus_update_pending = true;
        queue_update();
    }
}

void Document::report_hovered_element(Element* element) {
    // An element that arrow keys cannot reach leaves the previous hovered element in place, and so
    // does the pointer leaving an element.
    if (element->is_focusable() == 1) {
        hovered_element = element;
    }
}

// Both records are plain pointers, so this has to run before the element is destroyed. The
// pointers are only compared here.
void Document::report_removed_element(Element* element) {
    if (focused_element == element) {
        focused_element = nullptr;
    }
    if (hovered_element == element) {
        hovered_element = nullptr;
    }
}

bool Document::handle_navigation_event(uiengine::Event& event) {
    // Acting in the bubble phase lets the focused element and those around it see the key first
    // and stop it. Returning false leaves the key to ProcessEvent, which then delivers it as an
    // ordinary Navigate event.
    if (event.GetType() != "keydown" || event.GetPhase() != uiengine::EventPhase::Bubble || !event.IsPropagating()) {
        return false;
    }
    const uiengine::Variant* key_parameter = event.GetParameter("key_identifier");
    if (key_parameter == nullptr) {
        return false;
    }
    NavDirection direction;
    switch (key_parameter->Get<int>(uiengine::Input::KI_UNKNOWN)) {
    case uiengine::Input::KI_LEFT: direction = NavDirection::Left; break;
    case uiengine::Input::KI_UP: direction = NavDirection::Up; break;
    case uiengine::Input::KI_RIGHT: direction = NavDirection::Right; break;
    case uiengine::Input::KI_DOWN: direction = NavDirection::Down; break;
    default: return false;
    }
    Element* from = get_current_context().get_focused_element();
    // Styles and boxes as the move reads them.
    base->GetLayoutBox();
    nav_children.clear();
    build_navigation(this, from);
    // The lists are rebuilt even with nothing focused, but a move needs an element to start from.
    if (from == nullptr) {
        return false;
    }
    const TolvakNav move(from, direction);
    Element* target;
    try {
        // An index of -1 says that no position in a grid line is being carried yet.
        target = move.unwind_nav_in_direction(from, -1);
    } catch (const std::runtime_error& error) {
        // The lists disagree with the tree: the move is abandoned, the key
        // goes no further, and the focus stays where it was.
        std::fprintf(stderr, "TOLVAKUI_NAV error=move_abandoned from=%s what=\"%s\"\n", from->get_id().c_str(),
                     error.what());
        event.StopPropagation();
        return true;
    }
    // The climb ran out of containers without finding a neighbour. The key still counts as taken
    // and the focus stays.
    if (target == this) {
        event.StopPropagation();
        return true;
    }
    target = move.dive_nav_from_direction(target);
    // The container reached held no entry other than the element being left, so the key is passed
    // on as not handled.
    if (target == nullptr) {
        return false;
    }
    event.StopPropagation();
    target->focus();
    // Focusing may already have caused such a report through the engine's focus event; the pending
    // flag makes the second one harmless.
    report_focused_element();
    // The key was taken: the next one moves on from here.
    std::fprintf(stderr, "TOLVAKUI_NAV moved from=%s to=%s\n", from->get_id().c_str(), target->get_id().c_str());
    return true;
}

// --- TolvakNav ----------------------------------------------------------------------

TolvakNav::TolvakNav(Element* from_element, NavDirection move_direction)
        : from(from_element),
          step(move_direction == NavDirection::Right || move_direction == NavDirection::Down ? 1 : -1),
          axis(move_direction == NavDirection::Up || move_direction == NavDirection::Down ? NavigationType::Vertical
                                                                                          : NavigationType::Horizontal),
          direction(move_direction) {}

// Picks by position on screen, not by list order. Moving right from a box spanning x 0 to 100, a
// candidate starting at 110 beats one starting at 130, however far up or down it lies. Gives null
// when nothing lies in that direction.
Element* TolvakNav::get_element_in_nav_direction(Element* leaving, const std::vector<Element*>& candidates) const {
    if (candidates.empty()) {
        return nullptr;
    }
    const Rect r = rect_of(leaving);
    Element* best = nullptr;
    float best_primary = std::numeric_limits<float>::max();
    float best_secondary = std::numeric_limits<float>::max();
    for (Element* candidate : candidates) {
        if (candidate == leaving) {
            continue;
        }
        const Rect c = rect_of(candidate);
        // The candidate must lie wholly past the edge; touching is enough. Moving down from a
        // bottom edge at 40, a top at 40 qualifies and one at 39 does not.
        const bool beyond = direction == NavDirection::Up      ? r.top >= c.bottom
                            : direction == NavDirection::Right ? c.left >= r.right
                            : direction == NavDirection::Down  ? c.top >= r.bottom
                                                               : r.left >= c.right;
        if (!beyond) {
            continue;
        }
        const float horizontal_gap = std::min(std::fabs(r.right - c.left), std::fabs(r.left - c.right));
        const float vertical_gap = std::min(std::fabs(r.top - c.bottom), std::fabs(r.bottom - c.top));
        const bool horizontal = axis == NavigationType::Horizontal;
        const float primary = horizontal ? horizontal_gap : vertical_gap;
        const float secondary = horizontal ? vertical_gap : horizontal_gap;
        // The gap across the move only decides between equal gaps along it. When both are equal
        // the earlier candidate stays.
        if (primary < best_primary || (primary == best_primary && secondary < best_secondary)) {
            best = candidate;
            best_primary = primary;
            best_secondary = secondary;
        }
    }
    return best;
}

// Climbs container by container. Each one either names a neighbour, which ends the climb, or hands
// the search to its own container, with e as the entry to leave next and k as the index to keep
// between grid lines. The result may be a container, which dive_nav_from_direction then enters.
Element* TolvakNav::unwind_nav_in_direction(Element* element, std::int32_t keep_index) const {
    Element* e = element;
    std::int32_t k = keep_index;
    while (true) {
        Element* p = e->get_nav_parent();
        if (p == nullptr) {
            return e;
        }
        const std::vector<Element*>& list = p->nav_children;
        const auto found = std::find(list.begin(), list.end(), e);
        // Happens, for example, when the focused element sits below a disabled element that is not
        // a container: build_navigation skipped that subtree, yet get_nav_parent still finds the
        // container above it.
        if (found == list.end()) {
            throw std::runtime_error(
                "This should never ever ever happen. Element not found in its parent's nav children.");
        }
        const auto count = static_cast<std::int32_t>(list.size());
        const auto i = static_cast<std::int32_t>(found - list.begin());
        const std::int32_t n = i + step;
        const bool n_valid = n >= 0 && n < count;
        const NavigationType p_type = p->nav_type;
        const NavigationType e_type = e->nav_type;
        // Coming out of one grid line into the next: enter it at the same
        // index, or at its last entry when it is shorter.
        if (k >= 0 && is_grid(p_type) && is_grid(e_type) && p_type != e_type && n_valid) {
            const std::vector<Element*>& line = list[n]->nav_children;
            if (!line.empty()) {
                return line[std::min<std::size_t>(static_cast<std::size_t>(k), line.size() - 1)];
            }
            // A line without entries is entered as a whole.
            return list[n];
        }
        // Grids do not consult nav_wrapping: past the last entry the search moves outwards and the
        // kept index is dropped.
        if (is_grid(p_type)) {
            if (runs_along(p_type, axis)) {
                if (n_valid) {
                    return list[n];
                }
                e = p;
                k = -1;
            } else {
                // The move crosses this line, so the position in it is kept for the next one.
                // Going down from the third entry of a row keeps 2; if the row below has two
                // entries, min(2, 1) picks its second.
                e = p;
                k = i;
            }
            continue;
        }
        if (p_type == axis) {
            // Only a backward step gets below zero, so wrapping leads to the last entry, while a
            // forward step past the end leads to the first. With three entries, index 0 moving up
            // gives -1 and lands on index 2. A lone entry wraps to itself, which also ends the
            // climb.
            if (n < 0) {
                if (p->nav_wrapping) {
                    return list.back();
                }
                e = p;
                k = -1;
                continue;
            }
            if (n_valid) {
                return list[n];
            }
            if (p->nav_wrapping) {
                return step > 0 ? list.front() : list.back();
            }
            e = p;
            k = -1;
            continue;
        }
        // Without a fixed axis the list order says nothing about direction, so the boxes decide,
        // and the climb goes on if none lies that way.
        if (p_type == NavigationType::Auto) {
            if (Element* found_entry = get_element_in_nav_direction(e, list)) {
                return found_entry;
            }
        }
        // Reached when this container runs across the move or its boxes offered nothing. An index
        // kept from an inner grid means nothing beyond it and is dropped.
        e = p;
        k = -1;
    }
}

// Descends until an element has no entries. A container running along the move is entered at the
// near end: moving down takes its first entry, moving up its last.
Element* TolvakNav::dive_nav_from_direction(Element* target) const {
    Element* t = target;
    while (true) {
        const std::vector<Element*>& list = t->nav_children;
        if (list.empty()) {
            return t;
        }
        if (runs_along(t->nav_type, axis)) {
            t = step > 0 ? list.front() : list.back();
            continue;
        }
        // Across the move neither end is nearer, so an entry marked as primary goes first and the
        // distance to the element being left decides otherwise.
        const auto primary = std::find_if(list.begin(), list.end(), [](const Element* c) { return c->primary_focus; });
        if (primary != list.end()) {
            t = *primary;
            continue;
        }
        const Rect f = rect_of(from);
        Element* best = nullptr;
        float best_gap = std::numeric_limits<float>::max();
        for (Element* c : list) {
            if (c == from) {
                continue;
            }
            const Rect r = rect_of(c);
            // The smallest distance between opposite edges, whatever the direction of the move.
            // From a box spanning 0 to 100 across and 0 to 50 down, one directly below with its
            // top at 60 and its bottom at 110 gets min(10, 110, 100, 100), which is 10.
            const float gap = std::min({std::fabs(f.bottom - r.top), std::fabs(f.top - r.bottom),
                                        std::fabs(f.right - r.left), std::fabs(f.left - r.right)});
            if (best == nullptr || gap < best_gap) {
                best = c;
                best_gap = gap;
            }
        }
        if (best == nullptr) {
            return nullptr;
        }
        t = best;
    }
}

// --- TolvakRml ----------------------------------------------------------------------

namespace TolvakRml {

// Forwards to the engine, as do the two functions below. The pointer is dereferenced without a
// check, so it must not be null.
int CanFocusElement(uiengine::Element* element) { return uiengine::CanTabFocus(*element); }

uiengine::Element* SearchFocusSubtree(uiengine::Element* element, bool forward) {
    return uiengine::SearchFocusSubtree(element, forward);
}

uiengine::Element* FindNextTabElement(uiengine::Element* element, bool forward) {
    return uiengine::FindNextTabElement(element, forward);
}

} // namespace TolvakRml

} // namespace tolvakui
