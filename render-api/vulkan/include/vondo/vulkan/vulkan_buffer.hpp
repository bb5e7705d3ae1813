// Buffers, their formatted views and memory pools of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Wraps Vulkan buffers, their typed views and the memory pools that buffers and textures can be
// created from. A buffer records its device, pool and allocation, and makes its own formatted
// views, which point back to it. These links are raw pointers that keep nothing alive, so callers
// must see to the order of destruction.
class VulkanBuffer : public RenderBuffer {
public:
    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    MemoryAllocation* allocation = nullptr;
    RenderBufferDesc desc;
    // A Vulkan barrier has to name the earlier stages it waits for, so the last use is remembered
    // per buffer.
    VulkanBarrierState barrierState;

    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;

    // The Vulkan usage bits of the buffer flags (without the heap's transfer bits).
    static VkBufferUsageFlags usageFlags(RenderBufferFlags flags, bool bufferDeviceAddress);
    // usage is a non-const reference that the call may change, so create the buffer with the value
    // it holds afterwards.
    static MemoryAllocationCreateInfo allocationInfo(RenderHeapType heapType, bool committed,
                                                     VkBufferUsageFlags& usage);
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

class VulkanPool : public RenderPool {
public:
    std::unique_ptr<VulkanMemoryPool> pool;
    VulkanDevice* device = nullptr;

    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

} // namespace vondo
