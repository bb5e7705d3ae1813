// The GPU clock pair of a sampled frame, against queues of the test's whose
// calibration reads the profiler's clock (a clock of the test's that moves
// a fixed step at every reading): the pair's profiler time must be the time
// at which the queue read its host clock, whatever the order of the
// readings around it.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "fake_render_device.hpp"
#include "profiler_test_support.hpp"
#include "xelu/gpu/profiler_gpu_clocks.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_clock.hpp"

namespace XELU {
namespace {

using testing::FakeCommandQueue;
using testing::FakeRenderDevice;
using xelu_profiler_test::Environment;
using xelu_profiler_test::ManualClock;
using xelu_profiler_test::RecordingSession;

// Checks which calibration events one sampled frame produces, by swapping a scripted queue into a
// render worker on the fake device. The table gives each case a calibration and the expected
// outcome: a reason for refusal, or a pair with its time and uncertainty. For each row the test
// sets the clock, opens a recording session, records a frame and compares the events taken from
// the session. The clock must exist before the session, whose origin is the zero point of the
// expected times. The worker's own queue is put back after each use, because the scripted one is
// destroyed first.
constexpr std::uint64_t Origin = 100'000'000'000; // 100 s
constexpr std::uint64_t Step = 1000;              // ns a clock reading
// Stands for an uncertainty that is unknown or too large to express.
constexpr std::uint64_t Largest = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t Queue = 5;

// A queue whose calibration the test fills; `asked` counts the requests and
// `readAt` is the steady clock when the last one was made.
class CalibratingQueue : public FakeCommandQueue {
public:
    CalibratingQueue() : FakeCommandQueue(false) {}
    bool getProfileClockCalibration(vondo::ProfileClockCalibration& calibration) override {
        asked++;
        // Clears whatever the caller passed in, so the fields seen afterwards come from fill
        // alone.
        calibration = vondo::ProfileClockCalibration();
        // This reading itself moves the manual clock by one step, so it falls at a distinct time
        // between the readings made before and after the request.
        readAt = ProfilerDetail::steadyNanoseconds();
        return fill(calibration, readAt);
    }
    // Receives the cleared calibration and the queue's clock reading, and returns whether a
    // calibration is available. It must be set before the queue is asked, since calling an empty
    // std::function throws.
    std::function<bool(vondo::ProfileClockCalibration&, std::uint64_t)> fill;
    int asked = 0;
    std::uint64_t readAt = 0;
};

// A calibration of the monotonic clock taken at host time `host`.
vondo::ProfileClockCalibration calibration(std::uint64_t host) {
    vondo::ProfileClockCalibration c;
    c.gpuTimestampNs = 777'000;
    c.hostTimestampNs = host;
    // At 1e9 ticks a second, one host tick is one nanosecond, so host times can be compared with
    // clock readings without conversion.
    c.hostTicksPerSecond = 1'000'000'000;
    c.maxDeviationNs = 300;
    c.valid = true;
    c.timestampValidBits = 36;
    // Equals 2 to the power of 36, matching the 36 valid bits at one nanosecond per tick.
    c.gpuTimestampWrapNs = 68'719'476'736;
    c.hostClockDomain = 2;
    // The fraction is deliberate for the check below: the event carries a whole number, and 12.25
    // is expected as 13, so the error is rounded up.
    c.periodErrorPpb = 12.25;
    return c;
}

using Seen = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>;

// Every row runs with a fresh clock, session, device and worker, so rows do not affect each
// other's times. Rows with a reason expect a single instant; the others expect four, followed by a
// second frame that checks the pair numbering.
TEST(ProfilerGpuClocks, ThePairOfAFrame) {
    struct Case {
        const char* label;
        Environment environment;
        std::function<bool(vondo::ProfileClockCalibration&, std::uint64_t)> fill; // empty: the base queue
        std::uint64_t queueIdentity;
        // The instants after "GPU.FrameQueue": the unavailable reason, or
        // the pair's profiler time (relative to the queue's reading) and
        // the uncertainty.
        int reason; // -1: a pair
        // Signed, because the calibration may lie before or after the queue's reading: -5'000'000
        // for one taken 5 ms earlier, 10'000 for one ten steps ahead.
        std::int64_t pairFromReading;
        std::uint64_t uncertainty;
        bool asked;
        // Long enough that a calibration 60 s old still lies after the session's origin. The row
        // about the origin uses 1 s instead: its calibration is then about 1.001 s old, so age
        // cannot be the cause of the refusal.
        std::uint64_t advance = 70'000'000'000; // profiler time at the frame
    };
    const Environment gpu{{"XELU_PROFILE_MODE", "gpu"}};
    // With a step of 1000 this is 1 + 2001 / 2 + 2 = 1003 in integer arithmetic. Adding the
    // calibration's own deviation of 300 gives the expected uncertainty of 1303 ns.
    const std::uint64_t spread = 1 + (2 * Step + 1) / 2 + 2; // tick, half the readings, 2
    // The two 60 s rows pin the age limit to the nanosecond. Both count from two steps after the
    // queue's reading: exactly 60 s is accepted and 1 ns more gives reason 2. Rows with an empty
    // fill keep the worker's own queue, so the scripted one is not asked.
    const std::vector<Case> cases = {
        {"the base calibration", gpu, {}, Queue, 0, 0, 0, false},
        {"no native queue", gpu, [](auto& c, std::uint64_t at) { return c = calibration(at), true; }, 0, 0, 0, 0,
         false},
        {"the queue gives none", gpu, [](auto&, std::uint64_t) { return false; }, Queue, 0, 0, 0, true},
        {"another host clock", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             // Differs from the accepted calibration in the clock domain alone, which gets its own
             // reason, 1, rather than the 2 used for unusable values.
             c.hostClockDomain = 1;
             return true;
         },
         Queue, 1, 0, 0, true},
        {"taken now", gpu, [](auto& c, std::uint64_t at) { return c = calibration(at), true; }, Queue, -1, 0,
         300 + spread, true},
        {"taken 5 ms before", gpu, [](auto& c, std::uint64_t at) { return c = calibration(at - 5'000'000), true; },
         Queue, -1, -5'000'000, 300 + spread, true},
        {"taken ahead of the readings", gpu,
         [](auto& c, std::uint64_t at) { return c = calibration(at + 10 * Step), true; }, Queue, -1, 10 * Step,
         300 + spread, true},
        {"60 s before", gpu,
         [](auto& c, std::uint64_t at) { return c = calibration(at + 2 * Step - 60'000'000'000), true; }, Queue, -1,
         2 * std::int64_t(Step) - 60'000'000'000, 300 + spread, true},
        {"more than 60 s before", gpu,
         [](auto& c, std::uint64_t at) { return c = calibration(at + 2 * Step - 60'000'000'001), true; }, Queue, 2, 0,
         0, true},
        {"no tick rate", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             c.hostTicksPerSecond = 0;
             return true;
         },
         Queue, 2, 0, 0, true},
        {"a negative period error", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             c.periodErrorPpb = -0.5;
             return true;
         },
         Queue, 2, 0, 0, true},
        {"a period error above 1e9", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             c.periodErrorPpb = 1'000'000'000.5;
             return true;
         },
         Queue, 2, 0, 0, true},
        {"before the profiler's origin", gpu,
         [](auto& c, std::uint64_t) { return c = calibration(Origin - 1'000'000), true; }, Queue, 2, 0, 0, true,
         1'000'000'000},
        {"a deviation not known", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             // An unknown deviation does not suppress the pair. It is still recorded at the right
             // time, with the largest value as its uncertainty.
             c.valid = false;
             return true;
         },
         Queue, -1, 0, Largest, true},
        {"a deviation that overflows", gpu,
         [](auto& c, std::uint64_t at) {
             c = calibration(at);
             // Adding the spread of 1003 to this value would wrap round to 1001 and look very
             // precise. The expected result stays at the largest value instead.
             c.maxDeviationNs = Largest - 1;
             return true;
         },
         Queue, -1, 0, Largest, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ManualClock clock(Origin, Step);
        RecordingSession session(c.environment);
        // The session's zero point on the steady clock; event times are relative to it, while
        // readAt is absolute.
        const std::uint64_t origin = session.state().steadyOrigin;
        clock.advance(c.advance);
        FakeRenderDevice device;
        RenderWorker worker(&device, "Clock", vondo::RenderCommandListType::DIRECT);
        CalibratingQueue queue;
        queue.fill = c.fill;
        // Remembered so that it can be restored. The scripted queue is declared after the worker
        // and destroyed before it, so the worker must not be left pointing at it.
        vondo::RenderCommandQueue* own = worker.commandQueue;
        if (c.fill) {
            worker.commandQueue = &queue;
        }
        worker.queueIdentity = c.queueIdentity;
        // Discards the events of the set-up, so that the first one taken later belongs to the
        // recorded frame.
        session.take();
        ProfilerGpuClocks::recordFrame(&worker, 41, 42);
        worker.commandQueue = own;
        EXPECT_EQ(queue.asked, c.asked ? 1 : 0);

        std::vector<Event> events = session.take();
        // The frame event and the closing duration are expected in every case. Without both,
        // front(), back() and the slice below would not be meaningful.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(Seen(events.front().name, events.front().correlation_id, events.front().argument0,
                       events.front().argument1),
                  Seen("GPU.FrameQueue", 41, 42, c.queueIdentity));
        const Event scope = events.back();
        EXPECT_STREQ(scope.name, "Recorder.GPUClockCalibration");
        EXPECT_EQ(scope.kind, EventKind::Duration);
        EXPECT_EQ(scope.category, PerformanceCategory::Cpu);
        EXPECT_EQ(scope.correlation_id, c.queueIdentity);
        // Drops the frame event and the duration, leaving the instants that differ from case to
        // case.
        events = std::vector<Event>(events.begin() + 1, events.end() - 1);
        for (const Event& e : events) {
            EXPECT_EQ(e.category, PerformanceCategory::Gpu) << e.name;
            EXPECT_EQ(e.kind, EventKind::Instant) << e.name;
        }
        if (c.reason >= 0) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(Seen(events[0].name, events[0].correlation_id, events[0].argument0, events[0].argument1),
                      Seen("GPU.ClockCalibrationUnavailable", c.queueIdentity, std::uint64_t(c.reason), 0));
            continue;
        }
        ASSERT_EQ(events.size(), 4u);
        // The number is taken from the first event instead of being fixed, and the other three
        // must carry the same one, which is what ties them together.
        const std::uint64_t pair = events[0].correlation_id;
        const vondo::ProfileClockCalibration given = calibration(0);
        // The offset can be negative, so the sum is done in signed arithmetic. A reading
        // 70,000,005,000 ns after the origin with an offset of -5,000,000 gives 69,995,005,000.
        const std::uint64_t pairTime = std::uint64_t(std::int64_t(queue.readAt - origin) + c.pairFromReading);
        // The queue event packs two values into one argument: the host clock domain, 2, in the
        // upper 32 bits and the 36 valid bits in the lower ones.
        const std::vector<Seen> expected = {
            {"GPU.ClockPair", pair, given.gpuTimestampNs, pairTime},
            {"GPU.ClockQueue", pair, Queue, (std::uint64_t{2} << 32) | 36},
            {"GPU.ClockQuality", pair, c.uncertainty, 13},
            {"GPU.ClockWrap", pair, given.gpuTimestampWrapNs, 0},
        };
        for (std::size_t i = 0; i < 4; i++) {
            EXPECT_EQ(Seen(events[i].name, events[i].correlation_id, events[i].argument0, events[i].argument1),
                      expected[i]);
        }
        // The next pair takes the next number.
        worker.commandQueue = &queue;
        ProfilerGpuClocks::recordFrame(&worker, 43, 44);
        worker.commandQueue = own;
        std::vector<Event> next = session.take("GPU.ClockPair");
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].correlation_id, pair + 1);
    }
}

