// The audio profile: streams started, rephased, fed and stopped, their
// device callbacks, and every error code, read back from the recorder.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "profiler_test_support.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/recorder.hpp"

namespace xelu_profiler_test::audio_profile {
namespace {

using XELU::AudioProfile;
using XELU::Event;
using XELU::EventKind;
using XELU::PerformanceCategory;
using XELU::ProfilerState;
using xelu_profiler_test::Environment;
using xelu_profiler_test::RecordingSession;

// One instant as the table writes it: name, correlation (the stream), the
// two arguments.
using Seen = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>;

// Checks kind and category for each event on the way, so the table's rows need to spell out only
// the four values that differ.
std::vector<Seen> seen(const std::vector<Event>& events) {
    std::vector<Seen> out;
    for (const Event& e : events) {
        EXPECT_EQ(e.kind, EventKind::Instant) << e.name;
        EXPECT_EQ(e.category, PerformanceCategory::Cpu) << e.name;
        out.emplace_back(e.name, e.correlation_id, e.argument0, e.argument1);
    }
    return out;
}

// A callback's begin event packs two values into one argument: the stream's phase from bit 56 up
// and the frame count below it. Phase 4 with 512 frames gives 0x0400000000000200. Frame counts
// must therefore stay below 2^56, or they would run into the phase.
constexpr std::uint64_t Phase4Frames512 = 512 + (std::uint64_t{4} << 56);

// Each row runs its steps in a session of its own and then compares events and counters. Two kinds
// of refusal show in the numbers: a refused callback records nothing and adds to both rejected and
// dropped, while a refused control call, such as a start or a phase, records an error event and
// adds to rejected alone.
TEST(AudioProfile, StreamsCallbacksAndErrors) {
    struct Case {
        const char* label;
        Environment environment;
        std::function<void(ProfilerState&)> steps;
        std::vector<Seen> expected;
        std::uint64_t rejected, dropped;
    };
    const Environment passive{};
    const Seen start1{"Audio.StreamStart", 1, 44100, 2};
    // Repeats the stream's format ahead of its later events. In the row with phase 4 it appears
    // twice, before the phase event and again before the first callback.
    const Seen context1{"Audio.StreamContext", 1, 44100, 2};
    // The code travels in the first argument, with the stream as correlation. For instance, 2
    // answers a second start, 4 a stream that was never started and 5 one that has stopped.
    const auto error = [](std::uint64_t stream, std::uint64_t code) {
        return Seen{"Audio.InstrumentationError", stream, code, 0};
    };
    const std::vector<Case> cases = {
        {"a stream starts with its format",
         passive,
         [](ProfilerState&) { AudioProfile::start(1, 44100, 2); },
         {start1},
         0,
         0},
        {"a second start of the stream",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::start(1, 48000, 2);
         },
         {start1, error(1, 2)},
         1,
         0},
        {"stream 0", passive, [](ProfilerState&) { AudioProfile::start(0, 44100, 2); }, {error(0, 1)}, 1, 0},
        {"7999 Hz claims no slot",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 7999, 2);
             // Starting the same stream again is what proves the point: had the refused rate
             // claimed a slot, this call would end in error 2.
             AudioProfile::start(1, 44100, 2);
         },
         {error(1, 6), start1},
         1,
         0},
        {"33 channels claim no slot",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 48000, 33);
             AudioProfile::callbackBegin(1, 1, 512, 0); // unregistered: only counted
         },
         {error(1, 6)},
         2,
         1},
        {"the highest rate and most channels",
         passive,
         [](ProfilerState&) { AudioProfile::start(1, 768000, 32); },
         {{"Audio.StreamStart", 1, 768000, 32}},
         0,
         0},
        {"phase 7",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::phase(1, 7);
         },
         {start1, error(1, 7)},
         1,
         0},
        {"a phase after the stop",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::stop(1);
             // A stopped stream stays known but inactive, so both this call and the second stop
             // report code 5, not the code for an unknown stream.
             AudioProfile::phase(1, 1);
             AudioProfile::stop(1);
         },
         {start1, context1, {"Audio.StreamStop", 1, 0, 0}, error(1, 5), error(1, 5)},
         2,
         0},
        {"phase 4, then a callback of 512 frames",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::phase(1, 4);
             // One begin call records two events, the begin with phase and frames and the
             // occupancy with 300, since a single event has no room for all the values.
             AudioProfile::callbackBegin(1, 9, 512, 300);
             AudioProfile::callbackEnd(1, 9, 12);
         },
         {start1,
          context1,
          {"Audio.StreamPhase", 1, 4, 0},
          context1,
          {"Audio.CallbackBeginV2", 1, 9, Phase4Frames512},
          {"Audio.CallbackOccupancy", 1, 9, 300},
          {"Audio.CallbackEnd", 1, 9, 12}},
         0,
         0},
        {"produced frames",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::produced(1, 100, 200);
             AudioProfile::produced(2, 1, 1);
         },
         {start1, context1, {"Audio.ProducerFrames", 1, 100, 200}, error(2, 4)},
         1,
         0},
        {"callbacks that cannot be recorded are only counted",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             AudioProfile::callbackBegin(1, 9, 0, 0);                      // no frames
             AudioProfile::callbackBegin(1, 0, 512, 0);                    // callback 0
             AudioProfile::callbackBegin(1, 9, std::uint64_t{1} << 56, 0); // too many frames
             AudioProfile::callbackEnd(1, 9, std::uint64_t{1} << 56);      // too much silence
             AudioProfile::callbackEnd(1, 0, 0);                           // callback 0
             AudioProfile::callbackBegin(2, 9, 512, 0);                    // unregistered
             AudioProfile::callbackBegin(0, 9, 512, 0);                    // stream 0
             // Comes late on purpose: the seven refused callbacks before it meet an active stream
             // or no stream at all, and only the last one meets an inactive stream. The context
             // event also appears only here, as refused callbacks do not bring it out.
             AudioProfile::stop(1);
             AudioProfile::callbackEnd(1, 9, 0); // inactive
         },
         {start1, context1, {"Audio.StreamStop", 1, 0, 0}},
         8,
         8},
        {"the largest frame counts",
         passive,
         [](ProfilerState&) {
             AudioProfile::start(1, 44100, 2);
             // 2^56 - 1 is the largest count that fits below the phase bits. The stream is in
             // phase 0, so the argument equals the count itself.
             AudioProfile::callbackBegin(1, 9, (std::uint64_t{1} << 56) - 1, 0);
             AudioProfile::callbackEnd(1, 9, (std::uint64_t{1} << 56) - 1);
         },
         {start1,
          context1,
          {"Audio.CallbackBeginV2", 1, 9, (std::uint64_t{1} << 56) - 1},
          {"Audio.CallbackOccupancy", 1, 9, 0},
          {"Audio.CallbackEnd", 1, 9, (std::uint64_t{1} << 56) - 1}},
         0,
         0},
        {"a held stream counts a second callback",
         passive,
         [](ProfilerState& state) {
             AudioProfile::start(1, 44100, 2);
             for (XELU::AudioStreamSlot& slot : state.audioStreams) {
                 if (slot.streamId.load() == 1) {
                     // Setting the flag by hand acts as another callback that is inside the
                     // stream's slot. The next one is dropped at once and does not wait for the
                     // slot.
                     slot.busy.store(true);
                 }
             }
             AudioProfile::callbackBegin(1, 9, 512, 0);
         },
         {start1},
         1,
         1},
        {"the 65th stream",
         passive,
         [](ProfilerState& state) {
             for (std::uint64_t stream = 1; stream <= 64; stream++) {
                 AudioProfile::start(stream << 32, 44100, 2); // home slots apart from the id's low bits
             }
             for (std::uint64_t stream = 1; stream <= 64; stream++) {
                 // Shows that all 64 slots are taken, wherever the ids landed, so the next start
                 // fails for want of a slot. A failed ASSERT here leaves only the lambda, not the
                 // whole test.
                 ASSERT_NE(state.audioStreams[stream - 1].streamId.load(), 0u);
             }
             AudioProfile::start(65, 44100, 2);
         },
         {},
         1,
         0},
        {"while not capturing the callbacks count nothing",
         passive,
         [](ProfilerState& state) {
             AudioProfile::start(1, 44100, 2);
             state.capturing.store(false);
             AudioProfile::callbackBegin(1, 9, 512, 0);
             AudioProfile::callbackEnd(1, 9, 0);
             AudioProfile::produced(1, 1, 1);
             // The phase change is kept although no event tells of it: the callback after capture
             // resumes has 3 in its upper bits, 1 + (3 << 56).
             AudioProfile::phase(1, 3); // changes the stream, records nothing
             state.capturing.store(true);
             AudioProfile::callbackBegin(1, 10, 1, 0);
         },
         {start1,
          context1,
          {"Audio.CallbackBeginV2", 1, 10, 1 + (std::uint64_t{3} << 56)},
          {"Audio.CallbackOccupancy", 1, 10, 0}},
         0,
         0},
        {"detailed: no buffer left for the callbacks",
         smallDetailed(),
         [](ProfilerState& state) {
             // Gives the test's own thread a buffer before the loop marks the others as owned.
             // Without it, the error event expected from the start would have no buffer to go to.
             XELU::PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.OwnBuffer", 0, 0, 0);
             for (const auto& buffer : state.threadBuffers) {
                 buffer->available.store(false); // every other buffer is owned
             }
             // Fails with code 10, since no buffer is left for the stream's callbacks. The two
             // callbacks that follow are then refused as well, which makes 3 rejected and 2
             // dropped.
             AudioProfile::start(1, 44100, 2);
             AudioProfile::callbackBegin(1, 9, 512, 0);
             AudioProfile::callbackEnd(1, 9, 0);
         },
         {{"Test.OwnBuffer", 0, 0, 0}, error(1, 10)},
         3,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingSession session(c.environment);
        ProfilerState& state = session.state();
        c.steps(state);
        // This row's expected list is empty because 64 starts would swamp the table; the number of
        // events and the last one are checked instead.
        if (std::string(c.label) == "the 65th stream") {
            // 64 starts, then the error.
            const std::vector<Event> events = session.take();
            ASSERT_EQ(events.size(), 65u);
            EXPECT_EQ(seen({events.back()}), (std::vector<Seen>{error(65, 3)}));
        } else {
            EXPECT_EQ(seen(session.take()), c.expected);
        }
        EXPECT_EQ(state.rejectedEvents.load(), c.rejected);
        EXPECT_EQ(state.droppedEvents.load(), c.dropped);
        // Calls that were refused halfway must also have left the in-flight count, or it would
        // stay above zero.
        EXPECT_EQ(state.inFlight.load(), 0u);
    }
}

