// What the UI does about what the input tells, and what the input reads of
// the UI: the program's policy between the two. The input reports events,
// drops and notices; the routing hands events and drops to the UI, turns
// each notice into the UI's act, and answers the input's questions about
// the UI with the developer overlay counted in.
#pragma once

#include <functional>

#include "tolvakinput/ui_services.hpp"
#include "tolvakui/widgets/ui_widget_host.hpp"

namespace jorvo::input_routing {

// The UI as the routing drives and reads it. The program's is the UI toolkit
// (toolkit_ui); tests hand a fake.
class Ui {
public:
    virtual ~Ui() = default;

    // Runs an action on the UI's thread before its next frame, under the
    // UI's lock, whose hold it gets; the settings and the lighting below are
    // changed from such an action, with that hold.
    virtual void queue_action(std::function<void(const tolvakui::UiLock&)> action) = 0;

    virtual void open_quit_prompt() = 0;
    // The mouse becomes the UI's active input.
    virtual void activate_mouse() = 0;
    virtual void toggle_fullscreen() = 0;
    // The settings modal, which holds the lighting options.
    virtual bool settings_shown(const tolvakui::UiLock& lock) = 0;
    virtual void open_settings(const tolvakui::UiLock& lock) = 0;
    virtual void close_settings(const tolvakui::UiLock& lock) = 0;
    virtual void toggle_modern_lighting(const tolvakui::UiLock& lock) = 0;
    virtual void game_started() = 0;
    // The player-assignment modal closes and the controls page, when built,
    // shows the committed players.
    virtual void finish_player_assignment() = 0;

    virtual bool capturing_mouse() = 0;
    virtual bool cursor_visible() = 0;
    // The renderer's developer overlay, which takes the pointer as a shown
    // UI context does.
    virtual bool developer_overlay_shown() = 0;
};

// The UI's act for one notice of the input (main thread). The lighting menu
// and modern lighting change on the UI's thread: the menu opens or closes by
// what is shown when the action runs.
void route(tolvakinput::InputNotice notice, Ui& ui);

// The record the program installs in the input: events and drops go to the
// UI toolkit, notices through route to `ui`, and the mouse-capture and
// cursor answers count the developer overlay in. `ui` stays the routed one
// until the next call and must outlive the input's use of the record.
tolvakinput::UiServices input_services(Ui& ui);

// The UI toolkit with the renderer's developer overlay.
Ui& toolkit_ui();

} // namespace jorvo::input_routing
