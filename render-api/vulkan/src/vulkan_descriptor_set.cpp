/*
 * Builds descriptor sets from range descriptions and writes resources into them. Each set owns its
 * layout and a pool sized for that one set. Callers address descriptors by a flat index that runs
 * through all ranges in order; the layout keeps two parallel tables that turn it into a binding
 * and an array element, and the setters reach Vulkan through one shared write routine that uses
 * them. A boundless last range becomes a variable-sized binding where descriptor indexing exists
 * and a fixed array elsewhere, and the layout, pool and allocation must agree on which.
 */
#include <algorithm>
#include <cstdio>
#include <map>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Per-thread working storage, cleared at the start of each constructor that uses it. The map adds
// up counts by type, so a pool gets one entry per descriptor type.
thread_local std::vector<VkSampler> immutableSamplerScratch;
thread_local std::map<VkDescriptorType, uint32_t> descriptorTypeCountScratch;

// The per-stage limit a descriptor type counts against.
uint32_t perStageLimit(const VkPhysicalDeviceLimits& limits, VkDescriptorType type) {
    // Vulkan counts texel buffers together with images: uniform ones as sampled images, storage
    // ones as storage images.
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER: return limits.maxPerStageDescriptorSamplers;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: return limits.maxPerStageDescriptorSampledImages;
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return limits.maxPerStageDescriptorStorageImages;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: return limits.maxPerStageDescriptorUniformBuffers;
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: return limits.maxPerStageDescriptorStorageBuffers;
    default: return limits.maxPerStageResources;
    }
}

bool hasBoundlessRange(const RenderDescriptorSetDesc& desc) {
    // A boundless flag on a set without ranges names no range: the set is treated as bounded.
    return desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0 && desc.descriptorRanges != nullptr;
}

} // namespace

// Gives the size of the last range, and needs at least one range because it indexes count - 1.
// With descriptor indexing, the layout gets last.count as the upper bound and the allocation gets
// the requested size, which may not exceed that bound. Without it, both callers get the same
// number, so pool and layout match.
uint32_t VulkanDescriptorSetLayout::boundlessCount(const VulkanDevice* device, const RenderDescriptorSetDesc& desc,
                                                   bool forAllocation) {
    const RenderDescriptorRange& last = desc.descriptorRanges[desc.descriptorRangesCount - 1];
    const uint32_t requested = std::max(desc.boundlessRangeSize, 1u);
    if (device->capabilities.descriptorIndexing) {
        return forAllocation ? requested : last.count;
    }

    // Without descriptor indexing the range is a fixed array. It gets half of the
    // per-stage limit of its kind, less what the set's other ranges of that kind
    // use, so that a set bound at two set indices of one pipeline stays within it.
    const VkDescriptorType type = toVk(last.type);
    uint32_t others = 0;
    for (uint32_t i = 0; i + 1 < desc.descriptorRangesCount; i++) {
        if (toVk(desc.descriptorRanges[i].type) == type) {
            others += desc.descriptorRanges[i].count;
        }
    }
    // With a limit of 1000, half is 500; if other ranges of the type use 20, then 480 remain, so a
    // last range of 4096 is cut to 480 and one of 100 stays 100. If the others use 500 or more,
    // one descriptor is still kept, since half - others would be zero or wrap around.
    const uint32_t half = perStageLimit(device->physicalDeviceProperties.limits, type) / 2;
    const uint32_t available = (half > others) ? half - others : 1;
    return std::max(1u, std::min(last.count, available));
}

