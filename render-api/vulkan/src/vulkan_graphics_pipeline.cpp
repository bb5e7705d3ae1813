/*
 * Translates a pipeline description into Vulkan structures and creates a graphics pipeline with a
 * render pass of its own. The constructor fills per-thread lists and local state records, and the
 * final create call reads all of them through pointers, so they have to stay unchanged until it
 * returns. Enum values without a counterpart become MAX_ENUM values instead of raising an error.
 * Bad sample positions throw before any Vulkan object exists, while Vulkan failures leave a null
 * handle that createGraphicsPipeline turns into an exception.
 */
#include <bit>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "vondo/vulkan/vulkan_render.hpp"

namespace vondo {

namespace {

// Per-thread scratch lists: pipelines are built on several threads at once.
thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
thread_local std::vector<VkVertexInputBindingDescription> vertexBindings;
thread_local std::vector<VkVertexInputAttributeDescription> vertexAttributes;
thread_local std::vector<VkSampleLocationEXT> sampleLocationVector;
thread_local std::vector<VkPipelineColorBlendAttachmentState> colorBlendAttachments;
thread_local std::vector<VkDynamicState> dynamicStates;
thread_local std::vector<VkFormat> renderTargetFormats;
// This list and colorReferences belong to createRenderPass, which clears them itself. The
// constructor therefore leaves them out when it resets the other lists.
thread_local std::vector<VkAttachmentDescription> attachments;
thread_local std::vector<VkAttachmentReference> colorReferences;

// The table is indexed by the enum value minus one, so its order must follow RenderBlend exactly.
// Value 5 reads entry 4, VK_BLEND_FACTOR_SRC_ALPHA. Values 0 and above 17 are outside the table
// and give MAX_ENUM.
VkBlendFactor toVk(RenderBlend blend) {
    static const VkBlendFactor table[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    const uint32_t value = uint32_t(blend);
    return (value >= 1 && value <= 17) ? table[value - 1] : VK_BLEND_FACTOR_MAX_ENUM;
}

VkBlendOp toVk(RenderBlendOperation operation) {
    switch (operation) {
    case RenderBlendOperation::ADD: return VK_BLEND_OP_ADD;
    case RenderBlendOperation::SUBTRACT: return VK_BLEND_OP_SUBTRACT;
    case RenderBlendOperation::REV_SUBTRACT: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case RenderBlendOperation::MIN: return VK_BLEND_OP_MIN;
    case RenderBlendOperation::MAX: return VK_BLEND_OP_MAX;
    default: return VK_BLEND_OP_MAX_ENUM;
    }
}

// A table is needed because the two enums are ordered differently: value 2 means SET here, while
// Vulkan numbers it 15. Values outside 1 to 16 give MAX_ENUM.
VkLogicOp toVk(RenderLogicOperation operation) {
    static const VkLogicOp table[] = {
        VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
        VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
        VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
    };
    const uint32_t value = uint32_t(operation);
    return (value >= 1 && value <= 16) ? table[value - 1] : VK_LOGIC_OP_MAX_ENUM;
}

VkStencilOp toVk(RenderStencilOp operation) {
    // KEEP..DECREMENT_AND_WRAP are 1..8 here and 0..7 in Vulkan, in the same order.
    const uint32_t value = uint32_t(operation);
    // Value 8 becomes 7, VK_STENCIL_OP_DECREMENT_AND_WRAP. The lower bound also keeps 0 from
    // wrapping around in the unsigned subtraction.
    return (value >= 1 && value <= 8) ? VkStencilOp(value - 1) : VK_STENCIL_OP_MAX_ENUM;
}

// Operations and compare function come from the description of one face, but the masks and the
// reference are passed separately because the pipeline uses the same ones for front and back.
VkStencilOpState toVk(const RenderStencilDesc& desc, uint32_t readMask, uint32_t writeMask, uint32_t reference) {
    VkStencilOpState state = {};
    state.failOp = toVk(desc.failOp);
    state.passOp = toVk(desc.passOp);
    state.depthFailOp = toVk(desc.depthFailOp);
    state.compareOp = toVkCompareOp(desc.function);
    state.compareMask = readMask;
    state.writeMask = writeMask;
    state.reference = reference;
    return state;
}

VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case RenderPrimitiveTopology::LINE_LIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case RenderPrimitiveTopology::LINE_STRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_LIST: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case RenderPrimitiveTopology::TRIANGLE_STRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case RenderPrimitiveTopology::TRIANGLE_FAN: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN;
    default: return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
    }
}

VkCullModeFlags toVk(RenderCullMode mode) {
    switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    default: return VK_CULL_MODE_FLAG_BITS_MAX_ENUM;
    }
}

} // namespace

