/*
 * Gives buffers and images their device memory and manages its mapping and cache maintenance. A
 * create call makes the resource, asks Vulkan for its requirements, picks a memory type, obtains
 * memory and binds it. Small buffers are carved out of shared blocks, while large or pooled
 * buffers, those that ask for it and images get a VkDeviceMemory of their own, told apart by a
 * null block pointer. The mutex guards the block list, the free ranges and the blocks' counters.
 * Memory from a create call has to come back through the matching destroy call before the
 * allocator goes away.
 */
#include "vondo/vulkan/vulkan_memory.hpp"

#include <algorithm>
#include <bit>

namespace vondo {

// One VkDeviceMemory shared by several buffers. Every byte is either in a free range or in a live
// allocation, and mapCount sums the map calls still open across those allocations. The memory
// stays mapped while that sum is above zero, since Vulkan does not allow the same memory object to
// be mapped twice at once.
struct MemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryTypeIndex = 0;
    void* mappedData = nullptr;
    uint32_t mapCount = 0;
    uint32_t allocationCount = 0;
    // Free ranges by offset; neighbours are merged on release.
    std::map<VkDeviceSize, VkDeviceSize> freeRanges;
};

// A result stored here makes the next create() return it without building anything; that call also
// resets it to VK_SUCCESS, so it acts once.
std::atomic<int32_t> VulkanMemoryAllocator::forcedCreationResult{VK_SUCCESS};

namespace {

// Rounds down to a multiple of alignment: 300 with 64 gives 4 * 64 = 256. Alignments of 0 and 1
// return the value unchanged, which also avoids a division by zero.
VkDeviceSize alignDown(VkDeviceSize value, VkDeviceSize alignment) {
    return (alignment <= 1) ? value : (value / alignment) * alignment;
}

// Creates a buffer or image, gives it memory and binds that memory. On any
// failure what was made is released and both the handle and the allocation
// are left empty.
template <typename Handle, typename Create, typename Allocate, typename Bind, typename Release>
VkResult createBound(Handle& handle, MemoryAllocation*& allocation, Create create, Allocate allocate, Bind bind,
                     Release release) {
    handle = VK_NULL_HANDLE;
    allocation = nullptr;
    VkResult result = create(handle);
    if (result != VK_SUCCESS) {
        handle = VK_NULL_HANDLE;
        return result;
    }
    // Needs the finished handle, because the size, alignment and usable memory types are queried
    // from the resource itself.
    result = allocate(handle, allocation);
    if (result == VK_SUCCESS) {
        result = bind(handle, allocation);
    }
    if (result != VK_SUCCESS) {
        // The allocation is still null if the allocate step failed, which freeAllocation accepts.
        // A lock taken inside bind has ended by now; that matters because releasing block memory
        // takes the same mutex.
        release(handle, allocation);
        allocation = nullptr;
        handle = VK_NULL_HANDLE;
    }
    return result;
}

} // namespace

VkResult VulkanMemoryAllocator::create(VkPhysicalDevice physicalDevice, VkDevice device, uint32_t apiVersion,
                                       bool bufferDeviceAddress, std::unique_ptr<VulkanMemoryAllocator>& allocator) {
    // Emptied first, so every failure below leaves the caller with no allocator rather than a
    // previous one.
    allocator.reset();
    const VkResult forced = VkResult(forcedCreationResult.exchange(VK_SUCCESS));
    if (forced != VK_SUCCESS) {
        return forced;
    }
    if (physicalDevice == VK_NULL_HANDLE || device == VK_NULL_HANDLE) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }

    std::unique_ptr<VulkanMemoryAllocator> created(new VulkanMemoryAllocator());
    created->physicalDevice = physicalDevice;
    created->device = device;
    created->version = apiVersion;
    created->deviceAddress = bufferDeviceAddress;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &created->properties);
    VkPhysicalDeviceProperties deviceProperties = {};
    vkGetPhysicalDeviceProperties(physicalDevice, &deviceProperties);
    // At least 1, so the rounding in mappedRange always has a usable unit.
    created->nonCoherentAtomSize = std::max<VkDeviceSize>(1, deviceProperties.limits.nonCoherentAtomSize);

    // A device without memory types or with types pointing at missing heaps cannot back any resource.
    const VkPhysicalDeviceMemoryProperties& memory = created->properties;
    if (memory.memoryTypeCount == 0 || memory.memoryHeapCount == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        if (memory.memoryTypes[i].heapIndex >= memory.memoryHeapCount) {
            return VK_ERROR_INITIALIZATION_FAILED;
        }
    }

    allocator = std::move(created);
    return VK_SUCCESS;
}

