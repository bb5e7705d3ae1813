// The debrief menu of a completed mission offers no save row: the store has
// already committed the mission's progress, so the menu takes the game's
// layout for a mission without a save.
#include <cstdint>
#include <cstdio>

#include "jorvo_tolvak.h"

namespace {

// The debrief menu's status of a completed mission, and the status of a menu
// without a save row.
constexpr std::uint32_t status_with_save = 5;
constexpr gpr status_without_save = 0;

} // namespace

extern "C" void jorvo_profile_omit_debrief_save(std::uint8_t*, tolvak_context* ctx) {
    if (ctx == nullptr || static_cast<std::uint32_t>(ctx->r2) != status_with_save) {
        return;
    }
    ctx->r2 = status_without_save;
    std::fputs("JORVO_PROFILE debrief_save=omitted route=stock_no_save status=5\n", stderr);
    std::fflush(stderr);
}
