// Timing shared by the benchmarks that set generated code against native
// code on a machine that may be busy with other work.
#pragma once

#include <ctime>
#include <cstddef>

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

} // namespace n64tolvak_bench
