// Events: a type name, the element it is aimed at, parameters, and the
// phase it is in while it travels. Dispatch runs the capture phase from the
// root down to the target's parent, the target phase, then (for events that
// bubble) the bubble phase from the parent up to the root; listeners
// registered for capture hear only the capture and target phases, the
// others only the target and bubble phases.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "uiengine/types.hpp"

namespace uiengine {

class Element;

enum class EventPhase : uint8_t {
    None = 0,
    Capture = 1,
    Target = 2,
    Bubble = 4
};

using EventParameters = std::vector<std::pair<std::string, Variant>>;

class Event {
public:
    Event(Element* target, std::string type, EventParameters parameters, bool bubbles);

    const std::string& GetType() const { return type_; }
    EventPhase GetPhase() const { return phase_; }
    Element* GetTargetElement() const { return target_; }
    // The element whose listeners hear the event now.
    Element* GetCurrentElement() const { return current_; }
    bool Bubbles() const { return bubbles_; }

    const EventParameters& GetParameters() const { return parameters_; }
    const Variant* GetParameter(std::string_view name) const;
    template <class T>
    T GetParameter(std::string_view name, T fallback) const {
        const Variant* v = GetParameter(name);
        return v ? v->Get<T>(fallback) : fallback;
    }

    // The event reaches no further element; the current element's other
    // listeners still hear it.
    void StopPropagation() { propagating_ = false; }
    // Not even the current element's other listeners hear it.
    void StopImmediatePropagation() { propagating_ = immediate_ = false; }
    bool IsPropagating() const { return propagating_; }
    bool IsImmediatePropagating() const { return immediate_; }

private:
    friend class EventDispatcher;
    std::string type_;
    EventParameters parameters_;
    Element* target_;
    Element* current_ = nullptr;
    EventPhase phase_ = EventPhase::None;
    bool bubbles_;
    bool propagating_ = true;
    bool immediate_ = true;
};

} // namespace uiengine
