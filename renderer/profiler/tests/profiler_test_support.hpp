// What the profiler's tests share: environments as tables, the standard
// error of a start-up, steady clocks of the test's, events built by hand,
// and a recording session that every recording call of the process uses
// while it lives (the tests of the profiler's callers read it too).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder_ring.hpp"

namespace xelu_profiler_test {

using Environment = std::map<std::string, std::string>;

inline XELU::ProfilerDetail::EnvironmentLookup lookupIn(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found != environment.end() ? found->second.c_str() : nullptr;
    };
}

// Everything written to standard error (the descriptor) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        std::FILE* file = std::tmpfile();
        if (saved_ < 0 || file == nullptr) {
            throw std::runtime_error("cannot capture standard error");
        }
        file_ = file;
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Ends the capture; the text written meanwhile.
    std::string text() {
        restore();
        return captured_;
    }

private:
    void restore() {
        if (saved_ < 0) {
            return;
        }
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
        std::rewind(file_);
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file_)) > 0) {
            captured_.append(buffer, count);
        }
        std::fclose(file_);
    }

    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string captured_;
};

// A steady clock of the test's: each reading is 1000 ns after the last,
// the first 1000. Set for its lifetime.
class CountingClock {
public:
    CountingClock() {
        readings = 0;
        XELU::ProfilerDetail::setSteadyClock(&read);
    }
    ~CountingClock() { XELU::ProfilerDetail::setSteadyClock(nullptr); }
    CountingClock(const CountingClock&) = delete;
    CountingClock& operator=(const CountingClock&) = delete;

private:
    static std::uint64_t read() { return ++readings * 1000; }
    static inline std::uint64_t readings = 0;
};

// The detailed mode with small storage: four buffers of 64 stream slots,
// 1000 retained events, a ring of 1024; `extra` added or replacing.
inline Environment smallDetailed(const Environment& extra = {}) {
    Environment environment{{"XELU_PROFILE_MODE", "detailed"},       {"XELU_PROFILE_MAX_EVENTS", "1000"},
                            {"XELU_PROFILE_EVENT_CAPACITY", "1024"}, {"XELU_PROFILE_STREAM_BYTES", "47104"},
                            {"XELU_PROFILE_STREAM_CAPACITY", "64"},  {"XELU_PROFILE_MAX_THREADS", "4"}};
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    return environment;
}

// A steady clock of the test's, set by hand: each reading answers the value
// set, then adds `step` to it. Set for its lifetime.
class ManualClock {
public:
    explicit ManualClock(std::uint64_t start = 0, std::uint64_t step = 0) {
        now_.store(start);
        step_.store(step);
        XELU::ProfilerDetail::setSteadyClock(&read);
    }
    ~ManualClock() { XELU::ProfilerDetail::setSteadyClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void set(std::uint64_t ns) { now_.store(ns); }
    void advance(std::uint64_t ns) { now_.fetch_add(ns); }
    std::uint64_t peek() const { return now_.load(); }

private:
    static std::uint64_t read() { return now_.fetch_add(step_.load()); }
    static inline std::atomic<std::uint64_t> now_{0};
    static inline std::atomic<std::uint64_t> step_{0};
};

// A state started over `environment`; its standard error in `log`.
inline std::unique_ptr<XELU::ProfilerState> startState(const Environment& environment, std::string* log = nullptr) {
    auto state = std::make_unique<XELU::ProfilerState>();
    StderrCapture capture;
    XELU::ProfilerDetail::startUp(*state, lookupIn(environment));
    const std::string text = capture.text();
    if (log != nullptr) {
        *log = text;
    }
    return state;
}

// A profiler started in a folder of its own over `environment` (its output
// "<folder>/run.json", the passive mode and a ring of 4096 events unless
// the environment says otherwise), used by every recording call of the process
// while it lives; the state in place before comes back after it.
class RecordingSession {
public:
    explicit RecordingSession(Environment environment = {}) : folder_("xelu_profiler_session") {
        environment.try_emplace("XELU_PROFILE_OUTPUT", (folder_ / "run.json").string());
        environment.try_emplace("XELU_PROFILE_MODE", "passive");
        environment.try_emplace("XELU_PROFILE_EVENT_CAPACITY", "4096");
        state_ = startState(environment, &log_);
        if (!state_->configured) {
            throw std::runtime_error("the profiler did not start: " + log_);
        }
        previous_ = XELU::ProfilerDetail::replaceProcessState(state_.get());
    }
    ~RecordingSession() { XELU::ProfilerDetail::replaceProcessState(previous_); }
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    XELU::ProfilerState& state() { return *state_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // The events recorded since the last take(), in the order of the ring
    // every event passes (the passive ring, or the detailed mode's ring).
    std::vector<XELU::Event> take() {
        XELU::RecorderStorage::Ring& ring = state_->passiveRing ? *state_->passiveRing : *state_->detailedRing;
        const std::uint64_t submitted = ring.submitted();
        std::uint64_t skipped = 0;
        std::vector<XELU::Event> events = ring.snapshot(skipped);
        const std::uint64_t fresh = std::min<std::uint64_t>(submitted - taken_, events.size());
        taken_ = submitted;
        return std::vector<XELU::Event>(events.end() - static_cast<std::ptrdiff_t>(fresh), events.end());
    }

    // The events of take() with this name.
    std::vector<XELU::Event> take(const std::string& name) {
        std::vector<XELU::Event> named;
        for (const XELU::Event& event : take()) {
            if (name == event.name) {
                named.push_back(event);
            }
        }
        return named;
    }

private:
    jorvo_test::TempFolder folder_;
    std::string log_;
    std::unique_ptr<XELU::ProfilerState> state_;
    XELU::ProfilerState* previous_ = nullptr;
    std::uint64_t taken_ = 0;
};

inline XELU::Event event(const char* name, XELU::EventKind kind = XELU::EventKind::Instant,
                         XELU::PerformanceCategory category = XELU::PerformanceCategory::Cpu) {
    XELU::Event made{};
    XELU::copyEventName(made, name);
    made.kind = kind;
    made.category = category;
    return made;
}

inline XELU::Event duration(const char* name, XELU::PerformanceCategory category, std::uint64_t ns) {
    XELU::Event made = event(name, XELU::EventKind::Duration, category);
    made.duration_ns = ns;
    return made;
}

inline XELU::Event counterEvent(const char* name, double value, std::uint64_t correlation) {
    XELU::Event made = event(name, XELU::EventKind::Counter, XELU::PerformanceCategory::Counter);
    made.value = value;
    made.correlation_id = correlation;
    return made;
}

} // namespace xelu_profiler_test
