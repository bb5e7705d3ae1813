// The Vulkan back end of the render API. Only the back end and its tests
// include this header.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vondo/vulkan/vulkan_headers.hpp"
#include "vondo/vulkan/vulkan_memory.hpp"
#include "vondo/vulkan_factory.hpp"

namespace vondo {

class VulkanDevice;
class VulkanInterface;
class VulkanCommandQueue;
class VulkanTexture;
class VulkanTextureView;
class VulkanPool;

extern const std::set<std::string> RequiredInstanceExtensions;
extern const std::set<std::string> OptionalInstanceExtensions;
extern const std::set<std::string> RequiredDeviceExtensions;
extern const std::set<std::string> OptionalDeviceExtensions;

VkFormat toVk(RenderFormat format);
// A render pass of one graphics subpass over the given attachments; logs the
// failure and returns VK_NULL_HANDLE when it cannot be created.
VkRenderPass createSingleSubpassRenderPass(VkDevice device, const std::vector<VkAttachmentDescription> &attachments,
                                           const std::vector<VkAttachmentReference> &colorReferences,
                                           const VkAttachmentReference *depthReference);
VkImageLayout toVk(RenderTextureLayout layout);
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkCompareOp toVkCompareOp(RenderComparisonFunction function);
void setObjectName(VkDevice device, VkObjectType objectType, uint64_t objectHandle, const std::string &name);

// The specialisation info of a constant list; empty lists give none.
struct VulkanSpecialization {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info = {};

    explicit VulkanSpecialization(const RenderSpecConstant *constants, uint32_t count);
    const VkSpecializationInfo *get() const { return entries.empty() ? nullptr : &info; }
};

// Checks custom sample locations against the device's limits and returns the
// positions; throws std::invalid_argument with the given text for a count the
// device cannot program, and the fixed texts for out-of-range positions.
void sampleLocationPositions(const RenderMultisampling &multisampling, const VkPhysicalDeviceSampleLocationsPropertiesEXT &properties,
                             const char *unsupportedCountText, std::vector<VkSampleLocationEXT> &positions);

// Validates a copy between a texture subresource and a placed buffer footprint
// and lays it out; throws std::invalid_argument with the copy's fixed texts.
// The texture is the destination when bufferToTexture is set.
struct BufferTextureCopy {
    bool bufferToTexture = false;
    VkBufferImageCopy region = {};
};
BufferTextureCopy planBufferTextureCopy(const RenderTextureDesc *textureDesc, VkImageAspectFlags aspect, bool hasBuffer,
                                        uint64_t bufferSize, const RenderTextureCopyLocation &dstLocation,
                                        const RenderTextureCopyLocation &srcLocation, uint32_t dstX, uint32_t dstY, uint32_t dstZ,
                                        const RenderBox *srcBox);

// Barrier bookkeeping shared by buffers and textures.
struct VulkanBarrierState {
    RenderBarrierStages lastStages = RenderBarrierStage::NONE;
    uint32_t lastQueueFamily = VK_QUEUE_FAMILY_IGNORED;
};

class VulkanBuffer : public RenderBuffer {
public:
    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    VulkanPool *pool = nullptr;
    MemoryAllocation *allocation = nullptr;
    RenderBufferDesc desc;
    VulkanBarrierState barrierState;

    VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc);
    ~VulkanBuffer() override;
    void *map(uint32_t subresource, const RenderRange *readRange) override;
    void unmap(uint32_t subresource, const RenderRange *writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string &name) override;
    uint64_t getDeviceAddress() const override;

    // The Vulkan usage bits of the buffer flags (without the heap's transfer bits).
    static VkBufferUsageFlags usageFlags(RenderBufferFlags flags, bool bufferDeviceAddress);
    static MemoryAllocationCreateInfo allocationInfo(RenderHeapType heapType, bool committed, VkBufferUsageFlags &usage);
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer *buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer *buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

class VulkanTexture : public RenderTexture {
public:
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice *device = nullptr;
    VulkanPool *pool = nullptr;
    MemoryAllocation *allocation = nullptr;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    VulkanBarrierState barrierState;
    bool ownership = false;
    RenderTextureDesc desc;