TEST(AudioProfile, StartingAStreamSetsItsMetadata) {
    RecordingSession session;
    AudioProfile::start(3, 48000, 2);
    // Held to the end of the test, because the reference below looks straight into the shared map.
    std::lock_guard lock(session.state().metadataMutex);
    const auto& metadata = session.state().metadata;
    EXPECT_EQ(metadata.at("producer.audio_stream.schema"), "xelu-audio-v2");
    EXPECT_EQ(metadata.at("producer.audio_stream.supported"), "1");
    EXPECT_EQ(metadata.at("producer.audio_stream.enabled"), "1");
}

// In the detailed mode a stream's callbacks go into a buffer of the stream's
// own: streamed only, never a buffer of the device thread, yet carrying that
// thread's identity.
TEST(AudioProfile, DetailedCallbacksFillTheStreamsOwnBuffer) {
    RecordingSession session(smallDetailed());
    ProfilerState& state = session.state();
    AudioProfile::start(1, 48000, 2);
    // The slot is searched for by stream id, since its position in the array is not fixed by the
    // order of starts.
    XELU::ThreadBuffer* streamBuffer = nullptr;
    for (const XELU::AudioStreamSlot& slot : state.audioStreams) {
        if (slot.streamId.load() == 1) {
            streamBuffer = slot.buffer;
        }
    }
    ASSERT_NE(streamBuffer, nullptr);
    EXPECT_EQ(streamBuffer->threadName(), "Audio.Callback");
    // Marked full from the start, so events go only to the streaming ring; the retained count is
    // checked to be 0 after the callbacks.
    EXPECT_TRUE(streamBuffer->retainedFull);
    const auto available = [&] {
        int count = 0;
        for (const auto& buffer : state.threadBuffers) {
            count += buffer->available.load() ? 1 : 0;
        }
        return count;
    };
    // Counted after the start, when the stream's buffer is already claimed, so any change can come
    // only from the device thread.
    const int before = available();

    std::uint32_t deviceIndex = 0;
    std::thread device([&] {
        AudioProfile::callbackBegin(1, 1, 256, 128);
        AudioProfile::callbackEnd(1, 1, 0);
        // Has to be asked on the device thread itself, as the index belongs to the calling thread.
        deviceIndex = XELU::ProfilerDetail::producerThreadIndex(state);
    });
    // The join orders the thread's writes before the reads below, which makes the plain
    // deviceIndex and the ring's entries readable here.
    device.join();
    EXPECT_EQ(available(), before) << "the device thread claims no buffer";
    // Two calls give four events: context, begin, occupancy and end. The check also guards the
    // loop from reading entries that were never filled.
    ASSERT_EQ(streamBuffer->streamWriteCursor.load(), 4u);
    EXPECT_EQ(streamBuffer->retainedCount.load(), 0u);
    const char* names[] = {"Audio.StreamContext", "Audio.CallbackBeginV2", "Audio.CallbackOccupancy",
                           "Audio.CallbackEnd"};
    for (std::uint64_t i = 0; i < 4; i++) {
        const Event& e = streamBuffer->streamRing[i];
        EXPECT_STREQ(e.name, names[i]);
        EXPECT_EQ(e.producer_thread_index, deviceIndex);
        // The sequence runs from 1 to 4, so the device thread numbers its own events and the start
        // recorded by the test's thread is not counted in.
        EXPECT_EQ(e.producer_sequence, i + 1);
        EXPECT_EQ(e.correlation_id, 1u);
    }
    // The detailed ring holds them too, after the start.
    const std::vector<Event> ring = session.take();
    // The start from the test's thread plus the four callback events, in the order they were
    // recorded.
    ASSERT_EQ(ring.size(), 5u);
    EXPECT_STREQ(ring[0].name, "Audio.StreamStart");
    EXPECT_STREQ(ring[4].name, "Audio.CallbackEnd");
}

} // namespace
} // namespace xelu_profiler_test::audio_profile
