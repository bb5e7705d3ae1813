// The render API: abstract GPU objects. The renderer holds only these types;
// the one implementation is the Vulkan back end. Virtual operations are kept
// in a fixed order per class.
#pragma once

#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vondo/render_types.hpp"

namespace vondo {

class RenderCommandList;
class RenderCommandQueue;
class RenderCommandFence;
class RenderCommandSemaphore;
class RenderSwapChain;
class RenderDescriptorSet;
class RenderFramebuffer;
class RenderQueryPool;
class RenderPool;
class RenderBufferFormattedView;

// A GPU submission or wait failure. Writes "VONDO_GPU_FAILURE <message>" to
// standard error when constructed.
class RenderCommandFailure : public std::runtime_error {
public:
    RenderCommandFailure(RenderCommandFailureKind kind, const char* operation, int64_t nativeCode);

    // Kept apart from the message so that a handler can choose what to do without parsing what().
    RenderCommandFailureKind kind;
    int64_t nativeCode;
};

// The state of one native queue, shared by every command queue placed on it.
// The mutex serialises submissions and presents; failed is sticky and only
// touched under the mutex.
struct QueueState {
    // Vulkan wants access to one native queue synchronised by the application, so command queues
    // that share the native queue must lock this same mutex and not one of their own.
    std::mutex mutex;
    bool failed = false;
};

// Orders GPU work against other GPU work: acquireTexture signals one, executeCommandLists waits on
// some and signals others, and present waits before showing. It has no operations because the CPU
// does not wait on it through this API.
class RenderCommandSemaphore {
public:
    // Back-end objects are handed out as unique_ptr to the abstract type, so they are deleted
    // through this destructor. Were it not virtual, that deletion would be undefined behaviour;
    // the same reason holds for the other abstract classes here.
    virtual ~RenderCommandSemaphore() {}
};

// Tells the CPU that GPU work is done: it goes into executeCommandLists as signalFence and is then
// waited for with waitForCommandFence.
class RenderCommandFence {
public:
    virtual ~RenderCommandFence() {}
};

class RenderSampler {
public:
    virtual ~RenderSampler() {}
};

class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() {}
};

class RenderTextureView {
public:
    virtual ~RenderTextureView() {}
};

// Made by a buffer's createBufferFormattedView and passed beside that buffer to setBuffer. The
// caller owns the view, and setBuffer takes only a raw pointer to it.
class RenderBufferFormattedView {
public:
    virtual ~RenderBufferFormattedView() {}
};

// Creating one gives only the object. Its contents come from a build command on a command list,
// which takes the build info filled beforehand by the device's setBottomLevelASBuildInfo or
// setTopLevelASBuildInfo.
class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() {}
};

