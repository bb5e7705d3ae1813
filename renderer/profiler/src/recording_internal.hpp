#pragma once

// What the recording calls share inside the profiler.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace XELU::ProfilerDetail {

// Counts a call in progress for as long as it lives: finishing clears
// `configured`, then waits until no call is inside.
class InFlight {
public:
    explicit InFlight(std::atomic<std::uint64_t>& counter) : counter_(counter) {
        // Sequentially consistent with the load of `configured` that
        // follows, so that finishing (which clears `configured`, then waits
        // for 0) either sees this call or the call sees the flag cleared.
        counter_.fetch_add(1, std::memory_order_seq_cst);
    }
    ~InFlight() { counter_.fetch_sub(1, std::memory_order_release); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::atomic<std::uint64_t>& counter_;
};

inline bool configured(const ProfilerState& state) { return state.configured.load(std::memory_order_relaxed); }

// Configured and capturing.
inline bool recording(const ProfilerState& state) {
    return state.configured.load(std::memory_order_relaxed) && state.capturing.load(std::memory_order_relaxed);
}

// The first test of a recording call: true when the process's state exists
// and is not recording, and the call returns at once. Before the first call
// of the process there is no state: false, and the call's own path starts
// it.
inline bool processNotRecording() {
    const ProfilerState* const current = processState.load(std::memory_order_acquire);
    return current != nullptr && !recording(*current);
}

// The same for the calls that need only `configured`.
inline bool processNotConfigured() {
    const ProfilerState* const current = processState.load(std::memory_order_acquire);
    return current != nullptr && !configured(*current);
}

// The name as text when it is one of 1 to 79 bytes of valid UTF-8 without
// NUL; else empty.
inline std::string_view eventName(const char* name) {
    if (name == nullptr) {
        return {};
    }
    const std::string_view text(name, ::strnlen(name, EventNameCapacity));
    if (text.size() >= EventNameCapacity || !validUTF8(text, false)) {
        return {};
    }
    return text;
}

// Copies a name eventName() answered into the event, with its NUL.
inline void setEventName(Event& event, std::string_view name) {
    std::memcpy(event.name, name.data(), name.size());
    event.name[name.size()] = '\0';
}

// The recording calls on a given state (the public ones use state()).
void recordInstantIn(ProfilerState& state, PerformanceCategory category, const char* name, std::uint64_t correlation,
                     std::uint64_t argument0, std::uint64_t argument1, bool critical);
void setMetadataIn(ProfilerState& state, std::string_view key, std::string_view value);
void setThreadNameIn(ProfilerState& state, const char* name);

} // namespace XELU::ProfilerDetail