// Makes one binding per range and fills the lookup tables that setDescriptor() reads. A Vulkan
// failure is logged and leaves a null handle, while the tables stay filled.
VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
        : device(device) {
    const bool boundless = hasBoundlessRange(desc);
    boundlessFixedArray = boundless && !device->capabilities.descriptorIndexing;

    // All sampler handles are gathered before the bindings are built. The bindings point into this
    // vector, and growing it later could move its storage and leave those pointers dangling.
    immutableSamplerScratch.clear();
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            for (uint32_t j = 0; j < range.count; j++) {
                immutableSamplerScratch.push_back(static_cast<const VulkanSampler*>(range.immutableSampler[j])->vk);
            }
        }
    }

    size_t samplerPosition = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        const bool isLast = (i + 1 == desc.descriptorRangesCount);
        const uint32_t count = (boundless && isLast) ? boundlessCount(device, desc, false) : range.count;

        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = count;
        // Visible to all shader stages, so the binding counts against the per-stage limits of each
        // of them.
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            binding.pImmutableSamplers = immutableSamplerScratch.data() + samplerPosition;
            samplerPosition += range.count;
        }
        // Each descriptor stores the first flat index of its range and the position of its
        // binding. Ranges of 3 and 2 descriptors give bases 0,0,0,3,3 and binding positions
        // 0,0,0,1,1. The binding must be appended after this loop, because setBindings.size()
        // serves as its position.
        const uint32_t firstIndex = uint32_t(descriptorIndexBases.size());
        for (uint32_t j = 0; j < count; j++) {
            descriptorIndexBases.push_back(firstIndex);
            descriptorBindingIndices.push_back(uint32_t(setBindings.size()));
        }
        setBindings.push_back(binding);
    }

    VkDescriptorSetLayoutCreateInfo layoutInfo = {};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = uint32_t(setBindings.size());
    layoutInfo.pBindings = setBindings.empty() ? nullptr : setBindings.data();

    // Declared outside the block because layoutInfo points to them until the layout has been
    // created.
    std::vector<VkDescriptorBindingFlags> bindingFlags;
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {};
    if (boundless && !boundlessFixedArray) {
        bindingFlags.assign(setBindings.size(), 0);
        // Only the last binding may have a variable count. Partially bound allows elements to stay
        // unwritten as long as shaders don't use them, and update-after-bind allows writes after
        // the set has been bound.
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT |
                              VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT | VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT;
        flagsInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        flagsInfo.bindingCount = uint32_t(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        layoutInfo.pNext = &flagsInfo;
        // Update-after-bind bindings need this layout flag, and sets of such a layout must come
        // from a pool with the corresponding flag, which createDescriptorPool() adds.
        layoutInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }

    const VkResult result = vkCreateDescriptorSetLayout(device->device, &layoutInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateDescriptorSetLayout failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->device, vk, nullptr);
    }
}

// Creates a pool with room for exactly one set. It returns a null handle after logging a failure.
// The pool has no flag for freeing single sets, so the set lives until the pool is destroyed.
VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(
    VulkanDevice* device, const std::vector<std::pair<VkDescriptorType, uint32_t>>& typeCounts, bool boundlessRange) {
    std::vector<VkDescriptorPoolSize> poolSizes;
    for (const auto& [type, count] : typeCounts) {
        poolSizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = uint32_t(poolSizes.size());
    poolInfo.pPoolSizes = poolSizes.empty() ? nullptr : poolSizes.data();
    // Must be true exactly when the layout was made with update-after-bind, or the allocation from
    // this pool is invalid.
    if (boundlessRange) {
        poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    }
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->device, &poolInfo, nullptr, &pool);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateDescriptorPool failed with error code 0x%X.\n", uint32_t(result));
        return VK_NULL_HANDLE;
    }
    return pool;
}

// Counts descriptors by type, creates the layout, then the pool, and finally allocates the set.
// Failures are logged and not thrown, so an object can exist without a usable set.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc) : device(device) {
    const bool boundless = hasBoundlessRange(desc);
    // The same condition under which the layout chooses a variable-sized binding; the two have to
    // change together.
    const bool variableCount = boundless && device->capabilities.descriptorIndexing;

    descriptorTypeCountScratch.clear();
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        const bool isLast = (i + 1 == desc.descriptorRangesCount);
        const uint32_t count =
            (boundless && isLast) ? VulkanDescriptorSetLayout::boundlessCount(device, desc, true) : range.count;
        // A type seen for the first time starts at 0, so two ranges of one type with 3 and 5
        // descriptors become a single pool entry of 8.
        descriptorTypeCountScratch[toVk(range.type)] += count;
    }

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);

    std::vector<std::pair<VkDescriptorType, uint32_t>> typeCounts(descriptorTypeCountScratch.begin(),
                                                                  descriptorTypeCountScratch.end());
    descriptorPool = createDescriptorPool(device, typeCounts, variableCount);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }

    VkDescriptorSetAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocateInfo.descriptorPool = descriptorPool;
    allocateInfo.descriptorSetCount = 1;
    allocateInfo.pSetLayouts = &setLayout->vk;
    // Equals the amount boundlessCount() reserved in the pool for the variable range. It sits
    // outside the block because countInfo keeps a pointer to it until the allocation.
    const uint32_t variableDescriptorCount = std::max(desc.boundlessRangeSize, 1u);
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {};
    if (variableCount) {
        countInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO;
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &variableDescriptorCount;
        allocateInfo.pNext = &countInfo;
    }
    const VkResult result = vkAllocateDescriptorSets(device->device, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkAllocateDescriptorSets failed with error code 0x%X.\n", uint32_t(result));
    }
}

// Destroying the pool also frees its set, so there is no separate free call. The layout is a
// member and is released after this body has run.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    device->settleBeforeRelease();
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->device, descriptorPool, nullptr);
    }
}

