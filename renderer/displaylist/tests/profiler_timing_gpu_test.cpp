// The renderer's GPU timings on lavapipe, read back from the profiler: a
// frame rendered to RAM times its native batch (setup, then draws and
// read-back) and pairs the queue's clock with the profiler's; the render
// thread times the sampled workloads, each span placed to end at the host
// time of its read; and the Vulkan queue's clock pair lies within its own
// uncertainty of the profiler's clock read beside it.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "profiler_test_support.hpp"
#include "state_rig.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/gpu/profiler_gpu_clocks.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"

namespace XELU::testing {
namespace {

using xelu_profiler_test::Environment;
using xelu_profiler_test::RecordingSession;

constexpr std::uint64_t QueryIdBit = std::uint64_t(1) << 62;
constexpr uint32_t Address = 0x10000;
constexpr uint32_t Width = 64;

// The events of one name, by name.
std::map<std::string, std::vector<Event>> byName(const std::vector<Event>& events) {
    std::map<std::string, std::vector<Event>> found;
    for (const Event& event : events) {
        found[event.name].push_back(event);
    }
    return found;
}

// A GPU duration as the renderer records them: of the GPU clock, its length
// the GPU's, ending at a host time between the two profiler readings.
void expectGpuSpan(const Event& e, std::uint64_t before, std::uint64_t after) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.category, PerformanceCategory::Gpu);
    EXPECT_EQ(e.kind, EventKind::Duration);
    EXPECT_TRUE(e.gpu_clock);
    EXPECT_LE(e.gpu_start_ns, e.gpu_end_ns);
    EXPECT_EQ(e.duration_ns, e.gpu_end_ns - e.gpu_start_ns);
    EXPECT_GE(e.timestamp_ns + e.duration_ns, before);
    EXPECT_LE(e.timestamp_ns + e.duration_ns, after);
}

// A rig whose profiler records in the gpu mode, started before the rig and
// stopped after it.
class ProfiledRigTest : public StateRigTest {
protected:
    std::unique_ptr<RecordingSession> session;
    std::uint64_t gpuInterval = 1;

    StateRig::Options options() const override {
        StateRig::Options o;
        o.family = MicrocodeFamily::None;
        o.renderSide = true;
        return o;
    }

    void SetUp() override {
        session =
            std::make_unique<RecordingSession>(Environment{{"XELU_PROFILE_MODE", "gpu"},
                                                           {"XELU_PROFILE_GPU_INTERVAL", std::to_string(gpuInterval)},
                                                           {"XELU_PROFILE_EVENT_CAPACITY", "65536"}});
        StateRigTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        rig->state->rdp->setColorImage(0, 2, Width, Address);
    }

    void TearDown() override {
        StateRigTest::TearDown();
        session.reset();
    }

    // A frame of one drawn pair on the colour image.
    void frame() {
        Workload& workload = rig->workload();
        workload.addFramebufferPair(Address, 0, 2, Width, 0);
        workload.fbPairs[workload.fbPairCount - 1].drawColorArea = FixedRect(0, 0, Width << 2, 8 << 2);
        rig->state->fullSync();
    }
};

TEST_F(ProfiledRigTest, ANativeBatchTimesItsSetupAndItsDrawsAndPairsTheClocks) {
    rig->emulator.renderToRAM = true;
    rig->emulator.copyWithGPU = true;
    session->take();
    const std::uint64_t before = PerformanceProfiler::nowNanoseconds();
    frame();
    const std::uint64_t after = PerformanceProfiler::nowNanoseconds();
    rig->takePublished();
    auto found = byName(session->take());

    // Every batch (the first pair may open with an empty one) is measured:
    // its three spans carry the batch's query id, 1, 2 ... with bit 62.
    const std::vector<Event>& wholes = found["GPU.NativeFramebuffer"];
    const std::size_t batches = wholes.size();
    ASSERT_GE(batches, 1u);
    ASSERT_EQ(found["GPU.NativeFramebuffer.Setup"].size(), batches);
    ASSERT_EQ(found["GPU.NativeFramebuffer.DrawAndReadback"].size(), batches);
    for (std::size_t b = 0; b < batches; b++) {
        SCOPED_TRACE(b);
        const Event whole = wholes[b];
        const Event setup = found["GPU.NativeFramebuffer.Setup"][b];
        const Event draws = found["GPU.NativeFramebuffer.DrawAndReadback"][b];
        for (const Event& e : {whole, setup, draws}) {
            expectGpuSpan(e, before, after);
            EXPECT_EQ(e.correlation_id, QueryIdBit | (b + 1)) << e.name;
            EXPECT_EQ(e.argument0, wholes[0].argument0) << e.name << ": the frame";
        }
        // Timestamps 0 <= 1 <= 2.
        EXPECT_EQ(setup.gpu_start_ns, whole.gpu_start_ns);
        EXPECT_EQ(setup.gpu_end_ns, draws.gpu_start_ns);
        EXPECT_EQ(draws.gpu_end_ns, whole.gpu_end_ns);
    }

    // The queue's clock paired for each batch.
    EXPECT_TRUE(found["GPU.ClockCalibrationUnavailable"].empty());
    ASSERT_EQ(found["GPU.FrameQueue"].size(), batches);
    ASSERT_EQ(found["GPU.ClockPair"].size(), batches);
    ASSERT_EQ(found["GPU.ClockQuality"].size(), batches);
    ASSERT_EQ(found["GPU.ClockQueue"].size(), batches);
    ASSERT_EQ(found["GPU.ClockWrap"].size(), batches);
    for (std::size_t b = 0; b < batches; b++) {
        SCOPED_TRACE(b);
        const Event queue = found["GPU.FrameQueue"][b];
        EXPECT_EQ(queue.correlation_id, QueryIdBit | (b + 1));
        EXPECT_EQ(queue.argument0, wholes[0].argument0);
        EXPECT_EQ(queue.argument1, rig->framebufferWorker->queueIdentity);
        const Event pair = found["GPU.ClockPair"][b];
        const std::uint64_t uncertainty = found["GPU.ClockQuality"][b].argument0;
        EXPECT_EQ(found["GPU.ClockQuality"][b].correlation_id, pair.correlation_id);
        EXPECT_GE(pair.argument1 + uncertainty, before);
        EXPECT_LE(pair.argument1, after + uncertainty);
        EXPECT_EQ(found["GPU.ClockQueue"][b].argument0, rig->framebufferWorker->queueIdentity);
        EXPECT_EQ(found["GPU.ClockQueue"][b].argument1 >> 32, 2u) << "the monotonic clock";
    }
}

