#include "tolvakui/runtime/ui_queues.hpp"

#include <new>
#include <utility>

#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui {

// enqueue reports a failed allocation by returning false, or throws; both
// ways the item is dropped.
bool queue_ui_action(std::function<void()> action) {
    try {
        // An empty action still throws std::bad_function_call when it runs.
        return queue_ui_action([action = std::move(action)](const UiLock&) { action(); });
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool queue_ui_action(std::function<void(const UiLock&)> action) {
    try {
        return ui_runtime().ui_action_queue.enqueue(std::move(action));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void queue_event(const SDL_Event& event) {
    try {
        (void)ui_runtime().ui_event_queue.enqueue(event);
    } catch (const std::bad_alloc&) {
    }
}

bool try_deque_event(SDL_Event& event) { return ui_runtime().ui_event_queue.try_dequeue(event); }

} // namespace tolvakui
