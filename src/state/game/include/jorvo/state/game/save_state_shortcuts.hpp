#pragma once

// The save-state hotkeys: the game inputs SAVE_STATE and RESTORE_STATE of
// player 0 (keys, controller buttons, and the Steam Deck's lower back grips
// read from the grip reader when it reports) turned into requests on the
// manual slot, and the notice that shows the result of every completed
// operation in the lower-left corner for four seconds, and the refusal of a
// request made while another operation runs. Main thread only,
// once per pass of the main loop, after the SDL events and the grips were
// polled for that pass.

#include <chrono>
#include <string>

#include "jorvo/deck/deck.hpp"
#include "jorvo/state/game/save_state_service.hpp"
#include "tolvakui/widgets/ui_context.hpp"

namespace tolvakui {
class Element;
}

namespace jorvo::state {

void update_shortcuts(const jorvo::deck_grips::Edges& edges);

namespace detail {

// What the hotkeys ask of the save-state service and of the clock.
class ShortcutServices {
public:
    virtual ~ShortcutServices() = default;
    virtual bool save(Slot slot) = 0;
    virtual bool restore(Slot slot) = 0;
    virtual Action operation_in_flight() = 0;
    virtual bool take_notification(std::string& title, std::string& message) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The hotkeys' state across passes: the held inputs of the previous pass
// and the notice, whose UI context is created on the first notification
// and kept for the life of the object.
class Shortcuts {
public:
    explicit Shortcuts(ShortcutServices& services) : services_(services) {}
    void update(const jorvo::deck_grips::Edges& edges);

    tolvakui::ContextId notice_context() const { return state_context_; }
    tolvakui::Element* notice_label() const { return state_label_; }

private:
    void show_notice(const std::string& title, const std::string& message);
    // Tells the player why a refused request did nothing, when it is that
    // another operation runs (other refusals show nothing).
    void explain_refusal(Action asked);

    ShortcutServices& services_;
    bool save_held_ = false;
    bool restore_held_ = false;
    tolvakui::ContextId state_context_{};
    tolvakui::Element* state_label_ = nullptr;
    std::chrono::steady_clock::time_point state_notice_until_{};
};

} // namespace detail
} // namespace jorvo::state
