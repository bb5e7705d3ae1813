// The preparation of the supported game: the embedded kit, the supported
// ROM's digest, the configuration folder and the module services of the host.
#include <optional>

#include <kit/archive/kit_archive.hpp>
#include <jorvo/aot/local_aot.hpp>
#include <jorvo/game_records/rom_metadata.hpp>
#include <libtolvak/game.hpp>
#include <libtolvak/pi.hpp>
#include <libtolvak/rom_digest.hpp>

#include "jorvo/local_aot/prepare.hpp"

namespace jorvo::local_aot {
namespace {

// The program registers one game, the supported one this module is built
// for; mods reach its functions only when its entry names a mod game id.
GameFunctions game_functions() {
    const std::optional<tolvak::GameEntry> game = tolvak::first_registered_game();
    return game && game->mod_game_id.empty() ? GameFunctions::inlinable : GameFunctions::replaceable;
}

} // namespace

bool prepare(std::span<const std::uint8_t> rom) {
    Installation installation;
    installation.kit = kit_archive();
    installation.kit_identity = kKitIdentity;
    installation.rom_sha256 = tolvak::supported_rom_sha256;
    installation.config_folder = tolvak::get_config_path();
    installation.game_functions = game_functions();
    installation.initialize_rom = [](std::span<const std::uint8_t> image) { jorvo::rom::initialize(image); };
    installation.load = [](const std::filesystem::path& module, bool keep) { return load(module, keep); };
    installation.is_loaded = [] { return loaded.functions != nullptr; };
    installation.register_sections = [] { register_loaded_overlays(); };
    return prepare(rom, installation);
}

bool prepare() { return prepare(tolvak::get_rom()); }

} // namespace jorvo::local_aot
