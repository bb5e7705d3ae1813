// Barriers, clears, copies and resolves of the Vulkan command list.
#include <algorithm>
#include <climits>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Scratch lists that keep their capacity between calls, so recording does not allocate each time.
// Being thread-local, they let several threads record different command lists at once. Each user
// clears its list before filling it, and the contents matter only until the vkCmd call that reads
// them returns.
thread_local std::vector<VkBufferMemoryBarrier> bufferBarrierScratch;
thread_local std::vector<VkImageMemoryBarrier> imageBarrierScratch;
thread_local std::vector<VkClearRect> clearRectScratch;
thread_local std::vector<VkImageCopy> imageCopyScratch;
thread_local std::vector<VkImageResolve> resolveScratch;

constexpr const char* CopyKindsText = "Texture copy requires image subresources or one placed buffer footprint";

// Size of one dimension at a mip level, never below 1. For size 5, mip 1 gives 2, and mip 3 gives
// 0, which is raised to 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the
// test on mip.
uint32_t mipExtent(uint32_t size, uint32_t mip) { return std::max(1u, (mip < 32) ? (size >> mip) : 0u); }

// The aspect barriers and copies use: depth and stencil for the combined format.
VkImageAspectFlags copyAspect(const VulkanTexture* texture) {
    if ((texture->desc.flags & RenderTextureFlag::DEPTH_TARGET) == 0) {
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
    // Vulkan generally wants barriers on a combined depth-stencil image to name both aspects,
    // since the two change layout together.
    if (texture->desc.format == RenderFormat::D32_FLOAT_S8_UINT) {
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

// Throws rather than wrapping, because a wrapped product could make a huge footprint look small
// enough to fit the buffer.
uint64_t multiply(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw std::invalid_argument("Texture copy footprint size overflow");
    }
    return result;
}

uint64_t add(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        throw std::invalid_argument("Texture copy footprint offset overflow");
    }
    return result;
}

// Rounds up to whole blocks: 5 texels in blocks of 4 is (5 + 3) / 4 = 2. The sum itself is
// unchecked, which holds because callers pass 32-bit sizes widened to 64 bits. The divisor must
// not be zero.
uint64_t ceilDivide(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

} // namespace

// Expands the renderer's coarse stage groups into Vulkan stage bits. The result may be 0 when no
// group is set, and barriers() therefore adds a pipe stage to each mask.
VkPipelineStageFlags VulkanCommandList::toStageFlags(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags flags = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Vulkan forbids naming the geometry or ray tracing stages unless the matching feature is
        // enabled, so both depend on device capabilities.
        if (geometryShader) {
            flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
        }
    }
    if (stages & RenderBarrierStage::INDIRECT) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        if (raytracing) {
            flags |=
                VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    // The host stage is included so that CPU access to mapped memory is ordered together with
    // transfers.
    if (stages & RenderBarrierStage::COPY) {
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

// Records one pipeline barrier for all the given resources, taking the source side from the state
// stored in each resource and then storing the new state. That state changes while recording, not
// while the GPU runs, so command lists sharing a resource should be submitted in the order they
// were recorded. List a resource once per call, because entries within a single barrier command
// have no order among themselves.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    // Layout changes and general barriers belong outside a render pass, so an open one is closed
    // first. A call with no barriers returns earlier and leaves the pass open.
    endActiveRenderPass();

    const RenderDeviceCapabilities& capabilities = commandQueue->device->capabilities;
    const uint32_t familyIndex = commandQueue->familyIndex;
    const VkPipelineStageFlags dstStages = toStageFlags(stages, capabilities.geometryShader, capabilities.raytracing) |
                                           VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    // Top of pipe as source waits for nothing. It keeps the mask non-zero, as Vulkan 1.0 requires,
    // when no resource below adds its previous stages.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;

    bufferBarrierScratch.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        // The previous stages are waited on only if the last use was on this queue family.
        // Otherwise the source access stays 0 and no stage is added, since a pipeline barrier
        // cannot wait for work on another queue; that ordering has to come from a semaphore.
        // srcStages is shared, so every barrier in the call waits for the union of all previous
        // stages.
        if (buffer->barrierState.lastQueueFamily == familyIndex) {
            barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            srcStages |=
                toStageFlags(buffer->barrierState.lastStages, capabilities.geometryShader, capabilities.raytracing);
        }
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // Adds indirect argument reads for the groups whose stage mask contains DRAW_INDIRECT, the
        // stage this access bit must be paired with.
        if (stages & (RenderBarrierStage::GRAPHICS | RenderBarrierStage::INDIRECT)) {
            barrier.dstAccessMask |= VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
        }
        // Stored after the old state has been read above; swapping the two would make the barrier
        // wait on its own destination stages.
        buffer->barrierState.lastStages = stages;
        buffer->barrierState.lastQueueFamily = familyIndex;
        bufferBarrierScratch.push_back(barrier);
    }

    imageBarrierScratch.clear();
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        // The old layout comes from the texture's tracked value, so it is right only if every
        // layout change is written back to textureLayout. The barrier covers all mips and layers,
        // which is why one value per texture is enough.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        barrier.subresourceRange.aspectMask = copyAspect(texture);
        barrier.subresourceRange.baseMipLevel = 0;
        barrier.subresourceRange.levelCount = texture->desc.mipLevels;
        barrier.subresourceRange.baseArrayLayer = 0;
        barrier.subresourceRange.layerCount = texture->desc.arraySize;
        if (texture->barrierState.lastQueueFamily == familyIndex) {
            barrier.srcAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            srcStages |=
                toStageFlags(texture->barrierState.lastStages, capabilities.geometryShader, capabilities.raytracing);
        }
        barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        // Later barriers and copies read this value as the current layout, so it must change
        // together with the recorded barrier and not before oldLayout has been taken from it.
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierState.lastStages = stages;
        texture->barrierState.lastQueueFamily = familyIndex;
        imageBarrierScratch.push_back(barrier);
    }

    vkCmdPipelineBarrier(vk, srcStages, dstStages, 0, 0, nullptr, uint32_t(bufferBarrierScratch.size()),
                         bufferBarrierScratch.empty() ? nullptr : bufferBarrierScratch.data(),
                         uint32_t(imageBarrierScratch.size()),
                         imageBarrierScratch.empty() ? nullptr : imageBarrierScratch.data());
}

