// The session lifecycle: the launcher's start request, the process's quit and
// the queries the rest of the system reads from any thread.
#include "session.hpp"

#include <stop_token>

#include "game_registry.hpp"
#include "jorvo/errors/error_handling.hpp"
#include "kavrun/session.hpp"
#include "libtolvak/vavure.hpp"
#include "mod_access.hpp"

namespace tolvak {

GameLifecycle& game_lifecycle() {
    static GameLifecycle lifecycle;
    return lifecycle;
}

std::atomic<bool>& exited() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::stop_source& host_shutdown() {
    static std::stop_source source;
    return source;
}

// Accepts a request only from idle. While a start is pending, a game is running or a quit has
// begun, it returns silently and the stored session stays as it was.
void start_game(const std::u8string& game_id, const std::string& game_mode_id) {
    const std::optional<GameEntry> game = find_game(game_id);
    if (!game || game->entry_function == nullptr) {
        kavrun::error_handling::message_box("Cannot start a game without a registered entrypoint.");
        return;
    }
    GameLifecycle& lifecycle = game_lifecycle();
    {
        // Testing and changing the state under one lock lets just one of two simultaneous requests
        // through. The session is stored before the notify because the woken game-start thread
        // copies it.
        std::lock_guard lock{lifecycle.mutex};
        if (lifecycle.state.load() != static_cast<std::uint32_t>(SessionState::idle)) {
            return;
        }
        lifecycle.session = GameLifecycle::Session{game_id, game_mode_id};
        lifecycle.state.exchange(static_cast<std::uint32_t>(SessionState::start_requested));
        lifecycle.state.notify_all();
    }
    std::lock_guard mods_lock{mods::mod_context_mutex};
    mods::mod_context->set_latest_game_mode_id(game_mode_id);
}

} // namespace tolvak

namespace {

// Overrides whatever state is current, so no later start_game can find idle. The session is left
// in place here; start() clears it after its joins, since guest threads still look up their game
// through it.
void quit() {
    tolvak::exited().store(true);
    tolvak::host_shutdown().request_stop();
    tolvak::GameLifecycle& lifecycle = tolvak::game_lifecycle();
    std::lock_guard lock{lifecycle.mutex};
    lifecycle.state.exchange(static_cast<std::uint32_t>(tolvak::SessionState::quitting));
    lifecycle.state.notify_all();
}

bool is_game_started() {
    return tolvak::game_lifecycle().state.load() == static_cast<std::uint32_t>(tolvak::SessionState::running);
}

// Also true while the ROM, patches and mods are loading, when is_game_started is still false.
bool is_game_active() {
    const std::uint32_t state = tolvak::game_lifecycle().state.load();
    return state == static_cast<std::uint32_t>(tolvak::SessionState::start_requested) ||
           state == static_cast<std::uint32_t>(tolvak::SessionState::running);
}

std::stop_token shutdown_token() { return tolvak::host_shutdown().get_token(); }

} // namespace

namespace tolvak {

// The initialisers are positional, so their order has to follow the members of callbacks_t.
kavrun::session::callbacks_t session_services() {
    return {quit, is_game_started, is_game_active, shutdown_token, run_thread_function};
}

} // namespace tolvak