// Frees the shared blocks, including ones still mapped. Memory outside blocks is not tracked here
// and must have been released before, and the device must still exist.
VulkanMemoryAllocator::~VulkanMemoryAllocator() {
    for (std::unique_ptr<MemoryBlock>& block : blocks) {
        if (block->mappedData != nullptr) {
            vkUnmapMemory(device, block->memory);
        }
        vkFreeMemory(device, block->memory, nullptr);
    }
}

// Picks the allowed type that has all required flags and the lowest cost, where each missing
// preferred flag and each unwanted flag costs one. With random host access and no other
// preferences, a host-visible type without caching costs 1 and a cached one 0, so the cached one
// wins even if it comes later. If nothing qualifies, typeIndex is left untouched and an error is
// returned.
VkResult VulkanMemoryAllocator::findMemoryTypeIndex(uint32_t memoryTypeBits, const MemoryAllocationCreateInfo& info,
                                                    uint32_t& typeIndex) const {
    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = info.preferredFlags;
    VkMemoryPropertyFlags notPreferred = 0;
    const bool hostAccess = (info.flags & (MemoryAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE |
                                           MemoryAllocationFlag::HOST_ACCESS_RANDOM)) != 0;
    if (hostAccess) {
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        if ((info.flags & MemoryAllocationFlag::HOST_ACCESS_RANDOM) != 0) {
            preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        }
    } else {
        // Memory the host never touches is steered away from mappable types, but as a cost and not
        // a ban: if all allowed types are host-visible, one is still chosen.
        notPreferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }

    int bestCost = -1;
    for (uint32_t i = 0; i < properties.memoryTypeCount; i++) {
        if ((memoryTypeBits & (1u << i)) == 0) {
            continue;
        }
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        const int cost = std::popcount(uint32_t(preferred & ~flags)) + std::popcount(uint32_t(notPreferred & flags));
        // The strict comparison keeps the lower index on a tie, which respects the order in which
        // the driver lists its types.
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            typeIndex = i;
        }
    }
    return (bestCost < 0) ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

// Makes one vkAllocateMemory call for the exact size and wraps the result. The record gets no
// block pointer, which is how freeing and mapping later recognise memory with a single owner. It
// touches no shared state, so allocateFromBlocks can call it while holding the mutex.
VkResult VulkanMemoryAllocator::allocateDedicated(const VkMemoryRequirements& requirements, uint32_t typeIndex,
                                                  bool withDeviceAddress, MemoryAllocation*& allocation) {
    VkMemoryAllocateFlagsInfo flagsInfo = {};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;

    VkMemoryAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // Vulkan requires this flag on memory bound to buffers whose device address is queried.
    allocateInfo.pNext = withDeviceAddress ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = typeIndex;

    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = vkAllocateMemory(device, &allocateInfo, nullptr, &memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    allocation = new MemoryAllocation();
    allocation->memory = memory;
    allocation->size = requirements.size;
    allocation->memoryTypeIndex = typeIndex;
    return VK_SUCCESS;
}

// First fit over the blocks of the wanted type, then a new block if none has room. Sharing keeps
// the number of vkAllocateMemory calls low, which drivers limit. The lock is held throughout, so
// two threads cannot take the same range.
VkResult VulkanMemoryAllocator::allocateFromBlocks(const VkMemoryRequirements& requirements, uint32_t typeIndex,
                                                   MemoryAllocation*& allocation) {
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, 1);
    std::lock_guard<std::mutex> lock(mutex);
    auto tryBlock = [&](MemoryBlock& block) -> bool {
        for (auto it = block.freeRanges.begin(); it != block.freeRanges.end(); ++it) {
            // Aligning can push the start into the range, and both leftovers stay free. Taking 256
            // bytes at alignment 256 from the range 100 to 1000 starts at 256, leaving 156 bytes
            // at 100 and 488 bytes at 512.
            const VkDeviceSize start = alignUp(it->first, alignment);
            const VkDeviceSize rangeEnd = it->first + it->second;
            if (start + requirements.size > rangeEnd) {
                continue;
            }
            // Copied before the erase, which invalidates the iterator.
            const VkDeviceSize rangeStart = it->first;
            block.freeRanges.erase(it);
            if (start > rangeStart) {
                block.freeRanges[rangeStart] = start - rangeStart;
            }
            if (start + requirements.size < rangeEnd) {
                block.freeRanges[start + requirements.size] = rangeEnd - (start + requirements.size);
            }
            allocation = new MemoryAllocation();
            allocation->memory = block.memory;
            allocation->offset = start;
            allocation->size = requirements.size;
            allocation->memoryTypeIndex = typeIndex;
            // The address stays valid when the list grows or shrinks, because the list holds
            // pointers and the block itself does not move.
            allocation->block = &block;
            block.allocationCount++;
            return true;
        }
        return false;
    };

    for (std::unique_ptr<MemoryBlock>& block : blocks) {
        if (block->memoryTypeIndex == typeIndex && tryBlock(*block)) {
            return VK_SUCCESS;
        }
    }

    VkMemoryRequirements blockRequirements = requirements;
    // The request is replaced by a full block; the original requirements are still used to carve
    // out the buffer below.
    blockRequirements.size = BlockSize;
    MemoryAllocation* blockMemory = nullptr;
    // Uses the allocator-wide device address setting, as later buffers in the block may need it
    // even if this one does not.
    const VkResult result = allocateDedicated(blockRequirements, typeIndex, deviceAddress, blockMemory);
    if (result != VK_SUCCESS) {
        return result;
    }
    auto block = std::make_unique<MemoryBlock>();
    block->memory = blockMemory->memory;
    block->size = BlockSize;
    block->memoryTypeIndex = typeIndex;
    block->freeRanges[0] = BlockSize;
    // Deletes just the record; the VkDeviceMemory now belongs to the block.
    delete blockMemory;
    blocks.push_back(std::move(block));
    // Offset 0 meets any alignment, so this fits as long as the request is no larger than
    // BlockSize. createBuffer sends nothing above SubAllocationLimit here, so that limit must not
    // exceed BlockSize.
    tryBlock(*blocks.back());
    return VK_SUCCESS;
}