// Fills rects with the clear areas, clipped to the target size. No input rectangles means the
// whole target, while rectangles that all fall outside give an empty list, which callers must
// treat as nothing to clear.
void VulkanCommandList::clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect* clearRects,
                                              uint32_t clearRectsCount, std::vector<VkClearRect>& rects) {
    rects.clear();
    if (clearRectsCount == 0) {
        rects.push_back({{{0, 0}, {width, height}}, 0, 1});
        return;
    }
    for (uint32_t i = 0; i < clearRectsCount; i++) {
        const RenderRect& rect = clearRects[i];
        // Clamping in 64 bits lets signed edges be compared with unsigned sizes. On a 100 x 50
        // target, a rectangle with left -10, top 40, right 120 and bottom 60 becomes offset (0,
        // 40) and extent 100 x 10.
        const int64_t left = std::clamp<int64_t>(rect.left, 0, width);
        const int64_t right = std::clamp<int64_t>(rect.right, 0, width);
        const int64_t top = std::clamp<int64_t>(rect.top, 0, height);
        const int64_t bottom = std::clamp<int64_t>(rect.bottom, 0, height);
        // Drops rectangles that are inverted, empty or fully outside. Left 120 and right 130 on a
        // width of 100 both clamp to 100 and are skipped, as Vulkan does not accept a zero extent.
        if (right <= left || bottom <= top) {
            continue;
        }
        rects.push_back({{{int32_t(left), int32_t(top)}, {uint32_t(right - left), uint32_t(bottom - top)}}, 0, 1});
    }
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    // vkCmdClearAttachments is valid only inside a render pass, in contrast to the copies below,
    // which have to leave it. A target framebuffer must be set, since its size is read next.
    checkActiveRenderPass();
    clearCommonRectVector(targetFramebuffer->width, targetFramebuffer->height, clearRects, clearRectsCount,
                          clearRectScratch);
    // Vulkan requires at least one rectangle, so a fully clipped clear records no command.
    if (clearRectScratch.empty()) {
        return;
    }
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = colorValue.r;
    attachment.clearValue.color.float32[1] = colorValue.g;
    attachment.clearValue.color.float32[2] = colorValue.b;
    attachment.clearValue.color.float32[3] = colorValue.a;
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(clearRectScratch.size()), clearRectScratch.data());
}

