// The launcher's game menu and the start of a game. Until the launcher's
// documents exist, the stand-in builds the menu once and runs the UI
// actions queued for the UI thread.
#include <functional>
#include <memory>
#include <mutex>

#include "kavrun/session.hpp"
#include "libtolvak/vavure.hpp"
#include "tolvakui/app_services.hpp"
#include "tolvakui/ui_queues.hpp"

namespace tolvakui {

namespace {
std::mutex launcher_mutex;
std::function<void(LauncherMenu&)>& launcher_init() {
    static std::function<void(LauncherMenu&)> init;
    return init;
}
} // namespace

// Without documents to hide, the start goes straight to the runtime.
void start_game(const std::u8string& game_id, const std::string& game_mode_id) {
    if (!kavrun::is_game_active()) {
        tolvak::start_game(game_id, game_mode_id);
    }
}

void GameOptionsMenu::start_game() { tolvakui::start_game(game_id_, {}); }

GameOptionsMenu& LauncherMenu::init_game_options_menu(const std::u8string& game_id, const std::string&,
                                                      const std::string&, std::span<const std::uint8_t>,
                                                      GameOptionsMenuLayout) {
    menu_ = std::make_unique<GameOptionsMenu>(game_id);
    return *menu_;
}
void register_launcher_init_callback(std::function<void(LauncherMenu&)> callback) {
    std::lock_guard lock{launcher_mutex};
    launcher_init() = std::move(callback);
}

void run_launcher_stand_in() {
    static std::once_flag built;
    static LauncherMenu launcher;
    std::call_once(built, [] {
        std::function<void(LauncherMenu&)> init;
        {
            std::lock_guard lock{launcher_mutex};
            init = launcher_init();
        }
        if (init) {
            init(launcher);
        }
    });
    std::function<void()> action;
    if (ui_action_queue.try_dequeue(action)) {
        action();
    }
}

} // namespace tolvakui
