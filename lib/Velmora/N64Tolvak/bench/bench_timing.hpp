// Timing shared by the benchmarks that set generated code against native
// code on a machine that may be busy with other work, and their call of a
// guest function.
#pragma once

#include <ctime>
#include <cstddef>
#include <cstdint>

#include <tolvak.h>

namespace n64tolvak_bench {

// This thread's processor time in microseconds.
inline double thread_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// How many runs of f take about a millisecond: the size of the batches in
// which the builds of a kernel alternate, so that they all meet the same
// load.
template <typename F>
std::size_t millisecond_batch(F&& f) {
    std::size_t batch = 1;
    for (const double start = thread_us(); thread_us() - start < 1000; batch++) {
        f();
    }
    return batch;
}

// This thread's processor time in microseconds for batch runs of f.
template <typename F>
double batch_us(std::size_t batch, F&& f) {
    const double start = thread_us();
    for (std::size_t i = 0; i < batch; i++) {
        f();
    }
    return thread_us() - start;
}

// The top of the guest stack the benchmarks' kernels run on.
constexpr std::uint32_t stack_top = 0x807FFF00;

// Calls a guest function as the game's code does, with one argument, the
// stack at its top and no return address; returns its 32-bit result.
inline std::uint32_t call_guest(tolvak_func_t function, std::uint8_t* rdram, tolvak_context& ctx,
                                std::uint32_t argument) {
    ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(argument)));
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(stack_top)));
    ctx.r31 = 0;
    function(rdram, &ctx);
    return static_cast<std::uint32_t>(ctx.r2);
}

} // namespace n64tolvak_bench
