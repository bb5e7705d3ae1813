// The bounded stack of the game's room walk. Widened to the camera interval,
// the walk reaches more rooms and may recurse up to the game's own bound,
// past the game thread's small stack into the globals below it; so the one
// walk runs on 0x6000 bytes of the render task's arena, guarded at both
// ends, with its depth checked on every call and the game's stack pointer
// given back afterwards.
//
// Block layout from its start: a guard of four words; the usable stack,
// growing down from +0x5FC0; the walk's entry frame at +0x5FC0, whose 16
// bytes at +0x5FE0 are a copy of the caller's at sp + 0x20; a guard of four
// words at +0x5FF0.
#include <cstdio>
#include <cstring>
#include <string>

#include "jorvo_tolvak.h"
#include "kavrun/error_handling.hpp"
#include "libtolvak/guest_memory.hpp"
#include "visibility.hpp"

namespace jorvo::render {

namespace {

constexpr std::uint32_t guard_word = 0x71574950u;
constexpr std::uint32_t guard_size = 16;
constexpr std::uint32_t top_guard = 0x5FF0u;
constexpr std::uint32_t entry_offset = 0x5FC0u;
constexpr std::uint32_t caller_copy = 0x5FE0u;
constexpr std::uint32_t caller_copy_from = 0x20u;
// What each call of the walk needs below its frame, for itself and its
// callees.
constexpr std::uint32_t call_reserve = 0x1110u;
constexpr std::uint32_t highest_caller = 0x807FFFD0u;
constexpr std::uint32_t heap_end = 0xA0000000u;

std::uint32_t storage = 0; // the block; 0: none
std::uint32_t caller = 0;  // the game's sp while a walk runs; 0: none runs
std::uint32_t entry = 0;   // the walk's sp at its start

[[noreturn]] void fail(const char* text) {
    const std::string line = std::string("Native visibility stack failed: ") + text;
    kavrun::error_handling::fatal(line.c_str());
}

std::uint32_t sp(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r29); }

} // namespace

void prepare_visibility_stack(std::uint32_t address) {
    if (address % 8 != 0 || caller != 0 || address < 0x80000000u || address > heap_end - visibility_stack_size) {
        fail("invalid task storage or overlapping traversal");
    }
    storage = address;
}

bool visibility_stack_contains(std::uint32_t address, std::uint32_t size) {
    if (caller == 0) {
        return false;
    }
    const std::uint64_t first = std::uint64_t{storage} + guard_size;
    const std::uint64_t end = std::uint64_t{storage} + top_guard;
    return address >= first && std::uint64_t{address} + size <= end;
}

void reset_visibility_stack() {
    if (caller != 0) {
        fail("reset during traversal");
    }
    entry = 0;
    storage = 0;
}

} // namespace jorvo::render

using namespace jorvo::render;

extern "C" void jorvo_begin_visibility_stack(std::uint8_t* rdram, tolvak_context* ctx) {
    const std::uint32_t stack = sp(ctx);
    if (storage == 0 || stack % 8 != 0 || caller != 0 || stack < 0x80000000u || stack > highest_caller) {
        fail("invalid native caller");
    }
    caller = stack;
    for (std::uint32_t i = 0; i < guard_size; i += 4) {
        tolvak::write_u32(rdram, storage + i, guard_word);
        tolvak::write_u32(rdram, storage + top_guard + i, guard_word);
    }
    std::memmove(rdram + tolvak::guest_offset(storage + caller_copy),
                 rdram + tolvak::guest_offset(caller + caller_copy_from), 16);
    entry = storage + entry_offset;
    ctx->r29 = tolvak::sign_extend(entry);
}

extern "C" void jorvo_check_visibility_stack(std::uint8_t*, tolvak_context* ctx) {
    const std::uint32_t stack = sp(ctx);
    if (caller == 0 || stack > entry || stack < storage + call_reserve) {
        fail("native walk exceeded its bounded stack");
    }
}

extern "C" void jorvo_end_visibility_stack(std::uint8_t* rdram, tolvak_context* ctx) {
    if (caller == 0 || sp(ctx) != entry) {
        fail("unbalanced native return");
    }
    for (std::uint32_t i = 0; i < guard_size; i += 4) {
        if (tolvak::read_u32(rdram, storage + i) != guard_word ||
            tolvak::read_u32(rdram, storage + top_guard + i) != guard_word) {
            fail("native traversal crossed its storage boundary");
        }
    }
    ctx->r29 = tolvak::sign_extend(caller);
    entry = 0;
    caller = 0;
}
