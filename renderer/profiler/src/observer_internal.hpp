#pragma once

// What the observers, the attachment writer and finishing share inside the
// profiler.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "xelu/profiler/profiler_state.hpp"

namespace XELU::ProfilerDetail {

// An instant of category counter for the open attachment group `group`,
// stored also while not capturing; any other group counts one more
// rejected attachment.
void attachmentInstant(ProfilerState& state, std::uint64_t group, const char* name, std::uint64_t correlation,
                       std::uint64_t argument0, std::uint64_t argument1);

// Seals the open group as failed when it is not sealed yet, completing it
// when nothing of it is in flight (finishing and draining). Called and
// returning with the writer's lock held.
void sealOpenGroupAsFailed(ProfilerState& state, std::unique_lock<std::mutex>& lock);

// Pauses an observer for `duration`, or until `running` is found clear.
template <class Duration>
void observerPause(ProfilerState& state, const std::atomic<bool>& running, Duration duration) {
    std::unique_lock lock(state.observerWakeMutex);
    state.observerWake.wait_for(lock, duration, [&] { return !running.load(std::memory_order_acquire); });
}

// Clears a running flag and wakes every paused observer.
void stopObserver(ProfilerState& state, std::atomic<bool>& running);

// Creates the parent folders of `path` and writes `text` to `path` + ".tmp"
// (created exclusively), then publishes it over `path` (synced, renamed,
// folder synced). False, leaving `path` as it was, when any step failed.
bool publishTextFile(const std::filesystem::path& path, const std::string& text);

// The host observer's thread body.
void runHostObserver(ProfilerState& state);

} // namespace XELU::ProfilerDetail