class RenderBuffer {
public:
    virtual ~RenderBuffer() {}
    // Pairs with unmap on the same subresource. The range to read is named here and the written
    // range at unmap, since what the CPU wrote is known only at the end.
    virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    // An address for use on the GPU; the CPU must not follow it and gets its own pointer from map.
    virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTexture {
public:
    virtual ~RenderTexture() {}
    // A Vulkan view refers to its image and holds no texels itself, so the texture must stay alive
    // as long as the view is in use.
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() {}
    // descriptorIndex counts single descriptors across the ranges of the set, not binding numbers.
    // With one constant buffer declared first and then three textures, the buffer is 0, the
    // textures are 1 to 3, and the second texture is 2.
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    // Vulkan stores a layout with each image descriptor, and it must match the layout the image is
    // in when a shader reads it. Changing the layout with a barrier does not update the
    // descriptor.
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() {}
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

// Timestamps pass through in a fixed order: resetQueryPool and writeTimestamp are recorded on a
// command list, the list is submitted and finishes, queryResults reads the values back, and
// getResults exposes them.
class RenderQueryPool {
public:
    virtual ~RenderQueryPool() {}
    virtual void queryResults() = 0;
    // Clears the readable range; the whole pool (0, getCount()) is forwarded
    // to the whole-pool read, any other range reads nothing here.
    virtual void queryResults(uint32_t firstQuery, uint32_t queryCount);
    // Carries no length and no sign of success; look at readableFirstQuery and readableQueryCount
    // before using the values.
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;

    // The range of the last successful read-back; both 0 when nothing is readable.
    uint32_t readableFirstQuery = 0;
    uint32_t readableQueryCount = 0;
};

// Offers the same createBuffer and createTexture as RenderDevice, with the same description types,
// so a caller can move between the two by changing only the object it calls.
class RenderPool {
public:
    virtual ~RenderPool() {}
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

class RenderShader {
public:
    virtual ~RenderShader() {}
    virtual void setName(const std::string& name) = 0;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() {}
    virtual void setName(const std::string& name) = 0;
    virtual RenderPipelineProgram getProgram(const std::string& name) const = 0;
};

// Records commands between begin and end; nothing runs until the list is given to a queue's
// executeCommandLists. Compute, graphics and raytracing each have their own calls for layout, push
// constants and descriptor sets. The latter two take no layout argument, so the matching pipeline
// layout has to be set before them.
class RenderCommandList {
public:
    virtual ~RenderCommandList() {}
    virtual void begin() = 0;
    virtual void end() = 0;
    // Vulkan does not make one command's writes visible to a later command by itself. Two
    // dispatches where the second reads what the first wrote need a barrier between them, and
    // textures change layout the same way.
    virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                          uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                          uint32_t textureBarriersCount) = 0;
    // Counts are thread groups, not threads, so round up: a shader with groups 8 wide needs 13 of
    // them to cover 100 pixels, as 12 would stop at 96.
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
    // The group counts are read from the buffer when the GPU gets to the command, so earlier GPU
    // work may write them, given a barrier in between.
    virtual void dispatchIndirect(const RenderBufferReference& arguments) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth,
                           const RenderBufferReference& shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                               uint32_t startInstanceLocation) = 0;
    // baseVertexLocation is added to each index after it is read: index 5 with base 100 fetches
    // vertex 105. This lets several meshes share one vertex buffer without rewriting their
    // indices.
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndexLocation, int32_t baseVertexLocation,
                                      uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                         uint32_t size = 0) = 0;
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                          uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                            uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                  const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    // The constant part and the part scaled by the polygon's depth slope are added together; the
    // clamp limits the sum.
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // Acts on the framebuffer set by setFramebuffer, so that call comes first; attachmentIndex
    // picks one of its colour attachments.
    virtual void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects = nullptr,
                            uint32_t clearRectsCount = 0) = 0;
    // The two flags are separate so that depth can be cleared while the stencil contents stay, or
    // the reverse.
    virtual void clearDepthStencil(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // The destination comes first in the copy and resolve calls, the reverse of vkCmdCopyBuffer.
    // Both arguments have the same type, so swapping them compiles and copies the wrong way.
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) = 0;
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, uint32_t dstX = 0, uint32_t dstY = 0,
                                   uint32_t dstZ = 0, const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                      const RenderTexture* srcTexture, const RenderRect* srcRect,
                                      RenderResolveMode resolveMode) = 0;
    // The scratch buffer is working memory for the GPU. It must stay alive until the build has
    // run, and builds that may overlap must not share the same part of it.
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    // Reads the bottom-level structures its instances refer to, so their builds must come first,
    // with a barrier between.
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
    virtual void discardTexture(const RenderTexture* texture) = 0;
    // Vulkan requires a query to be reset before it is written again, so record this ahead of the
    // writeTimestamp calls for the same indices. First index 4 with count 2 covers queries 4 and
    // 5.
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
    // The time is taken when the GPU reaches the command, not when it is recorded; two writes
    // around a pass bracket its GPU time.
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

// One frame runs in this order: acquireTexture gives an index and signals a semaphore; a
// submission waits on it, draws into getTexture of that index and signals a second semaphore;
// present waits on the second and shows the same index.
class RenderSwapChain {
public:
    virtual ~RenderSwapChain() {}
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         uint32_t waitSemaphoreCount) = 0;
    // This and acquireTextureStatus are not pure, unlike the bool forms, so a back end must supply
    // the bool forms and overrides these only where it wants its own status.
    virtual RenderSwapChainStatus presentStatus(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                                                uint32_t waitSemaphoreCount);
    virtual void wait() = 0;
    virtual RenderSwapChainStatus waitStatus() = 0;
    // Vulkan cannot resize a swap chain in place; a new one with new images takes over. Fetch
    // texture pointers, sizes and the texture count again afterwards, and rebuild framebuffers
    // made over the old textures.
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual const char* getPresentModeName() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // A raw pointer, unlike what createTexture returns: the swap chain keeps ownership, so the
    // caller must not delete it.
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    // Indices need not come in turn, so keep per-texture state under the returned index and not
    // under a frame counter. Use the index only when the call succeeded.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderSwapChainStatus acquireTextureStatus(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex);
    virtual SDL_Window* getWindow() const = 0;
    virtual bool isEmpty() const = 0;
    virtual bool supportsPresentationCompletionTracking() const = 0;
    // To be compared with getLastCompletedPresentId: a completed id behind this one means a
    // present is still outstanding. Ask supportsPresentationCompletionTracking first.
    virtual uint64_t getLastPresentId() const = 0;
    virtual uint64_t getLastCompletedPresentId() const = 0;
    virtual uint32_t getRefreshRate() const = 0;
};

using ProfileScopeCallback = void (*)(const char* scopeName, uint64_t startNs, uint64_t endNs, uint64_t userData);

// The clock of profile scopes: steady time in nanoseconds.
uint64_t steadyNowNs();

