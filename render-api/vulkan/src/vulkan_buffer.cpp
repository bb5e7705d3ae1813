/*
 * Creates buffers, their formatted views and memory pools, and moves host data in and out of
 * buffers. A buffer's constructor turns the description into Vulkan usage bits and a memory
 * request, then asks the device's allocator for both handle and memory. Host access is a map and
 * unmap pair: map invalidates the range to be read, and unmap flushes the range that was written.
 * Failed creation is logged and leaves a null handle instead of throwing, so callers have to check
 * for it.
 */
#include <cstdio>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

// Flags are tested one by one and their bits add up. For example, CONSTANT with
// bufferDeviceAddress set gives the uniform buffer bit plus the device address bit. Transfer bits
// are not decided here, as they depend on the heap type.
VkBufferUsageFlags VulkanBuffer::usageFlags(RenderBufferFlags flags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX)
        usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX)
        usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::STORAGE)
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::CONSTANT)
        usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // A formatted buffer can always be read as a uniform texel buffer; shader writes through a
        // view also need STORAGE.
        if (flags & RenderBufferFlag::STORAGE)
            usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    // Vulkan has no usage bit of its own for scratch memory and expects a storage buffer.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH)
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE)
        usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    if (flags & RenderBufferFlag::INDIRECT)
        usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    // Only these uses receive the address bit, so a buffer flagged just VERTEX, INDEX or STORAGE
    // is created without it.
    const RenderBufferFlags addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                        RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                        RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH |
                                        RenderBufferFlag::SHADER_BINDING_TABLE;
    if (bufferDeviceAddress && (flags & addressed) != 0) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    return usage;
}

// Returns the memory request and also adds transfer bits to usage in place, so it has to run
// before the buffer is created with that usage.
MemoryAllocationCreateInfo VulkanBuffer::allocationInfo(RenderHeapType heapType, bool committed,
                                                        VkBufferUsageFlags& usage) {
    MemoryAllocationCreateInfo info;
    switch (heapType) {
    case RenderHeapType::DEFAULT:
        // Device-local memory is a preference here, whereas GPU_UPLOAD below requires it together
        // with host visibility.
        info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD:
        info.flags = MemoryAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE;
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        break;
    case RenderHeapType::READBACK:
        info.flags = MemoryAllocationFlag::HOST_ACCESS_RANDOM;
        usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::GPU_UPLOAD:
        info.flags = MemoryAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE;
        info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    default: break;
    }
    if (committed) {
        info.flags |= MemoryAllocationFlag::DEDICATED_MEMORY;
    }
    return info;
}

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
        : device(device), pool(pool), desc(desc) {
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = desc.size;
    // With more than one queue family, concurrent sharing lets them all use the buffer without
    // ownership transfers. Vulkan wants at least two distinct families for this mode, hence the
    // test for more than one.
    if (device->uniqueQueueFamilyIndices.size() > 1) {
        bufferInfo.sharingMode = VK_SHARING_MODE_CONCURRENT;
        bufferInfo.queueFamilyIndexCount = uint32_t(device->uniqueQueueFamilyIndices.size());
        bufferInfo.pQueueFamilyIndices = device->uniqueQueueFamilyIndices.data();
    } else {
        bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    bufferInfo.usage = usageFlags(desc.flags, device->capabilities.bufferDeviceAddress);
    // A pool only records itself in its buffers; their memory follows the heap type as usual.
    const MemoryAllocationCreateInfo allocation = allocationInfo(desc.heapType, desc.committed, bufferInfo.usage);

    // Zero adds no demand beyond Vulkan's own; a shader binding table must start at a multiple of
    // the group base alignment.
    VkDeviceSize alignment = 0;
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) != 0 &&
        device->rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    const VkResult result = device->allocator->createBuffer(bufferInfo, allocation, alignment, vk, this->allocation);
    // Both members are reset so that the destructor finds a null handle and skips the release.
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        this->allocation = nullptr;
        fprintf(stderr, "vmaCreateBuffer failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanBuffer::~VulkanBuffer() {
    // Comes before the handle is destroyed, and runs even when creation failed.
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        device->allocator->destroyBuffer(vk, allocation);
    }
}

