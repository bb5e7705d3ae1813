// The aim ray and the HUD crosshair: the game's own line-of-sight routine
// cast from the host, and the crosshair's colour from what the aim is on.
#pragma once

#include <array>
#include <cstdint>

#include "jorvo/gameplay/modern_grapple.hpp"
#include "tolvak.h"

namespace jorvo::aim {

// What a cast hit; all zero when nothing was cast.
struct RayHit {
    std::array<float, 3> position{}; // the hit point the routine wrote
    std::array<float, 3> normal{};   // unit length, or zero when the routine's is not usable
    std::uint32_t surface = 0;       // the word after the normal in the routine's hit record
    std::uint32_t object = 0;        // the game's object word as the routine left it
    std::uint32_t actor = 0;         // the game's actor word as the routine left it
    std::uint32_t owner = 0;         // the hit object's owner, else the actor's
    std::uint8_t object_flags = 0;   // the hit object's flag byte
    bool object_hit = false;         // an object was hit
    std::uint32_t kind = 0;          // 1 an object, 2 a character, 0 nothing
};

// Runs the game's line-of-sight routine on the caller's context from
// origin along direction for distance (room 0: the player's room); the
// context and the two game words it changes are restored afterwards.
RayHit cast_ray(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, grapple::Vec3 origin,
                grapple::Vec3 direction, float distance, std::uint32_t flag, std::uint32_t ninth, std::uint32_t room,
                std::uint32_t seventh);

} // namespace jorvo::aim

namespace jorvo::crosshair {

enum class Target : std::uint8_t {
    none = 0,
    enemy = 1,
    friendly = 2
};

// The crosshair colour words, red in the top byte.
inline constexpr std::uint32_t red = 0xFF0000FF;
inline constexpr std::uint32_t green = 0x3FFF3FFF;
inline constexpr std::uint32_t white = 0xFFFFFFFF;

// Colours the player's HUD crosshair: by the target under the aim, or, with
// the grapple held, by whether it is ready (unless its scope bit holds).
void update_colour(std::uint8_t* rdram, std::uint32_t player, bool grapple_ready, Target target);
// The character under the player's aim, from the player's camera and a
// cast of 32 units.
Target npc_under_aim(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player);

} // namespace jorvo::crosshair
