// Host queries into the game: the game's own routines run on a private
// register context for an answer only they compute correctly (a player's
// aim, whether a body has ammunition or an item, a localised text, the
// mission's objectives). Capture hooks in the routines recognise the query
// in flight on their context and take its answer, or cut the routine short
// so that it never fires, never falls back and never reads outside what the
// query checked; ordinary game calls run as before.
//
// A query object lives on the stack of a game thread that holds the guest
// CPU (a hook or the game-input glue); the routines' frames lie in the
// guest stack below the caller's stack pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "jorvo/game_records/game_records.hpp"
#include "tolvak.h"

namespace jorvo::native {

// One objective as the game lists it.
struct Objective {
    std::int16_t number = 0; // its order in the game's list
    std::uint16_t text = 0;  // the text resource
    std::uint8_t status = 0; // the low four bits of the game's status
};

class Queries {
public:
    // Unusable (every query answers false or 0) without RDRAM or a caller,
    // or when the caller's stack pointer is not 8-byte aligned or lies
    // below 0x80000400 or past the end of RDRAM.
    Queries(std::uint8_t* rdram, const tolvak_context* caller);
    Queries(const Queries&) = delete;
    Queries& operator=(const Queries&) = delete;

    bool usable() const { return stack_ != 0; }

    // The player's aim from the game's aim routine; false with `out` zeroed
    // when a record or value it needs does not check out or the routine gave
    // no valid aim. Never fires.
    bool camera(std::uint32_t player, render::NativeCamera& out);
    // Whether the body has what the item fires (the game's ammunition test).
    bool ammo(std::uint32_t body, std::uint8_t item);
    // Whether the body's inventory holds the item (the game's equipment test).
    bool equipment(std::uint32_t body, std::uint8_t item);
    // The guest address of the resource's text, 0 when the game has none
    // that the query could read safely.
    std::uint32_t text(std::uint16_t resource);
    // The objectives the game lists, in its order; false (count 0) when the
    // list does not fit `out` (at most 64 entries) or was not read whole.
    bool objectives(std::span<Objective> out, std::size_t& count);

private:
    void call(std::uint32_t routine);

    std::uint8_t* rdram_ = nullptr;
    tolvak_context context_{};
    std::uint32_t stack_ = 0;
};

// The camera query on a fresh query object of the caller's context, in the
// form the render integration asks for a player's camera.
bool read_camera(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t player, render::NativeCamera& out);

} // namespace jorvo::native