void VulkanCommandList::clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                          const RenderRect* clearRects, uint32_t clearRectsCount) {
    checkActiveRenderPass();
    clearCommonRectVector(targetFramebuffer->width, targetFramebuffer->height, clearRects, clearRectsCount,
                          clearRectScratch);
    VkClearAttachment attachment = {};
    if (clearDepth)
        attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil)
        attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    // An empty aspect mask is invalid in Vulkan, so asking for neither depth nor stencil also ends
    // here without recording a clear.
    if (attachment.aspectMask == 0 || clearRectScratch.empty()) {
        return;
    }
    attachment.clearValue.depthStencil.depth = depthValue;
    attachment.clearValue.depthStencil.stencil = stencilValue;
    vkCmdClearAttachments(vk, 1, &attachment, uint32_t(clearRectScratch.size()), clearRectScratch.data());
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    // Transfer commands are not allowed inside a render pass. Offsets and size are in bytes and
    // are passed on unchecked, so the caller keeps both ranges inside their buffers.
    endActiveRenderPass();
    VkBufferCopy region = {};
    region.srcOffset = srcBuffer.offset;
    region.dstOffset = dstBuffer.offset;
    region.size = size;
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(srcBuffer.ref)->vk,
                    static_cast<const VulkanBuffer*>(dstBuffer.ref)->vk, 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanBuffer*>(dstBuffer);
    VkBufferCopy region = {};
    // The destination decides the length, so the source must be at least as large as the
    // destination.
    region.size = dst->desc.size;
    vkCmdCopyBuffer(vk, static_cast<const VulkanBuffer*>(srcBuffer)->vk, dst->vk, 1, &region);
}

