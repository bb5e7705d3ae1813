// A small device-memory allocator: dedicated allocations for images and large
// or committed buffers, sub-allocation from shared blocks for small buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vondo/vulkan/vulkan_headers.hpp"

namespace vondo {

// The value rounded up to a multiple of the alignment; unchanged for an
// alignment of 0 or 1.
inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (alignment <= 1) ? value : ((value + alignment - 1) / alignment) * alignment;
}

class VulkanMemoryPool;

namespace MemoryAllocationFlag {
constexpr uint32_t HOST_ACCESS_SEQUENTIAL_WRITE = 1u << 0;
constexpr uint32_t HOST_ACCESS_RANDOM = 1u << 1;
constexpr uint32_t DEDICATED_MEMORY = 1u << 2;
} // namespace MemoryAllocationFlag

struct MemoryAllocationCreateInfo {
    uint32_t flags = 0;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    VulkanMemoryPool* pool = nullptr;
};

struct MemoryBlock;

struct MemoryAllocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryTypeIndex = 0;
    // Set when the allocation is a range of a shared block.
    MemoryBlock* block = nullptr;
    // Dedicated allocations count their own mappings.
    void* mappedData = nullptr;
    uint32_t mapCount = 0;
};

class VulkanMemoryAllocator {
public:
    // Blocks for sub-allocated buffers; buffers above a quarter of a block get their own memory.
    static constexpr VkDeviceSize BlockSize = 4u << 20;
    static constexpr VkDeviceSize SubAllocationLimit = BlockSize / 4;

    // A result other than VK_SUCCESS makes the next create() fail with it (tests only).
    static std::atomic<int32_t> forcedCreationResult;

    static VkResult create(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t apiVersion,
                           bool bufferDeviceAddress, std::unique_ptr<VulkanMemoryAllocator>& allocator);
    ~VulkanMemoryAllocator();

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return properties; }
    uint32_t apiVersion() const { return version; }

    VkResult findMemoryTypeIndex(uint32_t memoryTypeBits, const MemoryAllocationCreateInfo& info,
                                 uint32_t& typeIndex) const;
    // The pool's memory type when a pool is given, else the best type for the request.
    VkResult chooseMemoryType(const VkMemoryRequirements& requirements,
                              const MemoryAllocationCreateInfo& allocationInfo, uint32_t& typeIndex) const;
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const MemoryAllocationCreateInfo& allocationInfo,
                          VkDeviceSize minAlignment, VkBuffer& buffer, MemoryAllocation*& allocation);
    void destroyBuffer(VkBuffer buffer, MemoryAllocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const MemoryAllocationCreateInfo& allocationInfo,
                         VkImage& image, MemoryAllocation*& allocation);
    void destroyImage(VkImage image, MemoryAllocation* allocation);

    VkResult map(MemoryAllocation* allocation, void** data);
    void unmap(MemoryAllocation* allocation);
    VkResult invalidate(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);
    VkResult flush(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    // Number of shared blocks currently held (for tests and diagnostics).
    size_t blockCount() const;

private:
    VulkanMemoryAllocator() = default;
    VkResult allocateDedicated(const VkMemoryRequirements& requirements, uint32_t typeIndex, bool deviceAddress,
                               MemoryAllocation*& allocation);
    VkResult allocateFromBlocks(const VkMemoryRequirements& requirements, uint32_t typeIndex,
                                MemoryAllocation*& allocation);
    void freeAllocation(MemoryAllocation* allocation);
    VkResult mappedRange(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                         VkMappedMemoryRange& range) const;

    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t version = 0;
    bool deviceAddress = false;
    VkDeviceSize nonCoherentAtomSize = 1;
    VkPhysicalDeviceMemoryProperties properties = {};
    mutable std::mutex mutex;
    std::list<std::unique_ptr<MemoryBlock>> blocks;
};

// A memory type chosen once; resources created through it take their memory from it.
class VulkanMemoryPool {
public:
    uint32_t memoryTypeIndex = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool linear = false;
};

} // namespace vondo
