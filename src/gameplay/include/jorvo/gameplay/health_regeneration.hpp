// Regenerating health: after 300 damage-free gameplay ticks the single
// player's health rises by a third a tick up to 100; armour never returns.
// The gameplay input tick's start and end drive it (jorvo::health::begin_tick
// and finish_tick, gameplay.hpp); the game's damage routine reports damage
// through the host function jorvo_regeneration_damage. Its state travels in
// save states (jorvo::state::capture_health, prepare_health).
#pragma once

#include <cstdint>

namespace jorvo::health {

// Damage taken by the actor: the recovery of that actor starts over.
void damage(std::uint8_t* rdram, std::uint32_t actor);

// Damage-free ticks before healing starts, and the health restored a tick.
inline constexpr std::uint32_t quiet_ticks = 300;
inline constexpr float full_health = 100.0f;

} // namespace jorvo::health
