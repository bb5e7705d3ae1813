// Services of the mod manager, which is not built yet. Each does the least
// its callers need and says so once: no mods are found or loaded.
#include "libtolvak/mods.hpp"

#include <cstdio>
#include <mutex>

namespace {
#define NOT_BUILT(name)                                                                                                \
    do {                                                                                                               \
        static std::once_flag reported_;                                                                               \
        std::call_once(reported_, [] { std::fputs(name ": not built yet\n", stderr); });                              \
    } while (false)
} // namespace

namespace tolvak::mods {

void ModContext::register_game(const std::string&) { NOT_BUILT("tolvak::mods::ModContext::register_game"); }

std::vector<ModLoadErrorDetails> ModContext::load_mods(const GameEntry&, const std::string&, std::uint8_t*,
                                                       std::int32_t, std::uint32_t& used_bytes) {
    NOT_BUILT("tolvak::mods::ModContext::load_mods");
    used_bytes = 0;
    return {};
}

std::optional<ModDetails> ModContext::get_details_for_mod(const std::string&) {
    NOT_BUILT("tolvak::mods::ModContext::get_details_for_mod");
    return std::nullopt;
}

void ModContext::set_latest_game_mode_id(const std::string&) {
    NOT_BUILT("tolvak::mods::ModContext::set_latest_game_mode_id");
}

void initialize_mods() { NOT_BUILT("tolvak::mods::initialize_mods"); }
void scan_mods() { NOT_BUILT("tolvak::mods::scan_mods"); }
void register_config_exports() { NOT_BUILT("tolvak::mods::register_config_exports"); }
void register_hook_exports() { NOT_BUILT("tolvak::mods::register_hook_exports"); }

} // namespace tolvak::mods
