#include "fake_ui.hpp"

#include <tolvakui/ui_queues.hpp>

namespace fake_ui {
namespace {

std::mutex mutex;
std::vector<Prompt> recorded;
std::function<void()> button_action;

void record(Prompt prompt) {
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(prompt));
}

} // namespace

int drain() {
    int ran = 0;
    std::function<void()> action;
    while (tolvakui::ui_action_queue.try_dequeue(action)) {
        action();
        ++ran;
    }
    return ran;
}

std::vector<Prompt> calls() {
    std::lock_guard lock(mutex);
    return recorded;
}

bool press_button() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex);
        action = std::move(button_action);
        button_action = nullptr;
    }
    if (!action) {
        return false;
    }
    action();
    return true;
}

void reset() {
    drain();
    reset_stop();
    std::lock_guard lock(mutex);
    recorded.clear();
    button_action = nullptr;
}

} // namespace fake_ui

namespace tolvakui {

void open_info_prompt(const std::string& header, const std::string& content, const std::string& button_label,
                      std::function<void()> button_action, ButtonStyle button_style) {
    {
        std::lock_guard lock(fake_ui::mutex);
        fake_ui::button_action = std::move(button_action);
    }
    fake_ui::record({"info", header, content, button_label, button_style});
}

void open_notification(const std::string& header, const std::string& content) {
    fake_ui::record({"notification", header, content, "", ButtonStyle::Primary});
}

void update_prompt_text(const std::string& content) {
    fake_ui::record({"update", "", content, "", ButtonStyle::Primary});
}

void close_prompt() { fake_ui::record({"close", "", "", "", ButtonStyle::Primary}); }

} // namespace tolvakui
