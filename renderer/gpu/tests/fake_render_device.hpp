// A render device without a GPU: buffers live in host memory, command lists
// record what they were asked to do, submissions run nothing. Queue and fence
// creation can be made to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU::testing {

// Stands in for the renderer's device in tests by keeping state that a test can inspect
// afterwards. The device makes queues, buffers and fences, and a queue in turn makes command
// lists. Calls are logged in public fields: a list keeps its barriers and copies, a queue counts
// submissions and fence waits, and a buffer keeps its bytes, mapped ranges and view formats.
// Recorded copies move no bytes, so results are judged by what was recorded. The failure flags
// must be set before the object concerned is created. Operations outside this set throw
// std::logic_error, which also spares the methods with a return type a dummy value.
#define FAKE_UNUSED(...) throw std::logic_error("not used by the fake device")

// What a fake buffer's views see of it: whether it is gone, and how many
// views were destroyed after it (a real view reads its buffer then).
struct FakeBufferLife {
    // Set by the buffer's destructor and read by each view's destructor, so the order in which the
    // two go away decides what is counted.
    bool bufferDestroyed = false;
    int viewsDestroyedAfterBuffer = 0;
};

// Detects a view that outlives its buffer. It holds the shared life record instead of a pointer to
// the buffer, so its destructor can ask about the buffer even when that is already gone.
class FakeBufferView : public vondo::RenderBufferFormattedView {
public:
    explicit FakeBufferView(std::shared_ptr<FakeBufferLife> life) : life_(std::move(life)) {}
    ~FakeBufferView() override {
        // If the buffer goes first, the flag is already true and the count rises by one for this
        // view. If the view goes first, nothing is counted.
        if (life_->bufferDestroyed) {
            life_->viewsDestroyedAfterBuffer++;
        }
    }

private:
    std::shared_ptr<FakeBufferLife> life_;
};

// The memory is a plain byte vector, so whatever is written through map() can be read directly
// from bytes. The fields are public for tests to inspect, but they die with the buffer; a test
// that wants to check destruction order must copy the life pointer beforehand.
class FakeBuffer : public vondo::RenderBuffer {
public:
    // Inside the initialisers, desc names the parameter, not the member. The parentheses on bytes
    // matter: they ask for desc.size zero bytes, where braces could be taken as a list of two
    // values.
    explicit FakeBuffer(const vondo::RenderBufferDesc& desc) : desc(desc), bytes(desc.size, 0) {}
    ~FakeBuffer() override { life->bufferDestroyed = true; }
    // Ignores the subresource and the read range and returns the start of the whole buffer. The
    // pointer stays usable after unmap(), since nothing here resizes bytes; a test that resizes
    // the vector itself would invalidate it.
    void* map(uint32_t, const vondo::RenderRange*) override {
        mapCount++;
        return bytes.data();
    }
    void unmap(uint32_t, const vondo::RenderRange* writtenRange) override {
        // A null range leaves no entry, so writtenRanges can be shorter than the number of unmap()
        // calls. Ranges are kept in call order and are neither merged nor checked against the
        // buffer's size.
        if (writtenRange != nullptr) {
            writtenRanges.push_back(*writtenRange);
        }
    }
    // Logs the requested format and hands the view a share of the life record. The format is not
    // checked against the buffer's flags or size.
    std::unique_ptr<vondo::RenderBufferFormattedView> createBufferFormattedView(vondo::RenderFormat format) override {
        viewFormats.push_back(format);
        return std::make_unique<FakeBufferView>(life);
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }

    vondo::RenderBufferDesc desc;
    std::vector<uint8_t> bytes;
    std::vector<vondo::RenderFormat> viewFormats;
    std::vector<vondo::RenderRange> writtenRanges;
    uint32_t mapCount = 0;
    // Shared with every view made from this buffer, so the record survives until the last holder
    // lets go. The destructor's body runs before the members are destroyed, which is why it can
    // still write to the record.
    std::shared_ptr<FakeBufferLife> life = std::make_shared<FakeBufferLife>();
};

