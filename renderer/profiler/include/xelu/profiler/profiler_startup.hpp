#pragma once

// The profiler's start-up: the XELU_PROFILE_ variables read through an
// environment lookup, the output claims ("<output>.owner" and
// "<summary>.owner", never removed, so that a second run with the same
// prefix is refused), the storage of the chosen mode, the recording's
// metadata and the startup document "<output>.startup.json" with its
// digest. state() runs it once over the process's state with the real
// environment; tests run it over states of their own.
//
// A variable is truthy when it is set, not empty and does not begin with
// "0".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "xelu/profiler/profiler_state.hpp"

namespace XELU::ProfilerDetail {

// The value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

inline constexpr const char* RecorderRevision = "z64uzivuruz-0.3";

// Runs the start-up over a state fresh from its constructor. True when the
// state is configured (the enabled line printed); otherwise the profiler
// stays off, its output path empty, and the line that says why (if any)
// printed on standard error.
bool startUp(ProfilerState& state, const EnvironmentLookup& environment);

// Integer variables: the default when unset, empty, not only the digits 0
// to 9, over 64 bits, or (positive rule) 0.
std::uint64_t parsePositiveInteger(const EnvironmentLookup& environment, const char* name, std::uint64_t fallback);
std::uint64_t parseNonNegativeInteger(const EnvironmentLookup& environment, const char* name, std::uint64_t fallback);

bool truthy(const EnvironmentLookup& environment, const char* name);

// Creates the path's parent folders when it has a parent; errors ignored.
void ensureParentDirectory(const std::filesystem::path& path);

// Whether XELU_PROFILE_INTERVAL (non-negative, default 0) lies between 30
// and 1,000,000; PerformanceProfiler::intervalInstrumentationEnabled keeps
// this answer for the real environment.
bool intervalInstrumentationSetting(const EnvironmentLookup& environment);

} // namespace XELU::ProfilerDetail
