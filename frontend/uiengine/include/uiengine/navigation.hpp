// Keyboard focus order: the tab search over the element tree, and the
// element an arrow key moves the focus to by the nav-up, nav-right,
// nav-down and nav-left values.
#pragma once

#include "uiengine/element.hpp"

namespace uiengine {

// Whether an element takes the focus from the tab search: 0 it does, 1 it
// does not but its children may, 2 neither it nor its children (it is not
// displayed or not visible, or its "focus" value is none). An element takes
// it when its "tab-index" value is auto.
int CanTabFocus(const Element& element);

// The first element of the subtree of `element` (itself included) that
// takes the focus, searched in order or (not `forward`) in reverse order,
// skipping subtrees CanTabFocus gives 2; null when there is none.
Element* SearchFocusSubtree(Element* element, bool forward);

// The element the tab key moves the focus to from `from` (forward, or
// backward with shift), wrapping around the document; null when no element
// takes the focus.
Element* FindNextTabElement(Element* from, bool forward);

enum class NavDirection : uint8_t {
    Up,
    Right,
    Down,
    Left
};

// The element an arrow key moves the focus to from `from` by its nav value
// for the direction: none gives null; "#id" the element of that id in
// `from`'s document; auto the element the tab search reaches whose border
// box lies wholly beyond `from`'s in the direction, with the smallest gap
// between the facing edges, then the nearest centre across the direction,
// then first in tab order.
Element* FindNavTarget(Element* from, NavDirection direction);

} // namespace uiengine
