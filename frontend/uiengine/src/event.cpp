/*
 * Carries an event from the root down to its target and, if it bubbles, back up again. Dispatch
 * records the path once at the start, so later moves in the tree don't change the route. Each path
 * is registered in a per-thread stack for as long as its dispatch runs, and ElementDestroyed
 * blanks the dead element in all of them, which is why every step tests its path entry for null
 * before using it.
 */
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "event_dispatcher.hpp"
#include "uiengine/element.hpp"
#include "uiengine/log.hpp"

namespace uiengine {

namespace {

// The paths of the dispatches running on this thread (they nest: a
// listener may focus an element, which dispatches blur and focus).
thread_local std::vector<std::vector<Element*>*> active_paths;

bool IsListening(const Element& element, const Element::ListenerEntry& entry) {
    const auto& listeners = element.GetEventListeners();
    return std::any_of(listeners.begin(), listeners.end(), [&](const Element::ListenerEntry& e) {
        return e.listener == entry.listener && e.in_capture_phase == entry.in_capture_phase && e.event == entry.event;
    });
}

} // namespace

Event::Event(Element* target, std::string type, EventParameters parameters, bool bubbles)
        : type_(std::move(type)), parameters_(std::move(parameters)), target_(target), bubbles_(bubbles) {}

const Variant* Event::GetParameter(std::string_view name) const {
    for (const auto& [key, value] : parameters_) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

WatchedElements::WatchedElements(std::vector<Element*> elements) : list(std::move(elements)) {
    // Stores the address of the list, not its contents, so the list may still grow afterwards. The
    // destructor pops the last entry, so these objects must end in the reverse order of their
    // creation.
    active_paths.push_back(&list);
}

WatchedElements::~WatchedElements() { active_paths.pop_back(); }

void EventDispatcher::ElementDestroyed(const Element* element) {
    for (std::vector<Element*>* path : active_paths) {
        std::replace(path->begin(), path->end(), const_cast<Element*>(element), static_cast<Element*>(nullptr));
    }
}

bool EventDispatcher::Dispatch(Element& target, Event& event) {
    // path[0] is the target, then its ancestors up to the root.
    WatchedElements watched({});
    std::vector<Element*>& path = watched.list;
    for (Element* e = &target; e; e = e->GetParentNode()) {
        path.push_back(e);
    }

    // The listeners of path[index] for this phase, in the order they were
    // added; a listener removed or an element destroyed on the way is
    // skipped.
    const auto run_listeners = [&](size_t index, EventPhase phase) {
        Element* element = path[index];
        if (!element) {
            return;
        }
        // A copy, because a listener may add or remove listeners on this element while the loop
        // below runs.
        std::vector<Element::ListenerEntry> hearing;
        for (const Element::ListenerEntry& entry : element->GetEventListeners()) {
            // At the target both kinds of listener match. Elsewhere the capture phase takes those
            // with in_capture_phase set and the bubble phase takes the others.
            const bool phase_matches =
                phase == EventPhase::Target || (phase == EventPhase::Capture) == entry.in_capture_phase;
            if (phase_matches && entry.event == event.type_) {
                hearing.push_back(entry);
            }
        }
        event.phase_ = phase;
        event.current_ = element;
        for (const Element::ListenerEntry& entry : hearing) {
            // The path entry is tested before IsListening, which dereferences the element.
            if (!event.immediate_ || !path[index] || !IsListening(*element, entry)) {
                break;
            }
            // A throwing listener is logged and the loop goes on, so it neither ends the dispatch
            // nor reaches the caller.
            try {
                entry.listener->ProcessEvent(event);
            } catch (const std::exception& e) {
                LogLine("UIENGINE_EVENT error=listener_threw event=" + event.type_ + " what=" + e.what());
            } catch (...) {
                LogLine("UIENGINE_EVENT error=listener_threw event=" + event.type_ + " what=unknown");
            }
        }
    };
    const auto default_action = [&](size_t index) {
        if (path[index] && event.propagating_) {
            event.current_ = path[index];
            path[index]->ProcessDefaultAction(event);
        }
    };

    // Walks from the root to the target's parent: with three entries it visits 2, then 1, and
    // leaves 0 to the target phase.
    for (size_t i = path.size(); i-- > 1 && event.propagating_;) {
        run_listeners(i, EventPhase::Capture);
    }
    if (event.propagating_) {
        run_listeners(0, EventPhase::Target);
        event.phase_ = EventPhase::Target;
        default_action(0);
    }
    if (event.bubbles_) {
        for (size_t i = 1; i < path.size() && event.propagating_; i++) {
            run_listeners(i, EventPhase::Bubble);
            event.phase_ = EventPhase::Bubble;
            default_action(i);
        }
    }
    event.current_ = nullptr;
    event.phase_ = EventPhase::None;
    return event.propagating_;
}

bool Element::DispatchEvent(const std::string& type, EventParameters parameters, bool bubbles) {
    // The event lives on this stack frame, so a listener must not keep a pointer to it after
    // returning.
    Event event(this, type, std::move(parameters), bubbles);
    return EventDispatcher::Dispatch(*this, event);
}

} // namespace uiengine
