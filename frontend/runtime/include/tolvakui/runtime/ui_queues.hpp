// The two queues into the UI thread, the UI runtime's ui_event_queue and
// ui_action_queue: SDL events (from input's event filter) and actions
// (closures, from any thread). Queueing never blocks; the draw hook is the
// queues' only consumer: it drains the events every frame and runs at most
// one action per frame (the deinit hook discards the actions left); items
// queued by one thread come out in that thread's order.
//
// The draw hook runs an action under its hold of the UI lock. An action
// that calls the UI's functions takes that hold as its token (the second
// form) and calls their `_locked` bodies with it; the first form is for
// actions that need no lock of the UI.
#pragma once

#include <functional>

namespace tolvakui {

class UiLock;

// Appends the action to the UI action queue; false when the queue could not
// take another element and the action was dropped.
bool queue_ui_action(std::function<void()> action);
bool queue_ui_action(std::function<void(const UiLock&)> action);

} // namespace tolvakui
