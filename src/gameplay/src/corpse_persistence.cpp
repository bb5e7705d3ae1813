// Corpses that stay: with the option on in single-player play, a character
// whose death animation has ended keeps its body instead of fading out.
#include <cmath>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"
#include "jorvo/gameplay/qol.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace {

constexpr std::uint16_t dead = 76;                   // the character's kind +0x78
constexpr std::uint16_t animation_ended = 12;        // its phase +0x7C
constexpr std::uint16_t death_actions[] = {28, 169}; // its action +0x7A
constexpr std::uint8_t scripted_removal = 4;         // the body's byte +0x82
constexpr std::uint8_t kept = 0xFF;                  // the character's byte +0x82

} // namespace

// The character update's actor (s2) before the game fades a corpse: 1 with
// the corpse kept (the fade is skipped), 0 with nothing written.
extern "C" std::uint32_t jorvo_keep_corpse(std::uint8_t* rdram, std::uint32_t actor) {
    if (rdram == nullptr || jorvo::qol::settings().keep_corpses == 0 ||
        tolvak::read_u32(rdram, jorvo::address::multiplayer) != 0) {
        return 0;
    }
    const auto character = jorvo::GuestRecord::kseg0(rdram, actor, 0x84);
    if (!character || character->u16(0x78) != dead || character->u16(0x7C) != animation_ended) {
        return 0;
    }
    const std::uint16_t action = character->u16(0x7A);
    if (action != death_actions[0] && action != death_actions[1]) {
        return 0;
    }
    const auto body = jorvo::GuestRecord::kseg0(rdram, character->u32(0x6C), 0x8C);
    const float health = character->f32(0x74);
    if (!body || !std::isfinite(health) || health > 0.0f || (character->u32(0x60) & 1) != 0 ||
        body->u8(0x82) == scripted_removal) {
        return 0;
    }
    character->set_u8(0x82, kept);
    return 1;
}
