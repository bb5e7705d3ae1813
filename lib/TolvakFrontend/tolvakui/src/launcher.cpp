// The launcher's game menu. Until the launcher's documents exist, its
// temporary init runs the registered launcher callback over this menu.
#include <functional>
#include <memory>
#include <mutex>

#include "kavrun/session.hpp"
#include "libtolvak/vavure.hpp"
#include "launcher_internal.hpp"
#include "tolvakui/app_services.hpp"

namespace tolvakui {

namespace {
std::mutex launcher_mutex;
// The function-local static is built on first use, so a registration made during another file's
// static initialisation still finds it ready.
std::function<void(LauncherMenu&)>& launcher_init() {
    static std::function<void(LauncherMenu&)> init;
    return init;
}
} // namespace

void GameOptionsMenu::start_game() { tolvakui::start_game(game_id_, {}); }

GameOptionsMenu& LauncherMenu::init_game_options_menu(const std::u8string& game_id, const std::string&,
                                                      const std::string&, std::span<const std::uint8_t>,
                                                      GameOptionsMenuLayout) {
    // A second call destroys the earlier menu, so references to that one end here.
    menu_ = std::make_unique<GameOptionsMenu>(game_id);
    return *menu_;
}
void register_launcher_init_callback(std::function<void(LauncherMenu&)> callback) {
    std::lock_guard lock{launcher_mutex};
    launcher_init() = std::move(callback);
}

namespace detail {
void run_launcher_init_callback() {
    // Static, so the menu the callback builds outlives this call.
    static LauncherMenu launcher;
    std::function<void(LauncherMenu&)> init;
    {
        std::lock_guard lock{launcher_mutex};
        // The callback runs on a copy after the lock is released; it may therefore register
        // another callback without deadlocking on the non-recursive mutex.
        init = launcher_init();
    }
    if (init) {
        init(launcher);
    }
}
} // namespace detail

} // namespace tolvakui