TEST(ProfilerGpuClocks, NothingWithoutAWorkerAQueueOrGpuInstrumentation) {
    FakeRenderDevice device;
    RenderWorker worker(&device, "Clock", vondo::RenderCommandListType::DIRECT);
    // A usable identity, so that the silence expected below comes from the mode, the missing
    // worker or the missing queue and not from this field.
    worker.queueIdentity = Queue;
    {
        // The inner block ends the passive session before the gpu session starts. In passive mode
        // not even the frame event is expected.
        RecordingSession session(Environment{{"XELU_PROFILE_MODE", "passive"}});
        session.take();
        ProfilerGpuClocks::recordFrame(&worker, 1, 2);
        EXPECT_TRUE(session.take().empty());
    }
    RecordingSession session(Environment{{"XELU_PROFILE_MODE", "gpu"}});
    session.take();
    ProfilerGpuClocks::recordFrame(nullptr, 1, 2);
    vondo::RenderCommandQueue* own = worker.commandQueue;
    // The worker itself is valid here and lacks just its queue. The pointer is restored before the
    // worker is destroyed.
    worker.commandQueue = nullptr;
    ProfilerGpuClocks::recordFrame(&worker, 1, 2);
    worker.commandQueue = own;
    EXPECT_TRUE(session.take().empty());
}

} // namespace
} // namespace XELU
