// The recorder's storage: rings, thread buffers and their retained chunks
// and stream rings, the append path, submission integrity, names and the
// stage predicates.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/recorder_ring.hpp"
#include "xelu/profiler/stage_predicates.hpp"
#include "xelu/profiler/thread_buffer.hpp"

namespace {

using jorvo_test::TempFolder;
using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::ProfilerState;
using XELU::ThreadBuffer;
using XELU::RecorderStorage::Ring;
using xelu_profiler_test::counterEvent;
using xelu_profiler_test::duration;
using xelu_profiler_test::Environment;
using xelu_profiler_test::event;
using xelu_profiler_test::startState;

// The number travels in argument0, and the ring, retained and stream checks compare nothing else
// of the payload. numbers() reads it back, so a whole sequence of events can be compared with
// range() in one expectation, which shows loss, duplication and reordering alike.
Event numbered(std::uint64_t n) {
    Event made = event("Test.Numbered");
    made.argument0 = n;
    return made;
}

std::vector<std::uint64_t> numbers(const std::vector<Event>& events) {
    std::vector<std::uint64_t> out;
    for (const Event& e : events) {
        out.push_back(e.argument0);
    }
    return out;
}

// Half-open, like a loop over tickets: range(10, 26) holds the 16 values 10 to 25, and equal
// bounds give an empty list.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t end) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t n = first; n < end; ++n) {
        out.push_back(n);
    }
    return out;
}

// A started state in a folder of its own.
struct Started {
    // Takes the environment by value because the output path is written into it, replacing one the
    // caller may have set. A failed start is reported with its log through EXPECT rather than
    // ASSERT, since the fatal form returns from the function and cannot be used in a constructor.
    explicit Started(Environment environment) {
        environment["XELU_PROFILE_OUTPUT"] = (folder / "run.json").string();
        std::string log;
        state = startState(environment, &log);
        EXPECT_TRUE(state->configured) << log;
    }
    // The folder stands before the state on purpose. Members are built in this order, so the
    // constructor body can form the output path, and they are destroyed in reverse, so the state
    // ends while its folder object still exists.
    TempFolder folder{"xelu_profiler_storage"};
    std::unique_ptr<ProfilerState> state;
};

// The byte budget is worked out from the other two limits so that it fits the stream rings
// exactly: 3 threads of 2048 slots get room for 6144 events. A change to the thread or slot count
// must go through these parameters, or the budget would no longer match the rings.
Environment detailed(std::uint64_t threads, std::uint64_t streamSlots) {
    return {{"XELU_PROFILE_MODE", "detailed"},
            {"XELU_PROFILE_MAX_EVENTS", "1000"},
            {"XELU_PROFILE_EVENT_CAPACITY", "1024"},
            {"XELU_PROFILE_MAX_THREADS", std::to_string(threads)},
            {"XELU_PROFILE_STREAM_CAPACITY", std::to_string(streamSlots)},
            {"XELU_PROFILE_STREAM_BYTES", std::to_string(threads * streamSlots * sizeof(Event))}};
}

// Reads by index through the buffer, so the caller sees one list from the oldest event on,
// whatever chunk an event lies in. The events are copied and can be checked apart from the buffer.
std::vector<Event> retained(const ThreadBuffer& buffer) {
    std::vector<Event> events;
    for (std::uint64_t i = 0; i < buffer.retainedCount; ++i) {
        events.push_back(buffer.retainedEvent(i));
    }
    return events;
}

// The cursors count on without wrapping and only the slot index is reduced. With a capacity of 64,
// a read cursor of 64 and a write cursor of 65, one unread event remains and lies in slot 0.
// Events already passed by the read cursor are left out.
std::vector<Event> streamed(const ThreadBuffer& buffer) {
    std::vector<Event> events;
    for (std::uint64_t i = buffer.streamReadCursor; i < buffer.streamWriteCursor; ++i) {
        events.push_back(buffer.streamRing[i % buffer.streamCapacity]);
    }
    return events;
}

// Runs `body` on a thread of its own and waits for it to end.
template <typename Body>
void onThread(Body body) {
    // The join makes it sound for callers to pass lambdas that capture locals by reference, and to
    // read what the thread wrote without a lock once this returns. Work tied to the thread's end,
    // such as the release of its buffer, has also run by then.
    std::thread thread(body);
    thread.join();
}

TEST(ProfilerRing, KeepsTheLastCapacityEventsInOrder) {
    Ring ring(16);
    std::uint64_t skipped = 0;
    // A ring without a write has no live tickets, so a snapshot must be empty instead of returning
    // blank slots.
    EXPECT_TRUE(ring.snapshot(skipped).empty());
    for (std::uint64_t n = 0; n < 5; ++n) {
        ring.write(numbered(n));
    }
    EXPECT_EQ(numbers(ring.snapshot(skipped)), range(0, 5));
    // The second round passes the capacity: 26 writes into 16 slots leave the tickets from 26 - 16
    // = 10 to 25. The expected list also shows that a snapshot starts at the oldest live ticket
    // and not at slot 0.
    for (std::uint64_t n = 5; n < 26; ++n) {
        ring.write(numbered(n));
    }
    EXPECT_EQ(numbers(ring.snapshot(skipped)), range(10, 26));
    EXPECT_EQ(skipped, 0u);
    // Submitted counts the writes, including those overwritten since. Overwriting the oldest event
    // is the ring's normal work and must not appear as a loss.
    EXPECT_EQ(ring.submitted(), 26u);
    EXPECT_EQ(ring.lost(), 0u);
}