// Releases memory the caller no longer uses; null is ignored. Memory with a single owner goes
// straight back to the driver. A part of a block returns to the free ranges, and the block itself
// is freed with its last allocation.
void VulkanMemoryAllocator::freeAllocation(MemoryAllocation* allocation) {
    if (allocation == nullptr) {
        return;
    }
    if (allocation->block == nullptr) {
        if (allocation->mappedData != nullptr) {
            vkUnmapMemory(device, allocation->memory);
        }
        vkFreeMemory(device, allocation->memory, nullptr);
        delete allocation;
        return;
    }

    std::lock_guard<std::mutex> lock(mutex);
    MemoryBlock* block = allocation->block;
    VkDeviceSize offset = allocation->offset;
    VkDeviceSize size = allocation->size;
    // Finds the first free range behind the released one, then merges on both sides. With free
    // ranges 0 to 100 and 300 to 500, releasing 200 bytes at 100 first grows to 400 bytes, then
    // joins the front into one range of 500 bytes at 0. Without merging, later large requests
    // would fail on split space.
    auto next = block->freeRanges.lower_bound(offset);
    if (next != block->freeRanges.end() && offset + size == next->first) {
        size += next->second;
        // Moves on to the following range, so that std::prev below still lands on the one before
        // the released range.
        next = block->freeRanges.erase(next);
    }
    if (next != block->freeRanges.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset) {
            offset = previous->first;
            size += previous->second;
            block->freeRanges.erase(previous);
        }
    }
    block->freeRanges[offset] = size;
    // Gives back map calls the owner never undid, so they do not keep the block mapped. The
    // minimum stops the unsigned counter from wrapping.
    block->mapCount -= std::min(block->mapCount, allocation->mapCount);
    block->allocationCount--;
    delete allocation;

    if (block->allocationCount == 0) {
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it->get() == block) {
                if (block->mappedData != nullptr) {
                    vkUnmapMemory(device, block->memory);
                }
                vkFreeMemory(device, block->memory, nullptr);
                blocks.erase(it);
                // The erase destroyed the block and invalidated the iterator, so neither may be
                // used after it.
                break;
            }
        }
    } else if (block->mapCount == 0 && block->mappedData != nullptr) {
        // The released allocation held the last open mapping, while other allocations live on, so
        // the block is unmapped but kept.
        vkUnmapMemory(device, block->memory);
        block->mappedData = nullptr;
    }
}

