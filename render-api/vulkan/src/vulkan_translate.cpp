/*
 * Translates the render interface's own enums and flags into their Vulkan counterparts, and
 * prepares two Vulkan structures: debug names for objects and specialization constants for
 * shaders. The translators are pure lookups that keep no state. A value they don't know yields an
 * undefined or sentinel result instead of an error, so the caller has to notice it. Object naming
 * depends on an environment variable, and the specialization object owns the arrays that its
 * Vulkan structure points into.
 */
#include <cstdio>
#include <cstdlib>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Each list entry expands to just its Vulkan format; the other macro arguments are dropped.
// Position is the only link to the enum, so the list must stay in enum order.
constexpr VkFormat FormatTable[] = {
#define VONDO_FORMAT(value, name, vk, bytes, block) VK_FORMAT_##vk,
#include "vondo/render_format_list.inc"
#undef VONDO_FORMAT
};

constexpr uint32_t FormatTableSize = sizeof(FormatTable) / sizeof(FormatTable[0]);
// Catches an added or removed entry, but not two swapped ones.
static_assert(FormatTableSize == 74, "the render formats are 1 to 74");

} // namespace

VkFormat toVk(RenderFormat format) {
    const uint32_t value = uint32_t(format);
    // Value 0 has no entry, so values are shifted down by one: 1 reads index 0 and 74 reads index
    // 73.
    if (value == 0 || value > FormatTableSize) {
        return VK_FORMAT_UNDEFINED;
    }
    return FormatTable[value - 1];
}

VkImageLayout toVk(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COPY_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    // Vulkan's resolve commands accept the transfer layouts, so resolves share them with copies.
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// Tests each flag independently, so combined stages accumulate; unrecognised bits are dropped and
// no flags give 0.
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags) {
    VkShaderStageFlags stages = 0;
    if (flags & RenderShaderStageFlag::VERTEX)
        stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY)
        stages |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL)
        stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE)
        stages |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN)
        stages |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT)
        stages |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT)
        stages |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS)
        stages |= VK_SHADER_STAGE_MISS_BIT_KHR;
    if (flags & RenderShaderStageFlag::CALLABLE)
        stages |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return stages;
}

VkDescriptorType toVk(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    // Vulkan has one storage buffer type for all four; the read-only distinction is lost here.
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    // A sentinel, not a descriptor type Vulkan can use.
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
    }
}

void setObjectName(VkDevice device, VkObjectType objectType, uint64_t objectHandle, const std::string& name) {
    // Read once, on the first call; changing the variable later has no effect.
    static const bool diagnosticNames = (getenv("XELU_RESOURCE_NAMES") != nullptr);
    if (!diagnosticNames || vkSetDebugUtilsObjectNameEXT == nullptr) {
        return;
    }
    VkDebugUtilsObjectNameInfoEXT nameInfo = {};
    nameInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
    nameInfo.objectType = objectType;
    nameInfo.objectHandle = objectHandle;
    nameInfo.pObjectName = name.c_str();
    const VkResult result = vkSetDebugUtilsObjectNameEXT(device, &nameInfo);
    // A failure is only reported, since the object works without a name.
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkSetDebugUtilsObjectNameEXT failed with error code 0x%X.\n", uint32_t(result));
    }
}

// The finished info holds raw pointers into entries and data, so both must stay alive and
// unresized while Vulkan reads it.
VulkanSpecialization::VulkanSpecialization(const RenderSpecConstant* constants, uint32_t count) {
    if (constants == nullptr || count == 0) {
        return;
    }
    entries.resize(count);
    data.resize(count);
    for (uint32_t i = 0; i < count; i++) {
        entries[i].constantID = constants[i].index;
        // Values are packed 4 bytes apart: with three constants, the last sits at offset 8 and
        // dataSize is 12.
        entries[i].offset = 4 * i;
        entries[i].size = 4;
        data[i] = constants[i].value;
    }
    // Pointers are taken only after the resizes, which may move the storage.
    info.mapEntryCount = count;
    info.pMapEntries = entries.data();
    info.dataSize = 4 * size_t(count);
    info.pData = data.data();
}

} // namespace vondo
