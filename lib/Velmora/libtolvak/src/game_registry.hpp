#pragma once
// Runtime-internal parts of the game registry.

#include "libtolvak/game.hpp"

#include <optional>

namespace tolvak {

bool check_stored_rom(const GameEntry& entry);
bool check_hash(const std::vector<std::uint8_t>& rom, std::uint64_t expected_hash);

// Written by the game-start sequence before any guest thread exists.
void set_save_type(SaveType type);

} // namespace tolvak
