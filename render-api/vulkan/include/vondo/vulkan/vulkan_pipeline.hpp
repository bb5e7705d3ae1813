// Shaders, pipeline layouts and the compute and graphics pipelines of the Vulkan back end.
#pragma once

#include "vondo/vulkan/vulkan_common.hpp"

namespace vondo {

// Declares shader modules, pipeline layouts and pipelines as thin owners of Vulkan handles that
// start out null. Each object keeps a plain pointer to its device and does not own it. Compute and
// graphics pipelines share a base class with a type tag and one virtual call for the handle, so
// code that holds only the base pointer can still reach the native pipeline.
class VulkanShader : public RenderShader {
public:
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string& name) override;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    // Held by unique_ptr, so the set layouts live exactly as long as the entries of this vector.
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
};

class VulkanPipeline : public RenderPipeline {
public:
    enum class Type : uint32_t {
        Unknown = 0,
        Compute = 1,
        Graphics = 2,
        Raytracing = 3
    };

    VulkanDevice* device = nullptr;
    Type type = Type::Unknown;

    // The argument replaces the Unknown default of the field, so a derived class names its own
    // kind here.
    VulkanPipeline(VulkanDevice* device, Type type) : device(device), type(type) {}
    // Pure virtual because the base has no handle; the derived classes return their own vk field,
    // which is null until a pipeline is stored there.
    virtual VkPipeline nativePipeline() const = 0;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    VkPipeline nativePipeline() const override { return vk; }
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string& name) override;
    RenderPipelineProgram getProgram(const std::string& name) const override;
    VkPipeline nativePipeline() const override { return vk; }
    // Static, so a render pass can be made from formats and a sample count before any pipeline
    // object exists. The handle is returned and not stored.
    static VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* renderTargetFormat,
                                         uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                         VkSampleCountFlagBits sampleCount);
};

} // namespace vondo