TEST(ProfilerRing, BusyAndOvertakenSlotsAreLost) {
    Ring ring(4);
    for (std::uint64_t n = 0; n < 4; ++n) {
        ring.write(numbered(n));
    }
    // Another thread holds the slot of ticket 4: the writer loses its event
    // and a snapshot skips the slot.
    std::atomic_ref<std::uint8_t>(ring.slot(4).busy).store(1);
    // Ticket 4 falls on slot 4 % 4 = 0, which still holds ticket 0. The ticket is used up although
    // the event is not stored, so the live tickets move on to 1 to 4 and ticket 0 must not come
    // back in the snapshot.
    ring.write(numbered(4));
    EXPECT_EQ(ring.lost(), 1u);
    std::uint64_t skipped = 0;
    EXPECT_EQ(numbers(ring.snapshot(skipped)), range(1, 4));
    // Skipped counts the slots that a snapshot could not read, here the one held busy, while lost
    // counts events that writers gave up. The two are checked apart because one busy slot raises
    // both.
    EXPECT_EQ(skipped, 1u);
    std::atomic_ref<std::uint8_t>(ring.slot(4).busy).store(0);
    // A writer of ticket 5 that finds a later ticket in its slot gave way.
    ring.slot(5).sequence = 100;
    // The slot was given sequence 100, far ahead of ticket 5, as if a faster writer had gone round
    // the ring. The older event must yield, since storing it would put stale data over newer data.
    ring.write(numbered(5));
    EXPECT_EQ(ring.lost(), 2u);
    // Cleared so that the next expectation speaks for its own snapshot and not for the busy slot
    // counted before.
    skipped = 0;
    // Live tickets 2 to 5: ticket 4 and 5 were lost, and the slot of the
    // first holds ticket 0 still.
    EXPECT_EQ(numbers(ring.snapshot(skipped)), range(2, 4));
    EXPECT_EQ(skipped, 0u);
}

TEST(ProfilerAppend, PassiveEventsGoToTheRingWithTheirProducer) {
    Started started({});
    ProfilerState& state = *started.state;
    for (std::uint64_t n = 0; n < 3; ++n) {
        XELU::appendEvent(state, numbered(n));
    }
    std::uint32_t otherIndex = 0;
    // The producer index belongs to the calling thread, so the other thread has to ask for its own
    // index before it ends. Asked for from the main thread, the call would give the main thread's
    // index.
    onThread([&] {
        XELU::appendEvent(state, numbered(3));
        otherIndex = XELU::ProfilerDetail::producerThreadIndex(state);
    });
    std::uint64_t skipped = 0;
    const std::vector<Event> events = state.passiveRing->snapshot(skipped);
    // Fatal on purpose: the lines below index events 0 to 3 and would read past the end of a
    // shorter list.
    ASSERT_EQ(numbers(events), range(0, 4));
    const std::uint32_t mine = XELU::ProfilerDetail::producerThreadIndex(state);
    for (std::uint64_t n = 0; n < 3; ++n) {
        EXPECT_EQ(events[n].producer_thread_index, mine);
        // The sequence is counted per producer and starts at 1. The main thread's events carry 1,
        // 2 and 3, and the event of the second thread starts again at 1 even though it is the
        // fourth in the ring.
        EXPECT_EQ(events[n].producer_sequence, n + 1);
        EXPECT_EQ(events[n].os_thread_id, static_cast<std::uint64_t>(::gettid()));
    }
    EXPECT_NE(otherIndex, mine);
    EXPECT_EQ(events[3].producer_thread_index, otherIndex);
    EXPECT_EQ(events[3].producer_sequence, 1u);
    EXPECT_TRUE(state.threadBuffers.empty());
    EXPECT_EQ(XELU::threadBuffer(state), nullptr) << "no thread buffers outside the detailed mode";
}

