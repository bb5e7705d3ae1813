/*
 * Records rendering, compute and ray-tracing work into one Vulkan command buffer that each list
 * allocates from a pool of its own. Recording runs between begin() and end(), and the state kept
 * in between is the target framebuffer, the open render pass and one pipeline layout per bind
 * point. Choosing a framebuffer only remembers it; the render pass starts at the first draw and
 * closes when the framebuffer changes or recording ends. Push constants and descriptor sets go
 * through the remembered layout of their bind point, so that layout has to be set before them.
 */
#include <cstdio>
#include <algorithm>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

// Creates a pool for this list alone, then one primary command buffer from it. Vulkan wants access
// to a pool to be synchronised by the caller, so with a pool per list, separate lists can be
// recorded on separate threads. Failures are logged, not thrown, and the failed handle is set to
// null so that the destructor skips it. The queue pointer is kept and read again in the
// destructor, so the queue and its device must outlive the list.
VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : commandQueue(queue) {
    VulkanDevice* device = queue->device;
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // begin() resets the command buffer by itself, without resetting the pool, which Vulkan
    // permits only for pools created with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Buffers from this pool can be submitted only to queues of this family.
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

// Calls settleBeforeRelease() ahead of the first release; keep that order, because Vulkan forbids
// freeing a command buffer that is still pending execution. The buffer goes before the pool it
// came from, and null handles left by a failed constructor are skipped.
VulkanCommandList::~VulkanCommandList() {
    commandQueue->device->settleBeforeRelease();
    VkDevice device = commandQueue->device->device;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

// Discards what was recorded before and opens the buffer again. The earlier submission must have
// finished executing, since a pending buffer may not be reset.
void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // One-time submit means that the buffer has to be recorded again before each further
    // submission.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkBeginCommandBuffer failed with error code 0x%X.\n", uint32_t(result));
    }
}

// Closes an open render pass first, because a command buffer can't be ended inside one. After
// success the remembered framebuffer and layouts are dropped, so the next recording has to set
// them again before it draws, pushes constants or binds sets. On failure the method returns early
// and keeps them.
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

// Does nothing when no pass is open, so it can be called at any point. Clearing activeRenderPass
// is what lets the next draw start a new pass.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// Vulkan accepts this command only outside a render pass, and queries have to be reset before they
// are written again.
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

// The bottom-of-pipe stage makes the GPU write the time once the commands recorded earlier have
// completed, so the difference between two such queries spans the work between them.
void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, static_cast<const VulkanQueryPool*>(queryPool)->vk,
                        queryIndex);
}

} // namespace vondo

