// Framebuffers of the Vulkan back end and their render passes.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Pairs a Vulkan framebuffer handle with a render pass handle and remembers the textures behind
// its attachments. The textures are held by plain pointers, while the depth view is held by
// unique_ptr and goes away with this object.
class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    std::unique_ptr<VulkanTextureView> depthView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    bool contains(const VulkanTexture* texture) const;
};

} // namespace vondo