// What a command list was asked to record.
struct RecordedCommand {
    // Tells which fields carry data: Barriers fills stages and bufferBarriers, Copy fills dst, src
    // and size. The others keep their defaults, so look at kind first.
    enum class Kind {
        Barriers,
        Copy
    } kind = Kind::Barriers;
    vondo::RenderBarrierStages stages = 0;
    // A copy of the caller's array, so the record stays readable after the caller's barriers are
    // gone.
    std::vector<vondo::RenderBufferBarrier> bufferBarriers;
    vondo::RenderBufferReference dst;
    vondo::RenderBufferReference src;
    uint64_t size = 0;
};

// Turns barrier and copy calls into entries of commands, in call order, so a test can check that a
// barrier stands before or after a given copy. It does not check that recording happens between
// begin() and end().
class FakeCommandList : public vondo::RenderCommandList {
public:
    // Starting a new recording drops the previous one, so a test must look at commands before the
    // list is begun again. Since end() changes nothing, the entries remain readable after it.
    void begin() override { commands.clear(); }
    void end() override {}
    void barriers(vondo::RenderBarrierStages stages, const vondo::RenderBufferBarrier* bufferBarriers, uint32_t count,
                  const vondo::RenderTextureBarrier*, uint32_t) override {
        RecordedCommand command;
        command.kind = RecordedCommand::Kind::Barriers;
        command.stages = stages;
        // With a count of 0 the entry is still added, with an empty barrier list. Texture barriers
        // are dropped without a trace, so a call that carries just those also looks empty.
        command.bufferBarriers.assign(bufferBarriers, bufferBarriers + count);
        commands.push_back(command);
    }
    // Notes the request without touching either buffer: after a recorded copy of 64 bytes, the
    // destination's bytes are what they were before.
    void copyBufferRegion(vondo::RenderBufferReference dst, vondo::RenderBufferReference src, uint64_t size) override {
        RecordedCommand command;
        command.kind = RecordedCommand::Kind::Copy;
        command.dst = dst;
        command.src = src;
        command.size = size;
        commands.push_back(command);
    }
    // The calls from here on throw instead of being ignored, so a test whose code strays into
    // drawing, dispatching or texture work stops at that call rather than passing with a gap in
    // the record.
    void dispatch(uint32_t, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void dispatchIndirect(const vondo::RenderBufferReference&) override { FAKE_UNUSED(); }
    void traceRays(uint32_t, uint32_t, uint32_t, const vondo::RenderBufferReference&,
                   const vondo::RenderShaderBindingGroupsInfo&) override {
        FAKE_UNUSED();
    }
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { FAKE_UNUSED(); }
    void setPipeline(const vondo::RenderPipeline*) override { FAKE_UNUSED(); }
    void setComputePipelineLayout(const vondo::RenderPipelineLayout*) override { FAKE_UNUSED(); }
    void setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void setComputeDescriptorSet(vondo::RenderDescriptorSet*, uint32_t) override { FAKE_UNUSED(); }
    void setGraphicsPipelineLayout(const vondo::RenderPipelineLayout*) override { FAKE_UNUSED(); }
    void setGraphicsPushConstants(uint32_t, const void*, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void setGraphicsDescriptorSet(vondo::RenderDescriptorSet*, uint32_t) override { FAKE_UNUSED(); }
    void setGraphicsRootDescriptor(vondo::RenderBufferReference, uint32_t) override { FAKE_UNUSED(); }
    void setRaytracingPipelineLayout(const vondo::RenderPipelineLayout*) override { FAKE_UNUSED(); }
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void setRaytracingDescriptorSet(vondo::RenderDescriptorSet*, uint32_t) override { FAKE_UNUSED(); }
    void setIndexBuffer(const vondo::RenderIndexBufferView*) override { FAKE_UNUSED(); }
    void setVertexBuffers(uint32_t, const vondo::RenderVertexBufferView*, uint32_t,
                          const vondo::RenderInputSlot*) override {
        FAKE_UNUSED();
    }
    void setViewports(const vondo::RenderViewport*, uint32_t) override { FAKE_UNUSED(); }
    void setScissors(const vondo::RenderRect*, uint32_t) override { FAKE_UNUSED(); }
    void setFramebuffer(const vondo::RenderFramebuffer*) override { FAKE_UNUSED(); }
    void setDepthBias(float, float, float) override { FAKE_UNUSED(); }
    void clearColor(uint32_t, vondo::RenderColor, const vondo::RenderRect*, uint32_t) override { FAKE_UNUSED(); }
    void clearDepthStencil(bool, bool, float, uint32_t, const vondo::RenderRect*, uint32_t) override { FAKE_UNUSED(); }
    void copyTextureRegion(const vondo::RenderTextureCopyLocation&, const vondo::RenderTextureCopyLocation&, uint32_t,
                           uint32_t, uint32_t, const vondo::RenderBox*) override {
        FAKE_UNUSED();
    }
    void copyBuffer(const vondo::RenderBuffer*, const vondo::RenderBuffer*) override { FAKE_UNUSED(); }
    void copyTexture(const vondo::RenderTexture*, const vondo::RenderTexture*) override { FAKE_UNUSED(); }
    void resolveTexture(const vondo::RenderTexture*, const vondo::RenderTexture*) override { FAKE_UNUSED(); }
    void resolveTextureRegion(const vondo::RenderTexture*, uint32_t, uint32_t, const vondo::RenderTexture*,
                              const vondo::RenderRect*, vondo::RenderResolveMode) override {
        FAKE_UNUSED();
    }
    void buildBottomLevelAS(const vondo::RenderAccelerationStructure*, vondo::RenderBufferReference,
                            const vondo::RenderBottomLevelASBuildInfo&) override {
        FAKE_UNUSED();
    }
    void buildTopLevelAS(const vondo::RenderAccelerationStructure*, vondo::RenderBufferReference,
                         vondo::RenderBufferReference, const vondo::RenderTopLevelASBuildInfo&) override {
        FAKE_UNUSED();
    }
    void discardTexture(const vondo::RenderTexture*) override { FAKE_UNUSED(); }
    void resetQueryPool(const vondo::RenderQueryPool*, uint32_t, uint32_t) override { FAKE_UNUSED(); }
    void writeTimestamp(const vondo::RenderQueryPool*, uint32_t) override { FAKE_UNUSED(); }

    std::vector<RecordedCommand> commands;
};

// Counts what reaches the queue. The counters are plain integers without a lock, so threads that
// submit at the same time need a mutex of their own.
class FakeCommandQueue : public vondo::RenderCommandQueue {
public:
    explicit FakeCommandQueue(bool listsFail) : listsFail(listsFail) {}
    std::unique_ptr<vondo::RenderCommandList> createCommandList() override {
        // A null list is how failure is reported here, not an exception, so callers that handle it
        // take their null branch.
        if (listsFail) {
            return nullptr;
        }
        return std::make_unique<FakeCommandList>();
    }
    std::unique_ptr<vondo::RenderSwapChain> createSwapChain(const vondo::RenderSwapChainDesc&) override {
        FAKE_UNUSED();
    }
    void executeCommandListsImpl(const vondo::RenderCommandList* const*, uint32_t,
                                 vondo::RenderCommandSemaphore* const*, uint32_t, vondo::RenderCommandSemaphore* const*,
                                 uint32_t, vondo::RenderCommandFence*) override {
        // Adds one for each call, however many lists it carries: three lists in one call count as
        // 1. The semaphores and the fence are ignored, so nothing is signalled.
        submissions++;
    }
    // Returns at once, because no work is running. It counts the wait even if nothing was
    // submitted before it.
    void waitForCommandFenceImpl(vondo::RenderCommandFence*) override { fenceWaits++; }

    bool listsFail;
    uint32_t submissions = 0;
    uint32_t fenceWaits = 0;
};

// Root of the fakes. The failure flags are public and read at creation time, so a test sets them
// before it builds the object that creates queues, lists or fences.
class FakeRenderDevice : public vondo::RenderDevice {
public:
    std::unique_ptr<vondo::RenderDescriptorSet> createDescriptorSet(const vondo::RenderDescriptorSetDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderShader> createShader(const void*, uint64_t, const char*,
                                                      vondo::RenderShaderFormat) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderSampler> createSampler(const vondo::RenderSamplerDesc&) override { FAKE_UNUSED(); }
    std::unique_ptr<vondo::RenderPipeline> createComputePipeline(const vondo::RenderComputePipelineDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPipeline> createGraphicsPipeline(const vondo::RenderGraphicsPipelineDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPipeline> createRaytracingPipeline(const vondo::RenderRaytracingPipelineDesc&,
                                                                    const vondo::RenderPipeline*) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderCommandQueue> createCommandQueue(vondo::RenderCommandListType) override {
        if (queuesFail) {
            return nullptr;
        }
        // The flag is copied into the queue. Changing listsFail on the device later has no effect
        // on a queue that already exists; its own listsFail has to be changed instead. The
        // requested list type is ignored.
        return std::make_unique<FakeCommandQueue>(listsFail);
    }
    std::unique_ptr<vondo::RenderBuffer> createBuffer(const vondo::RenderBufferDesc& desc) override {
        // Buffers may be requested from several threads, and the lock keeps the appends to
        // createdBuffers from colliding. The failure flags are not covered by it.
        std::lock_guard lock(mutex);
        auto buffer = std::make_unique<FakeBuffer>(desc);
        createdBuffers.push_back(desc);
        return buffer;
    }
    std::unique_ptr<vondo::RenderTexture> createTexture(const vondo::RenderTextureDesc&) override { FAKE_UNUSED(); }
    std::unique_ptr<vondo::RenderAccelerationStructure>
    createAccelerationStructure(const vondo::RenderAccelerationStructureDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPool> createPool(const vondo::RenderPoolDesc&) override { FAKE_UNUSED(); }
    std::unique_ptr<vondo::RenderPipelineLayout> createPipelineLayout(const vondo::RenderPipelineLayoutDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderCommandFence> createCommandFence() override {
        if (fencesFail) {
            return nullptr;
        }
        // The base fence is enough, since the fake queue ignores the fences it is given.
        return std::make_unique<vondo::RenderCommandFence>();
    }
    std::unique_ptr<vondo::RenderCommandSemaphore> createCommandSemaphore() override { FAKE_UNUSED(); }
    std::unique_ptr<vondo::RenderFramebuffer> createFramebuffer(const vondo::RenderFramebufferDesc&) override {
        FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderQueryPool> createQueryPool(uint32_t) override { FAKE_UNUSED(); }
    void setBottomLevelASBuildInfo(vondo::RenderBottomLevelASBuildInfo&, const vondo::RenderBottomLevelASMesh*,
                                   uint32_t, bool, bool) override {
        FAKE_UNUSED();
    }
    void setTopLevelASBuildInfo(vondo::RenderTopLevelASBuildInfo&, const vondo::RenderTopLevelASInstance*, uint32_t,
                                bool, bool) override {
        FAKE_UNUSED();
    }
    void setShaderBindingTableInfo(vondo::RenderShaderBindingTableInfo&, const vondo::RenderShaderBindingGroups&,
                                   const vondo::RenderPipeline*, vondo::RenderDescriptorSet**, uint32_t) override {
        FAKE_UNUSED();
    }
    const vondo::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const vondo::RenderDeviceDescription& getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(vondo::RenderFormat) const override { return 1; }
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }

    // Returned by reference from getCapabilities(), so a test can change a field at any time and
    // code that kept the reference sees the new value.
    vondo::RenderDeviceCapabilities capabilities;
    vondo::RenderDeviceDescription description;
    bool queuesFail = false;
    bool listsFail = false;
    bool fencesFail = false;
    std::mutex mutex;
    // Descriptions in creation order. They are copies, so they outlast the buffers and can be
    // counted after those are destroyed. Hold the mutex to read them while other threads may still
    // create buffers.
    std::vector<vondo::RenderBufferDesc> createdBuffers;
};

#undef FAKE_UNUSED

} // namespace XELU::testing