TEST(ProfilerAppend, InvalidValuesAndNamesAreRejectedAndDropped) {
    Started started({});
    // Four bad events go in: NaN, both infinities and a name of 80 bytes, one beyond the longest
    // accepted. Each must raise the rejected and the dropped count once and leave the ring
    // untouched.
    ProfilerState& state = *started.state;
    const double values[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (const double value : values) {
        XELU::appendEvent(state, counterEvent("Test.Value", value, 1));
    }
    XELU::appendEvent(state, event(std::string(80, 'n').c_str()));
    EXPECT_EQ(state.rejectedEvents, 4u);
    EXPECT_EQ(state.droppedEvents, 4u);
    EXPECT_EQ(state.passiveRing->submitted(), 0u);
    // A sequence number is handed out only after the checks have passed. If rejected events used
    // up numbers, a producer's sequence would show gaps that stand for nothing recorded.
    EXPECT_EQ(XELU::ProfilerDetail::producerSequence(state), 0u) << "rejected appends are no producer's";

    // While not capturing nothing is counted, and force lets an event by.
    state.capturing = false;
    XELU::appendEvent(state, numbered(1));
    XELU::appendEvent(state, numbered(2), true);
    EXPECT_EQ(state.passiveRing->submitted(), 1u);
    // Force gets past the capturing flag but not past the configured flag, so the submitted count
    // stays at 1 here. Events turned away by either flag are not rejections, which is why that
    // count is still 4 from above.
    state.configured = false;
    XELU::appendEvent(state, numbered(3), true);
    EXPECT_EQ(state.passiveRing->submitted(), 1u);
    EXPECT_EQ(state.rejectedEvents, 4u);
    // Appends that were stored, rejected or turned away have all returned by now. A path that
    // raised this count and left without lowering it again would show here.
    EXPECT_EQ(state.inFlight, 0u);
}

TEST(ProfilerAppend, RetainedPoolOfAThousandEventsThenStreamedOnly) {
    Started started(detailed(3, 2048));
    ProfilerState& state = *started.state;
    // The expectations below rest on these two sizes. The pool has 1024 slots while the configured
    // limit is 1000 events, so it is the limit and not the slot count that ends retention.
    ASSERT_EQ(state.retainedPoolSlots, 1024u);
    ASSERT_EQ(state.threadBuffers.size(), 3u);
    // One thread takes the whole pool; a second finds it spent.
    for (std::uint64_t n = 0; n < 1100; ++n) {
        XELU::appendEvent(state, numbered(n));
    }
    // Resolved on the thread that did the appending, as the lookup answers for the caller. The
    // second thread does the same inside its lambda and hands the pointer out.
    ThreadBuffer* first = XELU::threadBuffer(state);
    ThreadBuffer* second = nullptr;
    onThread([&] {
        for (std::uint64_t n = 0; n < 50; ++n) {
            XELU::appendEvent(state, numbered(n));
        }
        second = XELU::threadBuffer(state);
    });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    // The 1100 events split at the limit: 0 to 999 are retained and 1000 to 1099 exist in the
    // stream ring alone. No event appears in both lists, so the two can be added up without
    // counting twice.
    EXPECT_EQ(numbers(retained(*first)), range(0, 1000));
    EXPECT_EQ(numbers(streamed(*first)), range(1000, 1100));
    EXPECT_EQ(second->retainedCount, 0u);
    EXPECT_EQ(numbers(streamed(*second)), range(0, 50));
    const std::vector<ThreadBuffer*> buffers{first, second};
    // 1000 retained and 100 streamed events of the first thread plus 50 streamed ones of the
    // second. Spending the retained pool is no drop as long as the stream ring has room.
    EXPECT_EQ(XELU::recordedEventCount(buffers), 1150u);
    EXPECT_EQ(XELU::droppedEventCount(state, buffers), 0u);
    EXPECT_TRUE(first->retainedFull);
    // The mark is that of the fullest single ring, 100, and not the 150 events that both rings
    // hold together.
    EXPECT_EQ(state.streamHighWaterMark, 100u);
    // Every accepted event also reaches the detailed ring (1024 slots).
    std::uint64_t skipped = 0;
    EXPECT_EQ(state.detailedRing->snapshot(skipped).size(), 1024u);
    // The ring was offered all 1150 events and keeps the last 1024, so its snapshot is shorter
    // than its submitted count although nothing was lost.
    EXPECT_EQ(state.detailedRing->submitted(), 1150u);
}

TEST(ProfilerAppend, AReleasedBufferContinuesWithTheNextThread) {
    Started started(detailed(2, 64));
    ProfilerState& state = *started.state;
    std::uint32_t firstIndex = 0;
    ThreadBuffer* firstBuffer = nullptr;
    onThread([&] {
        for (std::uint64_t n = 0; n < 3; ++n) {
            XELU::appendEvent(state, numbered(n));
        }
        firstIndex = XELU::ProfilerDetail::producerThreadIndex(state);
        firstBuffer = XELU::threadBuffer(state);
    });
    ASSERT_NE(firstBuffer, nullptr);
    // Valid only because onThread has joined: the buffer becomes available at the end of its
    // thread, not after the last append.
    EXPECT_TRUE(firstBuffer->available) << "released when its thread ended";
    std::uint32_t secondIndex = 0;
    ThreadBuffer* secondBuffer = nullptr;
    onThread([&] {
        XELU::appendEvent(state, numbered(3));
        XELU::appendEvent(state, numbered(4));
        secondIndex = XELU::ProfilerDetail::producerThreadIndex(state);
        secondBuffer = XELU::threadBuffer(state);
    });
    // The buffer is reused but the producer index is not. Events of both threads therefore lie one
    // after the other in one buffer and can be told apart only by the index stored in them.
    EXPECT_EQ(secondBuffer, firstBuffer);
    EXPECT_NE(secondIndex, firstIndex);
    const std::vector<Event> events = retained(*firstBuffer);
    ASSERT_EQ(numbers(events), range(0, 5));
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events[i].producer_thread_index, i < 3 ? firstIndex : secondIndex);
        // Worked through for i from 0 to 4, the expected sequences are 1, 2, 3 for the first
        // thread and then 3 - 2 = 1 and 4 - 2 = 2 for the second.
        EXPECT_EQ(events[i].producer_sequence, i < 3 ? i + 1 : i - 2);
    }

    // Both buffers owned: a third thread records nothing, each attempt
    // counted dropped.
    std::atomic<int> holding{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> owners;
    for (int i = 0; i < 2; ++i) {
        owners.emplace_back([&] {
            // One append makes the thread an owner, and it must then stay alive, because ending
            // would release the buffer. The main thread appends nothing in this test, so the two
            // buffers are both there for these two threads.
            XELU::appendEvent(state, numbered(9));
            ++holding;
            holding.notify_all();
            // Returns at once if the flag is already set, so an owner that comes here late cannot
            // miss the signal.
            done.wait(false);
        });
    }
    // A wait returns when the value differs from the one passed in, so the counter is read again
    // after each wake-up. Going from 0 to 1 wakes the loop, which then waits on 1 until the second
    // owner has its buffer.
    for (int seen = holding; seen < 2; seen = holding) {
        holding.wait(seen);
    }
    onThread([&] {
        XELU::appendEvent(state, numbered(10));
        XELU::appendEvent(state, numbered(11));
        EXPECT_EQ(XELU::threadBuffer(state), nullptr);
    });
    done = true;
    // The flag is stored before the notification, and the joins follow before the atomics go out
    // of scope, as the owners hold references to them.
    done.notify_all();
    for (std::thread& owner : owners) {
        owner.join();
    }
    EXPECT_EQ(state.droppedEvents, 2u);
}