namespace vondo {

namespace {

// Reused arrays that spare an allocation on each call once they have grown. Being thread_local,
// they let lists record on several threads without locking. Their contents matter only until the
// Vulkan call that reads them returns, so each user clears or overwrites them first.
thread_local std::vector<VkBuffer> vertexBufferScratch;
thread_local std::vector<VkDeviceSize> vertexOffsetScratch;
thread_local std::vector<VkViewport> viewportScratch;
thread_local std::vector<VkRect2D> scissorScratch;
thread_local std::vector<VkSampleLocationEXT> sampleLocationScratch;

// Ray-tracing commands exist only on devices with ray tracing; elsewhere they record nothing.
bool raytracingAvailable(const VulkanCommandQueue* queue, const char* operation) {
    if (queue->device->capabilities.raytracing) {
        return true;
    }
    fprintf(stderr, "%s needs a device with ray tracing.\n", operation);
    return false;
}

} // namespace

// Starts the render pass for the target framebuffer unless one is already open, so a run of draws
// shares a single pass. A framebuffer must have been set since the last end(), because it is
// dereferenced without a check. If the deciding attachment uses custom sample locations, they are
// chained to the begin info.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        return;
    }
    const VulkanFramebuffer* framebuffer = targetFramebuffer;
    VkRenderPassBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = framebuffer->renderPass;
    beginInfo.framebuffer = framebuffer->vk;
    beginInfo.renderArea.offset = {0, 0};
    beginInfo.renderArea.extent = {framebuffer->width, framebuffer->height};

    // The depth attachment decides the sample pattern; the first colour attachment is asked only
    // when there is no depth.
    const VulkanTexture* locationTexture = framebuffer->depthAttachment;
    if (locationTexture == nullptr && !framebuffer->colorAttachments.empty()) {
        locationTexture = framebuffer->colorAttachments.front();
    }
    // These structures are linked by pointer from beginInfo, so they are declared outside the
    // block below to stay alive until vkCmdBeginRenderPass reads them.
    VkRenderPassSampleLocationsBeginInfoEXT sampleLocationsBegin = {};
    VkSubpassSampleLocationsEXT subpassLocations = {};
    VkAttachmentSampleLocationsEXT attachmentLocations = {};
    if (locationTexture != nullptr && locationTexture->desc.multisampling.sampleLocationsEnabled) {
        const RenderMultisampling& multisampling = locationTexture->desc.multisampling;
        // Checked before the positions are computed; a count of 16 still passes, anything larger
        // throws and no pass is started.
        if (multisampling.sampleCount > 16) {
            throw std::runtime_error("Vulkan custom sample location count exceeds stored pattern");
        }
        sampleLocationPositions(multisampling, commandQueue->device->sampleLocationProperties,
                                "Unsupported retained-depth programmable sample count", sampleLocationScratch);
        VkSampleLocationsInfoEXT locations = {};
        locations.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        locations.sampleLocationsPerPixel = VkSampleCountFlagBits(multisampling.sampleCount);
        // With a grid of one pixel the same pattern repeats for each pixel, and Vulkan then
        // expects exactly sampleCount positions, for example 4 entries for 4 samples.
        locations.sampleLocationGridSize = {1, 1};
        locations.sampleLocationsCount = multisampling.sampleCount;
        locations.pSampleLocations = sampleLocationScratch.data();
        subpassLocations.subpassIndex = 0;
        subpassLocations.sampleLocationsInfo = locations;
        sampleLocationsBegin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_SAMPLE_LOCATIONS_BEGIN_INFO_EXT;
        sampleLocationsBegin.postSubpassSampleLocationsCount = 1;
        sampleLocationsBegin.pPostSubpassSampleLocations = &subpassLocations;
        // Depth contents can depend on the sample positions they were rendered with, so the
        // pattern is also given for the attachment's initial layout transition. The index relies
        // on depth following the colour attachments in the render pass: with two colours at 0 and
        // 1, depth is 2.
        if (framebuffer->depthAttachment != nullptr) {
            attachmentLocations.attachmentIndex = uint32_t(framebuffer->colorAttachments.size());
            attachmentLocations.sampleLocationsInfo = locations;
            sampleLocationsBegin.attachmentInitialSampleLocationsCount = 1;
            sampleLocationsBegin.pAttachmentInitialSampleLocations = &attachmentLocations;
        }
        beginInfo.pNext = &sampleLocationsBegin;
    }

    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    // Marks the pass as open; without this the next draw would begin a second pass inside the
    // first.
    activeRenderPass = framebuffer->renderPass;
}

// Ends the pass of the previous framebuffer at once but starts none for the new one;
// checkActiveRenderPass() does that at the next draw. Setting the same framebuffer again therefore
// also splits the pass.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

// The pipeline's own type picks the bind point, and a type outside the three cases binds nothing.
// The matching layout is not taken from the pipeline; it has to be set through the separate layout
// setters.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    switch (vulkanPipeline->type) {
    case VulkanPipeline::Type::Compute:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE, vulkanPipeline->nativePipeline());
        break;
    case VulkanPipeline::Type::Graphics:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS, vulkanPipeline->nativePipeline());
        break;
    case VulkanPipeline::Type::Raytracing:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, vulkanPipeline->nativePipeline());
        break;
    default: break;
    }
}

// Records no Vulkan command: the layout is only remembered for later push constants and descriptor
// sets. dispatchIndirect() also refuses to run without it.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

