// Game records and rules that several host features share: the camera a
// player's aim routine reports, and the weapon families of the item ids.
#pragma once

#include <array>
#include <cstdint>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/game_records/guest_record.hpp"

namespace jorvo::render {

// A player's camera as the game's aim routine computes it, in world units
// with y up.
struct NativeCamera {
    std::array<float, 3> origin{};    // where the shot leaves from
    std::array<float, 3> axis{};      // the first column of the aim matrix
    std::array<float, 3> direction{}; // the shot direction; never all zero when valid
    std::uint32_t room = 0;           // the camera record's room (a guest pointer)
};

} // namespace jorvo::render

namespace jorvo::modern_input {

// The base item of a weapon's variants (a mode of the same weapon); every
// other item is its own family.
constexpr std::uint8_t weapon_family(std::uint8_t item) {
    switch (item) {
    case 2: return 1;
    case 5: return 4;
    case 7: return 6;
    case 12: return 11;
    case 19: return 18;
    case 21: return 20;
    case 25: return 24;
    case 29: return 28;
    default: return item;
    }
}

} // namespace jorvo::modern_input
