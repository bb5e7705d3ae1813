/*
 * Creates and destroys Vulkan images, image views and samplers from the renderer's own
 * descriptors. The toVk overloads translate enums; most turn an unknown value into a MAX_ENUM
 * constant, while an unknown swizzle becomes identity. A VulkanTexture either allocates its image
 * and builds a default view over all mips and layers, or wraps an image it does not own.
 * VulkanTextureView adds narrower or reinterpreted views and reaches the device through its
 * texture, so the texture must outlive it. Creation failures are logged and leave a null handle,
 * which the destructors check for.
 */
#include <algorithm>
#include <cstdio>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Relies on RenderSwizzle numbering its values 1 to 6 in Vulkan's order: zero, one, R, G, B, A. So
// 3 becomes VK_COMPONENT_SWIZZLE_R, and 0 or anything above 6 leaves the channel unchanged.
// Reordering either enum would silently swap channels.
VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    const uint32_t value = uint32_t(swizzle);
    return (value >= 1 && value <= 6) ? VkComponentSwizzle(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

VkFilter toVk(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return VK_FILTER_MAX_ENUM;
    }
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return VK_SAMPLER_MIPMAP_MODE_MAX_ENUM;
    }
}

VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VK_SAMPLER_ADDRESS_MODE_MAX_ENUM;
    }
}

VkBorderColor toVk(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return VK_BORDER_COLOR_MAX_ENUM;
    }
}

} // namespace

// Sits outside the unnamed namespace, so other source files can link to it. A value of 0 gives
// VK_COMPARE_OP_MAX_ENUM; without the lower bound, value - 1 would wrap around.
VkCompareOp toVkCompareOp(RenderComparisonFunction function) {
    const uint32_t value = uint32_t(function);
    // NEVER..ALWAYS are 1..8 here and 0..7 in Vulkan, in the same order.
    return (value >= 1 && value <= 8) ? VkCompareOp(value - 1) : VK_COMPARE_OP_MAX_ENUM;
}

VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
        : device(device), pool(pool), ownership(true), desc(desc) {
    VkImageCreateInfo imageInfo = {};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: imageInfo.imageType = VK_IMAGE_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_2D: imageInfo.imageType = VK_IMAGE_TYPE_2D; break;
    case RenderTextureDimension::TEXTURE_3D: imageInfo.imageType = VK_IMAGE_TYPE_3D; break;
    default: imageInfo.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    imageInfo.format = toVk(desc.format);
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The cast works because Vulkan's sample count bits equal the counts themselves: 4 samples is
    // VK_SAMPLE_COUNT_4_BIT, which is 4. The count must therefore be a power of two.
    imageInfo.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    switch (desc.textureArrangement) {
    case RenderTextureArrangement::UNKNOWN: imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL; break;
    case RenderTextureArrangement::ROW_MAJOR: imageInfo.tiling = VK_IMAGE_TILING_LINEAR; break;
    default: imageInfo.tiling = VK_IMAGE_TILING_MAX_ENUM; break;
    }
    // Transfer and sampled usage is given to every image, so copies, clears by transfer and shader
    // reads need no flag in the descriptor. Attachment and storage usage has to be requested,
    // since not every format supports it.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET)
        imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET)
        imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE)
        imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Vulkan wants this flag on depth images that go through layout transitions while custom
    // sample locations are in use; colour images do not need it.
    if (desc.multisampling.sampleLocationsEnabled && (desc.flags & RenderTextureFlag::DEPTH_TARGET)) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    // Without this flag Vulkan does not allow a cube view of the image, such as the TEXTURE_CUBE
    // case in VulkanTextureView.
    if (desc.flags & RenderTextureFlag::CUBE) {
        imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    // With more than one queue family the image is shared concurrently, so it can move between
    // queues without ownership transfers. This matches the barriers in the command list, which
    // pass VK_QUEUE_FAMILY_IGNORED. Vulkan requires the listed indices to be unique and at least
    // two, hence the size test.
    if (device->uniqueQueueFamilyIndices.size() > 1) {
        imageInfo.sharingMode = VK_SHARING_MODE_CONCURRENT;
        imageInfo.queueFamilyIndexCount = uint32_t(device->uniqueQueueFamilyIndices.size());
        imageInfo.pQueueFamilyIndices = device->uniqueQueueFamilyIndices.data();
    } else {
        imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    // The image starts with undefined contents, and a barrier has to move it to a usable layout
    // before its first use.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    imageFormat = imageInfo.format;
    // Has to run before createImageView below, which copies imageSubresourceRange into the view.
    fillSubresourceRange();

    MemoryAllocationCreateInfo allocationInfo;
    // Device-local memory is a preference rather than a requirement, so it does not by itself rule
    // out other memory types.
    allocationInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    allocationInfo.pool = (pool != nullptr) ? pool->pool.get() : nullptr;
    if (desc.committed) {
        allocationInfo.flags |= MemoryAllocationFlag::DEDICATED_MEMORY;
    }
    const VkResult result = device->allocator->createImage(imageInfo, allocationInfo, vk, allocation);
    // Returning here skips the view, which cannot be made without an image. Both handle and
    // allocation are cleared so that the destructor does not try to free them.
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        fprintf(stderr, "vmaCreateImage failed with error code 0x%X.\n", uint32_t(result));
        return;
    }
    createImageView(imageFormat);
}

// Wraps an image that belongs to someone else, such as one from a swapchain. No view is created
// and desc is not filled in here, so code that needs imageView, the format or the subresource
// range must set them up separately.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device), ownership(false) {}

