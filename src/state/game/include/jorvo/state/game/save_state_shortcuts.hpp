#pragma once

// The save-state hotkeys: the game inputs SAVE_STATE and RESTORE_STATE of
// player 0 (keys, controller buttons, and the Steam Deck's lower back grips
// read from the grip reader when it reports) turned into requests on the
// manual slot, and the notice in the lower-left corner that shows the result
// of every completed operation, and the refusal of a request made while
// another operation runs, each on a line of its own for four seconds (a
// refusal during a save stays beside the save's result), and the texts the
// rest of the program posts for it (tolvakui/runtime/notice.hpp). Main
// thread only, once per pass of the main loop, after the SDL events and the
// grips were polled for that pass.

#include <chrono>
#include <string>
#include <vector>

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

// Where the notice shows: its lines (separated by line feeds), or nothing.
class NoticeView {
public:
    virtual ~NoticeView() = default;
    virtual void show(const std::string& text) = 0;
    virtual void hide() = 0;
};

// The notice in the UI runtime: a label in a context of its own, which
// captures neither input nor the mouse, created at the first show and kept
// for the life of the object.
class UiNoticeView final : public NoticeView {
public:
    void show(const std::string& text) override;
    void hide() override;

    tolvakui::ContextId notice_context() const { return context_; }
    tolvakui::Element* notice_label() const { return label_; }

private:
    tolvakui::ContextId context_{};
    tolvakui::Element* label_ = nullptr;
};

// The hotkeys' state across passes: the held inputs of the previous pass
// and the lines the notice shows.
class Shortcuts {
public:
    Shortcuts(ShortcutServices& services, NoticeView& view) : services_(services), view_(view) {}
    void update(const jorvo::deck_grips::Edges& edges);

private:
    // Adds the line "title: message" to the notice (a line it shows already
    // moves to the end) for four seconds.
    void show_notice(const std::string& title, const std::string& message);
    // The notice's lines, one under the other, shown.
    void write_notices();
    // Tells the player why a refused request did nothing, when it is that
    // another operation runs (other refusals show nothing).
    void explain_refusal(Action asked);

    ShortcutServices& services_;
    NoticeView& view_;
    bool save_held_ = false;
    bool restore_held_ = false;
    struct Notice {
        std::string text;
        std::chrono::steady_clock::time_point until;
    };
    // Oldest first.
    std::vector<Notice> notices_;
};

} // namespace detail
} // namespace jorvo::state
