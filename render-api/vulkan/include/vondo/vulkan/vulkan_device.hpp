// The Vulkan device.
#pragma once

#include <atomic>
#include <mutex>

#include "vondo/vulkan/vulkan_common.hpp"
#include "vondo/vulkan/vulkan_queue.hpp"

namespace vondo {

// Holds the Vulkan device with its allocator, queue families and capabilities, and acts as the
// factory for the other objects of the back end. Extension and feature flags found at creation are
// kept here, so that later code can choose between native features and fallbacks. A failed fence
// wait marks the device as unsettled, and objects being released then go through
// settleBeforeRelease first, so that memory still in use by the GPU is not freed.
class VulkanDevice : public RenderDevice {
public:
    std::string lastError;
    uint32_t calibratedTimestampsMode = 0;
    VkDevice device = VK_NULL_HANDLE;
    // Not owned; the interface has to outlive the device.
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    // Entries may repeat when one family serves several kinds of queue. Vulkan rejects duplicates
    // when queues are created, hence the separate unique list: 0, 0, 1 here becomes 0, 1 there.
    uint32_t queueFamilyIndices[3] = {};
    std::vector<uint32_t> uniqueQueueFamilyIndices;
    std::vector<VulkanQueueFamily> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Carries the shader group handle size and alignments, which a shader binding table must
    // follow.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    // Declared after allocator, so implicit member destruction, which runs in reverse, frees this
    // buffer while the allocator still exists.
    std::unique_ptr<VulkanBuffer> nullBuffer;
    bool loadStoreOpNoneSupported = false;
    // Without this feature Vulkan does not accept null handles in buffer descriptor writes, so an
    // empty slot needs a real buffer.
    bool nullDescriptorSupported = false;
    // Extensions enabled at device creation.
    std::set<std::string> enabledExtensions;
    // How long a fence wait lasts before the GPU is taken for hung.
    uint64_t fenceTimeoutNs = 0;
    // Set when a fence wait failed: the work it guarded may still run, so
    // nothing may be destroyed before the queues are idle.
    std::atomic<bool> unsettledWork = false;
    // The atomic flag alone cannot hold a second releasing thread back until the first has
    // finished waiting; that takes a lock.
    std::mutex settleMutex;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    // Fills buildInfo, which buildBottomLevelAS later takes as const, so this call has to come
    // first.
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    // Shader group handles belong to one pipeline, so a table filled for one must not be used with
    // another.
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline, RenderDescriptorSet** descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool beginCapture() override;
    bool endCapture() override;
    void release();
    // Called before an object of the device is destroyed. After a failed
    // fence wait it waits, once, until every native queue is idle or the
    // device is lost; otherwise it returns at once.
    void settleBeforeRelease();
    // A constructor cannot return a failure, so the handle doubles as the success flag; test it
    // before calling the create methods.
    bool isValid() const { return device != VK_NULL_HANDLE; }
    // Also false for an extension that the hardware supports but that was not enabled. name must
    // not be null, because a std::string is built from it for the lookup.
    bool isExtensionEnabled(const char* name) const { return enabledExtensions.count(name) != 0; }
};

} // namespace vondo