// Validates a copy between a buffer and one texture subresource and turns it into a
// VkBufferImageCopy. It records nothing and takes plain values instead of Vulkan objects, so a bad
// request throws std::invalid_argument before any copy command is issued. The order matters: sizes
// are proven non-zero and in range first, then offsets, then block alignment, and the byte
// arithmetic at the end depends on all of them.
BufferTextureCopy planBufferTextureCopy(const RenderTextureDesc* textureDesc, VkImageAspectFlags aspect, bool hasBuffer,
                                        uint64_t bufferSize, const RenderTextureCopyLocation& dstLocation,
                                        const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                        uint32_t dstZ, const RenderBox* srcBox) {
    BufferTextureCopy copy;
    const RenderTextureCopyLocation* subresourceSide = nullptr;
    const RenderTextureCopyLocation* footprintSide = nullptr;
    // Exactly one side must be a subresource and the other a placed footprint. From here on the
    // code works with those two roles, and bufferToTexture remembers the direction.
    if (dstLocation.type == RenderTextureCopyLocation::TypeSubresource &&
        srcLocation.type == RenderTextureCopyLocation::TypePlacedFootprint) {
        copy.bufferToTexture = true;
        subresourceSide = &dstLocation;
        footprintSide = &srcLocation;
    } else if (dstLocation.type == RenderTextureCopyLocation::TypePlacedFootprint &&
               srcLocation.type == RenderTextureCopyLocation::TypeSubresource) {
        subresourceSide = &srcLocation;
        footprintSide = &dstLocation;
    } else {
        throw std::invalid_argument(CopyKindsText);
    }
    if (textureDesc == nullptr || !hasBuffer) {
        throw std::invalid_argument("Texture copy requires an image and a buffer");
    }

    const RenderTextureDesc& texture = *textureDesc;
    const uint32_t mip = subresourceSide->subresource.mipLevel;
    const uint32_t arrayIndex = subresourceSide->subresource.arrayIndex;
    const uint32_t formatValue = uint32_t(texture.format);
    // The mip limit keeps later size shifts below 32 bits, and Vulkan allows buffer copies only
    // for single-sample images. The format range is checked before RenderFormatBlockWidth and
    // RenderFormatSize are called, whose results serve as divisors.
    if (mip >= texture.mipLevels || mip > 31 || arrayIndex >= texture.arraySize ||
        texture.multisampling.sampleCount != 1 || texture.width == 0 || texture.height == 0 || texture.depth == 0 ||
        formatValue < 1 || formatValue > 74) {
        throw std::invalid_argument("Invalid buffer/texture copy subresource");
    }
    const RenderTextureCopyLocation::FootprintFields& footprint = footprintSide->placedFootprint;
    // The buffer data must have the texture's exact format. rowWidth is the stride in texels, so
    // it may exceed width to allow padding but may not be smaller.
    if (footprint.format != texture.format || footprint.width == 0 || footprint.height == 0 || footprint.depth == 0 ||
        footprint.rowWidth < footprint.width) {
        throw std::invalid_argument("Invalid buffer/texture copy footprint");
    }

    const uint32_t mipSize[3] = {mipExtent(texture.width, mip), mipExtent(texture.height, mip),
                                 mipExtent(texture.depth, mip)};
    const uint32_t footprintSize[3] = {footprint.width, footprint.height, footprint.depth};
    // The source box is checked against the source side and the destination offset against the
    // other, so the two size arrays swap roles with the direction.
    const uint32_t* sourceSize = copy.bufferToTexture ? footprintSize : mipSize;
    const uint32_t* destinationSize = copy.bufferToTexture ? mipSize : footprintSize;

    uint32_t sourceOffset[3] = {0, 0, 0};
    uint32_t extent[3] = {sourceSize[0], sourceSize[1], sourceSize[2]};
    if (srcBox != nullptr) {
        const RenderBox& box = *srcBox;
        // The sign checks come before the casts, since a negative edge cast to unsigned would
        // become a huge value. Requiring left < right, top < bottom and front < back makes every
        // extent at least 1, which the "minus 1" terms in the span calculation need. Without a box
        // the extents are non-zero as well, from the footprint check or from mipExtent.
        const bool inside = box.left >= 0 && box.top >= 0 && box.front >= 0 && box.left < box.right &&
                            box.top < box.bottom && box.front < box.back && uint32_t(box.right) <= sourceSize[0] &&
                            uint32_t(box.bottom) <= sourceSize[1] && uint32_t(box.back) <= sourceSize[2];
        if (!inside) {
            throw std::invalid_argument("Texture copy source box exceeds its subresource");
        }
        sourceOffset[0] = uint32_t(box.left);
        sourceOffset[1] = uint32_t(box.top);
        sourceOffset[2] = uint32_t(box.front);
        extent[0] = uint32_t(box.right - box.left);
        extent[1] = uint32_t(box.bottom - box.top);
        extent[2] = uint32_t(box.back - box.front);
    }

    const uint32_t destinationOffset[3] = {dstX, dstY, dstZ};
    for (int i = 0; i < 3; i++) {
        // Comparing with the remaining space avoids overflow in offset + extent. With size 64,
        // offset 48 and extent 32, the test 32 > 64 - 48 rejects the copy.
        if (destinationOffset[i] > destinationSize[i] || extent[i] > destinationSize[i] - destinationOffset[i]) {
            throw std::invalid_argument("Texture copy exceeds its destination");
        }
    }

    uint32_t textureOffset[3];
    uint32_t footprintOffset[3];
    if (copy.bufferToTexture) {
        for (int i = 0; i < 3; i++) {
            // VkOffset3D holds signed 32-bit values, so a larger offset would turn negative in the
            // cast at the end. The other direction needs no such test because its texture offset
            // comes from a checked signed box or is zero.
            if (destinationOffset[i] > uint32_t(INT32_MAX)) {
                throw std::invalid_argument("Texture copy image offset exceeds API limits");
            }
            textureOffset[i] = destinationOffset[i];
            footprintOffset[i] = sourceOffset[i];
        }
    } else {
        for (int i = 0; i < 3; i++) {
            textureOffset[i] = sourceOffset[i];
            footprintOffset[i] = destinationOffset[i];
        }
    }

    const uint64_t blockSize = RenderFormatBlockWidth(texture.format);
    const uint64_t bytesPerBlock = RenderFormatSize(texture.format);
    // Block-compressed data can be addressed only in whole blocks. A partial block is allowed just
    // where the copy reaches the edge of the mip: with blocks of 4 and a mip 6 wide, offset 4 and
    // extent 2 passes because 4 + 2 = 6. Depth is not tested, as blocks are treated as flat.
    const bool aligned = (footprintOffset[0] % blockSize) == 0 && (footprintOffset[1] % blockSize) == 0 &&
                         (textureOffset[0] % blockSize) == 0 && (textureOffset[1] % blockSize) == 0 &&
                         ((extent[0] % blockSize) == 0 || uint64_t(textureOffset[0]) + extent[0] == mipSize[0]) &&
                         ((extent[1] % blockSize) == 0 || uint64_t(textureOffset[1]) + extent[1] == mipSize[1]) &&
                         (footprint.offset % bytesPerBlock) == 0;
    if (!aligned) {
        throw std::invalid_argument("Texture copy is not aligned to its format block");
    }

    // Strides are rounded up to whole blocks, because Vulkan wants the row length and image height
    // in texels but as multiples of the block size. A rowWidth of 62 with blocks of 4 gives 16
    // blocks and a rowLength of 64.
    const uint64_t rowBlocks = ceilDivide(footprint.rowWidth, blockSize);
    const uint64_t rowLength = rowBlocks * blockSize;
    const uint64_t heightBlocks = ceilDivide(footprint.height, blockSize);
    const uint64_t imageHeight = heightBlocks * blockSize;
    // Rounding up can pass the 32-bit limit even though the inputs fit: a rowWidth of 4294967295
    // with blocks of 4 becomes 4294967296.
    if (rowLength > UINT32_MAX || imageHeight > UINT32_MAX) {
        throw std::invalid_argument("Texture copy stride exceeds API limits");
    }
    const uint64_t rowPitch = multiply(rowBlocks, bytesPerBlock);
    const uint64_t slicePitch = multiply(heightBlocks, rowPitch);

    // Byte position of the first block. Take blocks of 4 x 4 texels at 8 bytes, rowWidth 64,
    // height 64 and footprint offset 256: rowPitch is 16 * 8 = 128 and slicePitch 16 * 128 = 2048.
    // A footprint offset of (8, 4, 0) gives 2 * 8 + 1 * 128 + 0 + 256 = 400.
    uint64_t start = multiply(footprintOffset[0] / blockSize, bytesPerBlock);
    start = add(start, multiply(footprintOffset[1] / blockSize, rowPitch));
    start = add(start, multiply(footprintOffset[2], slicePitch));
    start = add(start, footprint.offset);
    // Bytes from the first block to the end of the last one. The last row and slice count only for
    // what they use, so a buffer without trailing padding is accepted. Continuing the example with
    // extent 16 x 8 x 1: 4 * 8 + (2 - 1) * 128 + 0 = 160, so the copy ends at 400 + 160 = 560 and
    // the buffer must hold at least 560 bytes.
    uint64_t span = multiply(ceilDivide(extent[0], blockSize), bytesPerBlock);
    span = add(span, multiply(ceilDivide(extent[1], blockSize) - 1, rowPitch));
    span = add(span, multiply(extent[2] - 1, slicePitch));
    const uint64_t end = add(start, span);
    if (bufferSize < end) {
        throw std::invalid_argument("Texture copy exceeds its buffer allocation");
    }

    // start already includes the offset inside the footprint, so the region needs no separate
    // buffer coordinates. It is a sum of whole blocks and an aligned base, and so remains a
    // multiple of the block's byte size.
    copy.region.bufferOffset = start;
    copy.region.bufferRowLength = uint32_t(rowLength);
    copy.region.bufferImageHeight = uint32_t(imageHeight);
    copy.region.imageSubresource.aspectMask = aspect;
    copy.region.imageSubresource.mipLevel = mip;
    copy.region.imageSubresource.baseArrayLayer = arrayIndex;
    copy.region.imageSubresource.layerCount = 1;
    copy.region.imageOffset = {int32_t(textureOffset[0]), int32_t(textureOffset[1]), int32_t(textureOffset[2])};
    copy.region.imageExtent = {extent[0], extent[1], extent[2]};
    return copy;
}