TEST(ProfilerAppend, AStreamRingNobodyDrainsTakesItsSlotsAndDropsTheRest) {
    Started started(detailed(2, 64));
    ProfilerState& state = *started.state;
    ThreadBuffer& buffer = *state.threadBuffers[0];
    ASSERT_EQ(buffer.streamCapacity, 64u);
    for (std::uint64_t n = 0; n < 70; ++n) {
        // Calls the stream path directly on one buffer, so the retained pool takes no share of the
        // events. The first 64 fill the ring and 64 to 69 are refused: a full ring drops the
        // newest event and does not overwrite unread ones.
        XELU::appendStreamedJournalEvent(state, buffer, numbered(n));
    }
    EXPECT_EQ(buffer.streamedCount, 64u);
    EXPECT_EQ(buffer.droppedCount, 6u);
    EXPECT_EQ(numbers(streamed(buffer)), range(0, 64));
    EXPECT_EQ(state.streamHighWaterMark, 64u);

    // Drained, it takes events again while the journal writer runs ...
    buffer.streamReadCursor = 64;
    // Both flags are set by hand and no writer thread is started by this test, so the cursors move
    // only where the test moves them. Event 70 goes to slot 64 % 64 = 0, which the advanced read
    // cursor has freed.
    state.observersStarted = true;
    state.journalRunning = true;
    XELU::appendStreamedJournalEvent(state, buffer, numbered(70));
    EXPECT_EQ(buffer.streamedCount, 65u);
    // ... and drops every one once the writer has stopped.
    state.journalRunning = false;
    for (std::uint64_t n = 71; n < 74; ++n) {
        XELU::appendStreamedJournalEvent(state, buffer, numbered(n));
    }
    EXPECT_EQ(buffer.streamedCount, 65u);
    // Six drops from the full ring and three after the stop. The last three are refused although
    // 63 slots are free, as nothing would read them any more.
    EXPECT_EQ(buffer.droppedCount, 9u);
    EXPECT_EQ(XELU::droppedEventCount(state, {&buffer}), 9u);
}

TEST(ProfilerThreadBuffer, MadeFromAListOfEvents) {
    std::vector<Event> events;
    for (std::uint64_t n = 0; n < 2500; ++n) {
        events.push_back(numbered(n));
        events.back().timestamp_ns = 10 * n;
    }
    // The table size fits the last argument at 1024 events an entry, 262'144 / 256, and 2500
    // events then need three chunks. Retained events are read back across both chunk borders.
    const ThreadBuffer buffer(1, "XELU passive events", events, 262'144);
    EXPECT_EQ(buffer.threadName(), "XELU passive events");
    EXPECT_EQ(buffer.retainedCount, 2500u);
    EXPECT_EQ(buffer.chunkTableSize, 256u);
    EXPECT_EQ(buffer.ownChunks.size(), 3u);
    EXPECT_EQ(numbers(retained(buffer)), range(0, 2500));
    EXPECT_EQ(buffer.streamedCount, 0u);
    EXPECT_FALSE(buffer.available);
    // An empty list without the last argument still gets a table of one entry, so the smallest
    // buffer is not a special case of size zero.
    const ThreadBuffer empty(2, "none", {});
    EXPECT_EQ(empty.retainedCount, 0u);
    EXPECT_EQ(empty.chunkTableSize, 1u);
    // The function takes pointers to mutable buffers while these are const objects. The casts hold
    // only as long as it merely reads; a write through them would be undefined behaviour.
    EXPECT_EQ(XELU::recordedEventCount({const_cast<ThreadBuffer*>(&buffer), const_cast<ThreadBuffer*>(&empty)}), 2500u);
}

TEST(ProfilerAppend, CounterSamplesAtTheProfilersNow) {
    // Must come before the state is made, because the start-up readings are counted too. The
    // expected time of 4000 for the fourth reading means steps of 1000.
    const xelu_profiler_test::CountingClock clock;
    Started started({});
    ProfilerState& state = *started.state;
    const std::uint64_t origin = state.steadyOrigin;
    XELU::appendCounterSample(state, "Host.MemoryMiB", 12.5, 7);
    std::uint64_t skipped = 0;
    const std::vector<Event> events = state.passiveRing->snapshot(skipped);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0].name, "Host.MemoryMiB");
    EXPECT_EQ(events[0].kind, EventKind::Counter);
    EXPECT_EQ(events[0].category, PerformanceCategory::Counter);
    EXPECT_EQ(events[0].value, 12.5);
    EXPECT_EQ(events[0].correlation_id, 7u);
    // Start-up read the clock three times (origin and two anchors); the
    // sample's reading is the fourth.
    EXPECT_EQ(events[0].timestamp_ns, 4000 - origin);
}

// Submission integrity: sequences of world submissions (draw calls,
// triangles, specialized pipelines per correlation).
struct Submission {
    // Doubles, because the three figures travel as counter values and are passed on unchanged.
    double draws;
    double triangles;
    double pipelines;
};

