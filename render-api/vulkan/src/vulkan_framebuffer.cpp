/*
 * Builds render passes with a single subpass and the framebuffers that go with them. The
 * framebuffer constructor collects views, attachment descriptions and references in step, colour
 * first and depth last, so one index means the same attachment in all of them. It then creates the
 * render pass and, if that worked, the framebuffer. Creation errors are logged and leave a null
 * handle, which the destructor skips. The two free functions hold the common part, so that other
 * code can describe attachments in the same way.
 */
#include <cstdio>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

// Returns a null handle on failure after logging it, so callers have to test the result.
// depthReference may be null for a pass without depth. No subpass dependencies are declared, so
// the pass itself adds no synchronization beyond Vulkan's implicit rules.
VkRenderPass createSingleSubpassRenderPass(VkDevice device, const std::vector<VkAttachmentDescription>& attachments,
                                           const std::vector<VkAttachmentReference>& colorReferences,
                                           const VkAttachmentReference* depthReference) {
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthReference;

    VkRenderPassCreateInfo passInfo = {};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = uint32_t(attachments.size());
    passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device, &passInfo, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateRenderPass failed with error code 0x%X.\n", uint32_t(result));
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

// Keeps the previous contents and stores the new ones. Initial and final layout are the same, so
// the pass does not change the layout: the image must already be in it when the pass begins.
VkAttachmentDescription loadStoreAttachment(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout layout) {
    // The layout also tells colour from depth. Anything but the colour layout is treated as
    // depth-stencil, and its stencil part is loaded and stored as well.
    const bool color = layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = color ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.stencilStoreOp = color ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    return attachment;
}

// Does not throw when a Vulkan creation call fails. The textures are kept as plain pointers and
// are not owned, so they must stay alive as long as contains is used.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
        : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    std::vector<VkImageView> views;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTexture* texture = nullptr;
        VkImageView view = VK_NULL_HANDLE;
        RenderFormat format = RenderFormat::UNKNOWN;
        // Views are optional twice: the whole array may be missing, or one entry in it may be
        // null. In both cases the slot falls back to the texture itself with its default view and
        // format, so the texture array needs an entry there.
        const VulkanTextureView* textureView = (desc.colorAttachmentViews != nullptr)
                                                   ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                                                   : nullptr;
        if (textureView != nullptr) {
            texture = textureView->texture;
            view = textureView->vk;
            format = textureView->desc.format;
        } else {
            texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
            view = texture->imageView;
            format = texture->desc.format;
        }
        // The first colour attachment sets the size. Later ones are not compared with it, so the
        // caller has to supply attachments that fit.
        if (colorAttachments.empty()) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        colorAttachments.push_back(texture);
        views.push_back(view);

        attachments.push_back(loadStoreAttachment(toVk(format),
                                                  VkSampleCountFlagBits(texture->desc.multisampling.sampleCount),
                                                  VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }

    VkAttachmentReference depthReference = {};
    // One of the two is enough, and if both are given the view wins.
    const bool hasDepth = (desc.depthAttachmentView != nullptr) || (desc.depthAttachment != nullptr);
    if (hasDepth) {
        VkImageView view = VK_NULL_HANDLE;
        RenderTextureViewDesc viewDesc;
        if (desc.depthAttachmentView != nullptr) {
            const auto* textureView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
            depthAttachment = textureView->texture;
            view = textureView->vk;
            viewDesc = textureView->desc;
        } else {
            depthAttachment = static_cast<const VulkanTexture*>(desc.depthAttachment);
            view = depthAttachment->imageView;
            viewDesc.format = depthAttachment->desc.format;
            const uint32_t dimension = uint32_t(depthAttachment->desc.dimension);
            // Only dimension values 1 to 3 are carried over by number. A value of 0 or 4, for
            // example, gives UNKNOWN instead of a cast to an unrelated enumerator.
            viewDesc.dimension = (dimension >= 1 && dimension <= 3) ? RenderTextureViewDimension(dimension)
                                                                    : RenderTextureViewDimension::UNKNOWN;
        }
        // For this combined depth and stencil format the framebuffer makes a view of its own, even
        // if the caller passed one, and uses it in place of the other. It belongs to the
        // framebuffer and lives as long as it does.
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            depthView.reset();
            depthView = std::make_unique<VulkanTextureView>(const_cast<VulkanTexture*>(depthAttachment), viewDesc);
            view = depthView->vk;
        }
        views.push_back(view);
        // Reached with no colour attachments only in a depth-only framebuffer, which then takes
        // its size from the depth texture.
        if (colorAttachments.empty()) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }

        const VkImageLayout layout = depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                             : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentDescription attachment = loadStoreAttachment(
            toVk(viewDesc.format), VkSampleCountFlagBits(depthAttachment->desc.multisampling.sampleCount), layout);
        // A read-only attachment needs no store, and with the NONE operations the pass does not
        // access it for loading or storing. This needs the optional extension, so without it the
        // ordinary load and store stay in use.
        if (depthAttachmentReadOnly && device->loadStoreOpNoneSupported) {
            attachment.loadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            attachment.storeOp = VK_ATTACHMENT_STORE_OP_NONE_EXT;
            attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_NONE_EXT;
        }
        attachments.push_back(attachment);
        // Depth follows the colour attachments, so its index equals their number: with two colour
        // attachments at 0 and 1, depth is at 2.
        depthReference = {uint32_t(colorAttachments.size()), layout};
    }

    renderPass = createSingleSubpassRenderPass(device->device, attachments, colorReferences,
                                               hasDepth ? &depthReference : nullptr);
    // Without a render pass there is nothing to create a framebuffer against, so vk is not created
    // either.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkFramebufferCreateInfo framebufferInfo = {};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass;
    framebufferInfo.attachmentCount = uint32_t(views.size());
    framebufferInfo.pAttachments = views.empty() ? nullptr : views.data();
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    const VkResult result = vkCreateFramebuffer(device->device, &framebufferInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        // The render pass is kept in this case and is freed by the destructor.
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateFramebuffer failed with error code 0x%X.\n", uint32_t(result));
    }
}

// Waits for unsettled GPU work first, because a framebuffer must not be destroyed while submitted
// commands still use it. The framebuffer goes before depthView, since it refers to that view.
VulkanFramebuffer::~VulkanFramebuffer() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->device, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
    depthView.reset();
}

uint32_t VulkanFramebuffer::getWidth() const { return width; }

uint32_t VulkanFramebuffer::getHeight() const { return height; }

// Compares texture pointers, so a texture that was attached through a view is found as well,
// whichever view was used.
bool VulkanFramebuffer::contains(const VulkanTexture* texture) const {
    for (const VulkanTexture* attachment : colorAttachments) {
        if (attachment == texture) {
            return true;
        }
    }
    return depthAttachment == texture;
}

// Returns the object without testing its handles, so a creation failure has to be detected from
// the null vk.
std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

} // namespace vondo
