/*
 * Wraps shader modules, pipeline layouts and compute pipelines in objects that own their Vulkan
 * handles and destroy them. The constructors do not throw when the driver refuses: they print the
 * error code and leave vk null. The VulkanDevice create methods at the end turn that null into the
 * caller's result, which is nullptr for shaders and layouts but an exception for compute
 * pipelines. A compute pipeline reads the handles of its shader and its layout, so both must exist
 * before it is built.
 */
#include <cstdio>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Scratch list reused by each VulkanPipelineLayout built on this thread; its contents matter only
// until vkCreatePipelineLayout returns.
thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;

} // namespace

VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
        : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // Vulkan takes codeSize in bytes and wants a multiple of 4, with data aligned for uint32_t.
    // The driver has finished with data when the call returns, so the caller may then free it.
    VkShaderModuleCreateInfo moduleInfo = {};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = size_t(size);
    moduleInfo.pCode = static_cast<const uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->device, &moduleInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateShaderModule failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->device, vk, nullptr);
    }
}

void VulkanShader::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_SHADER_MODULE, uint64_t(vk), name);
}

VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
        : device(device) {
    // Ranges are converted into a member vector because layoutInfo points straight at its storage
    // during the create call.
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVkShaderStages(range.stageFlags), range.offset, range.size});
    }

    setLayoutHandles.clear();
    // Position in this loop is the set number shaders use: descriptorSetDescs[0] becomes set 0,
    // descriptorSetDescs[1] becomes set 1. Reordering the descriptions would change the bindings.
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        if (descriptorSetLayouts.back()->vk == VK_NULL_HANDLE) {
            // Already reported by the set layout; no layout can be made without it.
            return;
        }
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
    }

    VkPipelineLayoutCreateInfo layoutInfo = {};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = uint32_t(setLayoutHandles.size());
    layoutInfo.pSetLayouts = setLayoutHandles.empty() ? nullptr : setLayoutHandles.data();
    layoutInfo.pushConstantRangeCount = uint32_t(pushConstantRanges.size());
    layoutInfo.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->device, &layoutInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreatePipelineLayout failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    // Comes before the destroy call because Vulkan forbids destroying objects that pending
    // commands still need. The pipeline destructors keep the same order.
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->device, vk, nullptr);
    }
    descriptorSetLayouts.clear();
}

// Both computeShader and pipelineLayout are dereferenced without a check, so the description must
// supply them, and each must be the Vulkan implementation for the static casts to hold.
VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
        : VulkanPipeline(device, Type::Compute) {
    // Kept as a local for the whole constructor, since the stage holds a raw pointer into it until
    // vkCreateComputePipelines returns.
    const VulkanSpecialization specialization(desc.specConstants, desc.specConstantsCount);
    const auto* shader = static_cast<const VulkanShader*>(desc.computeShader);

    VkPipelineShaderStageCreateInfo stage = {};
    stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    stage.module = shader->vk;
    stage.pName = shader->entryPointName.c_str();
    stage.pSpecializationInfo = specialization.get();

    VkComputePipelineCreateInfo pipelineInfo = {};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage = stage;
    pipelineInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    const VkResult result = vkCreateComputePipelines(device->device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateComputePipelines failed with error code 0x%X.\n", uint32_t(result));
    }
}

VulkanComputePipeline::~VulkanComputePipeline() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, vk, nullptr);
    }
}

void VulkanComputePipeline::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_PIPELINE, uint64_t(vk), name);
}

// A compute pipeline has a single program, so the name is ignored and index 0 is the answer for
// any of them.
RenderPipelineProgram VulkanComputePipeline::getProgram(const std::string&) const { return RenderPipelineProgram{0}; }

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    auto shader = std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
    if (shader->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return shader;
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    auto layout = std::make_unique<VulkanPipelineLayout>(this, desc);
    if (layout->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return layout;
}

// Unlike the two create methods above, failure here throws, so a caller that gets a pointer back
// can rely on a non-null pipeline handle.
std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    auto pipeline = std::make_unique<VulkanComputePipeline>(this, desc);
    if (pipeline->vk == VK_NULL_HANDLE) {
        throw std::runtime_error("Vulkan compute pipeline creation failed");
    }
    return pipeline;
}

} // namespace vondo
