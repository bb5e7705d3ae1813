#pragma once

#include "tolvak.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvak {

// The save medium a game uses (sizes belong to the save-media code).
enum class SaveType : std::uint32_t {
    none = 0,
    eeprom_4k = 1,
    eeprom_16k = 2,
    sram = 3,
    flashram = 4,
    allow_all = 5,
};

// One supported game. A plain value: the registry keeps its own copy and
// lookups hand out copies.
struct GameEntry {
    std::uint64_t expected_rom_hash = 0; // XXH3-64, seed 0, of the big-endian image
    std::string header_name;             // the name at ROM offset 0x20
    std::string display_name;            // must not be empty
    std::u8string game_id;               // registry key and stored-file base name
    std::string mod_game_id;             // empty: the game takes no mods
    SaveType save_type = SaveType::none;
    std::span<const std::uint8_t> thumbnail_image;
    std::vector<std::uint8_t> (*rom_decompressor)(std::span<const std::uint8_t> compressed_rom) = nullptr;
    bool uses_compressed_rom = false;
    std::int64_t entry_vram = 0; // sign-extended guest address of the boot code
    tolvak_func_t entry_function = nullptr;
    tolvak_func_t thread_hook = nullptr;
    tolvak_func_t on_init = nullptr;
    std::uint64_t expected_rom_size = 0; // 0: any size
    bool (*prepare)() = nullptr;

    // game_id followed by ".z64".
    std::u8string stored_filename() const;
};

// The result of offering a ROM file for a game.
enum class RomSelectResult : std::uint32_t {
    stored = 0,
    open_failed = 1,
    not_a_rom = 2,
    wrong_game = 3,
    revision_not_supported_yet = 4, // never returned
    wrong_revision = 5,
    unknown_game = 6,
    store_failed = 7,
    incomplete = 8, // starts as a ROM image, but is shorter than the game's images
};

// The result's name in log lines ("stored", "not_a_rom", ...).
const char* rom_select_result_name(RomSelectResult result);

// Adds a game; false when its id is already registered. An empty
// display_name is a programming error that ends the process.
bool register_game(const GameEntry& entry);
// A copy of the game registered first; none before any registration.
std::optional<GameEntry> first_registered_game();
// A copy of the game registered under the id; none when there is none.
std::optional<GameEntry> find_game(const std::u8string& game_id);

// Validates the file for the game, converts it to big-endian order and keeps
// it as the game's stored ROM in the configuration folder. Every refusal is
// logged (TOLVAK_ROM refused=...) with the file and its size.
RomSelectResult select_rom(const std::filesystem::path& path, const std::u8string& game_id);

// Whether the game's stored ROM passed its last check.
bool is_rom_valid(const std::u8string& game_id);

// The stored ROM when it exists and matches its digest; otherwise an empty
// vector, and the game is no longer valid.
std::vector<std::uint8_t> read_stored_rom(const std::u8string& game_id);

// Re-checks the stored ROM of every registered game.
void check_all_stored_roms();

// Offers each ROM file of the search folder (one level) to every registered
// game that has no valid stored ROM yet. Reports nothing.
void import_roms_from_search_path();

void register_config_path(std::filesystem::path path);
std::filesystem::path get_config_path();
void register_rom_search_path(std::filesystem::path path);

// The save type of the running game; none before a game has started.
SaveType get_save_type();
bool eeprom_allowed();
bool sram_allowed();
bool flashram_allowed();

} // namespace tolvak
