// Infinite oxygen: the game's underwater oxygen stays full while the cheat
// is on in single-player play.
#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::uint32_t full_oxygen = 1350;

} // namespace

// Before the game stores the oxygen halfword (v0) and tests it for zero.
extern "C" void jorvo_filter_oxygen_depletion(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || tolvak::read_u32(rdram, jorvo::address::multiplayer) != 0 ||
        (jorvo::cheats::selected_mask() & static_cast<std::uint8_t>(jorvo::cheats::Cheat::infinite_oxygen)) == 0) {
        return;
    }
    ctx->r2 = full_oxygen;
}
