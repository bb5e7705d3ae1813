// Fences, semaphores and query pools of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Wraps the Vulkan fence, semaphore and query pool, each beside a plain pointer to its device. The
// query pool also has storage on the host for 64-bit results.
class VulkanCommandFence : public RenderCommandFence {
public:
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanDevice* device = nullptr;
    // Resizing this vector can move its storage, so a pointer taken from data() must not be kept
    // across a resize.
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    void queryResults(uint32_t firstQuery, uint32_t queryCount) override;
    const uint64_t* getResults() const override;
    uint32_t getCount() const override;
};

} // namespace vondo
