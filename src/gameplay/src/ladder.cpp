// Ladders: climbing off at the top, the modern look does not work against
// the game's alignment; jumping off, the game's own ladder launch runs with
// a tap's full strength.
#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::ladder {
namespace {

constexpr std::uint32_t ladder_launch = 0x8006A918; // the player update's launch code, a private entry
constexpr std::uint32_t body_limit = 0x7FFE78;
constexpr std::uint32_t player_limit = 0x7FFF80;
constexpr std::uint32_t hand_limit = 0x7FFFF0;
constexpr std::uint32_t exit_phase = 0x181;   // the body's u8
constexpr std::uint32_t ladder_state = 0x186; // the body's u8
constexpr std::uint8_t jumping_off = 4;
constexpr std::uint8_t launched = 18;

} // namespace
} // namespace jorvo::ladder

extern "C" {

// The player update climbing off a ladder: s2 (r18) the player.
void jorvo_ladder_exit_pose(std::uint8_t* rdram, tolvak_context* ctx) {
    using namespace jorvo::ladder;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto player = jorvo::GuestRecord::within(rdram, static_cast<std::uint32_t>(ctx->r18), player_limit);
    if (!player) {
        return;
    }
    player->set_u32(0x3C, 0);
    tolvak::write_u32(rdram, jorvo::address::look_yaw, 0);
}

// The player update jumping off a ladder: s1 (r17) the body, s2 (r18) the
// player. The launch runs on a copy of the context, so the caller's
// registers stay as they were.
void jorvo_ladder_jump(std::uint8_t* rdram, tolvak_context* ctx) {
    using jorvo::GuestRecord;
    using namespace jorvo::ladder;
    if (rdram == nullptr || ctx == nullptr) {
        return;
    }
    const auto body = GuestRecord::within(rdram, static_cast<std::uint32_t>(ctx->r17), body_limit);
    const auto player = GuestRecord::within(rdram, static_cast<std::uint32_t>(ctx->r18), player_limit);
    if (!body || !player || player->u16(0x7C) != 0 || body->u8(exit_phase) != jumping_off ||
        !GuestRecord::within(rdram, player->u32(0x68), hand_limit)) {
        return;
    }
    tolvak_context copy = *ctx;
    copy.f_odd = copy.mips3_float_mode != 0 ? &copy.f1.u32l : &copy.f0.u32h;
    get_function(static_cast<std::int32_t>(ladder_launch))(rdram, &copy);
    body->set_u8(ladder_state, launched);
}

} // extern "C"
