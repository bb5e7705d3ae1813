// Textures, texture views and samplers of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Declares images, views onto them and samplers. A texture gathers the image, a view of its own,
// its memory allocation and the layout and barrier state tracked for it, while further views are
// separate objects that point back to the texture.
class VulkanTexture : public RenderTexture {
public:
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    // Zeroed at first, which means no aspects, mip levels or layers, so it has to be filled before
    // a view or barrier uses it.
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    MemoryAllocation* allocation = nullptr;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    VulkanBarrierState barrierState;
    // Tells images that belong to the texture from wrapped ones, and starts as not owned.
    bool ownership = false;
    RenderTextureDesc desc;

    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image the texture does not own (a swap-chain image).
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;
    void createImageView(VkFormat format);
    void fillSubresourceRange();
    VkImageAspectFlags aspectFlags() const;
};

class VulkanTextureView : public RenderTextureView {
public:
    VkImageView vk = VK_NULL_HANDLE;
    // Not owned; the view stores no device pointer itself.
    VulkanTexture* texture = nullptr;
    RenderTextureViewDesc desc;

    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
    ~VulkanTextureView() override;
};

class VulkanSampler : public RenderSampler {
public:
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
};

} // namespace vondo
