// Actions handed to the UI thread. Any thread may queue an action without
// blocking; the UI thread's draw hook runs them one at a time in queue order
// (actions of one thread keep the order that thread queued them in).
#pragma once

#include <functional>

#include <concurrentqueue.h>

namespace tolvakui {

// Appends the action to the UI action queue. When the queue cannot take
// another element the action is dropped without notice.
void queue_ui_action(std::function<void()> action);

// The queue itself, drained only by the UI thread (the draw hook takes one
// action per frame; the deinit hook discards what is left).
extern moodycamel::ConcurrentQueue<std::function<void()>> ui_action_queue;

} // namespace tolvakui
