// Preparation of the native game module: the first start builds it from the
// user's ROM with the embedded kit, later starts reuse the cached module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "jorvo/local_aot/build.hpp"

namespace jorvo::local_aot {

// Loads the native module for the ROM, building and caching it first when
// needed, and registers its code sections. False when the ROM was rejected,
// the preparation failed (a failure prompt is queued) or was cancelled.
bool prepare(std::span<const std::uint8_t> rom);
// The game entry's prepare callback: prepares the session's loaded ROM.
bool prepare();

// What a preparation works with: the kit it unpacks, the ROM it accepts, the
// configuration folder that holds the cache, and the module services that
// read the ROM's game data and load and register a module.
struct Installation {
    std::span<const std::uint8_t> kit;
    std::string_view kit_identity;
    // SHA-256 of the supported ROM, 64 lower-case hexadecimal characters.
    std::string_view rom_sha256;
    std::filesystem::path config_folder;
    // Taken from the game entry: replaceable when mods can reach the game.
    // Part of the receipt, so a module built one way is rebuilt, never
    // loaded, when the game is prepared the other way.
    GameFunctions game_functions = GameFunctions::replaceable;
    std::function<void(std::span<const std::uint8_t>)> initialize_rom;
    // Opens a module file and checks it against the host; keeps it as the
    // loaded module only when keep is set.
    std::function<bool(const std::filesystem::path& module, bool keep)> load;
    std::function<bool()> is_loaded;
    std::function<void()> register_sections;
};

bool prepare(std::span<const std::uint8_t> rom, const Installation& installation);

} // namespace jorvo::local_aot