    VulkanTexture(VulkanDevice *device, VulkanPool *pool, const RenderTextureDesc &desc);
    // Wraps an image the texture does not own (a swap-chain image).
    VulkanTexture(VulkanDevice *device, VkImage image);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &desc) override;
    void setName(const std::string &name) override;
    void createImageView(VkFormat format);
    void fillSubresourceRange();
    VkImageAspectFlags aspectFlags() const;
};

class VulkanTextureView : public RenderTextureView {
public:
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture *texture = nullptr;
    RenderTextureViewDesc desc;

    VulkanTextureView(VulkanTexture *texture, const RenderTextureViewDesc &desc);
    ~VulkanTextureView() override;
};

class VulkanSampler : public RenderSampler {
public:
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    VulkanSampler(VulkanDevice *device, const RenderSamplerDesc &desc);
    ~VulkanSampler() override;
};

class VulkanPool : public RenderPool {
public:
    std::unique_ptr<VulkanMemoryPool> pool;
    VulkanDevice *device = nullptr;

    VulkanPool(VulkanDevice *device, const RenderPoolDesc &desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
};

class VulkanDescriptorSetLayout {
public:
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice *device = nullptr;
    // Descriptors of the boundless last range as a fixed array (devices without descriptor indexing).
    bool boundlessFixedArray = false;

    VulkanDescriptorSetLayout(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSetLayout();

    // The descriptor count a boundless last range gets, from the range's declared
    // count, the requested size (0 means 1) and, without descriptor indexing, the
    // device's per-stage limit of that descriptor kind.
    static uint32_t boundlessCount(const VulkanDevice *device, const RenderDescriptorSetDesc &desc, bool forAllocation);
};

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    // Fixed-array fallback: whether the boundless binding holds any descriptor yet.
    bool boundlessFilled = false;

    VulkanDescriptorSet(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView *bufferStructuredView,
                   const RenderBufferFormattedView *bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                    const RenderTextureView *textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure *accelerationStructure) override;
    void setDescriptor(uint32_t descriptorIndex, const VkDescriptorBufferInfo *bufferInfo, const VkDescriptorImageInfo *imageInfo,
                       const VkBufferView *texelBufferView, void *extension);
    static VkDescriptorPool createDescriptorPool(VulkanDevice *device,
                                                 const std::vector<std::pair<VkDescriptorType, uint32_t>> &typeCounts,
                                                 bool boundlessRange);
};

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanDevice *device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture *> colorAttachments;
    const VulkanTexture *depthAttachment = nullptr;
    std::unique_ptr<VulkanTextureView> depthView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice *device, const RenderFramebufferDesc &desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    bool contains(const VulkanTexture *texture) const;
};

class VulkanShader : public RenderShader {
public:
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice *device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice *device, const void *data, uint64_t size, const char *entryPointName, RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string &name) override;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice *device = nullptr;

    VulkanPipelineLayout(VulkanDevice *device, const RenderPipelineLayoutDesc &desc);
    ~VulkanPipelineLayout() override;
};

class VulkanPipeline : public RenderPipeline {
public:
    enum class Type : uint32_t { Unknown = 0, Compute = 1, Graphics = 2, Raytracing = 3 };

    VulkanDevice *device = nullptr;
    Type type = Type::Unknown;

    VulkanPipeline(VulkanDevice *device, Type type) : device(device), type(type) {}
    virtual VkPipeline nativePipeline() const = 0;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanComputePipeline(VulkanDevice *device, const RenderComputePipelineDesc &desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string &name) override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
    VkPipeline nativePipeline() const override { return vk; }
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice *device, const RenderGraphicsPipelineDesc &desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string &name) override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
    VkPipeline nativePipeline() const override { return vk; }
    static VkRenderPass createRenderPass(VulkanDevice *device, const VkFormat *renderTargetFormat, uint32_t renderTargetCount,
                                         VkFormat depthTargetFormat, VkSampleCountFlagBits sampleCount);
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    std::unordered_map<std::string, RenderPipelineProgram> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice *device, const RenderRaytracingPipelineDesc &desc);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string &name) override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
    VkPipeline nativePipeline() const override { return vk; }
};

