/*
 * Creates the process's profiler state once, hooks its finishing to both ways of leaving the
 * process, and tears a state down in a fixed order. A registry of serials, one per living state,
 * lets a thread that ends late hand its buffer back without touching a state that is already gone.
 * A state enters the registry in its constructor and leaves it in its destructor, before its
 * memory goes.
 */
#include "xelu/profiler/profiler_state.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include <unistd.h>

#include "live_states.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/profiler_startup.hpp"

namespace XELU {
namespace ProfilerDetail {
namespace {

struct LiveStates {
    std::mutex mutex;
    std::set<std::uint64_t> serials;
    std::uint64_t next = 1;
};

// Never destroyed: threads ending after the static destructors still ask.
LiveStates& liveStates() {
    static LiveStates* const states = new LiveStates;
    return *states;
}

} // namespace

// Serials start at 1 and count upwards, so the 0 of an unbound Registration matches no state.
std::uint64_t registerLiveState() {
    LiveStates& states = liveStates();
    std::lock_guard lock(states.mutex);
    const std::uint64_t serial = states.next++;
    states.serials.insert(serial);
    return serial;
}

void forgetLiveState(std::uint64_t serial) {
    LiveStates& states = liveStates();
    std::lock_guard lock(states.mutex);
    states.serials.erase(serial);
}

// The lock is held across both the test and the store: forgetLiveState() cannot slip in between,
// so the buffer holding `available` still exists when the flag is written.
void releaseIfLive(std::uint64_t serial, std::atomic<bool>& available) {
    LiveStates& states = liveStates();
    std::lock_guard lock(states.mutex);
    if (states.serials.contains(serial)) {
        available.store(true, std::memory_order_release);
    }
}

} // namespace ProfilerDetail

const char* captureModeName(CaptureMode mode) {
    switch (mode) {
    case CaptureMode::Passive: return "passive";
    case CaptureMode::Gpu: return "gpu";
    case CaptureMode::Detailed: return "detailed";
    case CaptureMode::Off: break;
    }
    return "off";
}

ProfilerState::ProfilerState()
        : steadyOrigin(ProfilerDetail::steadyNanoseconds()), processId(static_cast<std::uint64_t>(::getpid())),
          serial(ProfilerDetail::registerLiveState()) {}

ProfilerState::~ProfilerState() {
    // The observers must have ended before the pool is freed, and the serial must be gone before
    // the members are.
    ProfilerDetail::joinObservers(*this);
    ProfilerDetail::forgetLiveState(serial);
    std::free(retainedPool);
}

namespace {

void finishAtExit() { PerformanceProfiler::finish(); }

} // namespace

namespace ProfilerDetail {

ProfilerState& startProcessState() {
    static ProfilerState* const started = [] {
        auto* made = new ProfilerState;
        if (startUp(*made, [](const char* name) -> const char* { return std::getenv(name); })) {
            // quick_exit() does not run the atexit() handlers, hence both registrations.
            std::atexit(finishAtExit);
            std::at_quick_exit(finishAtExit);
            startObservers(*made);
        }
        return made;
    }();
    ProfilerState* expected = nullptr;
    // Only an empty slot is filled: a state put there earlier by replaceProcessState() stays, and
    // is the one returned.
    processState.compare_exchange_strong(expected, started, std::memory_order_acq_rel);
    return *processState.load(std::memory_order_acquire);
}

ProfilerState* replaceProcessState(ProfilerState* replacement) {
    return processState.exchange(replacement, std::memory_order_acq_rel);
}

} // namespace ProfilerDetail

} // namespace XELU