void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox* srcBox) {
    // Runs before the checks, so a call that throws has still ended the active render pass.
    endActiveRenderPass();
    if (dstLocation.type == RenderTextureCopyLocation::TypeSubresource &&
        srcLocation.type == RenderTextureCopyLocation::TypeSubresource) {
        const auto* dst = static_cast<const VulkanTexture*>(dstLocation.texture);
        const auto* src = static_cast<const VulkanTexture*>(srcLocation.texture);
        if (dst == nullptr || src == nullptr) {
            throw std::invalid_argument(CopyKindsText);
        }
        const uint32_t srcMip = srcLocation.subresource.mipLevel;
        const uint32_t dstMip = dstLocation.subresource.mipLevel;
        // srcMip is also held to 31 because it feeds the size shift below when no box is given;
        // dstMip is never used as a shift.
        if (srcMip >= src->desc.mipLevels || srcMip > 31 || dstMip >= dst->desc.mipLevels ||
            srcLocation.subresource.arrayIndex >= src->desc.arraySize ||
            dstLocation.subresource.arrayIndex >= dst->desc.arraySize) {
            throw std::invalid_argument("Texture copy subresource is out of range");
        }
        VkImageCopy region = {};
        region.srcSubresource = {copyAspect(src), srcMip, srcLocation.subresource.arrayIndex, 1};
        region.dstSubresource = {copyAspect(dst), dstMip, dstLocation.subresource.arrayIndex, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        // A box gives the source offset and size directly. Without one the copy takes the full
        // source mip from (0, 0, 0): a 256 x 128 texture at mip 2 copies 64 x 32.
        if (srcBox != nullptr) {
            region.srcOffset = {srcBox->left, srcBox->top, srcBox->front};
            region.extent = {uint32_t(srcBox->right - srcBox->left), uint32_t(srcBox->bottom - srcBox->top),
                             uint32_t(srcBox->back - srcBox->front)};
        } else {
            region.extent = {mipExtent(src->desc.width, srcMip), mipExtent(src->desc.height, srcMip),
                             mipExtent(src->desc.depth, srcMip)};
        }
        // Both layouts are the tracked ones, so barriers() must already have moved each texture to
        // a layout that Vulkan accepts for transfers. The copy leaves the layouts unchanged.
        vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout), 1, &region);
        return;
    }

    const bool bufferToTexture = (dstLocation.type == RenderTextureCopyLocation::TypeSubresource);
    const RenderTextureCopyLocation& textureSide = bufferToTexture ? dstLocation : srcLocation;
    const RenderTextureCopyLocation& bufferSide = bufferToTexture ? srcLocation : dstLocation;
    const auto* texture = static_cast<const VulkanTexture*>(textureSide.texture);
    const auto* buffer = static_cast<const VulkanBuffer*>(bufferSide.buffer);
    // Null objects are passed on as a null descriptor, no aspect, no buffer and size 0, which
    // leaves the refusal to planBufferTextureCopy. Once it returns, both pointers are known to be
    // non-null and can be used below.
    const BufferTextureCopy copy = planBufferTextureCopy(
        texture != nullptr ? &texture->desc : nullptr, texture != nullptr ? copyAspect(texture) : 0, buffer != nullptr,
        buffer != nullptr ? buffer->desc.size : 0, dstLocation, srcLocation, dstX, dstY, dstZ, srcBox);
    if (copy.bufferToTexture) {
        vkCmdCopyBufferToImage(vk, buffer->vk, texture->vk, toVk(texture->textureLayout), 1, &copy.region);
    } else {
        vkCmdCopyImageToBuffer(vk, texture->vk, toVk(texture->textureLayout), buffer->vk, 1, &copy.region);
    }
}

