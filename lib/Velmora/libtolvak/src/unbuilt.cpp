// Services of the mod manager, which is not built yet. Each does the least
// its callers need and says so once: no mods are found or loaded. And the
// raw PI DMA functions, which no game is expected to call directly: they end
// the process.
#include "jorvo/unbuilt.hpp"
#include "kavrun/error_handling.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/pi.hpp"

#include <cstdio>
#include <mutex>
#include <string>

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

namespace {

[[noreturn]] void
raw_dma_stub(const char* name,
             kavrun::error_handling::source_location where = kavrun::error_handling::source_location::current()) {
    jorvo::not_built_yet(name);
    const std::string text = std::string("Stub `") + name +
                             "` function called!\n"
                             "Most games do not call this function directly, which means the libultra function\n"
                             "that uses this function was not properly named.\n\n"
                             "If you triggered this message, please make sure you have properly identified\n"
                             "every libultra function on your vavureiled game.\n\n"
                             "The application will close now, bye and good luck!";
    kavrun::error_handling::fatal(text.c_str(), 1, where);
}

} // namespace

extern "C" {

void osEPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_stub("osEPiRawStartDma_tolvak"); }

void osPiRawStartDma_tolvak(std::uint8_t*, tolvak_context*) { raw_dma_stub("osPiRawStartDma_tolvak"); }

} // extern "C"