void submit(ProfilerState& state, std::uint64_t correlation, const Submission& s) {
    Event draws = counterEvent("Work.DrawCalls", s.draws, correlation);
    // Only the draw-call counter is given a time here, 100 per correlation, so an onset timestamp
    // can be traced to its submission: 300 belongs to the third. The three counters share one
    // correlation, and together they complete one submission.
    draws.timestamp_ns = correlation * 100;
    XELU::updateSubmissionIntegrity(state, draws);
    XELU::updateSubmissionIntegrity(state, counterEvent("Work.Triangles", s.triangles, correlation));
    XELU::updateSubmissionIntegrity(state, counterEvent("Work.SpecializedPipelines.World", s.pipelines, correlation));
}

void world(ProfilerState& state, bool active) {
    Event instant = event("Host.Context.World");
    instant.argument0 = active ? 1 : 0;
    XELU::updateSubmissionIntegrity(state, instant);
}

TEST(ProfilerSubmissionIntegrity, SixCollapsedSubmissionsAfterAHealthyBaselineLatch) {
    // With 200 draw calls this one sets a baseline; the row with 127 shows a submission just under
    // the 128 needed. The collapsed one falls far below it in draw calls and triangles and has no
    // specialized pipeline.
    const Submission healthy{200, 5000, 12};
    const Submission collapsed{5, 50, 0};
    struct Case {
        const char* label;
        std::vector<Submission> submissions;
        bool latched;
        // The streak is the run still open at the end of the row, while the collapsed count covers
        // the whole row. Three collapses, a healthy submission and three more give a streak of 3
        // and a count of 6.
        std::uint64_t streak;
        std::uint64_t collapsedCount;
    };
    const Case cases[] = {
        {"six collapse", {healthy, collapsed, collapsed, collapsed, collapsed, collapsed, collapsed}, true, 6, 6},
        {"five do not", {healthy, collapsed, collapsed, collapsed, collapsed, collapsed}, false, 5, 5},
        {"a healthy one restarts the streak",
         {healthy, collapsed, collapsed, collapsed, healthy, collapsed, collapsed, collapsed},
         false,
         3,
         6},
        {"no baseline, no collapse",
         {collapsed, collapsed, collapsed, collapsed, collapsed, collapsed, collapsed},
         false,
         0,
         0},
        {"a baseline below 128 draw calls",
         {{127, 5000, 12}, collapsed, collapsed, collapsed, collapsed, collapsed, collapsed},
         false,
         0,
         0},
        {"a small but not collapsed submission keeps no baseline",
         {healthy, {20, 5000, 0}, collapsed, collapsed, collapsed, collapsed, collapsed, collapsed},
         true,
         6,
         6},
        {"two specialized pipelines are no collapse",
         {healthy, {5, 50, 2}, {5, 50, 2}, {5, 50, 2}, {5, 50, 2}, {5, 50, 2}, {5, 50, 2}},
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new state for each row, because the baseline, the streak and the latch would otherwise
        // carry over into the next one.
        const auto made = std::make_unique<ProfilerState>();
        ProfilerState& state = *made;
        world(state, true);
        // Counting from 1 makes the correlation equal to the submission's place in its row, which
        // the latched identifiers below rely on.
        std::uint64_t correlation = 1;
        for (const Submission& s : c.submissions) {
            submit(state, correlation++, s);
        }
        const XELU::SubmissionIntegrity& integrity = state.submissionIntegrity;
        EXPECT_EQ(integrity.collapseLatched, c.latched);
        EXPECT_EQ(integrity.streakLength, c.streak);
        EXPECT_EQ(integrity.collapsedSubmissions, c.collapsedCount);
        EXPECT_EQ(integrity.completedSubmissions, c.submissions.size());
        EXPECT_EQ(integrity.pendingCount, 0u);
        if (c.latched) {
            // The streak began with the third submission of the row.
            const std::uint64_t first = c.label == std::string("six collapse") ? 2 : 3;
            // The onset is where the streak began and not where the sixth collapse latched it.
            // That is submission 2 at time 200 in the plain row, and submission 3 at time 300
            // where a small submission stands in between.
            EXPECT_EQ(integrity.latchedOnsetTimestamp, first * 100);
            EXPECT_EQ(integrity.latchedFirstCollapsed.correlation_id, first);
            // The small submission in the second latched row is neither collapsed nor healthy, so
            // the last healthy one is still the first of the row.
            EXPECT_EQ(integrity.latchedLastHealthy.correlation_id, 1u);
            EXPECT_EQ(integrity.latchedLastHealthy.drawCalls, 200);
        }
    }
}

TEST(ProfilerSubmissionIntegrity, PendingSubmissionsAndTheWorldContext) {
    const auto made = std::make_unique<ProfilerState>();
    ProfilerState& state = *made;
    // Outside the world nothing is tracked.
    submit(state, 1, {200, 5000, 1});
    EXPECT_EQ(state.submissionIntegrity.completedSubmissions, 0u);

    world(state, true);
    // One counter each for correlations 5 and 6. Neither submission is complete, so two entries
    // are pending.
    XELU::updateSubmissionIntegrity(state, counterEvent("Work.DrawCalls", 10, 5));
    XELU::updateSubmissionIntegrity(state, counterEvent("Work.Triangles", 10, 6));
    EXPECT_EQ(state.submissionIntegrity.pendingCount, 2u);
    world(state, false);
    EXPECT_EQ(state.submissionIntegrity.pendingCount, 0u) << "leaving the world discards them";

    world(state, true);
    // One counter per correlation, so no entry completes and frees its place. The table takes 4096
    // of them and turns the last one away as a rejected event, leaving the earlier entries alone.
    for (std::uint64_t correlation = 1; correlation <= 4097; ++correlation) {
        XELU::updateSubmissionIntegrity(state, counterEvent("Work.DrawCalls", 1, correlation));
    }
    EXPECT_EQ(state.submissionIntegrity.pendingCount, 4096u);
    EXPECT_EQ(state.rejectedEvents, 1u) << "the 4097th pending submission";
    // Counters of another kind or name are not read.
    XELU::updateSubmissionIntegrity(state, event("Work.Triangles", EventKind::Instant));
    // The name has to match as a whole: a longer name that merely begins like a known counter is
    // not read.
    XELU::updateSubmissionIntegrity(state, counterEvent("Work.DrawCallsX", 1, 9999));
    EXPECT_EQ(state.submissionIntegrity.pendingCount, 4096u);
}

TEST(ProfilerSubmissionIntegrity, FedByEventsStoredInThreadBuffers) {
    Started started(detailed(2, 64));
    ProfilerState& state = *started.state;
    Event instant = event("Host.Context.World");
    instant.argument0 = 1;
    // The world instant has to be stored first, since counters that arrive outside the world are
    // not tracked. The three counters after it go through the normal append path and must complete
    // one submission without a direct call to the integrity update.
    XELU::appendEvent(state, instant);
    XELU::appendEvent(state, counterEvent("Work.DrawCalls", 300, 1));
    XELU::appendEvent(state, counterEvent("Work.Triangles", 3000, 1));
    XELU::appendEvent(state, counterEvent("Work.SpecializedPipelines.World", 4, 1));
    EXPECT_EQ(state.submissionIntegrity.completedSubmissions, 1u);
    EXPECT_EQ(state.submissionIntegrity.largestDrawCalls, 300);
}

TEST(ProfilerNames, ValidUTF8) {
    struct Case {
        std::string bytes;
        // Concerns a real zero byte alone. The overlong two-byte form of it stays invalid even
        // where the zero byte is allowed.
        bool nulAllowed;
        bool valid;
    };
    const Case cases[] = {
        {"", false, true},
        {"plain ASCII", false, true},
        {"\xC0\x80", true, false},          // overlong NUL
        {"\xC1\xBF", false, false},         // overlong
        {"\xE0\x80\x80", false, false},     // overlong
        {"\xE0\xA0\x80", false, true},      // U+0800
        {"\xED\xA0\x80", false, false},     // surrogate
        {"\xED\x9F\xBF", false, true},      // U+D7FF
        {"\xF4\x90\x80\x80", false, false}, // above U+10FFFF
        {"\xF4\x8F\xBF\xBF", false, true},  // U+10FFFF
        {"\xF0\x80\x80\x80", false, false}, // overlong
        {"\xF0\x9F\x98\x80", false, true},  // U+1F600
        {"\xF5\x80\x80\x80", false, false},
        {"\x80", false, false}, // a lone continuation byte
        {"\xC3", false, false}, // truncated
        {"\xE2\x82", false, false},
        {"\xC3\xA9t\xC3\xA9", false, true},
        {"\xC3\x28", false, false},
        {std::string("a\0b", 3), true, true},
        {std::string("a\0b", 3), false, false},
    };
    for (const Case& c : cases) {
        std::string hex;
        // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be
        // negative and the shift would index before the digit string. The trace is in hex because
        // many of the samples are not valid text to print.
        for (const unsigned char byte : c.bytes) {
            hex += "0123456789abcdef"[byte >> 4];
            hex += "0123456789abcdef"[byte & 15];
            hex += ' ';
        }
        SCOPED_TRACE(hex);
        EXPECT_EQ(XELU::validUTF8(c.bytes, c.nulAllowed), c.valid);
    }
}

TEST(ProfilerNames, EventNamesOfOneTo79Bytes) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"A", true},
        {std::string(79, 'a'), true},
        {std::string(80, 'a'), false},
        {std::string(300, 'a'), false},
        {"caf\xC3\xA9", true},
        {"bad\xFF", false},
    };
    for (const auto& [name, kept] : cases) {
        SCOPED_TRACE(name.size());
        Event made{};
        // Filled without a terminator, so the copy has to write its own. Otherwise the string
        // built from the field below would run on into the filler.
        std::memset(made.name, 'x', sizeof made.name);
        XELU::copyEventName(made, name.c_str());
        // A name that does not fit or is not valid text gives an empty name, not a shortened one.
        // Cutting at a byte limit could split a multi-byte character.
        EXPECT_EQ(std::string(made.name), kept ? name : "");
    }
    Event made{};
    made.name[0] = 'x';
    // A null name is treated like a rejected one and empties the field, whatever stood there
    // before.
    XELU::copyEventName(made, nullptr);
    EXPECT_EQ(made.name[0], '\0');
    EXPECT_STREQ(XELU::categoryName(PerformanceCategory::Pacing), "pacing");
    // The cast makes a value beyond the named categories, which must give a fallback text and not
    // an index past a table.
    EXPECT_STREQ(XELU::categoryName(static_cast<PerformanceCategory>(9)), "unknown");
}