VkResult VulkanMemoryAllocator::chooseMemoryType(const VkMemoryRequirements& requirements,
                                                 const MemoryAllocationCreateInfo& allocationInfo,
                                                 uint32_t& typeIndex) const {
    // A pool fixes the memory type, so the flags in allocationInfo are not consulted; the resource
    // must merely accept that type.
    if (allocationInfo.pool != nullptr) {
        typeIndex = allocationInfo.pool->memoryTypeIndex;
        return ((requirements.memoryTypeBits & (1u << typeIndex)) != 0) ? VK_SUCCESS : VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return findMemoryTypeIndex(requirements.memoryTypeBits, allocationInfo, typeIndex);
}

VkResult VulkanMemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo,
                                             const MemoryAllocationCreateInfo& allocationInfo,
                                             VkDeviceSize minAlignment, VkBuffer& buffer,
                                             MemoryAllocation*& allocation) {
    return createBound(
        buffer, allocation, [&](VkBuffer& created) { return vkCreateBuffer(device, &bufferInfo, nullptr, &created); },
        [&](VkBuffer created, MemoryAllocation*& memory) {
            VkMemoryRequirements requirements = {};
            vkGetBufferMemoryRequirements(device, created, &requirements);
            // Vulkan alignments are powers of two, so with a minAlignment that is one as well the
            // larger satisfies both: 16 and 256 give 256. A minAlignment of 0 adds no demand.
            requirements.alignment = std::max(requirements.alignment, std::max<VkDeviceSize>(minAlignment, 1));
            uint32_t typeIndex = 0;
            VkResult result = chooseMemoryType(requirements, allocationInfo, typeIndex);
            if (result == VK_SUCCESS) {
                // The limit itself still goes to a block; one byte more gets its own memory.
                const bool dedicated = (allocationInfo.flags & MemoryAllocationFlag::DEDICATED_MEMORY) != 0 ||
                                       requirements.size > SubAllocationLimit || allocationInfo.pool != nullptr;
                result = dedicated ? allocateDedicated(requirements, typeIndex, deviceAddress, memory)
                                   : allocateFromBlocks(requirements, typeIndex, memory);
            }
            return result;
        },
        [&](VkBuffer created, MemoryAllocation* memory) {
            // Buffers share a block's memory, which other threads map and unmap under the same lock.
            std::lock_guard<std::mutex> lock(mutex);
            return vkBindBufferMemory(device, created, memory->memory, memory->offset);
        },
        [&](VkBuffer created, MemoryAllocation* memory) { destroyBuffer(created, memory); });
}

// The buffer goes before its memory, so it never refers to memory already freed. Either argument
// may be null, which lets createBound use this to undo a half-finished creation.
void VulkanMemoryAllocator::destroyBuffer(VkBuffer buffer, MemoryAllocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(device, buffer, nullptr);
    }
    freeAllocation(allocation);
}

VkResult VulkanMemoryAllocator::createImage(const VkImageCreateInfo& imageInfo,
                                            const MemoryAllocationCreateInfo& allocationInfo, VkImage& image,
                                            MemoryAllocation*& allocation) {
    return createBound(
        image, allocation, [&](VkImage& created) { return vkCreateImage(device, &imageInfo, nullptr, &created); },
        [&](VkImage created, MemoryAllocation*& memory) {
            VkMemoryRequirements requirements = {};
            vkGetImageMemoryRequirements(device, created, &requirements);
            uint32_t typeIndex = 0;
            VkResult result = chooseMemoryType(requirements, allocationInfo, typeIndex);
            // Images always get memory of their own, so buffers and optimal images never share a block.
            if (result == VK_SUCCESS) {
                // Device addresses are queried from buffers, so image memory does not ask for the
                // flag.
                result = allocateDedicated(requirements, typeIndex, false, memory);
            }
            return result;
        },
        [&](VkImage created, MemoryAllocation* memory) {
            return vkBindImageMemory(device, created, memory->memory, memory->offset);
        },
        [&](VkImage created, MemoryAllocation* memory) { destroyImage(created, memory); });
}

void VulkanMemoryAllocator::destroyImage(VkImage image, MemoryAllocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(device, image, nullptr);
    }
    freeAllocation(allocation);
}

