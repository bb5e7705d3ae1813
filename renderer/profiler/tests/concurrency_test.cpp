// The recorder under load, for ThreadSanitizer: eight producer slots whose
// threads end and are followed by new ones, a reader taking ring snapshots,
// a drainer following every stream ring's read cursor; then recording
// stops while the producers still append. Every accepted append is found
// retained, streamed or counted dropped, in the buffer its thread held.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/recorder.hpp"

namespace {

using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::ProfilerState;
using XELU::ThreadBuffer;
using xelu_profiler_test::Environment;

constexpr int Slots = 8;
constexpr int AppendsPerThread = 1500;

// What one producer thread did.
struct Producer {
    std::uint32_t index = 0;
    ThreadBuffer* buffer = nullptr;
    std::uint64_t accepted = 0; // its last producer sequence
};

// The event depends on n alone, so a thread's appends run through a fixed cycle of four: n = 8
// gives a counter of value 8, n = 9 the world event, and 10 and 11 durations.
Event produced(std::uint64_t n) {
    switch (n % 4) {
    case 0: return xelu_profiler_test::counterEvent("Work.DrawCalls", static_cast<double>(n % 300), n / 4);
    case 1: {
        Event world = xelu_profiler_test::event("Host.Context.World");
        world.argument0 = 1;
        return world;
    }
    default: return xelu_profiler_test::duration("Renderer.Stage", PerformanceCategory::Cpu, n);
    }
}

void runUnderLoad(const Environment& modeEnvironment) {
    const jorvo_test::TempFolder folder{"xelu_profiler_load"};
    Environment environment = modeEnvironment;
    environment["XELU_PROFILE_OUTPUT"] = (folder / "run.json").string();
    std::string log;
    const auto made = xelu_profiler_test::startState(environment, &log);
    ProfilerState& state = *made;
    ASSERT_TRUE(state.configured) << log;
    // Read from the started state, not from the environment handed in. The gpu run is not
    // detailed, so it takes the passive ring's checks below.
    const bool detailed = state.mode == XELU::CaptureMode::Detailed;

    std::mutex producersMutex;
    std::vector<Producer> producers;
    std::atomic<bool> stop{false};
    std::latch running(Slots);

    // The drainer: the journal writer's side of every stream ring.
    std::map<const ThreadBuffer*, std::vector<Event>> drained;
    // The cursors count events upward and the modulo finds the slot: with 128 slots, event 130
    // lies in slot 2. The acquire load comes before the copies and the release store after them,
    // so that a slot is given back to its producer once it has been copied and not earlier. One
    // thread at a time may call this, as neither the read cursor nor the map is locked.
    const auto drain = [&] {
        for (const auto& buffer : state.threadBuffers) {
            const std::uint64_t read = buffer->streamReadCursor.load(std::memory_order_relaxed);
            const std::uint64_t write = buffer->streamWriteCursor.load(std::memory_order_acquire);
            for (std::uint64_t i = read; i < write; ++i) {
                drained[buffer.get()].push_back(buffer->streamRing[i % buffer->streamCapacity]);
            }
            buffer->streamReadCursor.store(write, std::memory_order_release);
        }
    };
    std::atomic<bool> readersStop{false};
    std::thread drainer([&] {
        while (!readersStop.load(std::memory_order_acquire)) {
            drain();
            std::this_thread::yield();
        }
    });
    std::atomic<std::uint64_t> snapshots{0};
    std::thread reader([&] {
        XELU::RecorderStorage::Ring& ring = detailed ? *state.detailedRing : *state.passiveRing;
        while (!readersStop.load(std::memory_order_acquire)) {
            // Slots skipped while producers write are no failure, so the number is ignored here;
            // the snapshot taken at rest below must have none.
            std::uint64_t skipped = 0;
            (void)ring.snapshot(skipped);
            snapshots.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::vector<std::thread> slots;
    for (int slot = 0; slot < Slots; ++slot) {
        slots.emplace_back([&] {
            for (int generation = 0; !stop.load(std::memory_order_acquire); ++generation) {
                std::thread producer([&] {
                    // Claimed before the first append: null only when
                    // recording has stopped already, and then no append of
                    // this thread is accepted.
                    Producer done;
                    done.buffer = detailed ? XELU::threadBuffer(state) : nullptr;
                    // The loop watches stop and not the recorder's flag, so the thread goes on
                    // calling appendEvent after recording has been switched off.
                    for (std::uint64_t n = 0; n < AppendsPerThread && !stop.load(std::memory_order_acquire); ++n) {
                        XELU::appendEvent(state, produced(n));
                    }
                    done.index = XELU::ProfilerDetail::producerThreadIndex(state);
                    done.accepted = XELU::ProfilerDetail::producerSequence(state);
                    std::lock_guard lock(producersMutex);
                    producers.push_back(done);
                });
                producer.join();
                // Counted once for each slot, after its second thread has been joined. When the
                // latch opens, at least 8 * 2 * 1500 = 24,000 appends have been tried, far more
                // than the 5000 events the detailed run may retain.
                if (generation == 1) {
                    running.count_down();
                }
            }
        });
    }

    // Every slot is on its second thread: stop recording while they append.
    running.wait();
    // The flag goes down before the count is watched; the other way round an append could still
    // enter after zero was seen. Stop is raised last, so the producers meet the closed recorder
    // while still in their loops.
    state.configured.store(false, std::memory_order_seq_cst);
    while (state.inFlight.load(std::memory_order_acquire) != 0) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    for (std::thread& slot : slots) {
        slot.join();
    }
    // The readers outlive the producers. The drainer may leave its loop with events still unread,
    // so one more drain follows its join, when no other thread touches the cursors or the map.
    readersStop.store(true, std::memory_order_release);
    drainer.join();
    reader.join();
    drain();

    EXPECT_GT(snapshots.load(), 0u);
    std::uint64_t accepted = 0;
    // A producer's last sequence number is also the count of its accepted appends, so the sum is
    // what the recorder must account for.
    for (const Producer& producer : producers) {
        accepted += producer.accepted;
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_EQ(state.droppedEvents, 0u) << "no producer was ever without a buffer";
    EXPECT_EQ(state.rejectedEvents, 0u);
    if (!detailed) {
        EXPECT_EQ(state.passiveRing->submitted(), accepted);
        std::uint64_t skipped = 0;
        std::map<std::uint32_t, std::uint64_t> last;
        // The ring has room for the newest events and not for the whole run, so gaps are allowed
        // and rising order is what is tested. A missing map entry reads as 0, hence the lowest
        // sequence that passes is 1.
        for (const Event& event : state.passiveRing->snapshot(skipped)) {
            EXPECT_GT(event.producer_sequence, last[event.producer_thread_index]);
            last[event.producer_thread_index] = event.producer_sequence;
        }
        EXPECT_EQ(skipped, 0u);
        return;
    }
    EXPECT_EQ(state.detailedRing->submitted(), accepted);
    // Several threads may have held one buffer in turn, so the appends are summed by buffer. A
    // null key can stand only for threads with nothing accepted.
    std::map<const ThreadBuffer*, std::uint64_t> appendsByBuffer;
    for (const Producer& producer : producers) {
        ASSERT_TRUE(producer.buffer != nullptr || producer.accepted == 0);
        appendsByBuffer[producer.buffer] += producer.accepted;
    }
    std::uint64_t retainedTotal = 0;
    for (const auto& owned : state.threadBuffers) {
        const ThreadBuffer& buffer = *owned;
        SCOPED_TRACE(buffer.id);
        const std::uint64_t retained = buffer.retainedCount;
        retainedTotal += retained;
        EXPECT_EQ(retained + buffer.streamedCount + buffer.droppedCount, appendsByBuffer[&buffer]);
        EXPECT_EQ(drained[&buffer].size(), buffer.streamedCount);
        // Each producer's events in its order, retained ones first.
        std::map<std::uint32_t, std::uint64_t> last;
        for (std::uint64_t i = 0; i < retained; ++i) {
            const Event& event = buffer.retainedEvent(i);
            EXPECT_GT(event.producer_sequence, last[event.producer_thread_index]);
            last[event.producer_thread_index] = event.producer_sequence;
        }
        // The map is carried over from the retained events, so a producer's streamed events must
        // come after those it had retained.
        for (const Event& event : drained[&buffer]) {
            EXPECT_GT(event.producer_sequence, last[event.producer_thread_index]);
            last[event.producer_thread_index] = event.producer_sequence;
        }
    }
    EXPECT_EQ(retainedTotal, state.maximumEvents) << "the pool is spent";
}

TEST(ProfilerUnderLoad, PassiveMode) { runUnderLoad({{"XELU_PROFILE_EVENT_CAPACITY", "4096"}}); }

TEST(ProfilerUnderLoad, GpuMode) {
    runUnderLoad({{"XELU_PROFILE_MODE", "gpu"}, {"XELU_PROFILE_EVENT_CAPACITY", "1024"}});
}

// The stream bytes are room for exactly eight rings of 128 slots, one for each producer slot,
// which the check for zero dropped events rests on.
TEST(ProfilerUnderLoad, DetailedMode) {
    runUnderLoad({{"XELU_PROFILE_MODE", "detailed"},
                  {"XELU_PROFILE_MAX_EVENTS", "5000"},
                  {"XELU_PROFILE_EVENT_CAPACITY", "2048"},
                  {"XELU_PROFILE_MAX_THREADS", "8"},
                  {"XELU_PROFILE_STREAM_CAPACITY", "128"},
                  {"XELU_PROFILE_STREAM_BYTES", std::to_string(8 * 128 * sizeof(Event))}});
}

} // namespace