TEST(ProfilerStagePredicates, BurstsOfInterpolation) {
    struct Case {
        EventKind kind;
        const char* name;
        std::uint64_t frames;
        std::uint64_t source; // high half of argument1
        std::uint64_t target; // low half
        bool burst;
    };
    const Case cases[] = {
        {EventKind::Duration, "Workload.InterpolationBatch", 4, 2, 5, true}, // ceil(5 / 2) = 3 < 4
        {EventKind::Duration, "Workload.InterpolationBatch", 3, 2, 5, false},
        {EventKind::Duration, "Workload.InterpolationBatch", 3, 30, 60, true},
        {EventKind::Duration, "Workload.InterpolationBatch", 2, 30, 60, false},
        {EventKind::Duration, "Workload.InterpolationBatch", 9, 0, 60, false},
        {EventKind::Duration, "Workload.InterpolationBatch", 9, 30, 0, false},
        {EventKind::Instant, "Workload.InterpolationBatch", 4, 2, 5, false},
        {EventKind::Duration, "Workload.InterpolationBatches", 4, 2, 5, false},
    };
    for (const Case& c : cases) {
        Event e = event(c.name, c.kind);
        e.argument0 = c.frames;
        // Rebuilds the packed rates, source above target. A burst has more frames than the target
        // rate needs per source frame, rounded up: 60 / 30 = 2, so 3 frames are a burst and 2 are
        // not. With either rate at zero the row expects no burst, whatever the frame count.
        e.argument1 = (c.source << 32) | c.target;
        EXPECT_EQ(XELU::isInterpolationBurstStage(e), c.burst) << c.name << " " << c.frames << " " << c.source;
    }
}

