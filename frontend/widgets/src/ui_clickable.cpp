/*
 * A plain element that reports clicks, left-button presses and, if asked for at construction,
 * drags to registered callbacks with their coordinates. Callbacks run in the order they were added
 * and only while the element is enabled; other events go to the shared hover and enable handling.
 */
#include "tolvakui/widgets/ui_clickable.hpp"

#include <utility>

#include "tolvakui/widgets/widget_states.hpp"

namespace tolvakui {

namespace {

// Drag is requested only for draggable elements, and the constructor turns on set_drag under the
// same condition, so the two must stay in step.
std::uint32_t clickable_events(bool draggable) {
    std::uint32_t mask = event_bit(EventType::Click) | event_bit(EventType::Hover) | event_bit(EventType::Enable) |
                         event_bit(EventType::MouseButton);
    if (draggable) {
        mask |= event_bit(EventType::Drag);
    }
    return mask;
}

} // namespace

Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
        : Element(id, parent, clickable_events(draggable), "div", false) {
    set_cursor(Cursor::Pointer);
    if (draggable) {
        set_drag(Drag::Drag);
    }
}

void Clickable::add_clicked_callback(std::function<void(float, float)> callback) {
    clicked_callbacks.push_back(std::move(callback));
}

void Clickable::add_pressed_callback(std::function<void(float, float)> callback) {
    pressed_callbacks.push_back(std::move(callback));
}

void Clickable::add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
    dragged_callbacks.push_back(std::move(callback));
}

// Each std::get relies on the event's variant matching its type and throws if it does not.
void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            const auto& click = std::get<EventClick>(event.variant);
            for (const auto& callback : clicked_callbacks) {
                callback(click.x, click.y);
            }
        }
        break;
    case EventType::MouseButton: {
        const auto& press = std::get<EventMouseButton>(event.variant);
        // Reacts to the left button going down; releases and other buttons are ignored. Clicks
        // arrive separately as Click events.
        if (is_enabled() && press.pressed && press.button == MouseButton::Left) {
            for (const auto& callback : pressed_callbacks) {
                callback(press.x, press.y);
            }
        }
        break;
    }
    case EventType::Drag:
        if (is_enabled()) {
            const auto& drag = std::get<EventDrag>(event.variant);
            for (const auto& callback : dragged_callbacks) {
                callback(drag.x, drag.y, drag.phase);
            }
        }
        break;
    default: detail::hover_or_enable(*this, event); break;
    }
}

} // namespace tolvakui
