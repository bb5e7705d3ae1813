// The program's policy between the input and the UI.
#include "jorvo/app/input_routing.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "jorvo/app/program_renderer.hpp"
#include "tolvakui/screens/app_services.hpp"
#include "tolvakui/screens/settings.hpp"
#include "tolvakui/runtime/ui_queues.hpp"
#include "tolvakui/screens/ui_runtime.hpp"

namespace jorvo::input_routing {
namespace {

// The UI the installed record routes to (main thread, before the first
// pump).
Ui* routed_ui = nullptr;

// Holds no state of its own: each call goes straight to the toolkit or the installed renderer. The
// methods that take a lock pass it on to the toolkit's `_locked` functions, because the queued
// action calling them already runs under the UI lock.
class ToolkitUi final : public Ui {
public:
    void queue_action(std::function<void(const tolvakui::UiLock&)> action) override {
        tolvakui::queue_ui_action(std::move(action));
    }
    void open_quit_prompt() override { tolvakui::open_quit_game_prompt(); }
    void activate_mouse() override { tolvakui::activate_mouse(); }
    void toggle_fullscreen() override { tolvakui::config::graphics::toggle_fullscreen(); }
    bool settings_shown(const tolvakui::UiLock& lock) override {
        return tolvakui::is_context_shown_locked(lock, tolvakui::config::get_config_context_id());
    }
    void open_settings(const tolvakui::UiLock& lock) override { tolvakui::config::open_locked(lock); }
    void close_settings(const tolvakui::UiLock& lock) override { tolvakui::config::close_locked(lock); }
    void toggle_modern_lighting(const tolvakui::UiLock& lock) override {
        tolvakui::config::graphics::toggle_modern_lighting_locked(lock);
    }
    void game_started() override { tolvakui::process_game_started(); }
    void finish_player_assignment() override {
        tolvakui::AssignPlayersModal::close();
        // Under the UI lock: the UI thread may be destroying the page.
        const tolvakui::UiLock lock;
        // Null while no controls page is built; the players then have no page to refresh and only
        // the modal is closed.
        if (tolvakui::ConfigPageControls* page = tolvakui::controls_page.load()) {
            page->force_update();
        }
    }
    bool capturing_mouse() override { return tolvakui::is_context_capturing_mouse(); }
    bool cursor_visible() override { return tolvakui::get_cursor_visible(); }
    bool developer_overlay_shown() override {
        // Null for a renderer without an overlay, and also when no renderer was installed; the
        // test before the call turns both into "not shown".
        const auto shown = jorvo::program_renderer().developer_inspector_shown;
        return shown != nullptr && shown();
    }
};

} // namespace

// Acts at once on the calling thread, except for the two lighting notices, which only queue their
// work and return before it has run.
void route(tolvakinput::InputNotice notice, Ui& ui) {
    using tolvakinput::InputNotice;
    switch (notice) {
    case InputNotice::QuitRequested:
        ui.open_quit_prompt();
        ui.activate_mouse();
        break;
    case InputNotice::FullscreenToggleRequested: ui.toggle_fullscreen(); break;
    case InputNotice::LightingMenuToggleRequested:
        // The action runs after this function has returned and holds `ui` by reference, so `ui`
        // must outlive the queue's use of it. What is shown is asked inside the action, since
        // actions queued earlier may have changed it.
        ui.queue_action([&ui](const tolvakui::UiLock& lock) {
            if (ui.settings_shown(lock)) {
                ui.close_settings(lock);
                std::fputs("JORVO_LIGHTING_MENU state=closed\n", stderr);
            } else {
                ui.open_settings(lock);
                std::fputs("JORVO_LIGHTING_MENU state=open\n", stderr);
            }
        });
        break;
    case InputNotice::ModernLightingToggleRequested:
        ui.queue_action([&ui](const tolvakui::UiLock& lock) {
            ui.toggle_modern_lighting(lock);
            std::fputs("JORVO_MODERN_LIGHTING state=toggled\n", stderr);
        });
        break;
    case InputNotice::GameStarted: ui.game_started(); break;
    case InputNotice::PlayerAssignmentFinished: ui.finish_player_assignment(); break;
    }
}

tolvakinput::UiServices input_services(Ui& ui) {
    // The lambdas below capture nothing and read this pointer at each call, so a later call also
    // redirects records handed out earlier. It is set before the record is returned, so they never
    // find it null.
    routed_ui = &ui;
    tolvakinput::UiServices services;
    services.queue_event = tolvakui::queue_event;
    services.drop_files = tolvakui::drop_files;
    services.notify = [](tolvakinput::InputNotice notice) { route(notice, *routed_ui); };
    services.is_ui_built = tolvakui::is_ui_built;
    // The developer overlay is not counted here, only in the mouse and cursor answers below.
    services.is_context_capturing_input = tolvakui::is_context_capturing_input;
    services.is_context_capturing_mouse = [] {
        // With the UI not capturing and the overlay shown, this gives false || true, so the mouse
        // counts as captured.
        return routed_ui->capturing_mouse() || routed_ui->developer_overlay_shown();
    };
    services.get_cursor_visible = [] { return routed_ui->cursor_visible() || routed_ui->developer_overlay_shown(); };
    return services;
}

Ui& toolkit_ui() {
    // Built on the first call and kept until the program exits, which gives `input_services` the
    // lifetime it asks for.
    static ToolkitUi ui;
    return ui;
}

} // namespace jorvo::input_routing