TEST(ProfilerStagePredicates, StagesOfTheCriticalPath) {
    const char* excluded[] = {
        "FrameProduction.GraphicsTaskDispatchDelay",
        "FrameProduction.GuestGraphicsSchedulerDelay",
        "Present.Batch",
        "Present.OutputFrame",
        "Application.Setup",
        "Application.ProcessDisplayLists",
        "Renderer.Frame",
        "State.FullSync",
        "State.FullSyncWorkloadAdvance",
        "State.UpdateScreenAndSubmit",
        "GPU.Frame",
        "GPU.Framebuffers",
        "Workload.Process",
        "Workload.InterpolationBatch",
        "FrameProduction.RuntimeVIInterval",
        "FrameProduction.PresentQueueStarvation",
        "FrameProduction.WorkloadQueueStarvation",
        "FrameProduction.RuntimeVIWakeDeadlineMiss",
        "FrameProduction.GuestGraphicsTaskInterval",
        "FrameProduction.GuestGraphicsWaitAfterCompletion",
        "Present.ActualScanoutInterval",
        "Present.DisplayVBlankInterval",
        "Present.DesktopOutputChangeInterval",
        "Present.PresentWaitCompletionInterval",
        "Present.EstimatedDisplayedFrameInterval",
        "Present.SwapChainImageReleaseObservationInterval",
        "Present.PresentationSlotGPUCompletion",
        "RenderWorker.Submit",
        "RenderWorker.",
    };
    for (const char* name : excluded) {
        // The cpu category and a length of 5 ns are enough for Renderer.DrawWorkload in the table
        // below, so a false result here is owed to the name. The bare "RenderWorker." shows that
        // the whole prefix is excluded, while "RenderWorkers.Submit" stays critical.
        EXPECT_FALSE(XELU::isCriticalPathStage(duration(name, PerformanceCategory::Cpu, 5))) << name;
    }
    struct Case {
        const char* name;
        PerformanceCategory category;
        std::uint64_t ns;
        EventKind kind;
        bool critical;
    };
    const Case cases[] = {
        {"Renderer.DrawWorkload", PerformanceCategory::Cpu, 5, EventKind::Duration, true},
        {"GPU.WorkloadPart", PerformanceCategory::Gpu, 5, EventKind::Duration, true},
        {"Present.Wait", PerformanceCategory::Wait, 5, EventKind::Duration, true},
        {"Present.Pacing", PerformanceCategory::Pacing, 5, EventKind::Duration, true},
        {"Renderer.UploadWait", PerformanceCategory::Upload, 5, EventKind::Duration, true},
        {"Renderer.TextureUpload", PerformanceCategory::Upload, 5, EventKind::Duration, false},
        {"Shader.Compile", PerformanceCategory::Compile, 5, EventKind::Duration, false},
        {"Pack.Read", PerformanceCategory::Io, 5, EventKind::Duration, false},
        {"Frame.Total", PerformanceCategory::Frame, 5, EventKind::Duration, false},
        {"Counter.Span", PerformanceCategory::Counter, 5, EventKind::Duration, false},
        {"Renderer.DrawWorkload", PerformanceCategory::Cpu, 0, EventKind::Duration, false},
        {"Renderer.DrawWorkload", PerformanceCategory::Cpu, 5, EventKind::Instant, false},
        {"RenderWorkers.Submit", PerformanceCategory::Cpu, 5, EventKind::Duration, true},
        {"GPU.Frames", PerformanceCategory::Gpu, 5, EventKind::Duration, true},
    };
    for (const Case& c : cases) {
        Event e = duration(c.name, c.category, c.ns);
        // The helper makes durations, so the kind is set afterwards for the row that needs an
        // instant of an otherwise critical stage.
        e.kind = c.kind;
        EXPECT_EQ(XELU::isCriticalPathStage(e), c.critical) << c.name;
    }
}

