/*
 * Spreads virtual command queues over the native queues of a family, submits command lists to
 * them, waits on fences and samples GPU and host clocks together. A VulkanCommandQueue joins its
 * family on construction and leaves it on destruction; in between, its queue pointer names the
 * native queue that receives its submissions. Several virtual queues can land on one native queue,
 * and they then share one QueueState. Driver failures in submitting and waiting become
 * RenderCommandFailure exceptions, while clock calibration reports failure by returning false.
 */
#include <climits>
#include <cstdio>
#include <ctime>

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace vondo {

namespace {

// These two limits size stack arrays in getProfileClockCalibration, so the driver is asked for at
// most this many entries and the calibration needs no heap memory.
constexpr uint32_t MaxTimeDomains = 16;
constexpr uint32_t MaxQueueFamilies = 32;

// Per-thread scratch arrays: steady-state submission allocates nothing.
thread_local std::vector<VkSemaphore> waitSemaphoreScratch;
// Runs parallel to waitSemaphoreScratch: Vulkan reads one stage mask for each wait semaphore, so
// the two must be filled together.
thread_local std::vector<VkPipelineStageFlags> waitStageScratch;
thread_local std::vector<VkSemaphore> signalSemaphoreScratch;
thread_local std::vector<VkCommandBuffer> commandBufferScratch;

// Separates a lost device from other errors. Timeouts are not recognised here;
// waitForCommandFenceImpl sorts them out before calling this.
RenderCommandFailureKind failureKind(VkResult result) {
    return (result == VK_ERROR_DEVICE_LOST) ? RenderCommandFailureKind::DEVICE_LOST
                                            : RenderCommandFailureKind::SUBMISSION_FAILED;
}

} // namespace

// Picks the native queue with the fewest virtual queues, the lowest index winning a tie: with
// loads of 2, 1 and 1 it chooses index 1. The family must hold at least one queue, because index 0
// is the starting choice and is used without a check.
void VulkanQueueFamily::add(VulkanCommandQueue* commandQueue) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].virtualQueues.size() < queues[chosen].virtualQueues.size()) {
            chosen = i;
        }
    }
    VulkanQueue& queue = queues[chosen];
    // The state is made when the first virtual queue arrives and is then handed to later arrivals,
    // so queues on the same native queue hold the same object.
    if (!queue.queueState) {
        queue.queueState = std::make_shared<QueueState>();
    }
    // This is a pointer into the queues container, so that container must not move its elements
    // while command queues are attached.
    commandQueue->queue = &queue;
    commandQueue->queueState = queue.queueState;
    commandQueue->queueIndex = chosen;
    queue.virtualQueues.insert(commandQueue);
}

void VulkanQueueFamily::remove(VulkanCommandQueue* commandQueue) {
    if (commandQueue->queue != nullptr) {
        commandQueue->queue->virtualQueues.erase(commandQueue);
    }
}

// Compute and copy lists use slots 1 and 2 of queueFamilyIndices, and other types fall back to
// slot 0. The resulting familyIndex is needed again by the destructor and by the clock
// calibration.
VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    switch (type) {
    case RenderCommandListType::COMPUTE: familyIndex = device->queueFamilyIndices[1]; break;
    case RenderCommandListType::COPY: familyIndex = device->queueFamilyIndices[2]; break;
    default: familyIndex = device->queueFamilyIndices[0]; break;
    }
    device->queueFamilies[familyIndex].add(this);
}

VulkanCommandQueue::~VulkanCommandQueue() { device->queueFamilies[familyIndex].remove(this); }

// Compares native queue entries rather than the virtual queue objects, so two distinct command
// queues can match. A null pointer or a queue of another implementation fails the dynamic_cast and
// gives false.
bool VulkanCommandQueue::sharesNativeQueue(const RenderCommandQueue* other) const {
    const auto* vulkanOther = dynamic_cast<const VulkanCommandQueue*>(other);
    return vulkanOther != nullptr && vulkanOther->queue == queue;
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    auto commandList = std::make_unique<VulkanCommandList>(this);
    if (commandList->vk == VK_NULL_HANDLE) {
        throw std::runtime_error("Vulkan command buffer creation failed");
    }
    return commandList;
}

