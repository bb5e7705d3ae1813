#pragma once

#include <string>

namespace tolvak::mods {

// The mod manager. One instance for the process, reached under
// mod_context_mutex.
class ModContext {
public:
    // Records an id that mods may target; a repeated id is ignored.
    void register_game(const std::string& mod_game_id);
};

} // namespace tolvak::mods
