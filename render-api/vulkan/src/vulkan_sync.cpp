/*
 * Wraps Vulkan fences, semaphores and timestamp query pools in objects that create their handle in
 * the constructor and destroy it in the destructor through a stored device pointer, so the device
 * must outlive them. A failed creation is logged and leaves vk as VK_NULL_HANDLE instead of
 * throwing. For timestamps, queryResults reads raw ticks into results, converts them to
 * nanoseconds in place and only then publishes the range through readableFirstQuery and
 * readableQueryCount.
 */
#include <cstdio>

#include "vondo/vulkan/vulkan_render.hpp"
#include "vondo/vulkan/vulkan_startup.hpp"

namespace vondo {

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    VkFenceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    const VkResult result = vkCreateFence(device->device, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateFence failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    // Must stay ahead of the destroy call, while the handle still exists; the other destructors
    // here keep the same order.
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->device, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    const VkResult result = vkCreateSemaphore(device->device, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateSemaphore failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->device, vk, nullptr);
    }
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device), results(queryCount, 0) {
    VkQueryPoolCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    createInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
    createInfo.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(device->device, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateQueryPool failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanQueryPool::~VulkanQueryPool() {
    device->settleBeforeRelease();
    vkDestroyQueryPool(device->device, vk, nullptr);
}

void VulkanQueryPool::queryResults() { queryResults(0, getCount()); }

void VulkanQueryPool::queryResults(uint32_t firstQuery, uint32_t queryCount) {
    // The readable range is emptied first, so every early return below leaves nothing marked as
    // readable.
    readableFirstQuery = 0;
    readableQueryCount = 0;
    const uint32_t total = getCount();
    // Subtracting from total avoids overflow in firstQuery + queryCount. With 8 queries, first 6
    // and count 3 is refused because 3 > 8 - 6.
    if (firstQuery > total || queryCount > total - firstQuery || queryCount == 0) {
        return;
    }

    // No wait flag is passed, so a query that is not finished yet gives VK_NOT_READY and takes the
    // failure path.
    const VkResult result =
        vkGetQueryPoolResults(device->device, vk, firstQuery, queryCount, sizeof(uint64_t) * queryCount,
                              results.data() + firstQuery, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetQueryPoolResults failed with error code 0x%X.\n", uint32_t(result));
        return;
    }

    const float period = device->physicalDeviceProperties.limits.timestampPeriod;
    // On this return results still holds raw ticks, and the empty range tells them apart from
    // converted values.
    if (!timestampPeriodUsable(period)) {
        return;
    }
    const uint64_t fixedPeriod = timestampFixedPeriod(period);
    for (uint32_t i = firstQuery; i < firstQuery + queryCount; i++) {
        results[i] = timestampTicksToNsWrapping(results[i], fixedPeriod);
    }
    readableFirstQuery = firstQuery;
    readableQueryCount = queryCount;
}

const uint64_t* VulkanQueryPool::getResults() const { return results.data(); }

uint32_t VulkanQueryPool::getCount() const { return uint32_t(results.size()); }

} // namespace vondo
