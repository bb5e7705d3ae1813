// Command lists of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Records render-API calls into one Vulkan command buffer. The set methods leave state behind for
// later calls: the framebuffer to render to and one active pipeline layout for each of compute,
// graphics and ray tracing. Since Vulkan splits commands into those allowed inside a render pass
// and those allowed outside, the list also tracks the pass that is open. Recording has to happen
// between begin and end, with layouts set before the constants and descriptor sets that depend on
// them.
class VulkanCommandList : public RenderCommandList {
public:
    VkCommandBuffer vk = VK_NULL_HANDLE;
    // Vulkan command pools are externally synchronised, and recording into a buffer counts as use
    // of its pool, so one list must not be recorded from two threads at once.
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    // Not owned: the framebuffer has to outlive its use by this list.
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // Vulkan keeps descriptor bindings apart for each bind point, so there is one pointer per kind
    // of pipeline, and setting the compute layout leaves the graphics one as it was.
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    // Starts as VK_NULL_HANDLE, since a new list has no render pass open.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    // Inside a render pass Vulkan allows pipeline barriers just for declared self-dependencies and
    // never for a layout change, so ordinary transitions belong outside the pass.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    // Counts are work groups, not threads: with a local size of 8x8x1, counts of 4, 4, 1 run 32x32
    // invocations.
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    // Vulkan reads three consecutive uint32_t group counts from the buffer, at an offset that must
    // be a multiple of 4.
    void dispatchIndirect(const RenderBufferReference& arguments) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, const RenderBufferReference& shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    // baseVertexLocation is added to each index before the vertex is fetched and may be negative:
    // index 5 with a base of -2 reads vertex 3.
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    // rangeIndex refers to a range of the active compute layout, so that layout has to be set
    // first. Vulkan also wants push constant offsets and sizes in multiples of 4.
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                          const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect* clearRects, uint32_t clearRectsCount) override;
    // Vulkan forbids copy commands inside a render pass, unlike draws, which need one.
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    // Building the top level reads the bottom-level structures it refers to. Recording order alone
    // does not make their builds finish first; a barrier is needed in between.
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    // Vulkan requires a query to be reset before each new write, and the reset command must be
    // recorded outside a render pass.
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

    // Works as a pair with endActiveRenderPass: draws need an open pass, while copies and
    // dispatches need it closed.
    void checkActiveRenderPass();
    void endActiveRenderPass();
    // Serves all three bind points; bindPoint and pipelineLayout must belong to the same kind of
    // pipeline.
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* pipelineLayout,
                          const RenderDescriptorSet* descriptorSet, uint32_t setIndex);

    // Clear rectangles of a framebuffer of the given size; a count of 0 covers it whole.
    static void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect* clearRects,
                                      uint32_t clearRectsCount, std::vector<VkClearRect>& rects);
    // The Vulkan scissor of a rectangle.
    static VkRect2D scissorFromRect(const RenderRect& rect);
    // The Vulkan stages of barrier stage flags on a device with these capabilities.
    static VkPipelineStageFlags toStageFlags(RenderBarrierStages stages, bool geometryShader, bool raytracing);

private:
    // Takes the layout as a parameter, so the compute, graphics and ray tracing variants can each
    // pass their own active one.
    void pushConstants(const VulkanPipelineLayout* layout, uint32_t rangeIndex, const void* data, uint32_t offset,
                       uint32_t size);
};

} // namespace vondo
