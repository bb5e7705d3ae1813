// Services of the mod manager that the runtime core calls before the mod
// manager exists. Each does the least its callers need and says so once.
#include "libtolvak/mods.hpp"

#include <cstdio>
#include <mutex>

namespace tolvak::mods {

void ModContext::register_game(const std::string&) {
    static std::once_flag reported;
    std::call_once(reported, [] { std::fputs("tolvak::mods::ModContext::register_game: not built yet\n", stderr); });
}

} // namespace tolvak::mods
