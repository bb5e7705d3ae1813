// The Vulkan device, queues, fences and timestamps live on lavapipe.
#include <ctime>

#include <gtest/gtest.h>

#include "support/gpu_fixture.hpp"

namespace {

using namespace vondo;
using vondo::testing::GpuTest;

class VulkanDeviceTest : public GpuTest {};

TEST_F(VulkanDeviceTest, ReportsTheSoftwareDeviceAndItsCapabilities) {
    const RenderDeviceDescription& description = device->getDescription();
    // rfind with position 0 matches only at the start of the name; the rest varies with the
    // driver's build and is left open.
    EXPECT_EQ(description.name.rfind("llvmpipe", 0), 0u) << description.name;
    EXPECT_EQ(description.type, RenderDeviceType::CPU);

    // Rebuilds the start-up line with the driver version in upper-case hex. Name and version come
    // from the description, so the check survives a driver update, while the two API versions are
    // fixed.
    const std::string line = "VONDO_VULKAN_DEVICE name=" + description.name + " api=1.3 driver=0x" + [&] {
        char hex[16];
        snprintf(hex, sizeof(hex), "%X", uint32_t(description.driverVersion));
        return std::string(hex);
    }() + " allocator_api=1.2\n";
    EXPECT_NE(startupLog.find(line), std::string::npos) << startupLog;

    // Searches the whole list, because the test does not depend on where the software device is
    // placed among the machine's adapters.
    bool listed = false;
    for (const std::string& name : renderInterface->getDeviceNames()) {
        listed = listed || (name == description.name);
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);

    const RenderDeviceCapabilities& caps = device->getCapabilities();
    // These flags are fixed expectations for the software device. The limits further down are
    // compared with what the driver itself reports, so they need no change when the driver does.
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.sampleLocations);
    EXPECT_FALSE(caps.presentWait);
    EXPECT_FALSE(caps.displayTiming);
    EXPECT_FALSE(caps.descriptorIndexing);
    EXPECT_TRUE(caps.unalignedBlockCompression);
    EXPECT_TRUE(caps.nativeResolve);
    EXPECT_EQ(caps.maxTextureSize, vulkanDevice()->physicalDeviceProperties.limits.maxImageDimension2D);
    EXPECT_EQ(caps.maxPerStageSampledImages,
              vulkanDevice()->physicalDeviceProperties.limits.maxPerStageDescriptorSampledImages);
    EXPECT_EQ(caps.maxPerStageResources, vulkanDevice()->physicalDeviceProperties.limits.maxPerStageResources);
    EXPECT_EQ(caps.maxDescriptorSetSampledImages,
              vulkanDevice()->physicalDeviceProperties.limits.maxDescriptorSetSampledImages);
    // The threshold is 512 MiB, and exactly that much does not count as above it.
    EXPECT_EQ(caps.preferHDR, description.dedicatedVideoMemory > 0x20000000ull);
    EXPECT_GT(description.dedicatedVideoMemory, 0u);
    EXPECT_TRUE(vulkanDevice()->nullDescriptorSupported);
    EXPECT_EQ(vulkanDevice()->nullBuffer, nullptr);
    EXPECT_EQ(vulkanDevice()->calibratedTimestampsMode, 1u);
}

// Sample counts are a bit mask in which bit 0 stands for one sample, so that bit has to be set for
// both formats.
TEST_F(VulkanDeviceTest, SampleCountsOfAColourAndADepthFormat) {
    const uint32_t colour = device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(colour & 1u, 1u);
    // Masking with the inverted limit leaves only counts the framebuffer does not support; none
    // may remain.
    EXPECT_EQ(colour & ~vulkanDevice()->physicalDeviceProperties.limits.framebufferColorSampleCounts, 0u);
    const uint32_t depth = device->getSampleCountsSupported(RenderFormat::D32_FLOAT);
    EXPECT_EQ(depth & 1u, 1u);
}

// Three queues of different types end up on one native queue, compared pairwise through the copy
// queue. A null queue shares nothing.
TEST_F(VulkanDeviceTest, DirectAndCopyQueuesShareTheOneNativeQueue) {
    auto direct = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto copy = device->createCommandQueue(RenderCommandListType::COPY);
    auto compute = device->createCommandQueue(RenderCommandListType::COMPUTE);
    EXPECT_TRUE(direct->sharesNativeQueue(copy.get()));
    EXPECT_TRUE(copy->sharesNativeQueue(compute.get()));
    EXPECT_FALSE(direct->sharesNativeQueue(nullptr));
    // Both queues refer to the same state object, which is how a failure on one can reach the
    // other.
    EXPECT_EQ(direct->queueState, copy->queueState);

    VulkanQueue* native = static_cast<VulkanCommandQueue*>(direct.get())->queue;
    // The native queue keeps a list of the queues built on it: three after creation, two once the
    // copy queue is destroyed.
    EXPECT_EQ(native->virtualQueues.size(), 3u);
    copy.reset();
    EXPECT_EQ(native->virtualQueues.size(), 2u);
}

