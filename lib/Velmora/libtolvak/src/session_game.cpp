// The game of the current session.
#include "game_registry.hpp"
#include "libtolvak/session.hpp"
#include "session.hpp"

namespace tolvak {

// Returns a copy made under the lock, so it stays valid after the session is reset; empty without
// a session.
std::u8string current_game_id() {
    GameLifecycle& lifecycle = game_lifecycle();
    std::lock_guard lock{lifecycle.mutex};
    return lifecycle.session ? lifecycle.session->game_id : std::u8string{};
}

// Empty also when the game is no longer found in the registry.
std::string current_mod_game_id() {
    const std::u8string game_id = current_game_id();
    if (game_id.empty()) {
        return {};
    }
    const std::optional<GameEntry> game = find_game(game_id);
    return game ? game->mod_game_id : std::string{};
}

} // namespace tolvak
