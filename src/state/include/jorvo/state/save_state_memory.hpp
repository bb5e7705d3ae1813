#pragma once

// The game's memory and threads in a save state: section 1, the whole 8 MiB
// RDRAM with the host context pointer of every bound OSThread zeroed, and
// section 2, the seven guest-thread bindings and the five root contexts.
// Both sides refuse unless the process (and the save) is in the one shape in
// which a snapshot is consistent: exactly the seven game threads, the five
// root threads stopped at their roots, the pre-NMI thread blocked in its
// receive, the idle thread running the transaction.
//
// Section 2 (3,028 bytes): schema 1, binding count 7, seven binding records
// in binding order (thread, entry, argument, stack, id; 20 bytes), then the
// root records of roots 0 to 4 (576 bytes each: thread, gpr[32], fpr[32],
// hi, lo, status register, float mode, locals[4], rounding code).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "jorvo/state/save_state_context.hpp"
#include "kavrun/threads.hpp"

namespace jorvo::state {

using kavrun::state::ThreadBinding;
using RootStates = std::array<RootState, 5>;

struct MemoryState {
    std::vector<std::uint8_t> rdram;   // section 1
    std::vector<std::uint8_t> threads; // section 2
};

struct PreparedMemory {
    // Section 1 with this process's host context pointers put back.
    std::vector<std::uint8_t> rdram;
    // The saved root contexts, each checked against the live parked root.
    RootStates roots;
};

// Sections 1 and 2 of the live process; reads only. Throws
// std::runtime_error when the process is not in snapshot shape.
MemoryState capture_memory(std::span<const std::uint8_t> rdram, std::span<const ThreadBinding> bindings,
                           const RootStates& roots);

// Checks saved sections 1 and 2 against the live process and builds what a
// restore installs; changes nothing live. Throws std::runtime_error.
PreparedMemory prepare_memory(const MemoryState& saved, std::span<const std::uint8_t> rdram,
                              std::span<const ThreadBinding> bindings, const RootStates& roots);

} // namespace jorvo::state
