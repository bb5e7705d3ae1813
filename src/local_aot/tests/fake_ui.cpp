#include "fake_ui.hpp"

#include <tolvakui/runtime/ui_state.hpp>
#include <tolvakui/runtime/ui_queues.hpp>

namespace fake_ui {
namespace {

std::mutex mutex;
std::vector<Prompt> recorded;

void record(const tolvakui::detail::PromptCall& call) {
    std::lock_guard lock(mutex);
    recorded.push_back({call.operation, call.header, call.text, call.button, call.style});
}

// The prompt without a UI keeps its callbacks and its state; every test
// program watches it from the start.
const bool watching = [] {
    tolvakui::detail::set_prompt_watcher(record);
    return true;
}();

} // namespace

int drain() {
    int ran = 0;
    std::function<void(const tolvakui::UiLock&)> action;
    while (tolvakui::ui_runtime().ui_action_queue.try_dequeue(action)) {
        const tolvakui::UiLock lock;
        action(lock);
        ++ran;
    }
    return ran;
}

std::vector<Prompt> calls() {
    std::lock_guard lock(mutex);
    return recorded;
}

bool press_button() { return tolvakui::activate_prompt_action(tolvakui::MenuAction::Accept, false); }

void reset() {
    (void)watching;
    drain();
    reset_stop();
    // A prompt a test left up goes, with whatever its closing queues.
    while (tolvakui::is_prompt_open()) {
        tolvakui::close_prompt();
        drain();
    }
    std::lock_guard lock(mutex);
    recorded.clear();
}

} // namespace fake_ui