// A queue on the real native queue whose driver submission fails.
class FailingQueue : public VulkanCommandQueue {
public:
    using VulkanCommandQueue::VulkanCommandQueue;
    // Replaces only the step that would call the driver. The public executeCommandLists of the
    // base class still runs around it, so the failure takes the normal path of logging and marking
    // the native queue.
    void executeCommandListsImpl(const RenderCommandList* const*, uint32_t, RenderCommandSemaphore* const*, uint32_t,
                                 RenderCommandSemaphore* const*, uint32_t, RenderCommandFence*) override {
        throw RenderCommandFailure(RenderCommandFailureKind::DEVICE_LOST, "vkQueueSubmit", VK_ERROR_DEVICE_LOST);
    }
};

// The failure happens on one queue and is observed on another. The direct queue has had no error
// of its own, yet it must refuse work, because both submit to the same native queue.
TEST_F(VulkanDeviceTest, FailedSubmissionPoisonsTheSharedNativeQueue) {
    auto direct = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = direct->createCommandList();
    list->begin();
    list->end();
    auto fence = device->createCommandFence();

    FailingQueue failing(vulkanDevice(), RenderCommandListType::COPY);
    ASSERT_TRUE(failing.sharesNativeQueue(direct.get()));
    ::testing::internal::CaptureStderr();
    // No lists are needed, as the override throws without looking at its arguments.
    EXPECT_THROW(failing.executeCommandLists(nullptr, 0), RenderCommandFailure);
    try {
        const RenderCommandList* lists[] = {list.get()};
        direct->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        ADD_FAILURE() << "the poisoned native queue accepted a submission";
    } catch (const RenderCommandFailure& failure) {
        // The refusal has its own kind and the code -1, which tells it apart from the original
        // device loss with native code -4.
        EXPECT_EQ(failure.kind, RenderCommandFailureKind::SUBMISSION_FAILED);
        EXPECT_EQ(failure.nativeCode, -1);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VONDO_GPU_FAILURE vkQueueSubmit failed; GPU resource retirement is unsafe (native code -4)."),
              std::string::npos);
    EXPECT_NE(log.find("VONDO_GPU_FAILURE Submission to failed native queue failed"), std::string::npos);
}

TEST_F(VulkanDeviceTest, FenceWaitAndTwoTimestampsInOrder) {
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto pool = device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);

    list->begin();
    // Vulkan requires a query to be reset before a timestamp is written to it, also on the first
    // use.
    list->resetQueryPool(pool.get(), 0, 2);
    list->writeTimestamp(pool.get(), 0);
    list->writeTimestamp(pool.get(), 1);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The timestamps are read only after this wait, when the GPU has finished writing them.
    queue->waitForCommandFence(fence.get());

    // Two queries starting at 1 would end at 3, beyond a pool of 2. An empty range is likewise
    // left with nothing readable.
    pool->queryResults(1, 2);
    EXPECT_EQ(pool->readableQueryCount, 0u) << "a range past the pool's end is not readable";
    pool->queryResults(0, 0);
    EXPECT_EQ(pool->readableQueryCount, 0u);

    pool->queryResults();
    EXPECT_EQ(pool->readableFirstQuery, 0u);
    EXPECT_EQ(pool->readableQueryCount, 2u);
    EXPECT_GT(pool->getResults()[0], 0u);
    // Equality is allowed because two timestamps written back to back can fall on the same tick.
    EXPECT_GE(pool->getResults()[1], pool->getResults()[0]);

    // The list and fence are reusable: a second round trip.
    list->begin();
    list->end();
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

TEST_F(VulkanDeviceTest, AFenceWaitThatTimesOutLeavesItsWorkToFinishBeforeAnythingIsDestroyed) {
    // Half a gigabyte of copies, far longer than a wait that gives up at
    // once: the work is still running when the wait throws.
    constexpr uint64_t Size = 64ull << 20;
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();
    auto source = device->createBuffer(RenderBufferDesc::DefaultBuffer(Size));
    auto target = device->createBuffer(RenderBufferDesc::DefaultBuffer(Size));
    list->begin();
    for (int copy = 0; copy < 8; copy++) {
        list->copyBufferRegion({target.get(), 0}, {source.get(), 0}, Size);
    }
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());

    // With a timeout of zero, vkWaitForFences looks at the fence once and returns VK_TIMEOUT, the
    // native code 2 in the log below. The copies keep running on the GPU.
    vulkanDevice()->fenceTimeoutNs = 0;
    ::testing::internal::CaptureStderr();
    try {
        queue->waitForCommandFence(fence.get());
        ADD_FAILURE() << "the copies ended before a wait of no time";
    } catch (const RenderCommandFailure& failure) {
        EXPECT_EQ(failure.kind, RenderCommandFailureKind::TIMEOUT);
    }
    // What the GPU still uses goes first; the validation layer (checked
    // when the test ends) reports any object destroyed while in use.
    list.reset();
    source.reset();
    target.reset();
    fence.reset();
    queue.reset();
    // The comparison covers the whole log, so the settle line must appear exactly once although
    // five objects are released. Its result=0 is VK_SUCCESS: the outstanding work did finish.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VONDO_GPU_FAILURE vkWaitForFences failed; GPU resource retirement is unsafe (native code 2).\n"
              "VONDO_GPU_SETTLE family=0 result=0\n");
}

