// Civilian health: with the option on, civilians the game spawns start with
// twice their health.
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"

namespace {

constexpr std::uint32_t civilian = 3;

} // namespace

// v0 (r2) the character record the game's spawn routine returns. The hand
// and body records it points at are checked like every other guest pointer
// before anything is read through them; one that fails leaves the health
// as the game set it.
extern "C" void jorvo_apply_civilian_health(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || jorvo::qol::settings().civilian_health != 1) {
        return;
    }
    const auto character = jorvo::GuestRecord::at(rdram, static_cast<std::uint32_t>(ctx->r2), 0x78);
    if (!character) {
        return;
    }
    const auto hand = jorvo::GuestRecord::at(rdram, character->u32(0x68), 0x10);
    const auto body = jorvo::GuestRecord::at(rdram, character->u32(0x6C), 0x8C);
    if (!hand || !body || hand->u8(0x0E) != 0 || ((body->u32(0x88) >> 21) & 0xF) != civilian) {
        return;
    }
    character->set_f32(0x74, character->f32(0x74) * 2.0f);
}