// Translates the flat index and writes one descriptor. The caller passes the info that suits the
// binding's type, and Vulkan reads only the pointer belonging to that type. A missing set or an
// index beyond the layout's table is ignored without a message.
void VulkanDescriptorSet::setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo,
                                        const VkDescriptorImageInfo* imageInfo, const VkBufferView* texelBufferView,
                                        void* extension) {
    if (vk == VK_NULL_HANDLE || descriptorIndex >= setLayout->descriptorBindingIndices.size()) {
        return;
    }
    const uint32_t bindingIndex = setLayout->descriptorBindingIndices[descriptorIndex];
    const VkDescriptorSetLayoutBinding& binding = setLayout->setBindings[bindingIndex];

    VkWriteDescriptorSet write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.pNext = extension;
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    // With ranges of 3 and 2 descriptors, flat index 4 belongs to the second binding, whose base
    // is 3, so element 1 is written.
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    write.pBufferInfo = bufferInfo;
    write.pImageInfo = imageInfo;
    write.pTexelBufferView = texelBufferView;

    // A fixed array stands in for a boundless range: no element may stay unwritten,
    // so the first write fills every element, later writes replace single ones.
    const bool fillWholeArray = setLayout->boundlessFixedArray && !boundlessFilled &&
                                bindingIndex + 1 == setLayout->setBindings.size() && extension == nullptr;
    if (fillWholeArray) {
        // In a fixed array of 480, a first write aimed at element 7 puts the same resource in
        // elements 0 to 479; a later write to element 3 changes only that one.
        boundlessFilled = true;
        const uint32_t count = binding.descriptorCount;
        // Only the kind of info that was passed gets count copies; the other vectors stay empty
        // and become null pointers below. The vectors must live until the update call has read
        // them.
        std::vector<VkDescriptorBufferInfo> buffers(bufferInfo != nullptr ? count : 0,
                                                    bufferInfo != nullptr ? *bufferInfo : VkDescriptorBufferInfo{});
        std::vector<VkDescriptorImageInfo> images(imageInfo != nullptr ? count : 0,
                                                  imageInfo != nullptr ? *imageInfo : VkDescriptorImageInfo{});
        std::vector<VkBufferView> views(texelBufferView != nullptr ? count : 0,
                                        texelBufferView != nullptr ? *texelBufferView : VK_NULL_HANDLE);
        VkWriteDescriptorSet fill = write;
        fill.dstArrayElement = 0;
        fill.descriptorCount = count;
        fill.pBufferInfo = buffers.empty() ? nullptr : buffers.data();
        fill.pImageInfo = images.empty() ? nullptr : images.data();
        fill.pTexelBufferView = views.empty() ? nullptr : views.data();
        vkUpdateDescriptorSets(device->device, 1, &fill, 0, nullptr);
        return;
    }
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

// A null buffer leaves the descriptor as it was. A bufferSize of 0 selects the full size of the
// buffer. When both views are given, the formatted one wins.
void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    if (buffer == nullptr) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo bufferInfo = {};
    bufferInfo.buffer = vulkanBuffer->vk;
    bufferInfo.offset = 0;
    bufferInfo.range = (bufferSize > 0) ? bufferSize : vulkanBuffer->desc.size;
    if (bufferFormattedView != nullptr) {
        const VkBufferView view = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
        // For texel buffer types Vulkan takes the view and ignores bufferInfo, so range and offset
        // come from the view object.
        setDescriptor(descriptorIndex, &bufferInfo, nullptr, &view, nullptr);
        return;
    }
    if (bufferStructuredView != nullptr) {
        // The byte offset of the first element, so element 10 with a stride of 16 starts at byte
        // 160. Widening before the multiplication keeps large products from wrapping at 32 bits.
        bufferInfo.offset = uint64_t(bufferStructuredView->firstElement) * bufferStructuredView->structureByteStride;
    }
    setDescriptor(descriptorIndex, &bufferInfo, nullptr, nullptr, nullptr);
}

// Uses the given view, or the texture's own view if there is none. The layout passed here must be
// the one the image is in when shaders access it, because no transition takes place. A null
// texture changes nothing.
void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView* textureView) {
    if (texture == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    imageInfo.imageView = (textureView != nullptr) ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                   : static_cast<const VulkanTexture*>(texture)->imageView;
    imageInfo.imageLayout = toVk(textureLayout);
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (sampler == nullptr) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    setDescriptor(descriptorIndex, nullptr, &imageInfo, nullptr, nullptr);
}

// Vulkan has no info pointer for acceleration structures, so the handle travels in a record
// chained to the write. The record can live on the stack, since the update reads it before
// returning.
void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    if (accelerationStructure == nullptr) {
        return;
    }
    VkWriteDescriptorSetAccelerationStructureKHR record = {};
    record.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    record.accelerationStructureCount = 1;
    record.pAccelerationStructures = &static_cast<const VulkanAccelerationStructure*>(accelerationStructure)->vk;
    setDescriptor(descriptorIndex, nullptr, nullptr, nullptr, &record);
}

// The result is non-null even if Vulkan failed to allocate the set, because the constructor only
// logs such errors.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

} // namespace vondo