// Returns a host pointer to the start of the allocation and counts the call, so each successful
// map needs one unmap. Memory of its own is handled without the lock, so one allocation must not
// be mapped or unmapped from two threads at once. On failure the data pointer is null and no count
// changes.
VkResult VulkanMemoryAllocator::map(MemoryAllocation* allocation, void** data) {
    *data = nullptr;
    if (allocation == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    if (allocation->block == nullptr) {
        if (allocation->mappedData == nullptr) {
            const VkResult result =
                vkMapMemory(device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->mappedData);
            if (result != VK_SUCCESS) {
                allocation->mappedData = nullptr;
                return result;
            }
        }
        allocation->mapCount++;
        *data = allocation->mappedData;
        return VK_SUCCESS;
    }

    std::lock_guard<std::mutex> lock(mutex);
    MemoryBlock* block = allocation->block;
    if (block->mappedData == nullptr) {
        // Maps the whole block, so allocations mapped later just add their offset to the same
        // base: one at offset 4096 gets the base plus 4096.
        const VkResult result = vkMapMemory(device, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mappedData);
        if (result != VK_SUCCESS) {
            block->mappedData = nullptr;
            return result;
        }
    }
    block->mapCount++;
    allocation->mapCount++;
    *data = static_cast<uint8_t*>(block->mappedData) + allocation->offset;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmap(MemoryAllocation* allocation) {
    // A surplus unmap stops here; otherwise it would take away a count that another allocation in
    // the block still relies on.
    if (allocation == nullptr || allocation->mapCount == 0) {
        return;
    }
    allocation->mapCount--;
    if (allocation->block == nullptr) {
        if (allocation->mapCount == 0) {
            vkUnmapMemory(device, allocation->memory);
            allocation->mappedData = nullptr;
        }
        return;
    }

    std::lock_guard<std::mutex> lock(mutex);
    MemoryBlock* block = allocation->block;
    block->mapCount--;
    // Until the count reaches zero, pointers handed to other allocations in this block must stay
    // valid.
    if (block->mapCount == 0) {
        vkUnmapMemory(device, block->memory);
        block->mappedData = nullptr;
    }
}

// Widens a byte range to whole atoms, as Vulkan demands for non-coherent memory. With atoms of 64
// and an allocation of 100 bytes at 256, offset 10 and size 20 cover 266 to 286, which becomes 256
// to 320. The end is first clipped to the allocation, then to the memory object.
VkResult VulkanMemoryAllocator::mappedRange(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                                            VkMappedMemoryRange& range) const {
    const VkDeviceSize memorySize = (allocation->block != nullptr) ? allocation->block->size : allocation->size;
    const VkDeviceSize begin = alignDown(allocation->offset + offset, nonCoherentAtomSize);
    VkDeviceSize end = alignUp(allocation->offset + std::min(offset + size, allocation->size), nonCoherentAtomSize);
    end = std::min(end, memorySize);
    range = {};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = allocation->memory;
    range.offset = begin;
    // Memory may end between two atoms, where a plain size would not be a multiple: 100 bytes with
    // atoms of 64 round to 128 and are clipped back to 100. VK_WHOLE_SIZE reaches the end of the
    // mapping, which map() makes cover the whole memory.
    range.size = (end == memorySize) ? VK_WHOLE_SIZE : end - begin;
    return VK_SUCCESS;
}

// Makes device writes visible to the host, so it belongs after the device has finished and before
// the host reads. The memory must be mapped at that time. Coherent memory needs no such call and
// returns at once, as do a null allocation and an empty range.
VkResult VulkanMemoryAllocator::invalidate(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    if (allocation == nullptr || size == 0) {
        return VK_SUCCESS;
    }
    if ((properties.memoryTypes[allocation->memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) !=
        0) {
        return VK_SUCCESS;
    }
    VkMappedMemoryRange range;
    mappedRange(allocation, offset, size, range);
    return vkInvalidateMappedMemoryRanges(device, 1, &range);
}

// The opposite direction: publishes host writes to the device and belongs after writing and before
// the work that reads them is submitted. The memory must still be mapped, so flush before unmap.
VkResult VulkanMemoryAllocator::flush(MemoryAllocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    if (allocation == nullptr || size == 0) {
        return VK_SUCCESS;
    }
    if ((properties.memoryTypes[allocation->memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) !=
        0) {
        return VK_SUCCESS;
    }
    VkMappedMemoryRange range;
    mappedRange(allocation, offset, size, range);
    return vkFlushMappedMemoryRanges(device, 1, &range);
}

// Counts shared blocks, not memory owned by a single resource. Another thread may change the
// number as soon as the lock is released.
size_t VulkanMemoryAllocator::blockCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
}

} // namespace vondo
