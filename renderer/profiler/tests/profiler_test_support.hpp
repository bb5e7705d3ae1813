// What the profiler's tests share: environments as tables, the standard
// error of a start-up, a steady clock of the test's, events built by hand.
#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_clock.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/profiler_state.hpp"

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

inline XELU::Event counter(const char* name, double value, std::uint64_t correlation) {
    XELU::Event made = event(name, XELU::EventKind::Counter, XELU::PerformanceCategory::Counter);
    made.value = value;
    made.correlation_id = correlation;
    return made;
}

} // namespace xelu_profiler_test
