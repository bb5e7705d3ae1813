// Services of the mod manager, which is not built yet. Each does the least
// its callers need and says so once: no mods are found or loaded.
#include "jorvo/unbuilt.hpp"
#include "libtolvak/mods.hpp"

#include <cstdio>
#include <mutex>

namespace tolvak::mods {

void ModContext::register_game(const std::string&) { jorvo::not_built_yet("tolvak::mods::ModContext::register_game"); }

std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry&, const std::string&, std::uint8_t*,
                                                       std::int32_t, std::uint32_t& used_bytes) {
    jorvo::not_built_yet("tolvak::mods::ModContext::load_mods");
    used_bytes = 0;
    return {};
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string&) {
    jorvo::not_built_yet("tolvak::mods::ModContext::get_details_for_mod");
    return std::nullopt;
}

void ModContext::set_latest_game_mode_id(const std::string&) {
    jorvo::not_built_yet("tolvak::mods::ModContext::set_latest_game_mode_id");
}

const config::ConfigSchema& ModContext::get_mod_config_schema(const std::string&) const {
    jorvo::not_built_yet("tolvak::mods::ModContext::get_mod_config_schema");
    static const config::ConfigSchema empty;
    return empty;
}

config::ConfigValueVariant ModContext::get_mod_config_value(const std::string&, const std::string&) const {
    jorvo::not_built_yet("tolvak::mods::ModContext::get_mod_config_value");
    return std::monostate{};
}

std::filesystem::path get_mod_filename(const std::string&) {
    jorvo::not_built_yet("tolvak::mods::get_mod_filename");
    return {};
}

std::size_t get_mod_order_index(const std::string&) {
    jorvo::not_built_yet("tolvak::mods::get_mod_order_index");
    return SIZE_MAX;
}

void initialize_mods() { jorvo::not_built_yet("tolvak::mods::initialize_mods"); }
void scan_mods() { jorvo::not_built_yet("tolvak::mods::scan_mods"); }
void register_config_exports() { jorvo::not_built_yet("tolvak::mods::register_config_exports"); }
void register_hook_exports() { jorvo::not_built_yet("tolvak::mods::register_hook_exports"); }

} // namespace tolvak::mods