TEST(ProfilerStagePredicates, FrameProductionBackgroundAndCadence) {
    EXPECT_TRUE(XELU::isFrameProductionStage(event("FrameProduction.X")));
    // The prefix includes the dot and needs nothing after it, which keeps "FrameProductionX.Y"
    // out. The cadence check further down compares the full name instead.
    EXPECT_TRUE(XELU::isFrameProductionStage(event("FrameProduction.")));
    EXPECT_FALSE(XELU::isFrameProductionStage(event("FrameProduction")));
    EXPECT_FALSE(XELU::isFrameProductionStage(event("FrameProductionX.Y")));
    EXPECT_TRUE(XELU::isFrameProductionCadenceObservation(event("FrameProduction.RuntimeVIInterval")));
    EXPECT_FALSE(XELU::isFrameProductionCadenceObservation(event("FrameProduction.RuntimeVIIntervals")));
    EXPECT_TRUE(XELU::isConcurrentBackgroundStage(event("Anything", EventKind::Duration, PerformanceCategory::Io)));
    // Two ways lead to a background stage, by category as with the input and output one above, or
    // by name as here. An upload wait is neither, as it holds up the frame.
    EXPECT_TRUE(XELU::isConcurrentBackgroundStage(event("Present.PresentationSlotGPUCompletion")));
    EXPECT_FALSE(XELU::isConcurrentBackgroundStage(
        event("Renderer.UploadWait", EventKind::Duration, PerformanceCategory::Upload)));
    EXPECT_FALSE(
        XELU::isConcurrentBackgroundStage(event("Present.Wait", EventKind::Duration, PerformanceCategory::Wait)));
}

TEST(ProfilerJournal, OneEventLine) {
    Started started(detailed(2, 64));
    ProfilerState& state = *started.state;
    Event e = event("Quote\" back\\slash\ttab \xC3\xA9", EventKind::Counter, PerformanceCategory::Upload);
    e.timestamp_ns = 1;
    e.duration_ns = 2;
    e.thread_cpu_duration_ns = 3;
    e.correlation_id = 4;
    e.argument0 = 5;
    // The largest 64-bit value shows that integers are written as integers. Passed through a
    // double it would be rounded to 2^64.
    e.argument1 = 18446744073709551615u;
    e.gpu_start_ns = 7;
    e.gpu_end_ns = 8;
    // Written with 17 significant digits, enough to give back the same double, hence
    // 0.10000000000000001 in the line and 0.1 again once Python has parsed it.
    e.value = 0.1;
    e.producer_thread_index = 2;
    e.os_thread_id = 99;
    e.producer_sequence = 10;
    e.gpu_clock = true;
    e.thread_scope = true;
    const char name[] = "Render\nThread";
    // Producer indices start at 1, so the name of thread 2 lies in entry 1. The size includes the
    // terminating zero byte.
    std::memcpy(state.threadNames[1].name, name, sizeof name);
    state.threadNames[1].written = true;
    std::ostringstream out;
    XELU::writeJournalEvent(out, state, e);
    EXPECT_EQ(out.str(),
              "{\"record\":\"event\",\"name\":\"Quote\\\" back\\\\slash\\ttab \xC3\xA9\",\"category\":\"upload\","
              "\"kind\":2,\"timestamp_ns\":1,\"duration_ns\":2,\"thread_cpu_duration_ns\":3,"
              "\"correlation_id\":4,\"argument0\":5,\"argument1\":18446744073709551615,"
              "\"producer_sequence\":10,\"producer_thread_id\":2,\"gpu_start_ns\":7,\"gpu_end_ns\":8,"
              "\"value\":0.10000000000000001,\"thread_id\":2,\"os_thread_id\":99,"
              "\"thread_name\":\"Render\\nThread\",\"gpu_clock\":true,\"thread_cpu_measured\":false,"
              "\"thread_scope\":true}\n");
    // A thread beyond the maximum threads, or one that never named itself,
    // has no name.
    e.producer_thread_index = 3;
    // The entry for index 3 is filled on purpose: this state allows two threads, so the name must
    // be left out although it is there to be read.
    std::memcpy(state.threadNames[2].name, name, sizeof name);
    state.threadNames[2].written = true;
    std::ostringstream beyond;
    XELU::writeJournalEvent(beyond, state, e);
    EXPECT_NE(beyond.str().find("\"thread_name\":\"\","), std::string::npos);
    // Python's json reads the line back.
    const TempFolder dir{"xelu_profiler_journal"};
    jorvo_test::write_text(dir / "line.json", out.str());
    jorvo_test::write_text(dir / "read.py", R"(import json, sys
record = json.loads(open(sys.argv[1], 'rb').read())
for key, value in record.items():
    sys.stdout.buffer.write((key + '=' + str(value) + '|').encode())
)");
    // Error output is joined to the result, so a line that Python cannot parse shows its traceback
    // in the failed comparison instead of an empty string.
    const std::string read =
        jorvo_test::command_output(std::string(JORVO_TEST_PYTHON) + " '" + (dir / "read.py").string() + "' '" +
                                   (dir / "line.json").string() + "' 2>&1");
    EXPECT_EQ(read, "record=event|name=Quote\" back\\slash\ttab \xC3\xA9|category=upload|kind=2|timestamp_ns=1|"
                    "duration_ns=2|thread_cpu_duration_ns=3|correlation_id=4|argument0=5|"
                    "argument1=18446744073709551615|producer_sequence=10|producer_thread_id=2|gpu_start_ns=7|"
                    "gpu_end_ns=8|value=0.1|thread_id=2|os_thread_id=99|thread_name=Render\nThread|gpu_clock=True|"
                    "thread_cpu_measured=False|thread_scope=True|");
}

} // namespace
