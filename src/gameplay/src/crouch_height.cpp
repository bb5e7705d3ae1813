// The crouch height: while the player crouches, the displayed pose takes
// the native pose's height at once, so the view does not lag behind it.
#include <cmath>

#include "jorvo/game_records/guest_record.hpp"
#include "jorvo_tolvak.h"

namespace {

constexpr std::uint16_t player_kind = 2;
constexpr std::uint16_t crouching = 6;
constexpr std::uint16_t crouch_animations[] = {381, 387, 393, 399};

} // namespace

// The crouch blend's actor (s3), before the game blends the displayed
// height toward the native one.
extern "C" void jorvo_crouch_blend_height(std::uint8_t* rdram, std::uint32_t actor) {
    using jorvo::GuestRecord;
    const auto character = GuestRecord::kseg0(rdram, actor, 0x80);
    if (!character || character->u16(0x78) != player_kind || character->u16(0x7A) == 0 ||
        character->u16(0x7C) != crouching) {
        return;
    }
    const auto hand = GuestRecord::kseg0(rdram, character->u32(0x68), 0xA4);
    if (!hand) {
        return;
    }
    const std::uint16_t animation = hand->u16(0xA2);
    bool crouch = false;
    for (const std::uint16_t a : crouch_animations) {
        crouch = crouch || animation == a;
    }
    const auto displayed = GuestRecord::kseg0(rdram, hand->u32(0x54), 0x10);
    const auto native = GuestRecord::kseg0(rdram, hand->u32(0x5C), 0x10);
    if (!crouch || !displayed || !native || !std::isfinite(native->f32(0x0C))) {
        return;
    }
    displayed->set_f32(0x0C, native->f32(0x0C));
}
