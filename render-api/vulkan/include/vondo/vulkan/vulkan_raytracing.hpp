// Ray-tracing pipelines, their plans and size arithmetic, and acceleration structures of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_pipeline.hpp"

namespace vondo {

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    VkPipeline nativePipeline() const override { return vk; }
};

// The stages, shader groups and program names of a ray-tracing pipeline description.
struct VulkanRaytracingPlan {
    std::vector<std::unique_ptr<VulkanSpecialization>> specializations;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::unordered_map<std::string, RenderPipelineProgram> programs;

    explicit VulkanRaytracingPlan(const RenderRaytracingPipelineDesc& desc);
};

// Ray-tracing size arithmetic, independent of any device.
uint64_t alignTo256(uint64_t size);
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh& mesh);
VkAccelerationStructureInstanceKHR instanceRecord(const RenderTopLevelASInstance& instance,
                                                  uint64_t bottomLevelAddress);
// Offsets, sizes and strides of the four program kinds; totalSize is the table's size.
RenderShaderBindingGroupsInfo shaderBindingTableLayout(uint32_t handleSize, uint32_t handleAlignment,
                                                       uint32_t baseAlignment, const RenderShaderBindingGroups& groups,
                                                       uint64_t& totalSize);

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
};

} // namespace vondo
