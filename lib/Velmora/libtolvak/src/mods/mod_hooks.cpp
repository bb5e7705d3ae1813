// The hook table: one list of hooks per slot, and each thread's stack of the
// register contexts saved when its running slots were entered.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "jorvo/errors/error_handling.hpp"
#include "libtolvak/mods.hpp"
#include "libtolvak/mods/dispatch.hpp"
#include "libtolvak/overlays.hpp"

namespace tolvak::mods {
namespace {

struct HookEntry {
    std::size_t mod_index;
    GenericFunction func;
};

// is_return changes the order in which the slot's hooks run, not how they are called.
struct HookTableEntry {
    std::vector<HookEntry> hooks;
    bool is_return = false;
};

std::vector<HookTableEntry> hook_table;

// The bottom entry, all zero, is never popped: accessors called outside any
// hook read it.
thread_local std::vector<tolvak_context> hook_contexts(1, tolvak_context{});

// The reference points into the vector, so it holds only until the next push or pop on this
// thread.
const tolvak_context& saved_context() { return hook_contexts.back(); }

// MIPS keeps 32-bit values sign-extended in its 64-bit registers: 0x80000000 becomes
// 0xFFFFFFFF80000000.
gpr sign_extend_32(std::uint32_t value) {
    return static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

} // namespace

// Has to run before set_hook_type and register_hook, which index the table without a range check.
void setup_hooks(std::size_t num_slots) { hook_table.resize(num_slots); }

// The sort in finish_hook_setup reads this flag, so it has to be set before then.
void set_hook_type(std::size_t slot, bool is_return) { hook_table[slot].is_return = is_return; }

void register_hook(std::size_t slot, std::size_t mod_index, GenericFunction hook) {
    hook_table[slot].hooks.push_back(HookEntry{mod_index, hook});
}

void finish_hook_setup(const ModContext& context) {
    for (HookTableEntry& entry : hook_table) {
        std::sort(entry.hooks.begin(), entry.hooks.end(), [&](const HookEntry& a, const HookEntry& b) {
            const std::size_t order_a = context.get_mod_order_index(a.mod_index);
            const std::size_t order_b = context.get_mod_order_index(b.mod_index);
            // Return hooks run in reverse so that mods nest: if A comes before B in the order,
            // entry hooks run A, B and return hooks run B, A.
            return entry.is_return ? order_a > order_b : order_a < order_b;
        });
    }
}

void reset_hooks() { hook_table.clear(); }

// Each hook sees the registers as they were on entry, and the caller gets those same values back.
// The saved copy also serves the return-value accessors while the hooks run.
void run_hook(std::uint8_t* rdram, tolvak_context* ctx, std::size_t slot) {
    if (slot >= hook_table.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n", slot,
                    hook_table.size());
        std::fflush(stdout);
        kavrun::error_handling::fatal("Encountered an error with loaded mods: hook slot out of bounds");
    }
    // A hook may itself reach another slot on this thread. That call pushes its own copy and pops
    // it again, so back() is this slot's copy once the hook returns. It is looked up anew each
    // time because a nested push can move the vector's storage.
    hook_contexts.push_back(*ctx);
    for (const HookEntry& hook : hook_table[slot].hooks) {
        std::get<tolvak_func_t>(hook.func)(rdram, ctx);
        *ctx = hook_contexts.back();
    }
    hook_contexts.pop_back();
}

// Reads the saved copy rather than ctx, because the hook's own code may have overwritten r2 by the
// time it asks.
void tolvakhook_get_return_s32(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(saved_context().r2));
}
// Unsigned 32-bit values are sign-extended in the register as well, so this matches the s32 form.
void tolvakhook_get_return_u32(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(saved_context().r2));
}
void tolvakhook_get_return_ptr(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(saved_context().r2));
}
void tolvakhook_get_return_s16(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int16_t>(saved_context().r2)));
}
// Narrow unsigned values are zero-extended: a saved 0x1FFFF gives 0xFFFF, where the s16 form gives
// -1.
void tolvakhook_get_return_u16(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = static_cast<std::uint16_t>(saved_context().r2);
}
void tolvakhook_get_return_s8(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int8_t>(saved_context().r2)));
}
void tolvakhook_get_return_u8(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = static_cast<std::uint8_t>(saved_context().r2);
}
// A 64-bit result comes back as two 32-bit halves in r2 and r3, and each half is sign-extended on
// its own.
void tolvakhook_get_return_s64(std::uint8_t*, tolvak_context* ctx) {
    ctx->r2 = sign_extend_32(static_cast<std::uint32_t>(saved_context().r2));
    ctx->r3 = sign_extend_32(static_cast<std::uint32_t>(saved_context().r3));
}
void tolvakhook_get_return_u64(std::uint8_t* rdram, tolvak_context* ctx) { tolvakhook_get_return_s64(rdram, ctx); }
// Copies just the low 32 bits; the rest of f0 in ctx stays as it is.
void tolvakhook_get_return_float(std::uint8_t*, tolvak_context* ctx) { ctx->f0.u32l = saved_context().f0.u32l; }
void tolvakhook_get_return_double(std::uint8_t*, tolvak_context* ctx) { ctx->f0.u64 = saved_context().f0.u64; }

// Makes the accessors available by name as base exports. An accessor missing from this table is
// not registered here.
void register_hook_exports() {
    struct Accessor {
        const char* name;
        tolvak_func_t func;
    };
    static constexpr Accessor accessors[] = {
        {"tolvakhook_get_return_s32", tolvakhook_get_return_s32},
        {"tolvakhook_get_return_u32", tolvakhook_get_return_u32},
        {"tolvakhook_get_return_ptr", tolvakhook_get_return_ptr},
        {"tolvakhook_get_return_s16", tolvakhook_get_return_s16},
        {"tolvakhook_get_return_u16", tolvakhook_get_return_u16},
        {"tolvakhook_get_return_s8", tolvakhook_get_return_s8},
        {"tolvakhook_get_return_u8", tolvakhook_get_return_u8},
        {"tolvakhook_get_return_s64", tolvakhook_get_return_s64},
        {"tolvakhook_get_return_u64", tolvakhook_get_return_u64},
        {"tolvakhook_get_return_float", tolvakhook_get_return_float},
        {"tolvakhook_get_return_double", tolvakhook_get_return_double},
    };
    for (const Accessor& accessor : accessors) {
        overlays::register_base_export(accessor.name, accessor.func);
    }
}

} // namespace tolvak::mods
