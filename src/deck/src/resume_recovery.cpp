// Suspend detection: the boot clock counts the time the machine slept and
// the steady clock does not, so the boot clock running ahead is a suspend.
#include <time.h>

#include <chrono>

#include "jorvo/deck/deck.hpp"

namespace jorvo::resume_recovery {
namespace {

// Without a boot clock, a stall of 3 s or more of the main loop.
constexpr std::uint64_t stall_ns = 2'999'999'999;
// With one, the boot clock ahead of the steady clock by more than 2 s.
constexpr std::uint64_t sleep_ns = 1'999'999'999;

} // namespace

bool ClockTracker::observe(std::uint64_t steady_ns, std::uint64_t boot_ns, bool boot_valid) {
    if (!initialised_ || steady_ns < last_steady_ns_ || (boot_valid && boot_ns < last_boot_ns_)) {
        last_steady_ns_ = steady_ns;
        last_boot_ns_ = boot_ns;
        initialised_ = true;
        return false;
    }
    const std::uint64_t steady_advance = steady_ns - last_steady_ns_;
    const std::uint64_t boot_advance = boot_ns - last_boot_ns_;
    last_steady_ns_ = steady_ns;
    last_boot_ns_ = boot_ns;
    if (!boot_valid) {
        return steady_advance > stall_ns;
    }
    if (steady_advance >= boot_advance) {
        return false;
    }
    return boot_advance - steady_advance > sleep_ns;
}

bool detect_clock_gap() {
    static ClockTracker tracker;
    timespec boot{};
    const bool boot_valid = clock_gettime(CLOCK_BOOTTIME, &boot) == 0 && boot.tv_sec >= 0 && boot.tv_nsec >= 0;
    const std::uint64_t boot_ns =
        boot_valid ? static_cast<std::uint64_t>(boot.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(boot.tv_nsec)
                   : 0;
    const auto steady =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return tracker.observe(static_cast<std::uint64_t>(steady.count()), boot_ns, boot_valid);
}

} // namespace jorvo::resume_recovery
