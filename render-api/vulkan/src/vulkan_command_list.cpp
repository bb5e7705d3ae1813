#include <cstdio>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

VulkanCommandList::VulkanCommandList(VulkanCommandQueue *queue) : commandQueue(queue) {
    VulkanDevice *device = queue->device;
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkResult result = vkCreateCommandPool(device->device, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateCommandPool failed with error code 0x%X.\n", uint32_t(result));
        return;
    }

    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->device, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkAllocateCommandBuffers failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanCommandList::~VulkanCommandList() {
    VkDevice device = commandQueue->device->device;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkBeginCommandBuffer failed with error code 0x%X.\n", uint32_t(result));
    }
}

void VulkanCommandList::end() {
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkEndCommandBuffer failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

void VulkanCommandList::resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) {
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool *>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) {
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool *>(queryPool)->vk, queryIndex);
}

} // namespace vondo
