// The simulation clock's hooks: the period, the sample and its commit.
#include "jorvo/gameplay/simulation_clock.hpp"

#include "jorvo/game_records/game_addresses.hpp"
#include "jorvo_tolvak.h"
#include "kavrun/vi.hpp"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::clock {

namespace {

// This thread's last sample; 0 before the first.
thread_local std::uint64_t sampled_simulation_time = 0;

// The MIPS pair for a 64-bit result: the high word goes in r2 and the low word in r3. Each half is
// sign-extended because a 32-bit value sits that way in a 64-bit register, so a low word of
// 0x80000000 fills r3 with 0xFFFFFFFF80000000.
void return_time(tolvak_context* ctx, std::uint64_t time) {
    ctx->r2 = tolvak::sign_extend(static_cast<std::uint32_t>(time >> 32));
    ctx->r3 = tolvak::sign_extend(static_cast<std::uint32_t>(time));
}

} // namespace

// Keeps the time as well as returning it, so that a later commit on the same thread hands back
// this sample even if the VI sequence has moved on.
void sample_at(tolvak_context* ctx, std::uint64_t sequence) {
    sampled_simulation_time = sequence * ticks_per_vi;
    return_time(ctx, sampled_simulation_time);
}

} // namespace jorvo::clock

extern "C" {

void jorvo_initialize_simulation_period(std::uint8_t* rdram, tolvak_context*) {
    if (rdram == nullptr) {
        return;
    }
    // High word at the lower address, the big-endian order of a 64-bit value.
    tolvak::write_u32(rdram, jorvo::address::simulation_period,
                      static_cast<std::uint32_t>(jorvo::clock::ticks_per_vi >> 32));
    tolvak::write_u32(rdram, jorvo::address::simulation_period + 4,
                      static_cast<std::uint32_t>(jorvo::clock::ticks_per_vi));
}

void jorvo_sample_simulation_time(std::uint8_t*, tolvak_context* ctx) {
    jorvo::clock::sample_at(ctx, kavrun::get_vi_sequence());
}

// Does not read the VI sequence again. The sample is thread-local, so the commit has to run on the
// thread that sampled.
void jorvo_commit_simulation_time(std::uint8_t*, tolvak_context* ctx) {
    jorvo::clock::return_time(ctx, jorvo::clock::sampled_simulation_time);
}

} // extern "C"
