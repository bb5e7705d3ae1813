// The two queues into the UI thread: SDL events (from input's event filter)
// and actions (closures, from any thread). Queueing never blocks; the draw
// hook drains the events every frame and runs at most one action per frame;
// items queued by one thread come out in that thread's order.
#pragma once

#include <functional>

#include <SDL.h>
#include <concurrentqueue.h>

namespace tolvakui {

// Appends the action to the UI action queue. When the queue cannot take
// another element the action is dropped without notice.
void queue_ui_action(std::function<void()> action);

// The queues themselves: the draw hook is their only consumer (the deinit
// hook discards the actions left).
extern moodycamel::ConcurrentQueue<std::function<void()>> ui_action_queue;
extern moodycamel::ConcurrentQueue<SDL_Event> ui_event_queue;

} // namespace tolvakui