// The stages, shader groups and program names of a ray-tracing pipeline description.
struct VulkanRaytracingPlan {
    std::vector<std::unique_ptr<VulkanSpecialization>> specializations;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::unordered_map<std::string, RenderPipelineProgram> programs;

    explicit VulkanRaytracingPlan(const RenderRaytracingPipelineDesc &desc);
};

// Ray-tracing size arithmetic, independent of any device.
uint64_t alignTo256(uint64_t size);
uint32_t meshPrimitiveCount(const RenderBottomLevelASMesh &mesh);
VkAccelerationStructureInstanceKHR instanceRecord(const RenderTopLevelASInstance &instance, uint64_t bottomLevelAddress);
// Offsets, sizes and strides of the four program kinds; totalSize is the table's size.
RenderShaderBindingGroupsInfo shaderBindingTableLayout(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                                       const RenderShaderBindingGroups &groups, uint64_t &totalSize);

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice *device, const RenderAccelerationStructureDesc &desc);
    ~VulkanAccelerationStructure() override;
};

class VulkanCommandFence : public RenderCommandFence {
public:
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    explicit VulkanCommandFence(VulkanDevice *device);
    ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice *device);
    ~VulkanCommandSemaphore() override;
};

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanDevice *device = nullptr;
    std::vector<uint64_t> results;
    VkQueryPool vk = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice *device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    void queryResults(uint32_t firstQuery, uint32_t queryCount) override;
    const uint64_t *getResults() const override;
    uint32_t getCount() const override;
};

class VulkanCommandList : public RenderCommandList {
public:
    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    const VulkanFramebuffer *targetFramebuffer = nullptr;
    const VulkanPipelineLayout *activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout *activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout *activeRaytracingPipelineLayout = nullptr;
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    explicit VulkanCommandList(VulkanCommandQueue *queue);
    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void dispatchIndirect(const RenderBufferReference &arguments) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, const RenderBufferReference &shaderBindingTable,
                   const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline *pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView *view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                          const RenderInputSlot *inputSlots) override;
    void setViewports(const RenderViewport *viewports, uint32_t count) override;
    void setScissors(const RenderRect *scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer *framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects, uint32_t clearRectsCount) override;
    void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                           const RenderRect *clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation &dstLocation, const RenderTextureCopyLocation &srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox *srcBox) override;
    void copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) override;
    void copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture *srcTexture,
                              const RenderRect *srcRect, RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo &buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure, RenderBufferReference scratchBuffer,
                         RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo &buildInfo) override;
    void discardTexture(const RenderTexture *texture) override;
    void resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) override;

    void checkActiveRenderPass();
    void endActiveRenderPass();
    void setDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout *pipelineLayout,
                          const RenderDescriptorSet *descriptorSet, uint32_t setIndex);

    // Clear rectangles of a framebuffer of the given size; a count of 0 covers it whole.
    static void clearCommonRectVector(uint32_t width, uint32_t height, const RenderRect *clearRects, uint32_t clearRectsCount,
                                      std::vector<VkClearRect> &rects);
    // The Vulkan scissor of a rectangle.
    static VkRect2D scissorFromRect(const RenderRect &rect);
    // The Vulkan stages of barrier stage flags on a device with these capabilities.
    static VkPipelineStageFlags toStageFlags(RenderBarrierStages stages, bool geometryShader, bool raytracing);

private:
    void pushConstants(const VulkanPipelineLayout *layout, uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size);
};

// The status of an acquire, present or wait result.
RenderSwapChainStatus toSwapChainStatus(VkResult result);
// The image count from the surface limits (maximum 0: no limit); false for unusable limits.
bool selectSwapChainImageCount(uint32_t requested, uint32_t minimum, uint32_t maximum, uint32_t &selected);
// One side of the swap-chain extent; 0 when the surface offers no usable size.
uint32_t swapChainExtent(uint32_t current, uint32_t minimum, uint32_t maximum, uint32_t drawable);
// Refreshes per second of a refresh-cycle duration, rounded half away from zero.
uint32_t refreshRateFromCycle(uint64_t durationNs);