// Converts sample positions from sixteenths of a pixel around the centre to Vulkan's range, which
// starts at the pixel's edge. It throws std::invalid_argument if the device cannot represent a
// position exactly, so nothing is rounded silently. After a throw inside the loop, positions holds
// only part of the result.
void sampleLocationPositions(const RenderMultisampling& multisampling,
                             const VkPhysicalDeviceSampleLocationsPropertiesEXT& properties,
                             const char* unsupportedCountText, std::vector<VkSampleLocationEXT>& positions) {
    const uint32_t count = multisampling.sampleCount;
    // Vulkan's sample count bits have the same values as the counts, so a valid count can be
    // tested directly against the mask. It must be a power of two for that: 6 would otherwise
    // match a device that supports 2 or 4.
    if (count < 1 || count > 16 || !std::has_single_bit(count) ||
        (properties.sampleLocationSampleCounts & count) == 0) {
        throw std::invalid_argument(unsupportedCountText);
    }
    const float low = properties.sampleLocationCoordinateRange[0];
    const float high = properties.sampleLocationCoordinateRange[1];
    // Infinite or NaN limits and a reversed range make every position fail the check below.
    // Comparisons with NaN are false, so without this flag such a range would reject nothing.
    const bool rangeUsable = std::isfinite(low) && std::isfinite(high) && low <= high;
    const uint32_t bits = properties.sampleLocationSubPixelBits;
    positions.clear();
    for (uint32_t i = 0; i < count; i++) {
        float coordinates[2];
        const int8_t values[2] = {multisampling.sampleLocations[i].x, multisampling.sampleLocations[i].y};
        for (int axis = 0; axis < 2; axis++) {
            // Moves -8..7 to 0..15, which makes the pixel centre 8. So -8 gives 0.0, 0 gives 0.5
            // and 7 gives 0.9375.
            const int shifted = int(values[axis]) + 8;
            if (shifted < 0 || shifted > 15) {
                throw std::invalid_argument("Sample position must be in [-8, 7] sixteenths of a pixel");
            }
            const float position = float(shifted) / 16.0f;
            // With fewer than 4 subpixel bits only coarser steps can be represented. With 3 bits
            // the step is 2 sixteenths, so 6 passes (0.375) and 5 is rejected. Testing for 4 or
            // more first keeps the shift amount from going below zero.
            const bool precise = (bits >= 4) || (shifted % (1 << (4 - bits)) == 0);
            if (!rangeUsable || position < low || position > high || !precise) {
                throw std::invalid_argument("Requested sample position exceeds device coordinate range or precision");
            }
            coordinates[axis] = position;
        }
        positions.push_back({coordinates[0], coordinates[1]});
    }
}