VulkanTexture::~VulkanTexture() {
    device->settleBeforeRelease();
    // The view goes before the image it refers to. It is destroyed even when the image is not
    // owned, because the view was made for this object; ownership guards just the image and its
    // memory.
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->device, imageView, nullptr);
    }
    if (ownership && vk != VK_NULL_HANDLE) {
        device->allocator->destroyImage(vk, allocation);
    }
}

// Returns the depth aspect alone even for a combined depth-stencil format, unlike copyAspect in
// the transfer code, which adds stencil for barriers and copies. A view that shaders sample may
// name just one of the two aspects.
VkImageAspectFlags VulkanTexture::aspectFlags() const {
    return (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

void VulkanTexture::fillSubresourceRange() {
    imageSubresourceRange.aspectMask = aspectFlags();
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = desc.arraySize;
}

// Builds the default view over the whole image and needs vk, desc and imageSubresourceRange to be
// set already. A 2D texture with 6 layers gets a 2D array view here even when it is cube
// compatible; cube views come from VulkanTextureView.
void VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = vk;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        viewInfo.viewType = (desc.arraySize > 1) ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        viewInfo.viewType = (desc.arraySize < 2) ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        break;
    case RenderTextureDimension::TEXTURE_3D: viewInfo.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    default: viewInfo.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    viewInfo.format = format;
    viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY};
    viewInfo.subresourceRange = imageSubresourceRange;
    const VkResult result = vkCreateImageView(device->device, &viewInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        imageView = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateImageView failed with error code 0x%X.\n", uint32_t(result));
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& desc) {
    return std::make_unique<VulkanTextureView>(this, desc);
}

void VulkanTexture::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_IMAGE, uint64_t(vk), name);
}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc)
        : texture(texture), desc(desc) {
    // Clamps the request to what is left after the first mip or layer, so an oversized count means
    // "the rest". With 10 mips, mipSlice 3 and a very large mipLevels, levelCount is min(large, 10
    // - 3) = 7. The subtraction is unsigned, so mipSlice and arrayIndex must lie inside the
    // texture.
    const uint32_t levelCount = std::min(desc.mipLevels, texture->desc.mipLevels - desc.mipSlice);
    const uint32_t layerCount = std::min(desc.arraySize, texture->desc.arraySize - desc.arrayIndex);

    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = texture->vk;
    switch (desc.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        viewInfo.viewType = (layerCount < 2) ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        viewInfo.viewType = (layerCount < 2) ? VK_IMAGE_VIEW_TYPE_2D : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        break;
    case RenderTextureViewDimension::TEXTURE_3D: viewInfo.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // A single cube uses 6 layers, and more than that selects a cube array: 6 gives CUBE and
        // 12 gives CUBE_ARRAY. Vulkan expects exactly 6 layers for the first and a multiple of 6
        // for the second.
        viewInfo.viewType = (layerCount < 7) ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        break;
    default: viewInfo.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    // The view uses its own format, which may differ from the texture's; Vulkan then requires the
    // two formats to be compatible.
    viewInfo.format = toVk(desc.format);
    viewInfo.components.r = toVk(desc.componentMapping.r);
    viewInfo.components.g = toVk(desc.componentMapping.g);
    viewInfo.components.b = toVk(desc.componentMapping.b);
    viewInfo.components.a = toVk(desc.componentMapping.a);
    viewInfo.subresourceRange.aspectMask = texture->aspectFlags();
    viewInfo.subresourceRange.baseMipLevel = desc.mipSlice;
    viewInfo.subresourceRange.levelCount = levelCount;
    viewInfo.subresourceRange.baseArrayLayer = desc.arrayIndex;
    viewInfo.subresourceRange.layerCount = layerCount;
    const VkResult result = vkCreateImageView(texture->device->device, &viewInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateImageView failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanTextureView::~VulkanTextureView() {
    // Reads the device through the texture, so destroying the texture before its views would leave
    // this pointer dangling.
    texture->device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->device, vk, nullptr);
    }
}

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    VkSamplerCreateInfo samplerInfo = {};
    samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    samplerInfo.minFilter = toVk(desc.minFilter);
    samplerInfo.magFilter = toVk(desc.magFilter);
    samplerInfo.mipmapMode = toVk(desc.mipmapMode);
    samplerInfo.addressModeU = toVk(desc.addressU);
    samplerInfo.addressModeV = toVk(desc.addressV);
    samplerInfo.addressModeW = toVk(desc.addressW);
    samplerInfo.mipLodBias = desc.mipLODBias;
    samplerInfo.anisotropyEnable = desc.anisotropyEnabled;
    samplerInfo.maxAnisotropy = float(desc.maxAnisotropy);
    samplerInfo.compareEnable = desc.comparisonEnabled;
    // Converted even when comparison is off. An unknown function then gives
    // VK_COMPARE_OP_MAX_ENUM, which Vulkan ignores as long as compareEnable is false.
    samplerInfo.compareOp = toVkCompareOp(desc.comparisonFunc);
    samplerInfo.minLod = desc.minLOD;
    samplerInfo.maxLod = desc.maxLOD;
    samplerInfo.borderColor = toVk(desc.borderColor);
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    const VkResult result = vkCreateSampler(device->device, &samplerInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateSampler failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanSampler::~VulkanSampler() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->device, vk, nullptr);
    }
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    // The null pool means the image is not tied to a VulkanPool; the constructor then passes a
    // null pool to the allocator.
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    auto sampler = std::make_unique<VulkanSampler>(this, desc);
    // Turns a failed creation into a null result, so callers need to test the pointer they get
    // back. The half-built sampler is released on the way out, and its destructor skips the null
    // handle.
    if (sampler->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return sampler;
}

} // namespace vondo