// Takes stage flags and base offset from the layout's range, so the caller's offset counts from
// the start of that range. With a range at byte 16, offset 4 and size 8 write bytes 20 to 27. A
// size of 0 stands for the full range.size, which suits an offset of 0. The layout must be set and
// rangeIndex must be valid, as neither is checked.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, uint32_t rangeIndex, const void* data,
                                      uint32_t offset, uint32_t size) {
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    vkCmdPushConstants(vk, layout->vk, range.stageFlags, range.offset + offset, (size == 0) ? range.size : size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    pushConstants(activeComputePipelineLayout, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(activeRaytracingPipelineLayout, rangeIndex, data, offset, size);
}

// Binds a single set at setIndex with no dynamic offsets. The layout must be non-null and
// compatible with the one of the pipeline that later uses the set.
void VulkanCommandList::setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* pipelineLayout,
                                         const RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, pipelineLayout->vk, setIndex, 1, &set, 0, nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    setDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

// A null view leaves the earlier index buffer bound. Only 32-, 16- and 8-bit unsigned formats are
// mapped to an index type, so the view must use one of them.
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    if (view == nullptr) {
        return;
    }
    VkIndexType indexType = VK_INDEX_TYPE_MAX_ENUM;
    switch (view->format) {
    case RenderFormat::R32_UINT: indexType = VK_INDEX_TYPE_UINT32; break;
    case RenderFormat::R16_UINT: indexType = VK_INDEX_TYPE_UINT16; break;
    case RenderFormat::R8_UINT: indexType = VK_INDEX_TYPE_UINT8_EXT; break;
    default: break;
    }
    const VkBuffer buffer =
        (view->buffer.ref != nullptr) ? static_cast<const VulkanBuffer*>(view->buffer.ref)->vk : VK_NULL_HANDLE;
    vkCmdBindIndexBuffer(vk, buffer, view->buffer.offset, indexType);
}

// Binds viewCount consecutive slots in one call: startSlot 2 with three views fills slots 2, 3 and
// 4. A null array or a count of 0 leaves the existing bindings alone.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot*) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    const VulkanDevice* device = commandQueue->device;
    vertexBufferScratch.clear();
    vertexOffsetScratch.clear();
    for (uint32_t i = 0; i < viewCount; i++) {
        const RenderBufferReference& reference = views[i].buffer;
        if (reference.ref != nullptr) {
            vertexBufferScratch.push_back(static_cast<const VulkanBuffer*>(reference.ref)->vk);
            vertexOffsetScratch.push_back(reference.offset);
        } else {
            // An empty slot still needs an entry, or the views after it would shift to the wrong
            // slots. A null handle is legal only with the null descriptor feature, so other
            // devices get the device's placeholder buffer instead.
            vertexBufferScratch.push_back(device->nullDescriptorSupported ? VK_NULL_HANDLE : device->nullBuffer->vk);
            vertexOffsetScratch.push_back(0);
        }
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, vertexBufferScratch.data(), vertexOffsetScratch.data());
}

// Reinterprets the caller's array as Vulkan viewports, so both structures must keep the same field
// order; the assertion covers only their size. Counts of 0 and 1 both set one viewport, so the
// pointer must refer to at least one element.
void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport), "viewports are copied as they are");
    if (count <= 1) {
        vkCmdSetViewport(vk, 0, 1, reinterpret_cast<const VkViewport*>(viewports));
        return;
    }
    viewportScratch.assign(reinterpret_cast<const VkViewport*>(viewports),
                           reinterpret_cast<const VkViewport*>(viewports) + count);
    vkCmdSetViewport(vk, 0, count, viewportScratch.data());
}

// Turns edges into offset and extent. Vulkan rejects negative scissor offsets, so left and top are
// clamped to 0 and the extent is measured from the clamped edge: left -10 and right 100 give
// offset 0 and width 100. An inverted rectangle, such as left 50 and right 20, gets width 0. The
// subtraction runs in 64 bits so that extreme edges can't overflow.
VkRect2D VulkanCommandList::scissorFromRect(const RenderRect& rect) {
    VkRect2D scissor = {};
    scissor.offset.x = std::max(rect.left, 0);
    scissor.offset.y = std::max(rect.top, 0);
    scissor.extent.width = uint32_t(std::max(int64_t(rect.right) - scissor.offset.x, int64_t(0)));
    scissor.extent.height = uint32_t(std::max(int64_t(rect.bottom) - scissor.offset.y, int64_t(0)));
    return scissor;
}

