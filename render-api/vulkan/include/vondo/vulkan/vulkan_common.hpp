// What the classes of the Vulkan back end share: forward declarations, the
// extension lists, conversions from render-API values, render-pass and
// attachment set-up, specialisation info, copy planning and barrier state.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vondo/vulkan/vulkan_headers.hpp"
#include "vondo/vulkan/vulkan_memory.hpp"
#include "vondo/vulkan_factory.hpp"

namespace vondo {

class VulkanDevice;
class VulkanInterface;
class VulkanCommandQueue;
class VulkanTexture;
class VulkanTextureView;
class VulkanPool;
class VulkanBuffer;
class VulkanFramebuffer;
class VulkanDescriptorSetLayout;
class VulkanPipelineLayout;
class VulkanPipeline;

extern const std::set<std::string> RequiredInstanceExtensions;
extern const std::set<std::string> OptionalInstanceExtensions;
extern const std::set<std::string> RequiredDeviceExtensions;
extern const std::set<std::string> OptionalDeviceExtensions;

VkFormat toVk(RenderFormat format);
// A render pass of one graphics subpass over the given attachments; logs the
// failure and returns VK_NULL_HANDLE when it cannot be created.
VkRenderPass createSingleSubpassRenderPass(VkDevice device, const std::vector<VkAttachmentDescription>& attachments,
                                           const std::vector<VkAttachmentReference>& colorReferences,
                                           const VkAttachmentReference* depthReference);
// An attachment whose contents (and stencil, for a depth-stencil format) are
// loaded and stored, kept in one layout for the whole pass.
VkAttachmentDescription loadStoreAttachment(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout layout);
VkImageLayout toVk(RenderTextureLayout layout);
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
void setObjectName(VkDevice device, VkObjectType objectType, uint64_t objectHandle, const std::string& name);

// The specialisation info of a constant list; empty lists give none.
struct VulkanSpecialization {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info = {};

    explicit VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count);
    const VkSpecializationInfo* get() const { return entries.empty() ? nullptr : &info; }
};

// Checks custom sample locations against the device's limits and returns the
// positions; throws std::invalid_argument with the given text for a count the
// device cannot program, and the fixed texts for out-of-range positions.
void sampleLocationPositions(const RenderMultisampling& multisampling,
                             const VkPhysicalDeviceSampleLocationsPropertiesEXT& properties,
                             const char* unsupportedCountText, std::vector<VkSampleLocationEXT>& positions);

// Validates a copy between a texture subresource and a placed buffer footprint
// and lays it out; throws std::invalid_argument with the copy's fixed texts.
// The texture is the destination when bufferToTexture is set.
struct BufferTextureCopy {
    bool bufferToTexture = false;
    VkBufferImageCopy region = {};
};
BufferTextureCopy planBufferTextureCopy(const RenderTextureDesc* textureDesc, VkImageAspectFlags aspect, bool hasBuffer,
                                        uint64_t bufferSize, const RenderTextureCopyLocation& dstLocation,
                                        const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                        uint32_t dstZ, const RenderBox* srcBox);

// Barrier bookkeeping shared by buffers and textures.
struct VulkanBarrierState {
    RenderBarrierStages lastStages = RenderBarrierStage::NONE;
    uint32_t lastQueueFamily = VK_QUEUE_FAMILY_IGNORED;
};

} // namespace vondo
