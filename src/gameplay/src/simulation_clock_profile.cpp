// The simulation's phases and steps, and the host's world context, as the
// renderer profiler records them. The hooks only observe.
#include <array>
#include <optional>

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo/gameplay/simulation_clock.hpp"
#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace {

// The phase number indexes this table. Its size also sets the number of scopes and the bound on
// the hook's argument, so the order here must match the numbers the callers pass.
constexpr std::array<const char*, 3> phase_names{"Game.InputUpdate", "Game.OptionalUpdate", "Game.WorldUpdate"};

// Each phase's open scope on this thread; the scopes end with the thread.
thread_local std::array<std::optional<XELU::PerformanceScope>, phase_names.size()> scopes;

// Joins two 32-bit words, the high one at the lower address: words 1 and 2 give 0x100000002.
std::uint64_t read_u64(const std::uint8_t* rdram, std::uint32_t address) {
    return std::uint64_t{tolvak::read_u32(rdram, address)} << 32 | tolvak::read_u32(rdram, address + 4);
}

} // namespace

extern "C" {

void jorvo_profile_simulation_phase(std::uint32_t phase, std::uint32_t begin) {
    if (phase >= phase_names.size()) {
        return;
    }
    std::optional<XELU::PerformanceScope>& scope = scopes[phase];
    // The end comes before the capture check, so a scope opened while capturing still closes when
    // capture stops in mid-phase. Ending a phase that has no open scope does nothing.
    if (begin == 0) {
        scope.reset();
        return;
    }
    if (!XELU::PerformanceProfiler::captureEnabled()) {
        return;
    }
    // A second begin without an end closes the earlier scope first; a phase holds at most one open
    // scope per thread.
    scope.reset();
    scope.emplace(XELU::PerformanceCategory::Cpu, phase_names[phase], 0, 0, 0);
}

void jorvo_profile_simulation_iteration(std::uint8_t* rdram, tolvak_context* ctx) {
    if (rdram == nullptr || !XELU::PerformanceProfiler::captureEnabled()) {
        return;
    }
    // The time is divided back into VI periods, so a simulation time of 3 * ticks_per_vi is
    // recorded as 3. The low 32 bits of r16 and the step count go with it.
    XELU::PerformanceProfiler::recordCriticalInstant(
        XELU::PerformanceCategory::Counter, "Game.SimulationIteration",
        read_u64(rdram, jorvo::address::simulation_time) / jorvo::clock::ticks_per_vi,
        static_cast<std::uint32_t>(ctx->r16), read_u64(rdram, jorvo::address::simulation_steps));
}

void jorvo_profile_world_context(bool active) {
    XELU::PerformanceProfiler::recordCriticalInstant(XELU::PerformanceCategory::Frame, "Host.Context.World", 0,
                                                     active ? 1 : 0, 0);
}

} // extern "C"
