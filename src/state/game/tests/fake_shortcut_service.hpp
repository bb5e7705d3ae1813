// A save-state service for the hotkeys' tests: counts the requests, accepts
// or refuses them (saying which operation runs), posts the notifications
// queued by the test or those of its operations, and tells the time the test
// sets; and a notice that records what it shows.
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
    bool save(Slot slot) override { return request(slot, Action::save, saves); }
    bool restore(Slot slot) override { return request(slot, Action::restore, restores); }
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

    // With `one_at_a_time`: the operation in flight succeeds, posting its
    // notification, and the service is idle again.
    void complete() {
        notifications.emplace_back(in_flight == Action::restore ? "State restored" : "State saved",
                                   "Manual state \u2014 persistent across game restarts.");
        in_flight = Action::none;
    }

    int saves = 0;    // requests, admitted or refused
    int restores = 0; // requests, admitted or refused
    int refused = 0;
    std::vector<Slot> slots;
    bool accept = true;
    // Admits a request only while no operation is in flight (it is then
    // until complete()), as the service does.
    bool one_at_a_time = false;
    Action in_flight = Action::none; // what a refusal is told runs
    std::deque<std::pair<std::string, std::string>> notifications;
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(100)};

private:
    bool request(Slot slot, Action action, int& count) {
        slots.push_back(slot);
        ++count;
        if (!accept || (one_at_a_time && in_flight != Action::none)) {
            ++refused;
            return false;
        }
        if (one_at_a_time) {
            in_flight = action;
        }
        return true;
    }
};

// The notice as the hotkeys show it: the text last shown and whether it is
// shown.
class RecordingNoticeView final : public detail::NoticeView {
public:
    void show(const std::string& shown_text) override {
        text = shown_text;
        shown = true;
    }
    void hide() override { shown = false; }

    std::string text;
    bool shown = false;
};

} // namespace jorvo::state::test
