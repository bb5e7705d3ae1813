#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libtolvak/config.hpp"
#include "libtolvak/mods/file_handle.hpp"
#include "libtolvak/mods/loading.hpp"
#include "libtolvak/mods/manifest.hpp"

namespace tolvak {
struct GameEntry;
}

namespace tolvak::mods {

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

struct ModDetails {
    std::string mod_id;
    std::string display_name;
};

// A loaded mod.
struct ModHandle {
    std::string mod_id;
};

// The mod manager. One instance for the process, reached under
// mod_context_mutex.
class ModContext {
public:
    // The mod's configuration options in order, with lookup by id.
    const config::ConfigSchema& get_mod_config_schema(const std::string& mod_id) const;
    // The mod's current value of an option (nothing when unknown).
    config::ConfigValueVariant get_mod_config_value(const std::string& mod_id, const std::string& option_id) const;
    // Records an id that mods may target; a repeated id is ignored.
    void register_game(const std::string& mod_game_id);
    // Loads the enabled mods of the game into guest memory from base_address
    // up; used_bytes receives the bytes they take.
    std::vector<ModLoadErrorDetails> load_mods(const GameEntry& game, const std::string& game_mode_id,
                                               std::uint8_t* rdram, std::int32_t base_address,
                                               std::uint32_t& used_bytes);
    std::optional<ModDetails> get_details_for_mod(const std::string& mod_id);
    void set_latest_game_mode_id(const std::string& game_mode_id);
};

// Under the mod context's mutex: the path of the container of the mod with
// that id (empty when no mod has it), and its position in the load order
// (the largest size_t value when no mod has it).
std::filesystem::path get_mod_filename(const std::string& mod_id);
std::size_t get_mod_order_index(const std::string& mod_id);

// The mod manager's start-up and the functions it exports to mods.
void initialize_mods();
void scan_mods();
void register_config_exports();
void register_hook_exports();

} // namespace tolvak::mods
