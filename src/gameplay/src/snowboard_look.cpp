// Snowboard free look: on the snowboard in Skelvane (overlay 3) the first
// player's yaw is left unclamped and not recentred while the gameplay option
// is on; the route heading goes on as the game has it.
#include <cstdint>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::int16_t snowboard_overlay = 3;
constexpr std::uint32_t player_record_size = 0x80;
// The player's movement phase: 2 on the snowboard.
constexpr std::uint32_t player_phase = 0x7C;
constexpr std::int16_t snowboarding = 2;

} // namespace

extern "C" uint32_t jorvo_snowboard_free_look_active(uint8_t* rdram, uint32_t player_record) {
    if (rdram == nullptr || jorvo::qol::settings().skelvane_free_look != 1) {
        return 0;
    }
    const std::optional<jorvo::GuestRecord> player =
        jorvo::GuestRecord::kseg0(rdram, player_record, player_record_size);
    if (!player ||
        static_cast<std::int16_t>(tolvak::read_u16(rdram, jorvo::address::overlay_number)) != snowboard_overlay ||
        tolvak::read_u8(rdram, jorvo::address::demo_flag) != 0 ||
        tolvak::read_u32(rdram, jorvo::address::multiplayer) != 0 ||
        tolvak::read_u32(rdram, jorvo::address::players) != player_record) {
        return 0;
    }
    return player->s16(player_phase) == snowboarding ? 1 : 0;
}
