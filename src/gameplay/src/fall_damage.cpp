// Landing damage: skipped while the grapple's fall protection covers the
// player, or while the invulnerability or no-fall-damage cheat is on, in
// single-player play.
#include "jorvo/gameplay/cheats.hpp"
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/modern_grapple.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::uint32_t current_player_limit = 0x7FFF84; // the player record's last offset
constexpr std::uint8_t skipping_cheats = static_cast<std::uint8_t>(jorvo::cheats::Cheat::invulnerability) |
                                         static_cast<std::uint8_t>(jorvo::cheats::Cheat::no_fall_damage);

} // namespace

// The movement resolver before its landing damage: s1 (r17) the player, s2
// (r18) its body. Non-zero skips the damage.
extern "C" std::uint32_t jorvo_should_skip_fall_damage(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || tolvak::read_u32(rdram, jorvo::address::multiplayer) != 0) {
        return 0;
    }
    const auto s1 = static_cast<std::uint32_t>(ctx->r17);
    const auto player = jorvo::GuestRecord::within(rdram, s1, current_player_limit);
    if (!player || s1 != tolvak::read_u32(rdram, jorvo::address::players) ||
        player->u32(0x6C) != static_cast<std::uint32_t>(ctx->r18)) {
        return 0;
    }
    // The grapple is asked first, whatever the cheats say.
    const bool protected_by_grapple = jorvo::grapple::consume_fall_damage_protection(s1);
    return protected_by_grapple || (jorvo::cheats::selected_mask() & skipping_cheats) != 0 ? 1 : 0;
}