void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    endActiveRenderPass();
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    // The null tests come first and short-circuit the field reads after them. The mip limit of 32
    // keeps the highest level at 31 for the size shift. Formats are not compared, so the caller
    // must pass two that Vulkan treats as copy-compatible.
    const bool matching = dst != nullptr && src != nullptr && src->desc.mipLevels >= 1 && src->desc.mipLevels <= 32 &&
                          dst->desc.width == src->desc.width && dst->desc.height == src->desc.height &&
                          dst->desc.depth == src->desc.depth && dst->desc.mipLevels == src->desc.mipLevels &&
                          dst->desc.arraySize == src->desc.arraySize && dst->desc.dimension == src->desc.dimension &&
                          dst->desc.multisampling.sampleCount == src->desc.multisampling.sampleCount;
    if (!matching) {
        throw std::invalid_argument("Whole-texture copy requires matching subresource dimensions");
    }
    imageCopyScratch.clear();
    // One region per mip, each covering all array layers at once, so a texture with 6 layers and
    // 10 mips needs 10 regions in a single command.
    for (uint32_t mip = 0; mip < src->desc.mipLevels; mip++) {
        VkImageCopy region = {};
        region.srcSubresource = {copyAspect(src), mip, 0, src->desc.arraySize};
        region.dstSubresource = {copyAspect(dst), mip, 0, dst->desc.arraySize};
        region.extent = {mipExtent(src->desc.width, mip), mipExtent(src->desc.height, mip),
                         mipExtent(src->desc.depth, mip)};
        imageCopyScratch.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                   uint32_t(imageCopyScratch.size()), imageCopyScratch.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    // The null rectangle selects the destination's own width, height and depth as the extent,
    // starting at (0, 0) in both textures.
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect,
                                             RenderResolveMode) {
    const auto* dst = static_cast<const VulkanTexture*>(dstTexture);
    const auto* src = static_cast<const VulkanTexture*>(srcTexture);
    resolveScratch.clear();
    for (uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageResolve region = {};
        region.srcSubresource = {copyAspect(src), mip, 0, 1};
        region.dstSubresource = {copyAspect(dst), mip, 0, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        // The rectangle is in source coordinates, and its size also sets the area written at
        // (dstX, dstY). Left 16 and right 80 resolve 64 columns. The differences are cast to
        // unsigned without a check, so right and bottom must not be smaller than left and top.
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            region.extent = {uint32_t(srcRect->right - srcRect->left), uint32_t(srcRect->bottom - srcRect->top),
                             dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        resolveScratch.push_back(region);
    }
    // As with the copies, the tracked layouts are used as they stand, so both textures need
    // suitable barriers beforehand.
    vkCmdResolveImage(vk, src->vk, toVk(src->textureLayout), dst->vk, toVk(dst->textureLayout),
                      uint32_t(resolveScratch.size()), resolveScratch.data());
}

} // namespace vondo