class VulkanSwapChain : public RenderSwapChain {
public:
    bool created = false;
    int32_t lastResult = 0;
    RenderSwapChainDesc desc;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint64_t presentCount = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int drawableWidth = 0;
    int drawableHeight = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    std::vector<uint64_t> imagePresentCounts;
    uint64_t currentPresentId = 0;
    uint64_t lastCompletedPresentId = 0;
    bool immediatePresentModeSupported = false;

    VulkanSwapChain(VulkanCommandQueue *commandQueue, const RenderSwapChainDesc &desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore **waitSemaphores, uint32_t waitSemaphoreCount) override;
    RenderSwapChainStatus presentStatus(uint32_t textureIndex, RenderCommandSemaphore **waitSemaphores,
                                        uint32_t waitSemaphoreCount) override;
    void wait() override;
    RenderSwapChainStatus waitStatus() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    const char *getPresentModeName() const override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    RenderTexture *getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    RenderSwapChainStatus acquireTextureStatus(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    SDL_Window *getWindow() const override;
    bool isEmpty() const override;
    bool supportsPresentationCompletionTracking() const override;
    uint64_t getLastPresentId() const override;
    uint64_t getLastCompletedPresentId() const override;
    uint32_t getRefreshRate() const override;

    void getWindowSize(int &width, int &height) const;
    void releaseSwapChain();
    void releaseImageViews();
};

struct VulkanQueue {
    VkQueue nativeQueue = VK_NULL_HANDLE;
    std::shared_ptr<QueueState> queueState;
    std::unordered_set<VulkanCommandQueue *> virtualQueues;
};

struct VulkanQueueFamily {
    std::vector<VulkanQueue> queues;

    void add(VulkanCommandQueue *commandQueue);
    void remove(VulkanCommandQueue *commandQueue);
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanQueue *queue = nullptr;
    VulkanDevice *device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;

    VulkanCommandQueue(VulkanDevice *device, RenderCommandListType type);
    bool getProfileClockCalibration(ProfileClockCalibration &calibration) override;
    ~VulkanCommandQueue() override;
    bool sharesNativeQueue(const RenderCommandQueue *other) const override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override;
    void executeCommandListsImpl(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                                 RenderCommandSemaphore *const *waitSemaphores, uint32_t waitSemaphoreCount,
                                 RenderCommandSemaphore *const *signalSemaphores, uint32_t signalSemaphoreCount,
                                 RenderCommandFence *signalFence) override;
    void waitForCommandFenceImpl(RenderCommandFence *fence) override;
};

class VulkanDevice : public RenderDevice {
public:
    std::string lastError;
    uint32_t calibratedTimestampsMode = 0;
    VkDevice device = VK_NULL_HANDLE;
    VulkanInterface *renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    std::vector<uint32_t> uniqueQueueFamilyIndices;
    std::vector<VulkanQueueFamily> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    std::unique_ptr<VulkanBuffer> nullBuffer;
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false;
    // Extensions enabled at device creation.
    std::set<std::string> enabledExtensions;

    VulkanDevice(VulkanInterface *renderInterface, const std::string &preferredDeviceName);
    ~VulkanDevice() override;
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                             const RenderPipeline *previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureDesc &desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo, const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo, const RenderTopLevelASInstance *instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups,
                                   const RenderPipeline *pipeline, RenderDescriptorSet **descriptorSets,
                                   uint32_t descriptorSetCount) override;
    const RenderDeviceCapabilities &getCapabilities() const override;
    const RenderDeviceDescription &getDescription() const override;
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool beginCapture() override;
    bool endCapture() override;
    void release();
    bool isValid() const { return device != VK_NULL_HANDLE; }
    bool isExtensionEnabled(const char *name) const { return enabledExtensions.count(name) != 0; }
};

class VulkanInterface : public RenderInterface {
public:
    std::string lastError;
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    std::set<std::string> enabledExtensions;

    explicit VulkanInterface(SDL_Window *window);
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override;
    const std::vector<std::string> &getDeviceNames() const override;
    const RenderInterfaceCapabilities &getCapabilities() const override;
    std::string getLastError() const override;
    bool isValid() const { return instance != VK_NULL_HANDLE; }
};

} // namespace vondo
