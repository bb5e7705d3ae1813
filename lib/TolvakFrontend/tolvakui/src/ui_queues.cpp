#include "tolvakui/ui_queues.hpp"

#include <new>
#include <utility>

namespace tolvakui {

moodycamel::ConcurrentQueue<std::function<void()>> ui_action_queue;

void queue_ui_action(std::function<void()> action) {
    try {
        // enqueue reports a failed allocation by returning false; both ways
        // the action is dropped.
        (void)ui_action_queue.enqueue(std::move(action));
    } catch (const std::bad_alloc&) {
    }
}

} // namespace tolvakui