// Gathers raw handles into the scratch arrays and sends them as one batch. The arrays must stay
// untouched until vkQueueSubmit returns, as submitInfo points into them. The lists, semaphores and
// fence must be Vulkan objects, since the casts are unchecked; a null fence is allowed and means
// no fence is signalled.
void VulkanCommandQueue::executeCommandListsImpl(const RenderCommandList* const* commandLists,
                                                 uint32_t commandListCount,
                                                 RenderCommandSemaphore* const* waitSemaphores,
                                                 uint32_t waitSemaphoreCount,
                                                 RenderCommandSemaphore* const* signalSemaphores,
                                                 uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    waitSemaphoreScratch.clear();
    waitStageScratch.clear();
    signalSemaphoreScratch.clear();
    commandBufferScratch.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitSemaphoreScratch.push_back(static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // Holds back all stages of the batch until the semaphore signals, which is the broadest
        // wait and needs no knowledge of what the command lists do.
        waitStageScratch.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signalSemaphoreScratch.push_back(static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBufferScratch.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }

    VkSubmitInfo submitInfo = {};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = uint32_t(commandBufferScratch.size());
    submitInfo.pCommandBuffers = commandBufferScratch.data();
    if (!waitSemaphoreScratch.empty()) {
        submitInfo.waitSemaphoreCount = uint32_t(waitSemaphoreScratch.size());
        submitInfo.pWaitSemaphores = waitSemaphoreScratch.data();
        submitInfo.pWaitDstStageMask = waitStageScratch.data();
    }
    if (!signalSemaphoreScratch.empty()) {
        submitInfo.signalSemaphoreCount = uint32_t(signalSemaphoreScratch.size());
        submitInfo.pSignalSemaphores = signalSemaphoreScratch.data();
    }

    const VkFence fence =
        (signalFence != nullptr) ? static_cast<const VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;
    const uint64_t start = (profileScopeCallback != nullptr) ? steadyNowNs() : 0;
    const VkResult result = vkQueueSubmit(queue->nativeQueue, 1, &submitInfo, fence);
    // Reported before the result is checked, so the time of a failed submission reaches the
    // profiler too.
    if (profileScopeCallback != nullptr) {
        profileScopeCallback("Queue.DriverSubmit", start, steadyNowNs(), profileScopeUserData);
    }
    if (result != VK_SUCCESS) {
        throw RenderCommandFailure(failureKind(result), "vkQueueSubmit", int64_t(result));
    }
}

// Waits up to the device's fenceTimeoutNs and then resets the fence, so a fence that returns
// normally from here is ready for another submission. When the wait fails, the reset is skipped.
void VulkanCommandQueue::waitForCommandFenceImpl(RenderCommandFence* fence) {
    VkFence nativeFence = static_cast<VulkanCommandFence*>(fence)->vk;
    VkResult result = vkWaitForFences(device->device, 1, &nativeFence, VK_TRUE, device->fenceTimeoutNs);
    if (result != VK_SUCCESS) {
        // Flagged before the throw because a timed-out wait does not stop the GPU: the work may
        // still be running and using its resources.
        device->unsettledWork.store(true, std::memory_order_release);
        const RenderCommandFailureKind kind =
            (result == VK_TIMEOUT) ? RenderCommandFailureKind::TIMEOUT : failureKind(result);
        throw RenderCommandFailure(kind, "vkWaitForFences", int64_t(result));
    }
    result = vkResetFences(device->device, 1, &nativeFence);
    if (result != VK_SUCCESS) {
        throw RenderCommandFailure(failureKind(result), "vkResetFences", int64_t(result));
    }
}

// Samples the device clock and the monotonic host clock in one driver call, then passes the pair
// to finishClockCalibration. The output is reset first, so an early false leaves no values from a
// previous call; later failures can leave some fields filled, so only the return value tells
// whether it is usable.
bool VulkanCommandQueue::getProfileClockCalibration(ProfileClockCalibration& calibration) {
    calibration = ProfileClockCalibration();
    const uint32_t mode = device->calibratedTimestampsMode;
    if (mode == 0) {
        return false;
    }

    // Both forms share one signature; the KHR names are looked up by string.
    const char* domainsName = (mode == 2) ? "vkGetPhysicalDeviceCalibrateableTimeDomainsKHR"
                                          : "vkGetPhysicalDeviceCalibrateableTimeDomainsEXT";
    const char* timestampsName = (mode == 2) ? "vkGetCalibratedTimestampsKHR" : "vkGetCalibratedTimestampsEXT";
    // The time domain query works on a physical device and is looked up through the instance,
    // whereas the timestamp call belongs to the logical device. Either may be missing, hence the
    // null check below.
    auto getDomains = reinterpret_cast<PFN_vkGetPhysicalDeviceCalibrateableTimeDomainsEXT>(
        vkGetInstanceProcAddr(device->renderInterface->instance, domainsName));
    auto getTimestamps =
        reinterpret_cast<PFN_vkGetCalibratedTimestampsEXT>(vkGetDeviceProcAddr(device->device, timestampsName));
    if (getDomains == nullptr || getTimestamps == nullptr) {
        return false;
    }

    VkTimeDomainEXT domains[MaxTimeDomains] = {};
    uint32_t domainCount = MaxTimeDomains;
    const VkResult domainResult = getDomains(device->physicalDevice, &domainCount, domains);
    // VK_INCOMPLETE is accepted: it means the driver has more domains than the array holds, and
    // the ones that fit are still valid.
    if (domainResult != VK_SUCCESS && domainResult != VK_INCOMPLETE) {
        return false;
    }
    calibration.hostClockDomain = 2;
    // The monotonic clock is read in nanoseconds, so there are 1,000,000,000 ticks in a second.
    calibration.hostTicksPerSecond = 1000000000ull;
    bool hasDevice = false;
    bool hasMonotonic = false;
    for (uint32_t i = 0; i < domainCount; i++) {
        hasDevice = hasDevice || (domains[i] == VK_TIME_DOMAIN_DEVICE_EXT);
        hasMonotonic = hasMonotonic || (domains[i] == VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT);
    }
    if (domainCount == 0 || !hasDevice || !hasMonotonic) {
        return false;
    }

    VkQueueFamilyProperties families[MaxQueueFamilies] = {};
    uint32_t familyCount = MaxQueueFamilies;
    vkGetPhysicalDeviceQueueFamilyProperties(device->physicalDevice, &familyCount, families);
    if (familyIndex >= familyCount || familyIndex > 31) {
        return false;
    }

    VkCalibratedTimestampInfoEXT infos[2] = {};
    infos[0].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
    infos[0].timeDomain = VK_TIME_DOMAIN_DEVICE_EXT;
    infos[1].sType = VK_STRUCTURE_TYPE_CALIBRATED_TIMESTAMP_INFO_EXT;
    infos[1].timeDomain = VK_TIME_DOMAIN_CLOCK_MONOTONIC_EXT;
    uint64_t timestamps[2] = {};
    uint64_t maxDeviation = 0;
    // Zero valid bits is how Vulkan says that a queue family cannot write timestamps, so there
    // would be nothing to calibrate.
    calibration.timestampValidBits = families[familyIndex].timestampValidBits;
    if (calibration.timestampValidBits == 0 || calibration.timestampValidBits > 64) {
        return false;
    }
    if (getTimestamps(device->device, 2, infos, timestamps, &maxDeviation) != VK_SUCCESS) {
        return false;
    }

    CalibrationInput input;
    input.timestampValidBits = families[familyIndex].timestampValidBits;
    input.timestampPeriod = device->physicalDeviceProperties.limits.timestampPeriod;
    // Results follow the order of infos, with the device clock at index 0 and the host clock at
    // index 1. Swapping the infos entries would need the same swap here.
    input.gpuTimestamp = timestamps[0];
    input.hostTimestamp = timestamps[1];
    input.maxDeviation = maxDeviation;
    return finishClockCalibration(input, calibration);
}

} // namespace vondo
