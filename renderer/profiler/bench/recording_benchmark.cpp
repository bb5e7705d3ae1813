// What a recording call costs, by hand:
//   taskset -c N build/renderer/profiler/xelu_profiler_recording_benchmark
// Off/<call>: each call while the profiler is off (the process started
// without XELU_PROFILE_OUTPUT), in ns a call.
// <Mode>/<call>/touched:<0|1>/threads:T: each call storing one event in
// the passive, gpu or detailed mode (every duration and counter kept: no
// minimum duration, sample intervals 1), on 1 and 8 threads, each thread a
// fixed number of events into a new recording so that no storage fills up.
// The storage is zero memory the kernel maps as it is first written:
// touched:0 pays for that on the way (as the first pass through the rings
// does, and every retained event of the detailed mode), touched:1 has every
// page of it written before (as a ring is once it went round). Counters:
// cpu_ns and wall_ns, per event and thread (averaged over the threads).
// Scopes named "Renderer.Frame" read the thread's CPU clock in the detailed
// mode; "Workload.Process" scopes never do.
#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace {

using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using XELU::PerformanceScope;
using xelu_profiler_test::Environment;
using xelu_profiler_test::RecordingSession;

constexpr std::int64_t EventsPerThread = 100'000;

std::uint64_t threadCpu() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

std::uint64_t wall() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// The calls, each numbered by i.
void scope(std::uint64_t i) { PerformanceScope scope(PerformanceCategory::Cpu, "Workload.Process", i); }
void scopeThreadCpu(std::uint64_t i) { PerformanceScope scope(PerformanceCategory::Cpu, "Renderer.Frame", i); }
void duration(std::uint64_t i) {
    PerformanceProfiler::recordDuration(PerformanceCategory::Cpu, "Texture.CopyRecord", 1000, 1000 + i, i, 0, 0);
}
void instant(std::uint64_t i) {
    PerformanceProfiler::recordInstant(PerformanceCategory::Upload, "Texture.Publish", i, 0, 0);
}
void counter(std::uint64_t i) { PerformanceProfiler::recordCounter("Work.DrawCalls", double(i), i, 0, 0); }
void gpuDuration(std::uint64_t i) {
    PerformanceProfiler::recordGPUDuration("GPU.WorkloadPart", 500, 900 + i, 5000, i, 0, 0);
}

using Call = void (*)(std::uint64_t);

// ---- Off ----

template <Call call>
void off(benchmark::State& run) {
    if (PerformanceProfiler::enabled()) {
        run.SkipWithError("the profiler is on (XELU_PROFILE_OUTPUT set)");
        return;
    }
    std::uint64_t i = 0;
    for (auto _ : run) {
        call(i++);
    }
}

// ---- On ----

Environment modeEnvironment(const std::string& mode) {
    Environment environment{{"XELU_PROFILE_MIN_DURATION_US", "0"},
                            {"XELU_PROFILE_DURATION_INTERVAL", "1"},
                            {"XELU_PROFILE_COUNTER_INTERVAL", "1"}};
    if (mode == "Passive") {
        environment["XELU_PROFILE_MODE"] = "passive";
    } else if (mode == "Gpu") {
        environment["XELU_PROFILE_MODE"] = "gpu";
    } else {
        environment["XELU_PROFILE_MODE"] = "detailed";
        environment["XELU_PROFILE_GPU"] = "1";
        environment["XELU_PROFILE_MAX_EVENTS"] = "1048576";
    }
    environment["XELU_PROFILE_EVENT_CAPACITY"] = "262144";
    return environment;
}

std::unique_ptr<RecordingSession> session;

// Writes a byte of every page of the recording's storage.
void touchStorage(XELU::ProfilerState& state) {
    const auto touch = [](void* start, std::size_t bytes) {
        auto* byte = static_cast<volatile unsigned char*>(start);
        for (std::size_t at = 0; at < bytes; at += 4096) {
            byte[at] = 0;
        }
    };
    for (XELU::RecorderStorage::Ring* ring : {state.passiveRing.get(), state.detailedRing.get()}) {
        if (ring != nullptr) {
            touch(&ring->slot(0), ring->capacity() * sizeof(XELU::RecorderStorage::RingSlot));
        }
    }
    if (state.retainedPool != nullptr) {
        touch(state.retainedPool, state.retainedPoolSlots * sizeof(XELU::Event));
    }
    for (const auto& buffer : state.threadBuffers) {
        touch(buffer->streamRing, buffer->streamCapacity * sizeof(XELU::Event));
    }
}

template <Call call>
void on(benchmark::State& run, const std::string& mode) {
    if (run.thread_index() == 0) {
        session = std::make_unique<RecordingSession>(modeEnvironment(mode));
        if (run.range(0) != 0) {
            touchStorage(session->state());
        }
    }
    std::uint64_t i = 0;
    std::uint64_t cpuStart = 0;
    std::uint64_t wallStart = 0;
    for (auto _ : run) {
        if (i == 0) {
            cpuStart = threadCpu();
            wallStart = wall();
        }
        call(i++);
    }
    const double events = double(i);
    run.counters["cpu_ns"] =
        benchmark::Counter(double(threadCpu() - cpuStart) / events, benchmark::Counter::kAvgThreads);
    run.counters["wall_ns"] = benchmark::Counter(double(wall() - wallStart) / events, benchmark::Counter::kAvgThreads);
    if (run.thread_index() == 0) {
        const XELU::ProfilerState& state = session->state();
        run.counters["dropped"] = double(state.droppedEvents.load());
        session.reset();
    }
}

template <Call call>
void registerCall(const char* name) {
    benchmark::RegisterBenchmark((std::string("Off/") + name).c_str(), off<call>);
    for (const char* mode : {"Passive", "Gpu", "Detailed"}) {
        if (std::string(mode) == "Passive" && call == gpuDuration) {
            continue; // no GPU instrumentation
        }
        benchmark::RegisterBenchmark((std::string(mode) + "/" + name).c_str(),
                                     [mode = std::string(mode)](benchmark::State& run) { on<call>(run, mode); })
            ->ArgNames({"touched"})
            ->Arg(0)
            ->Arg(1)
            ->Iterations(EventsPerThread)
            ->Threads(1)
            ->Threads(8)
            ->UseRealTime();
    }
}

const bool registered = [] {
    registerCall<scope>("Scope");
    registerCall<scopeThreadCpu>("ScopeThreadCpu");
    registerCall<duration>("Duration");
    registerCall<instant>("Instant");
    registerCall<counter>("Counter");
    registerCall<gpuDuration>("GPUDuration");
    return true;
}();

} // namespace
