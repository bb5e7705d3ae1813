// Services of other parts of the runtime that the runtime core calls before
// they exist. Each does the least its callers need and says so once.
#include "libtolvak/mods.hpp"
#include "libtolvak/session.hpp"

#include <cstdio>
#include <mutex>

namespace tolvak::mods {

void ModContext::register_game(const std::string&) {
    static std::once_flag reported;
    std::call_once(reported, [] { std::fputs("tolvak::mods::ModContext::register_game: not built yet\n", stderr); });
}

} // namespace tolvak::mods

namespace tolvak {

// Weak, so that the session's definition (or a test's stand-in) takes its
// place without further change. With no session there is no game.
__attribute__((weak)) std::u8string current_game_id() {
    static std::once_flag reported;
    std::call_once(reported, [] { std::fputs("tolvak::current_game_id: not built yet\n", stderr); });
    return {};
}

} // namespace tolvak
