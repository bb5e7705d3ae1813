// Running the generators and the compiler driver that turn the ROM into the
// native module "game.so" in the build's staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/compiler/module_recipe.hpp"

namespace jorvo::local_aot {

class Progress;

// What the game's functions may become. A game that mods can reach (its
// entry names a mod game id) keeps each function whole and on its own: a mod
// replaces it, and a hook regenerates it, by rewriting its first bytes. A
// game that no mod can reach gets plain functions the compiler may inline
// into each other (recipe::no_mods on every compile).
enum class GameFunctions {
    replaceable,
    inlinable
};

// Stages the ROM and the kit's inputs, runs both generators, compiles the
// sources (as many at once as the processors this process may run on) and
// links the staging folder's "game.so".
void compile(const std::filesystem::path& tools, const std::filesystem::path& staging,
             std::span<const std::uint8_t> rom, Progress& progress, GameFunctions functions);

// Runs one tool to completion in its own process group with a filtered
// environment, its output appended to the working folder's "compiler.log".
// A cancellation kills the tool's whole process group.
void execute(std::vector<std::string> arguments, const std::filesystem::path& working, Progress& progress,
             const std::filesystem::path& library);

} // namespace jorvo::local_aot
