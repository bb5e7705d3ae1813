// A save-state service for the hotkeys' tests: counts the requests, accepts
// or refuses them (saying which operation runs), posts the notifications
// queued by the test, and tells the time the test sets.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "jorvo/state/game/save_state_shortcuts.hpp"

namespace jorvo::state::test {

class FakeShortcutService final : public detail::ShortcutServices {
public:
    bool save(Slot slot) override {
        slots.push_back(slot);
        ++saves;
        return accept;
    }
    bool restore(Slot slot) override {
        slots.push_back(slot);
        ++restores;
        return accept;
    }
    Action operation_in_flight() override { return in_flight; }
    bool take_notification(std::string& title, std::string& message) override {
        if (notifications.empty()) {
            return false;
        }
        title = notifications.front().first;
        message = notifications.front().second;
        notifications.pop_front();
        return true;
    }
    std::chrono::steady_clock::time_point now() override { return clock; }

    int saves = 0;
    int restores = 0;
    std::vector<Slot> slots;
    bool accept = true;
    Action in_flight = Action::none; // what a refusal is told runs
    std::deque<std::pair<std::string, std::string>> notifications;
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(100)};
};

} // namespace jorvo::state::test
