// The game's simulation on the runtime's 60 Hz video timeline: its step
// period and the time it samples come from the VI sequence (the game's own
// timer keeps the hardware counter for everything else); the update's
// phases and steps are marked for the renderer profiler. The hooks are the
// host functions jorvo_initialize_simulation_period,
// jorvo_sample_simulation_time, jorvo_commit_simulation_time,
// jorvo_profile_simulation_phase and jorvo_profile_simulation_iteration.
#pragma once

#include <cstdint>

#include "tolvak.h"

namespace jorvo::clock {

// CPU-counter ticks per video interrupt: 46.875 MHz over 60 Hz.
inline constexpr std::uint64_t ticks_per_vi = 781250;

// The sample the hook takes at VI sequence `sequence`: kept as this
// thread's last sample and returned in v0 (high word) and v1 (low word),
// each sign-extended, as osGetTime returns its count.
void sample_at(tolvak_context* ctx, std::uint64_t sequence);

} // namespace jorvo::clock
