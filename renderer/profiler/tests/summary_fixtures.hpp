// Recordings for the summary's tests: events laid out by count, period and
// payload, put into thread buffers made from lists, and the settings of a
// state of the test's.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xelu/profiler/event.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/summary_analysis.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace xelu_summary_test {

using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using Category = XELU::PerformanceCategory;

// Nanoseconds of a time in milliseconds.
inline std::uint64_t ns(double milliseconds) { return static_cast<std::uint64_t>(std::llround(milliseconds * 1e6)); }

inline std::uint64_t halves(std::uint64_t high, std::uint64_t low) { return (high << 32) | (low & 0xFFFFFFFF); }

inline Event made(const char* name, EventKind kind, Category category, std::uint64_t timestamp) {
    Event event{};
    XELU::copyEventName(event, name);
    event.kind = kind;
    event.category = category;
    event.timestamp_ns = timestamp;
    return event;
}

inline Event instant(const char* name, std::uint64_t timestamp, std::uint64_t argument0 = 0,
                     std::uint64_t argument1 = 0, std::uint64_t correlation = 0, Category category = Category::Frame) {
    Event event = made(name, EventKind::Instant, category, timestamp);
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.correlation_id = correlation;
    return event;
}

inline Event span(const char* name, Category category, std::uint64_t timestamp, std::uint64_t duration,
                  std::uint64_t correlation = 0, std::uint64_t argument0 = 0, std::uint64_t argument1 = 0) {
    Event event = made(name, EventKind::Duration, category, timestamp);
    event.duration_ns = duration;
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    return event;
}

// A span with its thread's CPU time.
inline Event measured(Event event, std::uint64_t cpu) {
    event.thread_cpu_duration_ns = cpu;
    event.thread_cpu_measured = true;
    return event;
}

inline Event counter(const char* name, double value, std::uint64_t timestamp, std::uint64_t correlation = 0) {
    Event event = made(name, EventKind::Counter, Category::Counter, timestamp);
    event.value = value;
    event.correlation_id = correlation;
    return event;
}

using Payload = std::function<void(Event&, std::size_t)>;

// `count` "Present.Submitted" instants from `start`, `period` apart: present
// id and workload id i + 1, target set 0, unless the payload says otherwise.
inline std::vector<Event> presents(std::size_t count, std::uint64_t start, std::uint64_t period,
                                   const Payload& payload = {}) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(instant("Present.Submitted", start + i * period, i + 1, 0, i + 1));
        if (payload) {
            payload(events.back(), i);
        }
    }
    return events;
}

// Presents one after the other, `gaps` (ms) apart, the first at `start`.
inline std::vector<Event> presentsWithGaps(std::uint64_t start, const std::vector<double>& gaps) {
    std::vector<Event> events = presents(1, start, 0);
    std::uint64_t at = start;
    for (const double gap : gaps) {
        at += ns(gap);
        events.push_back(instant("Present.Submitted", at, events.size() + 1, 0, events.size() + 1));
    }
    return events;
}

// `count` spans named `name` from `start`, `period` apart, each `duration`.
inline std::vector<Event> spans(const char* name, std::size_t count, std::uint64_t start, std::uint64_t period,
                                std::uint64_t duration, Category category = Category::Pacing,
                                const Payload& payload = {}) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(span(name, category, start + i * period, duration));
        if (payload) {
            payload(events.back(), i);
        }
    }
    return events;
}

// "Workload.InterpolationBatch" spans of workloads firstWorkload, +1, ...
inline std::vector<Event> batches(std::size_t count, std::uint64_t start, std::uint64_t period, std::uint64_t duration,
                                  std::uint64_t frames, std::uint32_t sourceHz, std::uint32_t targetHz,
                                  std::uint64_t firstWorkload = 1) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(span("Workload.InterpolationBatch", Category::Cpu, start + i * period, duration,
                              firstWorkload + i, frames, halves(sourceHz, targetHz)));
    }
    return events;
}

// `count` "GPU.Frame" spans of one workload.
inline std::vector<Event> gpuFrames(std::uint64_t workload, std::size_t count, std::uint64_t start,
                                    std::uint64_t duration) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        events.push_back(span("GPU.Frame", Category::Gpu, start + i * duration, duration, 0, workload));
    }
    return events;
}

// Host observer ticks: each tick i has the counters given, with sample
// number firstSample + i, at start + i * period.
inline std::vector<Event> hostTicks(std::size_t count, std::uint64_t start, std::uint64_t period,
                                    const std::vector<std::pair<const char*, double>>& values,
                                    std::uint64_t firstSample = 1) {
    std::vector<Event> events;
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& [name, value] : values) {
            events.push_back(counter(name, value, start + i * period, firstSample + i));
        }
    }
    return events;
}

inline void append(std::vector<Event>& to, const std::vector<Event>& events) {
    to.insert(to.end(), events.begin(), events.end());
}

// A recording: the events of each thread, a state with the summary's
// settings (warm-up and cool-down 0 unless set), and the analysis of it.
class Recording {
public:
    explicit Recording(std::uint64_t warmup = 0, std::uint64_t cooldown = 0, double budgetMs = 16.667)
            : state_(std::make_unique<XELU::ProfilerState>()) {
        state_->warmupFrames = warmup;
        state_->cooldownFrames = cooldown;
        state_->frameBudgetMs = budgetMs;
    }

    Recording& add(const Event& event, std::size_t thread = 0) {
        threadEvents(thread).push_back(event);
        return *this;
    }
    Recording& add(const std::vector<Event>& events, std::size_t thread = 0) {
        append(threadEvents(thread), events);
        return *this;
    }
    Recording& metadata(const std::string& key, const std::string& value) {
        state_->metadata[key] = value;
        return *this;
    }

    XELU::ProfilerState& state() { return *state_; }
    const std::vector<std::vector<Event>>& threads() const { return threads_; }

    // The buffers, made once from the events (one per thread).
    const std::vector<XELU::ThreadBuffer*>& buffers() {
        if (list_.empty() && !threads_.empty()) {
            for (std::size_t i = 0; i < threads_.size(); ++i) {
                owned_.push_back(std::make_unique<XELU::ThreadBuffer>(static_cast<std::uint32_t>(i + 1),
                                                                      "Thread " + std::to_string(i + 1), threads_[i]));
                list_.push_back(owned_.back().get());
            }
        }
        return list_;
    }

    const XELU::SummaryAnalysis& analysis() {
        if (!analysis_) {
            analysis_ = std::make_unique<XELU::SummaryAnalysis>(*state_, buffers());
        }
        return *analysis_;
    }

private:
    std::vector<Event>& threadEvents(std::size_t thread) {
        if (threads_.size() <= thread) {
            threads_.resize(thread + 1);
        }
        return threads_[thread];
    }

    std::unique_ptr<XELU::ProfilerState> state_;
    std::vector<std::vector<Event>> threads_;
    std::vector<std::unique_ptr<XELU::ThreadBuffer>> owned_;
    std::vector<XELU::ThreadBuffer*> list_;
    std::unique_ptr<XELU::SummaryAnalysis> analysis_;
};

} // namespace xelu_summary_test
