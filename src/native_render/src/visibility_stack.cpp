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
#include "jorvo/errors/error_handling.hpp"
#include "tolvak/memory/guest_memory.hpp"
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
constexpr std::uint32_t caller_copy_size = 16;
constexpr std::uint64_t highest_caller = tolvak::rdram_end - caller_copy_from - caller_copy_size;

struct BoundedStack {
    std::uint32_t storage = 0; // the block; 0: none
    std::uint32_t caller = 0;  // the game's sp while a walk runs; 0: none runs
    std::uint32_t entry = 0;   // the walk's sp at its start
    bool bypass = false;       // the next walk keeps the game's stack
};
BoundedStack walk_stack;

[[noreturn]] void stack_failure(const char* text) {
    const std::string line = std::string("Native visibility stack failed: ") + text;
    kavrun::error_handling::fatal(line.c_str());
}

std::uint32_t stack_pointer(const tolvak_context* ctx) { return static_cast<std::uint32_t>(ctx->r29); }

} // namespace

void prepare_visibility_stack(std::uint32_t address) {
    if (address % 8 != 0 || walk_stack.caller != 0 || address < tolvak::guest_base_address ||
        address > tolvak::guest_window_end - visibility_stack_size) {
        stack_failure("invalid task storage or overlapping traversal");
    }
    walk_stack.storage = address;
    walk_stack.bypass = false;
}

void bypass_visibility_stack() {
    if (walk_stack.caller != 0) {
        stack_failure("invalid task storage or overlapping traversal");
    }
    walk_stack.storage = 0;
    walk_stack.bypass = true;
}

bool visibility_stack_contains(std::uint32_t address, std::uint32_t size) {
    if (walk_stack.caller == 0) {
        return false;
    }
    const std::uint64_t first = std::uint64_t{walk_stack.storage} + guard_size;
    const std::uint64_t end = std::uint64_t{walk_stack.storage} + top_guard;
    return address >= first && std::uint64_t{address} + size <= end;
}

void reset_visibility_stack() {
    if (walk_stack.caller != 0) {
        stack_failure("reset during traversal");
    }
    walk_stack.entry = 0;
    walk_stack.storage = 0;
    walk_stack.bypass = false;
}

namespace {

void begin_walk(std::uint8_t* rdram, tolvak_context* ctx) {
    BoundedStack& w = walk_stack;
    if (w.bypass) {
        return;
    }
    const std::uint32_t stack = stack_pointer(ctx);
    if (w.storage == 0 || stack % 8 != 0 || w.caller != 0 || stack < tolvak::guest_base_address ||
        stack > highest_caller) {
        stack_failure("invalid native caller");
    }
    w.caller = stack;
    for (std::uint32_t i = 0; i < guard_size; i += 4) {
        tolvak::write_u32(rdram, w.storage + i, guard_word);
        tolvak::write_u32(rdram, w.storage + top_guard + i, guard_word);
    }
    std::memmove(rdram + tolvak::guest_offset(w.storage + caller_copy),
                 rdram + tolvak::guest_offset(w.caller + caller_copy_from), caller_copy_size);
    w.entry = w.storage + entry_offset;
    ctx->r29 = tolvak::sign_extend(w.entry);
}

void check_walk(const tolvak_context* ctx) {
    const BoundedStack& w = walk_stack;
    if (w.bypass) {
        return;
    }
    const std::uint32_t stack = stack_pointer(ctx);
    if (w.caller == 0 || stack > w.entry || stack < w.storage + call_reserve) {
        stack_failure("native walk exceeded its bounded stack");
    }
}

void end_walk(const std::uint8_t* rdram, tolvak_context* ctx) {
    BoundedStack& w = walk_stack;
    if (w.bypass) {
        return;
    }
    if (w.caller == 0 || stack_pointer(ctx) != w.entry) {
        stack_failure("unbalanced native return");
    }
    for (std::uint32_t i = 0; i < guard_size; i += 4) {
        if (tolvak::read_u32(rdram, w.storage + i) != guard_word ||
            tolvak::read_u32(rdram, w.storage + top_guard + i) != guard_word) {
            stack_failure("native traversal crossed its storage boundary");
        }
    }
    ctx->r29 = tolvak::sign_extend(w.caller);
    w.entry = 0;
    w.caller = 0;
}

} // namespace

} // namespace jorvo::render

extern "C" void jorvo_begin_visibility_stack(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::begin_walk(rdram, ctx);
}

extern "C" void jorvo_check_visibility_stack(std::uint8_t*, tolvak_context* ctx) { jorvo::render::check_walk(ctx); }

extern "C" void jorvo_end_visibility_stack(std::uint8_t* rdram, tolvak_context* ctx) {
    jorvo::render::end_walk(rdram, ctx);
}
