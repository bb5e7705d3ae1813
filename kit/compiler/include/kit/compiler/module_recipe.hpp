// The recipe of the native game module: the target, language standards and
// flags with which the program's module build runs the kit's compiler
// driver, and which the driver insists on. The build files of the tree read
// the compile flags from here for the modules its tests build the same way.
#pragma once

#include <string_view>

namespace jorvo::local_aot::recipe {

inline constexpr std::string_view target = "x86_64-linux-gnu.2.28";
inline constexpr std::string_view c_standard = "-std=c17";
inline constexpr std::string_view cpp_standard = "-std=c++20";
inline constexpr std::string_view compile_flags[] = {
    "-O2",      "-DNDEBUG",        "-fno-strict-aliasing", "-fexceptions",        "-funwind-tables",
    "-msse4.1", "-frounding-math", "-ffp-contract=off",    "-fvisibility=hidden", "-fPIC",
};
// Added after the compile flags when no mod can reach the game (its entry
// names no mod game id): game functions are then plain functions the
// compiler may inline, clone and allocate registers across.
inline constexpr std::string_view no_mods = "-DTOLVAK_NO_MODS";
inline constexpr std::string_view link_flags[] = {"-shared", "-O2"};
inline constexpr std::string_view no_undefined = "-Wl,--no-undefined";

} // namespace jorvo::local_aot::recipe
