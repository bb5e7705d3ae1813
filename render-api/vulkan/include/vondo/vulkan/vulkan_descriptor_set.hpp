// Descriptor set layouts and descriptor sets of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

class VulkanDescriptorSetLayout {
public:
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;
    // Descriptors of the boundless last range as a fixed array (devices without descriptor indexing).
    bool boundlessFixedArray = false;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();

    // The descriptor count a boundless last range gets, from the range's declared
    // count, the requested size (0 means 1) and, without descriptor indexing, the
    // device's per-stage limit of that descriptor kind.
    static uint32_t boundlessCount(const VulkanDevice* device, const RenderDescriptorSetDesc& desc, bool forAllocation);
};

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // Fixed-array fallback: whether the boundless binding holds any descriptor yet.
    bool boundlessFilled = false;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;
    void setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                       const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView, void* extension);
    static VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                                 const std::vector<std::pair<VkDescriptorType, uint32_t>>& typeCounts,
                                                 bool boundlessRange);
};

} // namespace vondo
