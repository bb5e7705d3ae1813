// The recording interface under load, for ThreadSanitizer: eight producer
// slots whose threads end and are followed by new ones (their buffers
// released and taken again) recording through every operation, an audio
// device thread running callbacks while another thread starts, rephases and
// stops its streams, graphics tasks from two threads whose ids are 256 apart,
// a thread turning the capture off and on, and a reader of the ring.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/recorder.hpp"

namespace xelu_profiler_test::recording_load {
namespace {

using XELU::AudioProfile;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using XELU::PerformanceScope;
using XELU::ProfilerState;
using xelu_profiler_test::Environment;
using xelu_profiler_test::RecordingSession;
using Category = PerformanceCategory;

constexpr int Slots = 8;
constexpr int Generations = 3;
constexpr int Rounds = 150;

void produce(int slot, int generation) {
    const std::string name = "Load." + std::to_string(slot);
    PerformanceProfiler::setThreadName(("Producer " + std::to_string(slot)).c_str());
    PerformanceProfiler::registerRenderWorker(std::uint64_t(slot * 10 + generation), name, 1, 2, 0);
    for (int i = 0; i < Rounds; i++) {
        { PerformanceScope scope(Category::Cpu, i % 2 == 0 ? "Renderer.Frame" : name.c_str(), i, slot, 0); }
        const std::uint64_t now = PerformanceProfiler::nowNanoseconds();
        PerformanceProfiler::recordDuration(Category::Cpu, name.c_str(), now > 400'000 ? now - 400'000 : 0, now, i, 0,
                                            0);
        PerformanceProfiler::recordAcceptedDuration(Category::Wait, "Present.Wait", now > 10 ? now - 10 : 0, now, i, 0,
                                                    0, 0, false, true);
        PerformanceProfiler::recordGPUDuration("GPU.Load", 100, 300, now, i, 0, 0);
        PerformanceProfiler::recordInstant(Category::Frame, "Present.Submitted", i, 0, 0);
        PerformanceProfiler::recordCriticalInstant(Category::Frame, name.c_str(), i, 0, 0);
        PerformanceProfiler::recordCounter("Work.DrawCalls", double(i), i, 0, 0);
        PerformanceProfiler::noteGPUQueryCommand(1);
        if (i % 50 == 0) {
            PerformanceProfiler::setMetadata(name, std::to_string(i));
            PerformanceProfiler::recordRuntimeVI(0, 0, false);
        }
    }
}

void runLoad(const Environment& environment) {
    RecordingSession session(environment);
    ProfilerState& state = session.state();
    std::atomic<bool> stop{false};

    std::vector<std::thread> helpers;
    // The audio device: callbacks of whichever stream is current.
    std::atomic<std::uint64_t> currentStream{0};
    helpers.emplace_back([&] {
        for (std::uint64_t callback = 1; !stop.load(); callback++) {
            const std::uint64_t stream = currentStream.load();
            AudioProfile::callbackBegin(stream, callback, 512, 256);
            AudioProfile::callbackEnd(stream, callback, 0);
            std::this_thread::yield();
        }
    });
    // The audio host: starts, rephases and stops streams.
    helpers.emplace_back([&] {
        // Each stream keeps a buffer of the detailed mode: four streams.
        for (std::uint64_t stream = 1; stream <= 4 && !stop.load(); stream++) {
            AudioProfile::start(stream, 48000, 2);
            currentStream.store(stream);
            for (int round = 0; round < 20; round++) {
                for (AudioProfile::Phase phase = 0; phase < 7; phase++) {
                    AudioProfile::phase(stream, phase);
                    AudioProfile::produced(stream, phase, 2 * phase);
                }
                std::this_thread::yield();
            }
            AudioProfile::stop(stream);
        }
    });
    // Graphics tasks from two threads whose ids share the slots.
    for (std::uint64_t base : {7u, 263u}) {
        helpers.emplace_back([&, base] {
            for (std::uint64_t k = 0; k < 200; k++) {
                const std::uint64_t task = base + 512 * k;
                xelu_profile_graphics_task_submitted(task, 1);
                xelu_profile_graphics_task_started(task, 1);
                xelu_profile_graphics_task_completed(task, 1);
            }
        });
    }
    helpers.emplace_back([&] {
        while (!stop.load()) {
            xelu_profile_vi_tick();
            PerformanceProfiler::recordRuntimeGraphicsActionDequeued(true, 1, 2, 3);
            PerformanceProfiler::recordRuntimeGraphicsActionCompleted(false, 1, 2, 3);
            std::this_thread::yield();
        }
    });
    // The capture off and on, its window moved.
    helpers.emplace_back([&] {
        for (int i = 0; i < 20 && !stop.load(); i++) {
            state.capturing.store(false);
            std::this_thread::yield();
            state.captureWindowStart.store(PerformanceProfiler::nowNanoseconds());
            state.capturing.store(true);
            std::this_thread::yield();
        }
    });
    // A reader of the ring.
    helpers.emplace_back([&] {
        XELU::RecorderStorage::Ring& ring = state.passiveRing ? *state.passiveRing : *state.detailedRing;
        while (!stop.load()) {
            std::uint64_t skipped = 0;
            (void)ring.snapshot(skipped);
            std::this_thread::yield();
        }
    });

    std::vector<std::thread> slots;
    for (int slot = 0; slot < Slots; slot++) {
        slots.emplace_back([slot] {
            for (int generation = 0; generation < Generations; generation++) {
                std::thread producer(produce, slot, generation);
                producer.join();
            }
        });
    }
    for (std::thread& thread : slots) {
        thread.join();
    }
    stop.store(true);
    for (std::thread& thread : helpers) {
        thread.join();
    }
    EXPECT_EQ(state.inFlight.load(), 0u);
    EXPECT_EQ(state.gpuQueryCommands.load(), std::uint64_t(Slots * Generations * Rounds));
    EXPECT_GT(state.passiveRing ? state.passiveRing->submitted() : state.detailedRing->submitted(), 0u);
}

TEST(RecordingLoad, EveryOperationFromManyThreadsInTheDetailedMode) {
    runLoad({{"XELU_PROFILE_MODE", "detailed"},
             {"XELU_PROFILE_GPU", "1"},
             {"XELU_PROFILE_MAX_EVENTS", "4096"},
             {"XELU_PROFILE_EVENT_CAPACITY", "4096"},
             {"XELU_PROFILE_STREAM_CAPACITY", "256"},
             {"XELU_PROFILE_STREAM_BYTES", "1000000"},
             {"XELU_PROFILE_MAX_THREADS", "32"}});
}

TEST(RecordingLoad, EveryOperationFromManyThreadsInTheGpuMode) {
    runLoad({{"XELU_PROFILE_MODE", "gpu"}, {"XELU_PROFILE_EVENT_CAPACITY", "4096"}});
}

} // namespace
} // namespace xelu_profiler_test::recording_load
