#pragma once

// The tables through which loaded mods' code runs other mods' code: events
// (a mod raises one, every callback attached to it runs) and hooks (a game
// or mod function runs every mod's hook on its slot at its start or at its
// return). Both are written only while mods load, on the game-start thread,
// and read without a lock by guest threads afterwards. Each callback and
// each hook runs on the caller's registers and cannot change them: they are
// restored after every one.

#include <cstddef>
#include <cstdint>

#include "libtolvak/mods/loading.hpp"
#include "tolvak.h"

namespace tolvak::mods {

class ModContext;

// Events, by global index: the game's base events first, then each loaded
// mod's events from its base event index on.
void setup_events(std::size_t num_events);
void register_event_callback(std::size_t event_index, std::size_t mod_index, GenericFunction callback);
// Orders every event's callbacks by their mods' places in the mod order.
void finish_event_setup(const ModContext& context);
void reset_events();

// Hook slots, as the context numbered them while mods loaded.
void setup_hooks(std::size_t num_slots);
void set_hook_type(std::size_t slot, bool is_return);
void register_hook(std::size_t slot, std::size_t mod_index, GenericFunction hook);
// Orders entry hooks by their mods' places in the mod order and return hooks
// the other way round, so that the mods' hooks nest around the function.
void finish_hook_setup(const ModContext& context);
void reset_hooks();
// Runs the slot's hooks; a slot past the table ends the process.
void run_hook(std::uint8_t* rdram, tolvak_context* ctx, std::size_t slot);

// What a return hook reads of its hooked function's result: the registers
// as the function left them when the innermost running slot of this thread
// was entered (zero outside any hook).
void tolvakhook_get_return_s32(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_u32(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_ptr(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_s16(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_u16(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_s8(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_u8(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_s64(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_u64(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_float(std::uint8_t* rdram, tolvak_context* ctx);
void tolvakhook_get_return_double(std::uint8_t* rdram, tolvak_context* ctx);

} // namespace tolvak::mods

extern "C" {
// Raises a mod event on behalf of translated code; an index past the table
// ends the process.
void tolvak_trigger_event(std::uint8_t* rdram, tolvak_context* ctx, std::uint32_t event_index);
}