// As with viewports, a count of 0 is handled like 1, so the first rectangle must exist.
void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (count <= 1) {
        const VkRect2D scissor = scissorFromRect(scissorRects[0]);
        vkCmdSetScissor(vk, 0, 1, &scissor);
        return;
    }
    scissorScratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scissorScratch.push_back(scissorFromRect(scissorRects[i]));
    }
    vkCmdSetScissor(vk, 0, count, scissorScratch.data());
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// Opens the render pass on demand before recording, because Vulkan accepts draws only inside one.
void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// Vulkan accepts dispatches only outside a render pass, and this method doesn't close one. A pass
// opened by an earlier draw has to be ended first, as setFramebuffer() does.
void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) {
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

// Reads the three group counts from a buffer when the GPU executes the command. Arguments are
// checked up front, and a bad one throws before anything is recorded.
void VulkanCommandList::dispatchIndirect(const RenderBufferReference& arguments) {
    const auto* buffer = static_cast<const VulkanBuffer*>(arguments.ref);
    // The 12 bytes are three 32-bit group counts, and Vulkan wants the offset to be a multiple of
    // 4. Comparing offset with size before subtracting keeps the remainder from wrapping around.
    // In a 256-byte buffer, offset 244 leaves exactly 12 bytes and passes, while 248 leaves 8 and
    // throws.
    const bool valid = activeComputePipelineLayout != nullptr && buffer != nullptr &&
                       (buffer->desc.flags & RenderBufferFlag::INDIRECT) != 0 && (arguments.offset % 4) == 0 &&
                       arguments.offset <= buffer->desc.size && buffer->desc.size - arguments.offset >= 12;
    if (!valid) {
        throw std::invalid_argument("Invalid Vulkan indirect dispatch arguments");
    }
    vkCmdDispatchIndirect(vk, buffer->vk, arguments.offset);
}

// Computes the device address of each shader group inside one binding table buffer, then records
// the trace. Without ray tracing it logs a message and records nothing. The table reference must
// be non-null.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  const RenderBufferReference& shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& groups) {
    if (!raytracingAvailable(commandQueue, "vkCmdTraceRaysKHR")) {
        return;
    }
    const uint64_t base = shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset;
    auto region = [base](const RenderShaderBindingGroupInfo& group) {
        VkStridedDeviceAddressRegionKHR result = {};
        // An empty group gets address 0, which marks it as unused. Otherwise startIndex selects a
        // record: base 4096, offset 64, stride 32 and index 2 give 4096 + 64 + 64 = 4224.
        result.deviceAddress = (group.size > 0) ? base + group.offset + uint64_t(group.stride) * group.startIndex : 0;
        result.stride = group.stride;
        result.size = group.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(groups.rayGen);
    // Vulkan launches a single ray generation record and requires the size of this region to equal
    // its stride, so the group's full size is replaced.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(groups.miss);
    const VkStridedDeviceAddressRegionKHR hit = region(groups.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(groups.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hit, &callable, width, height, depth);
}

// Records a full build, not an update, from geometry prepared earlier in buildInfo. The
// destination and scratch buffer are used unchecked and must stay alive until the GPU has finished
// the build.
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    if (!raytracingAvailable(commandQueue, "vkCmdBuildAccelerationStructuresKHR")) {
        return;
    }
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // Vulkan doesn't allow both preference bits in one build, so callers should request at most
    // one.
    if (buildInfo.preferFastBuild)
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (buildInfo.preferFastTrace)
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = buildInfo.meshCount;
    // The prepared bytes are read directly as an array of Vulkan geometry structures, so buildData
    // must hold meshCount of them and stay unchanged during this call.
    geometryInfo.pGeometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data());
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    range.primitiveCount = buildInfo.primitiveCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

// Same procedure as the bottom-level build, except that the geometry is made here: a single entry
// of instance type that points at instancesBuffer.
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    if (!raytracingAvailable(commandQueue, "vkCmdBuildAccelerationStructuresKHR")) {
        return;
    }
    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The zeroed arrayOfPointers field tells Vulkan that this address holds the instance records
    // themselves, packed one after another, not pointers to them.
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    if (buildInfo.preferFastBuild)
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (buildInfo.preferFastTrace)
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    geometryInfo.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    // For instance geometry a primitive is one instance, so this is the number of records read
    // from the buffer.
    range.primitiveCount = buildInfo.instanceCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

} // namespace vondo
