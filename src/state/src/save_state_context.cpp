/*
 * Copies a parked thread's registers and hook locals out of its CPU context, and back into one on
 * resume. Between the two, a saved root is validated against the live one, because restoring
 * copies the values without checking them.
 */
#include "jorvo/state/save_state_context.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::state {

namespace {

constexpr std::uint64_t thread_record_size = 0x30;
constexpr std::uint64_t stack_frame_size = 0x10;
constexpr std::uint32_t status_fr = 1u << 26;

// The registers of the context in order r0..r31, f0..f31 (each 64 bits).
const std::uint64_t* gprs(const tolvak_context& ctx) { return &ctx.r0; }
std::uint64_t* gprs(tolvak_context& ctx) { return &ctx.r0; }
// The block copies of 32 registers start at r0 and f0 and rely on these layouts: r31 must lie 248
// bytes from the start of the context.
static_assert(offsetof(tolvak_context, r31) == 31 * sizeof(std::uint64_t));
static_assert(offsetof(tolvak_context, f31) - offsetof(tolvak_context, f0) == 31 * sizeof(fpr));

[[noreturn]] void incompatible() {
    throw std::runtime_error("Save-state root identity, stack or register mode is incompatible");
}

} // namespace

RootState capture_root(std::uint32_t thread, const tolvak_context& ctx, const std::uint64_t* locals,
                       std::uint32_t rounding_code) {
    RootState root;
    root.thread = thread;
    std::memcpy(root.gpr.data(), gprs(ctx), sizeof(root.gpr));
    std::memcpy(root.fpr.data(), &ctx.f0, sizeof(root.fpr));
    root.hi = ctx.hi;
    root.lo = ctx.lo;
    root.status_reg = ctx.status_reg;
    root.mips3_float_mode = ctx.mips3_float_mode;
    std::memcpy(root.locals.data(), locals, sizeof(root.locals));
    root.rounding_mode = rounding_code;
    return root;
}

void validate_root(const RootState& candidate, const RootState& reference) {
    const std::uint64_t thread = candidate.thread;
    // Addresses are widened to 64 bits so the end checks can't wrap: 0xFFFFFFF0 + 0x30 gives
    // 0x100000020, which is refused, not 0x20.
    const std::uint64_t stack = candidate.gpr[29] & 0xFFFFFFFFu;
    // The float mode must mirror the FR bit of the status register: 1 when bit 26 is set,
    // otherwise 0.
    const bool float_mode_valid = candidate.mips3_float_mode <= 1 &&
                                  candidate.mips3_float_mode == ((candidate.status_reg & status_fr) != 0 ? 1u : 0u);
    if (candidate.thread != reference.thread || candidate.gpr[29] != reference.gpr[29] ||
        thread < tolvak::guest_base_address || thread + thread_record_size > tolvak::rdram_end ||
        stack < tolvak::guest_base_address || stack + stack_frame_size > tolvak::rdram_end || candidate.gpr[0] != 0 ||
        !float_mode_valid || candidate.locals[3] > 1 || candidate.rounding_mode > 3) {
        incompatible();
    }
}

void restore_root(const RootState& root, tolvak_context& ctx, std::uint64_t* locals) {
    std::memcpy(gprs(ctx), root.gpr.data(), sizeof(root.gpr));
    std::memcpy(&ctx.f0, root.fpr.data(), sizeof(root.fpr));
    ctx.hi = root.hi;
    ctx.lo = root.lo;
    ctx.status_reg = root.status_reg;
    ctx.mips3_float_mode = static_cast<std::uint8_t>(root.mips3_float_mode);
    // A pointer into this very context, so it is derived again instead of saved. In mode 0 odd
    // registers are reached through the upper half of the even ones; in mode 1 they have their own
    // storage.
    ctx.f_odd = ctx.mips3_float_mode != 0 ? &ctx.f1.u32l : &ctx.f0.u32h;
    std::memcpy(locals, root.locals.data(), sizeof(root.locals));
}

} // namespace jorvo::state
