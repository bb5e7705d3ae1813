// Dispatch of events through the capture, target and bubble phases. An
// element destroyed while an event travels is taken off its path, so that
// neither its listeners nor it are reached again.
#pragma once

#include <vector>

#include "uiengine/event.hpp"

namespace uiengine {

class EventDispatcher {
public:
    // Runs the phases; true when the event still propagates at the end.
    static bool Dispatch(Element& target, Event& event);
    // Called by every element as it is destroyed.
    static void ElementDestroyed(const Element* element);
};

// A list of elements that holds null in place of an element destroyed
// while the list lives (lists live on the stack, one inside the other).
class WatchedElements {
public:
    explicit WatchedElements(std::vector<Element*> elements);
    ~WatchedElements();
    WatchedElements(const WatchedElements&) = delete;
    WatchedElements& operator=(const WatchedElements&) = delete;
    std::vector<Element*> list;
};

} // namespace uiengine