// Lists attachments in the same order as the framebuffer constructor, colour first and depth last.
// Vulkan needs that match to use the pipeline inside the framebuffer's render pass. Load and store
// operations and layouts do not count for this compatibility, so the writable depth layout here
// also goes with a framebuffer whose depth is read-only.
VkRenderPass VulkanGraphicsPipeline::createRenderPass(VulkanDevice* device, const VkFormat* renderTargetFormat,
                                                      uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                                      VkSampleCountFlagBits sampleCount) {
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < renderTargetCount; i++) {
        attachments.push_back(
            loadStoreAttachment(renderTargetFormat[i], sampleCount, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    VkAttachmentReference depthReference = {};
    // VK_FORMAT_UNDEFINED stands for no depth target. The pass then has colour attachments only
    // and gets a null depth reference.
    const bool hasDepth = (depthTargetFormat != VK_FORMAT_UNDEFINED);
    if (hasDepth) {
        attachments.push_back(
            loadStoreAttachment(depthTargetFormat, sampleCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
        // Depth comes after the colour attachments, so with three render targets at 0 to 2 its
        // index is 3.
        depthReference = {renderTargetCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    }

    return createSingleSubpassRenderPass(device->device, attachments, colorReferences,
                                         hasDepth ? &depthReference : nullptr);
}

// Can throw for sample positions that the device does not support. A failed Vulkan call is only
// logged and leaves vk null, so the caller must test it.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
        : VulkanPipeline(device, Type::Graphics) {
    // The lists still hold the data of the last pipeline built on this thread. Clearing drops that
    // data but keeps the memory for reuse.
    stages.clear();
    vertexBindings.clear();
    vertexAttributes.clear();
    sampleLocationVector.clear();
    colorBlendAttachments.clear();
    dynamicStates.clear();
    renderTargetFormats.clear();

    // Sample locations are checked first, so that a rejected description creates nothing.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState = {};
    if (desc.multisampling.sampleLocationsEnabled) {
        sampleLocationPositions(desc.multisampling, device->sampleLocationProperties,
                                "Unsupported programmable sample count", sampleLocationVector);
        sampleLocationsState.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel =
            VkSampleCountFlagBits(desc.multisampling.sampleCount);
        // A grid of one pixel means that every pixel uses the same pattern, so the number of
        // positions equals the sample count.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = desc.multisampling.sampleCount;
        // Points into the per-thread list, which must not grow or be cleared before the pipeline
        // has been created.
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocationVector.data();
    }

    // A stage's own constants replace the common ones as a whole; the two sets are not merged.
    // With 3 common constants and 1 for the vertex stage, the vertex shader gets just that 1,
    // while a pixel stage without its own gets the 3.
    const bool vertexOwn = desc.vertexSpecConstantsCount > 0;
    const bool pixelOwn = desc.pixelSpecConstantsCount > 0;
    // Both objects must live until the create call, because the stage records keep the pointers
    // returned by get.
    const VulkanSpecialization vertexSpecialization(vertexOwn ? desc.vertexSpecConstants : desc.specConstants,
                                                    vertexOwn ? desc.vertexSpecConstantsCount
                                                              : desc.specConstantsCount);
    const VulkanSpecialization pixelSpecialization(pixelOwn ? desc.pixelSpecConstants : desc.specConstants,
                                                   pixelOwn ? desc.pixelSpecConstantsCount : desc.specConstantsCount);

    // Adds one stage and skips a null shader, so optional stages need no test at the call. The
    // entry point name is borrowed from the shader object, which has to stay alive until the
    // pipeline is created.
    auto addStage = [](const RenderShader* shader, VkShaderStageFlagBits stage,
                       const VkSpecializationInfo* specialization) {
        if (shader == nullptr) {
            return;
        }
        const auto* vulkanShader = static_cast<const VulkanShader*>(shader);
        VkPipelineShaderStageCreateInfo info = {};
        info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        info.stage = stage;
        info.module = vulkanShader->vk;
        info.pName = vulkanShader->entryPointName.c_str();
        info.pSpecializationInfo = specialization;
        stages.push_back(info);
    };
    addStage(desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT, vertexSpecialization.get());
    // The geometry stage has no constants of its own and shares those chosen for the vertex stage.
    addStage(desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT, vertexSpecialization.get());
    addStage(desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT, pixelSpecialization.get());

    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        VkVertexInputBindingDescription binding = {};
        // The slot's own index is the binding number, not its position in the array, so slots may
        // be listed in any order and may leave gaps. Elements refer to that number through
        // slotIndex.
        binding.binding = slot.index;
        binding.stride = slot.stride;
        switch (slot.classification) {
        case RenderInputSlotClassification::PER_VERTEX_DATA: binding.inputRate = VK_VERTEX_INPUT_RATE_VERTEX; break;
        case RenderInputSlotClassification::PER_INSTANCE_DATA: binding.inputRate = VK_VERTEX_INPUT_RATE_INSTANCE; break;
        // An unknown classification is passed on as an invalid value instead of being treated as
        // per-vertex data.
        default: binding.inputRate = VK_VERTEX_INPUT_RATE_MAX_ENUM; break;
        }
        vertexBindings.push_back(binding);
    }
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        vertexAttributes.push_back(
            {element.location, element.slotIndex, toVk(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = {};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vertexInput.vertexBindingDescriptionCount = uint32_t(vertexBindings.size());
    vertexInput.pVertexBindingDescriptions = vertexBindings.empty() ? nullptr : vertexBindings.data();
    vertexInput.vertexAttributeDescriptionCount = uint32_t(vertexAttributes.size());
    vertexInput.pVertexAttributeDescriptions = vertexAttributes.empty() ? nullptr : vertexAttributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = toVk(desc.primitiveTopology);
    // Restart is on for the two strip topologies only. There an index with all bits set ends the
    // current strip and starts another. Lists and fans take that index as an ordinary one.
    inputAssembly.primitiveRestartEnable = (desc.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                            desc.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP);

    // Limits the count to the size of the description's arrays, since the loops below read one
    // blend record and one format per target.
    const uint32_t renderTargetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
    VkPipelineViewportStateCreateInfo viewportState = {};
    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // One viewport per render target, or one if there is only a depth target. Four targets give 4,
    // depth alone gives 1, and neither gives 0. Scissors must match in number, hence the shared
    // value. The rectangles are dynamic, so no pointers are set here.
    const uint32_t viewportCount =
        (renderTargetCount > 0) ? renderTargetCount : ((desc.depthTargetFormat != RenderFormat::UNKNOWN) ? 1 : 0);
    viewportState.viewportCount = viewportCount;
    viewportState.scissorCount = viewportCount;

    VkPipelineRasterizationStateCreateInfo rasterization = {};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // The flag is inverted: when clipping by depth is off, fragments outside the depth range are
    // clamped to it instead.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.lineWidth = 1.0f;
    rasterization.cullMode = toVk(desc.cullMode);
    rasterization.frontFace = (desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE) ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                                                     : VK_FRONT_FACE_CLOCKWISE;
    // With dynamic bias the test is enabled in any case and the factors stay zero, because the
    // values come from the command buffer through the dynamic state added below.
    if (desc.dynamicDepthBiasEnabled) {
        rasterization.depthBiasEnable = VK_TRUE;
    } else {
        // Written so that NaN counts as non-zero.
        rasterization.depthBiasEnable =
            (desc.depthBias != 0) || !(desc.depthBiasClamp == 0.0f) || !(desc.slopeScaledDepthBias == 0.0f);
        // If all three values are zero, bias is off and the factors keep their zeroes. One
        // non-zero value is enough to copy all three.
        if (rasterization.depthBiasEnable) {
            rasterization.depthBiasConstantFactor = float(desc.depthBias);
            rasterization.depthBiasClamp = desc.depthBiasClamp;
            rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
        }
    }

    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // The record is linked only if it was filled above. Otherwise it has no valid sType and must
    // not reach Vulkan.
    multisample.pNext = desc.multisampling.sampleLocationsEnabled ? &sampleLocationsState : nullptr;
    // The count can be cast directly, since Vulkan's bits have the value of the count: 4 samples
    // is bit value 4.
    multisample.rasterizationSamples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;

    for (uint32_t i = 0; i < renderTargetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState attachment = {};
        attachment.blendEnable = blend.blendEnabled;
        attachment.srcColorBlendFactor = toVk(blend.srcBlend);
        attachment.dstColorBlendFactor = toVk(blend.dstBlend);
        attachment.colorBlendOp = toVk(blend.blendOp);
        attachment.srcAlphaBlendFactor = toVk(blend.srcBlendAlpha);
        attachment.dstAlphaBlendFactor = toVk(blend.dstBlendAlpha);
        attachment.alphaBlendOp = toVk(blend.blendOpAlpha);
        // Only the four lowest bits, red to alpha, exist in Vulkan's mask. A mask of 0xFF becomes
        // 0xF.
        attachment.colorWriteMask = blend.renderTargetWriteMask & 0xF;
        colorBlendAttachments.push_back(attachment);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    // Vulkan reads this only when logicOpEnable is set, so a MAX_ENUM result has no effect while
    // logic operations are off.
    colorBlend.logicOp = toVk(desc.logicOp);
    colorBlend.attachmentCount = uint32_t(colorBlendAttachments.size());
    colorBlend.pAttachments = colorBlendAttachments.empty() ? nullptr : colorBlendAttachments.data();

    VkPipelineDepthStencilStateCreateInfo depthStencil = {};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVkCompareOp(desc.depthFunction);
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    // Both faces share masks and reference. The reference is fixed in the pipeline, because it is
    // not among the dynamic states, so another value needs another pipeline.
    depthStencil.front =
        toVk(desc.stencilFrontFace, desc.stencilReadMask, desc.stencilWriteMask, desc.stencilReference);
    depthStencil.back = toVk(desc.stencilBackFace, desc.stencilReadMask, desc.stencilWriteMask, desc.stencilReference);

    // Viewport and scissor have to be set in the command buffer before drawing, as the pipeline
    // has only their number.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    VkPipelineDynamicStateCreateInfo dynamicState = {};
    dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamicState.dynamicStateCount = uint32_t(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    for (uint32_t i = 0; i < renderTargetCount; i++) {
        renderTargetFormats.push_back(toVk(desc.renderTargetFormat[i]));
    }
    // The formats are converted first because the render pass needs Vulkan formats. The sample
    // count is the same as in the multisample state, as Vulkan requires of a subpass and its
    // pipeline.
    renderPass = createRenderPass(device, renderTargetFormats.data(), renderTargetCount, toVk(desc.depthTargetFormat),
                                  VkSampleCountFlagBits(desc.multisampling.sampleCount));
    // The error has already been logged. Leaving here skips the pipeline, and
    // createGraphicsPipeline then throws.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkGraphicsPipelineCreateInfo pipelineInfo = {};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.stageCount = uint32_t(stages.size());
    pipelineInfo.pStages = stages.data();
    pipelineInfo.pVertexInputState = &vertexInput;
    pipelineInfo.pInputAssemblyState = &inputAssembly;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &rasterization;
    pipelineInfo.pMultisampleState = &multisample;
    pipelineInfo.pDepthStencilState = &depthStencil;
    pipelineInfo.pColorBlendState = &colorBlend;
    pipelineInfo.pDynamicState = &dynamicState;
    // The layout is read without a null test, so the description must name one.
    pipelineInfo.layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout)->vk;
    pipelineInfo.renderPass = renderPass;
    pipelineInfo.subpass = 0;
    // No pipeline cache is passed, so each call compiles from the shader modules as far as this
    // code is concerned.
    const VkResult result = vkCreateGraphicsPipelines(device->device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        vk = VK_NULL_HANDLE;
        fprintf(stderr, "vkCreateGraphicsPipelines failed with error code 0x%X.\n", uint32_t(result));
    }
}

// Waits for unsettled GPU work before destroying anything that submitted commands may still use.
// Each handle is tested by itself, since a failed creation can leave a render pass without a
// pipeline.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    device->settleBeforeRelease();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->device, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
}

void VulkanGraphicsPipeline::setName(const std::string& name) {
    setObjectName(device->device, VK_OBJECT_TYPE_PIPELINE, uint64_t(vk), name);
}

// The name is ignored and the result is 0 for every program.
RenderPipelineProgram VulkanGraphicsPipeline::getProgram(const std::string&) const { return RenderPipelineProgram{0}; }

// The constructor reports a Vulkan failure only through a null handle, which becomes an exception
// here. The unique_ptr then runs the destructor, which frees a render pass that was already
// created. Invalid sample positions arrive as std::invalid_argument straight from the constructor.
std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    auto pipeline = std::make_unique<VulkanGraphicsPipeline>(this, desc);
    if (pipeline->vk == VK_NULL_HANDLE) {
        throw std::runtime_error("Vulkan graphics pipeline creation failed");
    }
    return pipeline;
}

} // namespace vondo
