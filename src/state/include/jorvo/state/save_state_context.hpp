#pragma once

// The CPU context of a game thread parked at a save-state root: what the
// root saves when its thread parks, checks a saved context against, and
// writes back into the thread when it resumes after a restore.

#include <array>
#include <cstdint>

#include "tolvak.h"

namespace jorvo::state {

struct RootState {
    std::uint32_t thread = 0; // guest address of the thread's OSThread
    std::array<std::uint64_t, 32> gpr{};
    std::array<std::uint64_t, 32> fpr{}; // raw 64-bit contents
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    std::uint32_t status_reg = 0;
    std::uint32_t mips3_float_mode = 0;
    // The root hook's locals: hi, lo, result, c1cs.
    std::array<std::uint64_t, 4> locals{};
    // The host rounding mode at parking as a MIPS rounding code: 0 to
    // nearest, 1 toward zero, 2 upward, 3 downward.
    std::uint32_t rounding_mode = 0;

    bool operator==(const RootState&) const = default;
};

RootState capture_root(std::uint32_t thread, const tolvak_context& ctx, const std::uint64_t* locals,
                       std::uint32_t rounding_code);

// Throws std::runtime_error "Save-state root identity, stack or register
// mode is incompatible" unless the candidate may replace the reference: the
// same thread at the same stack depth, inside RDRAM, with a consistent
// float mode and in-range compare flag and rounding code.
void validate_root(const RootState& candidate, const RootState& reference);

// Writes the registers and the locals back; f_odd follows the float mode.
// The thread address and the rounding code are not applied here.
void restore_root(const RootState& root, tolvak_context& ctx, std::uint64_t* locals);

} // namespace jorvo::state