// Splits submission in two layers: the non-virtual executeCommandLists does the locking and the
// failure check, and the virtual executeCommandListsImpl does the back end's part. Callers use the
// outer one, as calling the Impl directly would skip both the mutex and the failed flag.
class RenderCommandQueue {
public:
    RenderCommandQueue();
    virtual bool getProfileClockCalibration(ProfileClockCalibration& calibration);
    virtual ~RenderCommandQueue();
    // Matters because two command queues may sit on one native queue; they then take turns under
    // one mutex and fail together.
    virtual bool sharesNativeQueue(const RenderCommandQueue* other) const;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    // Made by a queue and not by the device because presenting is itself a queue operation in
    // Vulkan, which is why presents need the same mutex as submissions.
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    virtual void executeCommandListsImpl(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                         RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                         RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                         RenderCommandFence* signalFence) = 0;
    virtual void waitForCommandFenceImpl(RenderCommandFence* fence) = 0;

    // Submits under the native queue's mutex; refuses once the native queue failed,
    // and marks it failed when the back end's submission throws.
    void executeCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore* const* waitSemaphores = nullptr, uint32_t waitSemaphoreCount = 0,
                             RenderCommandSemaphore* const* signalSemaphores = nullptr,
                             uint32_t signalSemaphoreCount = 0, RenderCommandFence* signalFence = nullptr);
    // The fence must have been given to a submission as signalFence first; otherwise nothing would
    // ever signal it.
    void waitForCommandFence(RenderCommandFence* fence);

    // A plain function pointer cannot hold captures, so any context the callback needs travels as
    // an integer in profileScopeUserData.
    ProfileScopeCallback profileScopeCallback = nullptr;
    uint64_t profileScopeUserData = 0;
    // Shared ownership keeps the state alive until the last command queue on the native queue is
    // gone, whatever order they are destroyed in.
    std::shared_ptr<QueueState> queueState;
};

// Makes the GPU objects and passes each to the caller as a unique_ptr. Vulkan wants them destroyed
// before the device they came from, so the device has to be the last to go.
class RenderDevice {
public:
    virtual ~RenderDevice() {}
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    // createShader, createSampler and createPipelineLayout report a native
    // object the driver did not create on standard error and return null.
    virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                             const RenderPipeline* previousPipeline = nullptr) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    // Vulkan does not allow a build to prefer both fast build and fast trace. As preferFastBuild
    // defaults to true, a caller who wants fast trace passes false, true.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                           bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        uint32_t instanceCount, bool preferFastBuild = true,
                                        bool preferFastTrace = false) = 0;
    // In Vulkan the shader handles in such a table belong to one pipeline, so a table set up for
    // one must not be used with another.
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                           RenderDescriptorSet** descriptorSets, uint32_t descriptorSetCount) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    virtual uint32_t getSampleCountsSupported(RenderFormat format) const = 0;
    virtual bool beginCapture() = 0;
    virtual bool endCapture() = 0;
};

// Root of the creation chain: it makes devices, a device makes queues, pools and resources, and a
// queue makes command lists and swap chains.
class RenderInterface {
public:
    virtual ~RenderInterface() {}
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = std::string()) = 0;
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
    virtual std::string getLastError() const = 0;
};

// Accumulates a pipeline-layout description and keeps every array it points
// into alive until the builder is destroyed. Use: begin, add..., end, create.
class RenderPipelineLayoutBuilder {
public:
    void begin();
    // Vulkan takes offset and size in multiples of 4 bytes, and a device may offer as few as 128
    // bytes of push constants in total.
    void addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                         RenderShaderStageFlags stageFlags);
    void addDescriptorSet(const RenderDescriptorSetDesc& descriptorSetDesc);
    // Must come after the last add and before create or getDesc: the vectors may move their
    // contents while they grow, so pointers into them hold only once nothing more is added.
    void end();
    std::unique_ptr<RenderPipelineLayout> create(RenderDevice* device) const;
    const RenderPipelineLayoutDesc& getDesc() const { return layoutDesc; }

private:
    std::vector<RenderPushConstantRange> pushConstantRanges;
    // Adding to a forward_list never moves the elements already in it, so earlier sampler arrays
    // stay where they are. Only the pointers are kept; the samplers themselves belong to the
    // caller and must outlive their use.
    std::forward_list<std::vector<const RenderSampler*>> samplerPointerVectorList;
    std::vector<RenderDescriptorRange> descriptorRanges;
    std::vector<RenderDescriptorSetDesc> descriptorSetDescs;
    // Indices, because they stay right when descriptorRanges reallocates and a pointer would not.
    // Sets with 2, 3 and 1 ranges start at 0, 2 and 5.
    std::vector<uint32_t> descriptorRangeIndexPerSet;
    // Points into the vectors above, so a copy of this description is good only while the builder
    // lives, and a copied builder's description would still point into the original's arrays.
    RenderPipelineLayoutDesc layoutDesc;
};

} // namespace vondo
