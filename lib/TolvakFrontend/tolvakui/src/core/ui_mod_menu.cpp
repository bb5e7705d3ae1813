#include "tolvakui/core/ui_mod_menu.hpp"

namespace tolvakui {

namespace {
// UI thread only.
std::string current_game_mod_id;
} // namespace

void update_game_mod_id(const std::string& mod_game_id) { current_game_mod_id = mod_game_id; }

const std::string& get_game_mod_id() { return current_game_mod_id; }

} // namespace tolvakui
