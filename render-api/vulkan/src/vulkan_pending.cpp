// Operations whose Vulkan halves are not built yet.
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

#define VONDO_PENDING(name) throw std::logic_error(name ": not built yet")

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc &) { VONDO_PENDING("createDescriptorSet"); }
std::unique_ptr<RenderShader> VulkanDevice::createShader(const void *, uint64_t, const char *, RenderShaderFormat) { VONDO_PENDING("createShader"); }
std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc &) { VONDO_PENDING("createSampler"); }
std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc &) { VONDO_PENDING("createComputePipeline"); }
std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc &) { VONDO_PENDING("createGraphicsPipeline"); }
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc &, const RenderPipeline *) { VONDO_PENDING("createRaytracingPipeline"); }
std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc &) { VONDO_PENDING("createBuffer"); }
std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc &) { VONDO_PENDING("createTexture"); }
std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc &) { VONDO_PENDING("createAccelerationStructure"); }
std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc &) { VONDO_PENDING("createPool"); }
std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc &) { VONDO_PENDING("createPipelineLayout"); }
std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc &) { VONDO_PENDING("createFramebuffer"); }
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &, const RenderBottomLevelASMesh *, uint32_t, bool, bool) { VONDO_PENDING("setBottomLevelASBuildInfo"); }
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &, const RenderTopLevelASInstance *, uint32_t, bool, bool) { VONDO_PENDING("setTopLevelASBuildInfo"); }
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo &, const RenderShaderBindingGroups &, const RenderPipeline *, RenderDescriptorSet **, uint32_t) { VONDO_PENDING("setShaderBindingTableInfo"); }

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc &) { VONDO_PENDING("createSwapChain"); }

void VulkanCommandList::barriers(RenderBarrierStages, const RenderBufferBarrier *, uint32_t, const RenderTextureBarrier *, uint32_t) { VONDO_PENDING("barriers"); }
void VulkanCommandList::dispatch(uint32_t, uint32_t, uint32_t) { VONDO_PENDING("dispatch"); }
void VulkanCommandList::dispatchIndirect(const RenderBufferReference &) { VONDO_PENDING("dispatchIndirect"); }
void VulkanCommandList::traceRays(uint32_t, uint32_t, uint32_t, const RenderBufferReference &, const RenderShaderBindingGroupsInfo &) { VONDO_PENDING("traceRays"); }
void VulkanCommandList::drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) { VONDO_PENDING("drawInstanced"); }
void VulkanCommandList::drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) { VONDO_PENDING("drawIndexedInstanced"); }
void VulkanCommandList::setPipeline(const RenderPipeline *) { VONDO_PENDING("setPipeline"); }
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout *) { VONDO_PENDING("setComputePipelineLayout"); }
void VulkanCommandList::setComputePushConstants(uint32_t, const void *, uint32_t, uint32_t) { VONDO_PENDING("setComputePushConstants"); }
void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet *, uint32_t) { VONDO_PENDING("setComputeDescriptorSet"); }
void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout *) { VONDO_PENDING("setGraphicsPipelineLayout"); }
void VulkanCommandList::setGraphicsPushConstants(uint32_t, const void *, uint32_t, uint32_t) { VONDO_PENDING("setGraphicsPushConstants"); }
void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet *, uint32_t) { VONDO_PENDING("setGraphicsDescriptorSet"); }
void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}
void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout *) { VONDO_PENDING("setRaytracingPipelineLayout"); }
void VulkanCommandList::setRaytracingPushConstants(uint32_t, const void *, uint32_t, uint32_t) { VONDO_PENDING("setRaytracingPushConstants"); }
void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet *, uint32_t) { VONDO_PENDING("setRaytracingDescriptorSet"); }
void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView *) { VONDO_PENDING("setIndexBuffer"); }
void VulkanCommandList::setVertexBuffers(uint32_t, const RenderVertexBufferView *, uint32_t, const RenderInputSlot *) { VONDO_PENDING("setVertexBuffers"); }
void VulkanCommandList::setViewports(const RenderViewport *, uint32_t) { VONDO_PENDING("setViewports"); }
void VulkanCommandList::setScissors(const RenderRect *, uint32_t) { VONDO_PENDING("setScissors"); }
void VulkanCommandList::setFramebuffer(const RenderFramebuffer *) { VONDO_PENDING("setFramebuffer"); }
void VulkanCommandList::setDepthBias(float, float, float) { VONDO_PENDING("setDepthBias"); }
void VulkanCommandList::clearColor(uint32_t, RenderColor, const RenderRect *, uint32_t) { VONDO_PENDING("clearColor"); }
void VulkanCommandList::clearDepthStencil(bool, bool, float, uint32_t, const RenderRect *, uint32_t) { VONDO_PENDING("clearDepthStencil"); }
void VulkanCommandList::copyBufferRegion(RenderBufferReference, RenderBufferReference, uint64_t) { VONDO_PENDING("copyBufferRegion"); }
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation &, const RenderTextureCopyLocation &, uint32_t, uint32_t, uint32_t, const RenderBox *) { VONDO_PENDING("copyTextureRegion"); }
void VulkanCommandList::copyBuffer(const RenderBuffer *, const RenderBuffer *) { VONDO_PENDING("copyBuffer"); }
void VulkanCommandList::copyTexture(const RenderTexture *, const RenderTexture *) { VONDO_PENDING("copyTexture"); }
void VulkanCommandList::resolveTexture(const RenderTexture *, const RenderTexture *) { VONDO_PENDING("resolveTexture"); }
void VulkanCommandList::resolveTextureRegion(const RenderTexture *, uint32_t, uint32_t, const RenderTexture *, const RenderRect *, RenderResolveMode) { VONDO_PENDING("resolveTextureRegion"); }
void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure *, RenderBufferReference, const RenderBottomLevelASBuildInfo &) { VONDO_PENDING("buildBottomLevelAS"); }
void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure *, RenderBufferReference, RenderBufferReference, const RenderTopLevelASBuildInfo &) { VONDO_PENDING("buildTopLevelAS"); }
void VulkanCommandList::discardTexture(const RenderTexture *) {}

VulkanBuffer::VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc) : device(device), pool(pool), desc(desc) {}
VulkanBuffer::~VulkanBuffer() {}
void *VulkanBuffer::map(uint32_t, const RenderRange *) { VONDO_PENDING("map"); }
void VulkanBuffer::unmap(uint32_t, const RenderRange *) { VONDO_PENDING("unmap"); }
std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat) { VONDO_PENDING("createBufferFormattedView"); }
void VulkanBuffer::setName(const std::string &) {}
uint64_t VulkanBuffer::getDeviceAddress() const { VONDO_PENDING("getDeviceAddress"); }

} // namespace vondo