// Takes a calibration between two readings of CLOCK_MONOTONIC. Its host timestamp has to lie
// between them, which holds only if it comes from the same clock and is in nanoseconds.
TEST_F(VulkanDeviceTest, ClockCalibrationAgainstTheMonotonicClock) {
    auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    timespec before = {};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ProfileClockCalibration calibration;
    ASSERT_TRUE(queue->getProfileClockCalibration(calibration));
    timespec after = {};
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_TRUE(calibration.valid);
    EXPECT_EQ(calibration.hostClockDomain, 2u);
    EXPECT_EQ(calibration.hostTicksPerSecond, 1000000000u);
    // Seconds and nanoseconds are joined into one count: 5 s and 7 ns become 5000000007.
    EXPECT_GE(calibration.hostTimestampNs, uint64_t(before.tv_sec) * 1000000000ull + uint64_t(before.tv_nsec));
    EXPECT_LE(calibration.hostTimestampNs, uint64_t(after.tv_sec) * 1000000000ull + uint64_t(after.tv_nsec));
    EXPECT_GE(calibration.timestampValidBits, 1u);
    EXPECT_GT(calibration.maxDeviationNs, 0u);
}

TEST_F(VulkanDeviceTest, ValidationLayerMessagesReachTheLog) {
    // A zero-sized buffer is invalid usage: the capture must see it.
    VkBufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // Calls the driver directly, so that no check in the render interface can stop the bad size
    // before the validation layer sees it.
    vkCreateBuffer(vulkanDevice()->device, &info, nullptr, &buffer);
    // The layer reports the error but need not block the call, so a real buffer may come back and
    // has to be destroyed.
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(vulkanDevice()->device, buffer, nullptr);
    }
    // Taking the messages also consumes them, so this deliberate error is not found again by a
    // later check.
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_NE(messages.find("VUID-VkBufferCreateInfo-size"), std::string::npos) << messages;
}

// For tests that create the interface and device themselves. The capture is installed before the
// first test body, ahead of any interface made there. TearDown runs after the body's locals are
// destroyed, so messages from their destruction fail the test as well.
class VulkanStartupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vondo::testing::ValidationCapture::install(); }
    void TearDown() override {
        const std::string messages = vondo::testing::ValidationCapture::takeMessages();
        EXPECT_TRUE(messages.empty()) << messages;
    }
};

TEST_F(VulkanStartupTest, DeviceWithoutAllocatorIsNotValid) {
    auto renderInterface = CreateVulkanInterface(nullptr);
    ASSERT_NE(renderInterface, nullptr);
    // Affects a single creation: the second createDevice below succeeds although the test does not
    // reset it.
    VulkanMemoryAllocator::forcedCreationResult = VK_ERROR_INITIALIZATION_FAILED;
    ::testing::internal::CaptureStderr();
    auto device = renderInterface->createDevice("");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(renderInterface->getLastError(),
              "Vulkan memory allocator creation: VK_ERROR_INITIALIZATION_FAILED (-3).");

    ::testing::internal::CaptureStderr();
    // Uses the same interface again, which shows that a failed device creation leaves it usable;
    // success also has to clear the earlier error text.
    device = renderInterface->createDevice("");
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(renderInterface->getLastError(), "");
}

TEST_F(VulkanStartupTest, UnknownPreferredNameFallsBackToTheBestAdapter) {
    // Starts non-empty so that the check below proves a successful call overwrites the string with
    // an empty one.
    std::string error = "unset";
    auto renderInterface = CreateVulkanInterface(nullptr, &error);
    ASSERT_NE(renderInterface, nullptr);
    EXPECT_EQ(error, "");
    ::testing::internal::CaptureStderr();
    auto device = renderInterface->createDevice("no such adapter");
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(device, nullptr);
    // The fallback is expected to be the first adapter in the interface's own list.
    EXPECT_EQ(device->getDescription().name, renderInterface->getDeviceNames().front());
}

} // namespace