void* VulkanBuffer::map(uint32_t, const RenderRange* readRange) {
    // Checking end is enough to bound begin too, since begin is at most end. With a size of 256,
    // the range 64 to 300 throws. Nothing is mapped yet, so there is nothing to undo.
    if (readRange != nullptr && (readRange->end < readRange->begin || readRange->end > desc.size)) {
        throw std::out_of_range("Vulkan buffer read range is outside the allocation");
    }
    void* data = nullptr;
    VkResult result = device->allocator->map(allocation, &data);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaMapMemory failed with error code 0x%X.\n", uint32_t(result));
        return nullptr;
    }
    // An empty range says the host will not read, so no invalidation is needed. Reversed ranges
    // have already thrown, which leaves only begin equal to end.
    if (readRange != nullptr && readRange->begin >= readRange->end) {
        return data;
    }
    // No range means the whole buffer; a range of 64 to 192 gives offset 64 and size 128.
    const VkDeviceSize offset = (readRange != nullptr) ? readRange->begin : 0;
    const VkDeviceSize size = (readRange != nullptr) ? (readRange->end - readRange->begin) : desc.size;
    // Makes device writes visible to the host when the memory is not coherent.
    result = device->allocator->invalidate(allocation, offset, size);
    if (result != VK_SUCCESS) {
        // The caller gets null and has no mapping to close, so this one is released here.
        device->allocator->unmap(allocation);
        fprintf(stderr, "vmaInvalidateAllocation failed with error code 0x%X.\n", uint32_t(result));
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange* writtenRange) {
    if (writtenRange != nullptr && (writtenRange->end < writtenRange->begin || writtenRange->end > desc.size)) {
        // The mapping is closed before throwing, so even a bad range ends the caller's map.
        device->allocator->unmap(allocation);
        throw std::out_of_range("Vulkan buffer write range is outside the allocation");
    }
    if (writtenRange != nullptr && writtenRange->begin >= writtenRange->end) {
        device->allocator->unmap(allocation);
        return;
    }
    const VkDeviceSize offset = (writtenRange != nullptr) ? writtenRange->begin : 0;
    const VkDeviceSize size = (writtenRange != nullptr) ? (writtenRange->end - writtenRange->begin) : desc.size;
    // Vulkan can flush only memory that is still mapped, so this comes before the unmap. The
    // result is checked afterwards, so that a failed flush does not leave the mapping open.
    const VkResult result = device->allocator->flush(allocation, offset, size);
    device->allocator->unmap(allocation);
    if (result != VK_SUCCESS) {
        throw std::runtime_error("Failed to flush Vulkan host writes");
    }
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_BUFFER, uint64_t(vk), name);
}

// Valid only for a buffer created with the device address bit, which usageFlags adds for certain
// flags and only when the device supports it.
uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->device, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    VkBufferViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    viewInfo.buffer = buffer->vk;
    viewInfo.format = toVk(format);
    viewInfo.offset = 0;
    // The view spans the whole buffer, starting at offset 0.
    viewInfo.range = buffer->desc.size;
    const VkResult result = vkCreateBufferView(buffer->device->device, &viewInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateBufferView failed with error code 0x%X.\n", uint32_t(result));
    }
}

// The device is reached through the buffer, so the buffer must outlive its views.
VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    buffer->device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->device, vk, nullptr);
    }
}

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    MemoryAllocationCreateInfo info;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT: info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: info.flags = MemoryAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: info.flags = MemoryAllocationFlag::HOST_ACCESS_RANDOM; break;
    default: break;
    }
    uint32_t typeIndex = 0;
    // All type bits are allowed because no resource exists yet to narrow the choice.
    VkResult result = device->allocator->findMemoryTypeIndex(~0u, info, typeIndex);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaFindMemoryTypeIndex failed with error code 0x%X.\n", uint32_t(result));
        // Leaves the inner pool null, yet createBuffer still works, since a buffer takes its
        // memory from the device's allocator.
        return;
    }
    pool = std::make_unique<VulkanMemoryPool>();
    pool->memoryTypeIndex = typeIndex;
    pool->minBlockCount = desc.minBlockCount;
    pool->maxBlockCount = desc.maxBlockCount;
    pool->linear = desc.useLinearAlgorithm;
}

// The inner pool holds plain settings and no Vulkan handle, so its unique_ptr is all the cleanup
// needed.
VulkanPool::~VulkanPool() {}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    // The null pool marks a buffer made directly by the device.
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

} // namespace vondo
