// Queues, queue families and command queues of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Lets several command queues share one native Vulkan queue. A family holds its native queues, and
// each of these keeps the set of command queues placed on it, while a command queue points back to
// its native queue and records the family and queue indices.
struct VulkanQueue {
    VkQueue nativeQueue = VK_NULL_HANDLE;
    std::shared_ptr<QueueState> queueState;
    // Plain pointers without ownership; being a set, it keeps one entry when the same command
    // queue is inserted twice.
    std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

struct VulkanQueueFamily {
    // Growing this vector can move its elements, so a pointer to one of them stays valid only
    // while the storage is left alone.
    std::vector<VulkanQueue> queues;

    void add(VulkanCommandQueue* commandQueue);
    void remove(VulkanCommandQueue* commandQueue);
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanQueue* queue = nullptr;
    VulkanDevice* device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    bool getProfileClockCalibration(ProfileClockCalibration& calibration) override;
    ~VulkanCommandQueue() override;
    bool sharesNativeQueue(const RenderCommandQueue* other) const override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandListsImpl(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                 RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                 RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                 RenderCommandFence* signalFence) override;
    void waitForCommandFenceImpl(RenderCommandFence* fence) override;
};

} // namespace vondo
