// The two queues into the UI thread, the UI runtime's ui_event_queue and
// ui_action_queue: SDL events (from input's event filter) and actions
// (closures, from any thread). Queueing never blocks; the draw hook is the
// queues' only consumer: it drains the events every frame and runs at most
// one action per frame (the deinit hook discards the actions left); items
// queued by one thread come out in that thread's order.
#pragma once

#include <functional>

namespace tolvakui {

// Appends the action to the UI action queue. When the queue cannot take
// another element the action is dropped without notice.
void queue_ui_action(std::function<void()> action);

} // namespace tolvakui