// The pair of the Vulkan queue against profiler readings taken just before
// and after it: the host reading behind the pair lies between them, so the
// pair's profiler time may differ from that interval by its uncertainty
// only.
TEST_F(ProfiledRigTest, TheVulkanQueuesPairLiesWithinItsUncertainty) {
    for (int round = 0; round < 5; round++) {
        session->take();
        const std::uint64_t before = PerformanceProfiler::nowNanoseconds();
        ProfilerGpuClocks::recordFrame(rig->workloadWorker.get(), 9, std::uint64_t(round));
        const std::uint64_t after = PerformanceProfiler::nowNanoseconds();
        auto found = byName(session->take());
        ASSERT_EQ(found["GPU.ClockPair"].size(), 1u) << "the queue gave no calibration";
        const std::uint64_t pairTime = found["GPU.ClockPair"][0].argument1;
        const std::uint64_t uncertainty = found["GPU.ClockQuality"][0].argument0;
        ASSERT_LT(uncertainty, std::uint64_t(1'000'000)) << "a bound the driver gave";
        EXPECT_GE(pairTime + uncertainty, before) << round;
        EXPECT_LE(pairTime, after + uncertainty) << round;
    }
}

class SampledRenderThreadTest : public ProfiledRigTest {
protected:
    void SetUp() override {
        gpuInterval = 4;
        ProfiledRigTest::SetUp();
    }
};

// Workloads 1 to 8 drawn by the render thread with a GPU sample interval of
// 4: workloads 4 and 8 are timed, each span of the GPU clock ending at the
// host time of its read.
TEST_F(SampledRenderThreadTest, OnlySampledWorkloadsAreTimedAsGpuSpans) {
    std::vector<std::uint64_t> timed;
    for (std::uint64_t id = 1; id <= 8; id++) {
        frame();
        ASSERT_EQ(rig->lastPublished().submittedId, id);
        session->take();
        const std::uint64_t before = PerformanceProfiler::nowNanoseconds();
        rig->renderLastPublished();
        const std::uint64_t after = PerformanceProfiler::nowNanoseconds();
        rig->takePublished();
        auto found = byName(session->take());
        if (found["Renderer.Frame"].empty()) {
            EXPECT_TRUE(found["GPU.WorkloadPart"].empty()) << id;
            EXPECT_TRUE(found["GPU.Frame"].empty()) << id;
            continue;
        }
        timed.push_back(id);
        ASSERT_EQ(found["Renderer.Frame"].size(), 1u);
        ASSERT_EQ(found["GPU.WorkloadPart"].size(), 1u);
        ASSERT_EQ(found["GPU.Frame"].size(), 1u);
        const Event frameSpan = found["Renderer.Frame"][0];
        const Event part = found["GPU.WorkloadPart"][0];
        const Event whole = found["GPU.Frame"][0];
        for (const Event& e : {frameSpan, part, whole}) {
            expectGpuSpan(e, before, after);
            EXPECT_EQ(e.gpu_start_ns, frameSpan.gpu_start_ns) << e.name;
            EXPECT_EQ(e.gpu_end_ns, frameSpan.gpu_end_ns) << e.name;
        }
        EXPECT_EQ(frameSpan.correlation_id, id);
        const std::uint64_t frameCounter = frameSpan.argument0;
        EXPECT_EQ(part.correlation_id, frameCounter);
        EXPECT_EQ(part.argument0, id);
        EXPECT_EQ(part.argument1, 0u);
        EXPECT_EQ(whole.correlation_id, frameCounter);
        EXPECT_EQ(whole.argument0, id);
        EXPECT_EQ(whole.argument1, 1u) << "one part";
    }
    EXPECT_EQ(timed, (std::vector<std::uint64_t>{4, 8}));
}

} // namespace
} // namespace XELU::testing
