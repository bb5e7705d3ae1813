// Render objects without a GPU for the application layer's tests: a device
// whose command lists write what they record into one shared journal, a
// swap chain whose answers a test scripts, and a render interface with a
// scripted adapter list. All of them may be used from the present thread
// while a test reads the journal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vondo/render_interface.hpp"

namespace xelu_app_test {

// Throwing makes an unexpected call fail loudly in the test, and it also lets functions with a
// return type end without a return value.
#define XELU_APP_FAKE_UNUSED() throw std::logic_error("not used by the application layer's fakes")

// What the fakes recorded, in order, one line per call.
class Journal {
public:
    // The lock covers one append, so lines from the present thread and the test thread may
    // alternate but are never mixed within a line.
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Empties the journal as it reads it. Because the swap happens under the lock, a line added at
    // the same moment ends up either in this result or in the next one, and is neither lost nor
    // seen twice.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> result;
        result.swap(lines);
        return result;
    }
    // Copies the lines and leaves the journal as it was, for a look in the middle of a run that
    // must not disturb a later take.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Count of the lines that start with prefix.
inline size_t countLines(const std::vector<std::string>& lines, const std::string& prefix) {
    // A line shorter than the prefix does not match, and an empty prefix counts all lines. Longer
    // words match too: "acquire" counts successful and failed acquisitions, "acquire status=" just
    // the failed ones.
    size_t count = 0;
    for (const std::string& line : lines) {
        count += (line.compare(0, prefix.size(), prefix) == 0) ? 1 : 0;
    }
    return count;
}

// The name is the texture's identity in the journal: command lists and descriptor sets find it by
// casting back to this type and print it.
class FakeTexture : public vondo::RenderTexture {
public:
    explicit FakeTexture(std::string name = "texture") : name(std::move(name)) {}
    std::unique_ptr<vondo::RenderTextureView> createTextureView(const vondo::RenderTextureViewDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    void setName(const std::string& newName) override { name = newName; }
    std::string name;
};

// Remembers which texture it draws to, so that setFramebuffer can print the image's name. Its size
// is reported as 0, so code under test has to take its dimensions from the swap chain.
class FakeFramebuffer : public vondo::RenderFramebuffer {
public:
    // The attachment is borrowed, and it must still exist when the framebuffer is bound, because
    // its name is read at that point.
    explicit FakeFramebuffer(const vondo::RenderTexture* attachment) : attachment(attachment) {}
    uint32_t getWidth() const override { return 0; }
    uint32_t getHeight() const override { return 0; }
    const vondo::RenderTexture* attachment;
};

// Keeps no bindings of its own: a texture write becomes a journal line, and buffer, sampler and
// acceleration structure writes throw.
class FakeDescriptorSet : public vondo::RenderDescriptorSet {
public:
    explicit FakeDescriptorSet(Journal* journal) : journal(journal) {}
    void setBuffer(uint32_t, const vondo::RenderBuffer*, uint64_t, const vondo::RenderBufferStructuredView*,
                   const vondo::RenderBufferFormattedView*) override {
        XELU_APP_FAKE_UNUSED();
    }
    // Texture image1 written at index 0 with layout value 2 gives "setTexture 0 image1 layout=2",
    // with " view" added when a view is passed. A null texture, or one that is not a FakeTexture,
    // is printed as "?".
    void setTexture(uint32_t index, const vondo::RenderTexture* texture, vondo::RenderTextureLayout layout,
                    const vondo::RenderTextureView* view) override {
        const auto* fake = dynamic_cast<const FakeTexture*>(texture);
        journal->add("setTexture " + std::to_string(index) + " " + (fake != nullptr ? fake->name : "?") +
                     " layout=" + std::to_string(uint32_t(layout)) + (view != nullptr ? " view" : ""));
    }
    void setSampler(uint32_t, const vondo::RenderSampler*) override { XELU_APP_FAKE_UNUSED(); }
    void setAccelerationStructure(uint32_t, const vondo::RenderAccelerationStructure*) override {
        XELU_APP_FAKE_UNUSED();
    }
    Journal* journal;
};

// Records calls as journal lines at the moment they are made, not when the list is executed.
// Viewports, scissors and push constants are too bulky for a line, so their values are kept in
// fields, where a later call replaces those of an earlier one.
class FakeCommandList : public vondo::RenderCommandList {
public:
    explicit FakeCommandList(Journal* journal) : journal(journal) {}
    void begin() override { journal->add("begin"); }
    void end() override { journal->add("end"); }
    // Texture barriers are listed one by one with their target layout, while buffer barriers are
    // merely counted. One barrier taking image0 to layout value 3 at stages 1 reads "barriers
    // stages=1 image0->3".
    void barriers(vondo::RenderBarrierStages stages, const vondo::RenderBufferBarrier*, uint32_t bufferCount,
                  const vondo::RenderTextureBarrier* textureBarriers, uint32_t textureCount) override {
        std::string line = "barriers stages=" + std::to_string(stages);
        for (uint32_t i = 0; i < textureCount; i++) {
            const auto* fake = dynamic_cast<const FakeTexture*>(textureBarriers[i].texture);
            line += " " + (fake != nullptr ? fake->name : std::string("?")) + "->" +
                    std::to_string(uint32_t(textureBarriers[i].layout));
        }
        if (bufferCount != 0) {
            line += " buffers=" + std::to_string(bufferCount);
        }
        journal->add(line);
    }
    // The journal's own lock is taken while this one is held. That order cannot deadlock, because
    // the journal never calls back into a command list.
    void setViewports(const vondo::RenderViewport* viewports, uint32_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        viewportsSet.assign(viewports, viewports + count);
        journal->add("setViewports");
    }
    void setScissors(const vondo::RenderRect* rects, uint32_t count) override {
        std::lock_guard<std::mutex> lock(mutex);
        scissorsSet.assign(rects, rects + count);
        journal->add("setScissors");
    }
    // Two casts lead from the framebuffer to its attachment's name. If either fails, including for
    // a null framebuffer, the line ends in "?".
    void setFramebuffer(const vondo::RenderFramebuffer* framebuffer) override {
        const auto* fake = dynamic_cast<const FakeFramebuffer*>(framebuffer);
        const auto* texture = (fake != nullptr) ? dynamic_cast<const FakeTexture*>(fake->attachment) : nullptr;
        journal->add("setFramebuffer " + (texture != nullptr ? texture->name : std::string("?")));
    }
    // std::to_string prints floats with six decimals, so opaque black on attachment 0 reads
    // "clearColor 0 0.000000,0.000000,0.000000,1.000000". The rectangles are not recorded, so a
    // partial clear looks like a full one.
    void clearColor(uint32_t attachment, vondo::RenderColor color, const vondo::RenderRect*, uint32_t) override {
        journal->add("clearColor " + std::to_string(attachment) + " " + std::to_string(color.r) + "," +
                     std::to_string(color.g) + "," + std::to_string(color.b) + "," + std::to_string(color.a));
    }
    void setPipeline(const vondo::RenderPipeline*) override { journal->add("setPipeline"); }
    void setGraphicsPipelineLayout(const vondo::RenderPipelineLayout*) override {
        journal->add("setGraphicsPipelineLayout");
    }
    void setGraphicsDescriptorSet(vondo::RenderDescriptorSet*, uint32_t setIndex) override {
        journal->add("setGraphicsDescriptorSet " + std::to_string(setIndex));
    }
    // Reads five floats whatever size says, which fits the VI renderer's 20-byte block; data must
    // point to at least that much. The size is still journalled, so a test can check it
    // separately.
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* floats = static_cast<const float*>(data);
        pushConstants.assign(floats, floats + 5);
        journal->add("setGraphicsPushConstants " + std::to_string(rangeIndex) + " offset=" + std::to_string(offset) +
                     " size=" + std::to_string(size));
    }
    // Keeps the number of buffers and drops the views and slots.
    void setVertexBuffers(uint32_t, const vondo::RenderVertexBufferView*, uint32_t count,
                          const vondo::RenderInputSlot*) override {
        journal->add("setVertexBuffers " + std::to_string(count));
    }
    // The four numbers stand in parameter order, so the VI renderer's draw appears as "draw 3 1 0
    // 0".
    void drawInstanced(uint32_t vertices, uint32_t instances, uint32_t firstVertex, uint32_t firstInstance) override {
        journal->add("draw " + std::to_string(vertices) + " " + std::to_string(instances) + " " +
                     std::to_string(firstVertex) + " " + std::to_string(firstInstance));
    }

    // From here to the fields, commands for compute, ray tracing, indexed draws, depth, copies,
    // resolves and queries throw. They are overridden so that a use of them is noticed at the
    // call.
    void dispatch(uint32_t, uint32_t, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void dispatchIndirect(const vondo::RenderBufferReference&) override { XELU_APP_FAKE_UNUSED(); }
    void traceRays(uint32_t, uint32_t, uint32_t, const vondo::RenderBufferReference&,
                   const vondo::RenderShaderBindingGroupsInfo&) override {
        XELU_APP_FAKE_UNUSED();
    }
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setComputePipelineLayout(const vondo::RenderPipelineLayout*) override { XELU_APP_FAKE_UNUSED(); }
    void setComputePushConstants(uint32_t, const void*, uint32_t, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setComputeDescriptorSet(vondo::RenderDescriptorSet*, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setGraphicsRootDescriptor(vondo::RenderBufferReference, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setRaytracingPipelineLayout(const vondo::RenderPipelineLayout*) override { XELU_APP_FAKE_UNUSED(); }
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setRaytracingDescriptorSet(vondo::RenderDescriptorSet*, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setIndexBuffer(const vondo::RenderIndexBufferView*) override { XELU_APP_FAKE_UNUSED(); }
    void setDepthBias(float, float, float) override { XELU_APP_FAKE_UNUSED(); }
    void clearDepthStencil(bool, bool, float, uint32_t, const vondo::RenderRect*, uint32_t) override {
        XELU_APP_FAKE_UNUSED();
    }
    void copyBufferRegion(vondo::RenderBufferReference, vondo::RenderBufferReference, uint64_t) override {
        XELU_APP_FAKE_UNUSED();
    }
    void copyTextureRegion(const vondo::RenderTextureCopyLocation&, const vondo::RenderTextureCopyLocation&, uint32_t,
                           uint32_t, uint32_t, const vondo::RenderBox*) override {
        XELU_APP_FAKE_UNUSED();
    }
    void copyBuffer(const vondo::RenderBuffer*, const vondo::RenderBuffer*) override { XELU_APP_FAKE_UNUSED(); }
    void copyTexture(const vondo::RenderTexture*, const vondo::RenderTexture*) override { XELU_APP_FAKE_UNUSED(); }
    void resolveTexture(const vondo::RenderTexture*, const vondo::RenderTexture*) override { XELU_APP_FAKE_UNUSED(); }
    void resolveTextureRegion(const vondo::RenderTexture*, uint32_t, uint32_t, const vondo::RenderTexture*,
                              const vondo::RenderRect*, vondo::RenderResolveMode) override {
        XELU_APP_FAKE_UNUSED();
    }
    void buildBottomLevelAS(const vondo::RenderAccelerationStructure*, vondo::RenderBufferReference,
                            const vondo::RenderBottomLevelASBuildInfo&) override {
        XELU_APP_FAKE_UNUSED();
    }
    void buildTopLevelAS(const vondo::RenderAccelerationStructure*, vondo::RenderBufferReference,
                         vondo::RenderBufferReference, const vondo::RenderTopLevelASBuildInfo&) override {
        XELU_APP_FAKE_UNUSED();
    }
    void discardTexture(const vondo::RenderTexture*) override { XELU_APP_FAKE_UNUSED(); }
    void resetQueryPool(const vondo::RenderQueryPool*, uint32_t, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void writeTimestamp(const vondo::RenderQueryPool*, uint32_t) override { XELU_APP_FAKE_UNUSED(); }

    Journal* journal;
    // Guards the recorded values below while the present thread writes them. The fields are public
    // and reading them does not lock, so a test should read them once recording has stopped, or
    // take this mutex.
    std::mutex mutex;
    std::vector<vondo::RenderViewport> viewportsSet;
    std::vector<vondo::RenderRect> scissorsSet;
    // The floats in the order they were pushed; for the VI renderer that is video width and
    // height, texture width and height, then gamma.
    std::vector<float> pushConstants;
};

// The id makes synchronisation visible in the journal: an image acquired with "signal=1" should be
// followed by an execute that waits on 1, and a present should wait on what that execute signals.
class FakeSemaphore : public vondo::RenderCommandSemaphore {
public:
    explicit FakeSemaphore(int id) : id(id) {}
    int id;
};

// Needs no state, because the fake queue finishes its work at once.
class FakeFence : public vondo::RenderCommandFence {};

// Nothing is ever run. Lists made here share the queue's journal, so recording, submission and
// presentation appear in one common order.
class FakeCommandQueue : public vondo::RenderCommandQueue {
public:
    explicit FakeCommandQueue(Journal* journal) : journal(journal) {}
    std::unique_ptr<vondo::RenderCommandList> createCommandList() override {
        return std::make_unique<FakeCommandList>(journal);
    }
    // Tests construct a FakeSwapChain themselves and script it, so asking the queue for one is an
    // error.
    std::unique_ptr<vondo::RenderSwapChain> createSwapChain(const vondo::RenderSwapChainDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    // One list that waits on semaphore 1 and signals semaphore 2 gives "execute lists=1 waits=1;
    // signals=2;". The lists themselves are not identified, and the fence is left out.
    void executeCommandListsImpl(const vondo::RenderCommandList* const*, uint32_t count,
                                 vondo::RenderCommandSemaphore* const* waits, uint32_t waitCount,
                                 vondo::RenderCommandSemaphore* const* signals, uint32_t signalCount,
                                 vondo::RenderCommandFence*) override {
        std::string line = "execute lists=" + std::to_string(count) + " waits=";
        for (uint32_t i = 0; i < waitCount; i++) {
            // The cast is unchecked, so the semaphores must come from FakeDevice or be
            // FakeSemaphore objects made by the test.
            line += std::to_string(static_cast<FakeSemaphore*>(waits[i])->id) + ";";
        }
        line += " signals=";
        for (uint32_t i = 0; i < signalCount; i++) {
            line += std::to_string(static_cast<FakeSemaphore*>(signals[i])->id) + ";";
        }
        journal->add(line);
    }
    // Returns at once and writes no line, so fence waits cannot be checked through the journal.
    void waitForCommandFenceImpl(vondo::RenderCommandFence*) override {}
    Journal* journal;
};

class FakeSampler : public vondo::RenderSampler {};

// Hands its journal on to the queues and descriptor sets it creates, and through the queues to
// command lists. The pointer is borrowed, so the journal has to outlive the device and all of
// these.
class FakeDevice : public vondo::RenderDevice {
public:
    explicit FakeDevice(Journal* journal, std::string name = "Fake GPU") : journal(journal) { description.name = name; }

    // Writes the set's layout as one line, with the type, count and binding of the ranges in their
    // given order, so a test can check a renderer's bindings without a shader. A range with an
    // immutable sampler is marked " immutable".
    std::unique_ptr<vondo::RenderDescriptorSet>
    createDescriptorSet(const vondo::RenderDescriptorSetDesc& desc) override {
        std::string line = "createDescriptorSet ranges=" + std::to_string(desc.descriptorRangesCount);
        for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
            const vondo::RenderDescriptorRange& range = desc.descriptorRanges[i];
            line += " [type=" + std::to_string(uint32_t(range.type)) + " count=" + std::to_string(range.count) +
                    " binding=" + std::to_string(range.binding) +
                    (range.immutableSampler != nullptr ? " immutable" : "") + "]";
        }
        if (desc.lastRangeIsBoundless) {
            line += " boundless";
        }
        journal->add(line);
        return std::make_unique<FakeDescriptorSet>(journal);
    }
    std::unique_ptr<vondo::RenderCommandQueue> createCommandQueue(vondo::RenderCommandListType) override {
        return std::make_unique<FakeCommandQueue>(journal);
    }
    std::unique_ptr<vondo::RenderCommandFence> createCommandFence() override { return std::make_unique<FakeFence>(); }
    // Ids start at 1 and follow the order of creation on this device, which lets a test predict
    // the numbers in the journal. The lock keeps them unique when two threads create semaphores.
    std::unique_ptr<vondo::RenderCommandSemaphore> createCommandSemaphore() override {
        std::lock_guard<std::mutex> lock(mutex);
        return std::make_unique<FakeSemaphore>(nextSemaphore++);
    }
    // Checks its input instead of journalling it: anything but a single colour attachment without
    // depth throws. That also ensures that reading colorAttachments[0] below is valid.
    std::unique_ptr<vondo::RenderFramebuffer> createFramebuffer(const vondo::RenderFramebufferDesc& desc) override {
        if (desc.colorAttachmentsCount != 1 || desc.depthAttachment != nullptr) {
            throw std::logic_error("the present thread's framebuffers have one colour attachment and no depth");
        }
        return std::make_unique<FakeFramebuffer>(desc.colorAttachments[0]);
    }
    // Returns the public field by reference, so a test can set capabilities before the code under
    // test asks for them.
    const vondo::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const vondo::RenderDeviceDescription& getDescription() const override { return description; }

    // Creating shaders, samplers, pipelines, buffers, textures and the like throws from here on,
    // so code that needs one of them must be given it by the test rather than build it on this
    // device.
    std::unique_ptr<vondo::RenderShader> createShader(const void*, uint64_t, const char*,
                                                      vondo::RenderShaderFormat) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderSampler> createSampler(const vondo::RenderSamplerDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPipeline> createComputePipeline(const vondo::RenderComputePipelineDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPipeline> createGraphicsPipeline(const vondo::RenderGraphicsPipelineDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPipeline> createRaytracingPipeline(const vondo::RenderRaytracingPipelineDesc&,
                                                                    const vondo::RenderPipeline*) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderBuffer> createBuffer(const vondo::RenderBufferDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderTexture> createTexture(const vondo::RenderTextureDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderAccelerationStructure>
    createAccelerationStructure(const vondo::RenderAccelerationStructureDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderPool> createPool(const vondo::RenderPoolDesc&) override { XELU_APP_FAKE_UNUSED(); }
    std::unique_ptr<vondo::RenderPipelineLayout> createPipelineLayout(const vondo::RenderPipelineLayoutDesc&) override {
        XELU_APP_FAKE_UNUSED();
    }
    std::unique_ptr<vondo::RenderQueryPool> createQueryPool(uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    void setBottomLevelASBuildInfo(vondo::RenderBottomLevelASBuildInfo&, const vondo::RenderBottomLevelASMesh*,
                                   uint32_t, bool, bool) override {
        XELU_APP_FAKE_UNUSED();
    }
    void setTopLevelASBuildInfo(vondo::RenderTopLevelASBuildInfo&, const vondo::RenderTopLevelASInstance*, uint32_t,
                                bool, bool) override {
        XELU_APP_FAKE_UNUSED();
    }
    void setShaderBindingTableInfo(vondo::RenderShaderBindingTableInfo&, const vondo::RenderShaderBindingGroups&,
                                   const vondo::RenderPipeline*, vondo::RenderDescriptorSet**, uint32_t) override {
        XELU_APP_FAKE_UNUSED();
    }
    uint32_t getSampleCountsSupported(vondo::RenderFormat) const override { return 1; }
    // Captures are refused, so callers see the answer of a device without a capture tool attached.
    bool beginCapture() override { return false; }
    bool endCapture() override { return false; }

    Journal* journal;
    vondo::RenderDeviceCapabilities capabilities;
    vondo::RenderDeviceDescription description;
    std::mutex mutex;
    int nextSemaphore = 1;
};

// A swap chain whose answers a test scripts. Acquisition hands out the
// images in turn; scripted statuses are used up in order, after which
// acquisition and presentation succeed.
class FakeSwapChain : public vondo::RenderSwapChain {
public:
    // Images are named image0, image1 and so on, the names that later show up in barrier and
    // framebuffer lines. textureCount must be at least 1, because acquisition takes the next index
    // modulo the number of images.
    FakeSwapChain(Journal* journal, uint32_t width, uint32_t height, uint32_t textureCount = 3)
            : journal(journal), width(width), height(height) {
        for (uint32_t i = 0; i < textureCount; i++) {
            textures.push_back(std::make_unique<FakeTexture>("image" + std::to_string(i)));
        }
    }

    // The variants that answer with a bool throw, here and for acquisition, so the present path
    // has to use the ones that return a status.
    bool present(uint32_t, vondo::RenderCommandSemaphore**, uint32_t) override { XELU_APP_FAKE_UNUSED(); }
    // A present that is scripted to fail is journalled and counted like a successful one, since
    // the status is looked up last. Tests can therefore wait for a failing present with
    // waitForPresents.
    vondo::RenderSwapChainStatus presentStatus(uint32_t index, vondo::RenderCommandSemaphore** waits,
                                               uint32_t waitCount) override {
        std::unique_lock<std::mutex> lock(mutex);
        std::string line = "present " + std::to_string(index) + " waits=";
        for (uint32_t i = 0; i < waitCount; i++) {
            line += std::to_string(static_cast<FakeSemaphore*>(waits[i])->id) + ";";
        }
        journal->add(line);
        presents++;
        // The mutex stays held until return, so a woken test thread goes on only after the
        // scripted status has been taken from the queue.
        changed.notify_all();
        if (presentStatuses.empty()) {
            return vondo::RenderSwapChainStatus::SUCCESS;
        }
        const vondo::RenderSwapChainStatus status = presentStatuses.front();
        presentStatuses.pop_front();
        return status;
    }
    // Leaves a line, whereas waitStatus succeeds silently; a test can find waits in the journal
    // only if they go through this call.
    void wait() override { journal->add("wait"); }
    vondo::RenderSwapChainStatus waitStatus() override { return vondo::RenderSwapChainStatus::SUCCESS; }
    // Clears the request and applies the new size even when resizeSucceeds is false. A scripted
    // dimension of 0 keeps the current one: with resizedWidth 800 and resizedHeight 0, a 320x240
    // chain becomes 800x240.
    bool resize() override {
        std::lock_guard<std::mutex> lock(mutex);
        journal->add("resize");
        resizeRequested = false;
        width = resizedWidth != 0 ? resizedWidth : width;
        height = resizedHeight != 0 ? resizedHeight : height;
        return resizeSucceeds;
    }
    // Stays true until resize is called, so a request set by a test is not lost if the present
    // thread looks at it more than once.
    bool needsResize() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return resizeRequested;
    }
    // The setting is ignored: vsync always reads as on and the mode as "fifo".
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    const char* getPresentModeName() const override { return "fifo"; }
    uint32_t getWidth() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return width;
    }
    uint32_t getHeight() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return height;
    }
    // at() throws for an index out of range, so a wrong image index fails the test instead of
    // reading past the vector. The chain keeps ownership of the texture.
    vondo::RenderTexture* getTexture(uint32_t index) override { return textures.at(index).get(); }
    uint32_t getTextureCount() const override { return uint32_t(textures.size()); }
    bool acquireTexture(vondo::RenderCommandSemaphore*, uint32_t*) override { XELU_APP_FAKE_UNUSED(); }
    // A scripted failure ends the call early: index is left unwritten, no signal appears in the
    // journal, and the next successful call hands out the image this one would have given.
    vondo::RenderSwapChainStatus acquireTextureStatus(vondo::RenderCommandSemaphore* semaphore,
                                                      uint32_t* index) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!acquireStatuses.empty()) {
            const vondo::RenderSwapChainStatus status = acquireStatuses.front();
            acquireStatuses.pop_front();
            if (status != vondo::RenderSwapChainStatus::SUCCESS && status != vondo::RenderSwapChainStatus::SUBOPTIMAL) {
                journal->add("acquire status=" + std::to_string(uint32_t(status)));
                return status;
            }
        }
        *index = nextImage;
        // With three images the sequence is 0, 1, 2, 0. The counter advances here and not on
        // present, so an image that was acquired but never presented is still skipped.
        nextImage = (nextImage + 1) % uint32_t(textures.size());
        // Names the semaphore that would be signalled, for comparison with the waits of the
        // following execute line.
        journal->add("acquire " + std::to_string(*index) +
                     " signal=" + std::to_string(static_cast<FakeSemaphore*>(semaphore)->id));
        return vondo::RenderSwapChainStatus::SUCCESS;
    }
    SDL_Window* getWindow() const override { return nullptr; }
    bool isEmpty() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return empty;
    }
    // With tracking reported as missing, the two present ids below stay at 0 and carry no
    // information.
    bool supportsPresentationCompletionTracking() const override { return false; }
    uint64_t getLastPresentId() const override { return 0; }
    uint64_t getLastCompletedPresentId() const override { return 0; }
    // 0 until a test sets refreshRate.
    uint32_t getRefreshRate() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return refreshRate;
    }

    // Script changes made while the present thread runs go through here.
    template <typename F>
    void script(F&& change) {
        // change runs with the mutex held, so several fields can be altered as one step from the
        // present thread's view. It must set fields directly: calling getWidth, resize or another
        // locking method from it would try to take the same mutex again. It wakes nobody, as
        // waitForPresents depends on presents alone.
        std::lock_guard<std::mutex> lock(mutex);
        change(*this);
    }
    // Blocks until at least count presents happened.
    void waitForPresents(uint32_t count) {
        // count is a total since construction, not a number of further presents: after 5 presents,
        // waiting for 7 needs two more. There is no timeout, so a present thread that stalls
        // leaves the test hanging here.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return presents >= count; });
    }

    Journal* journal;
    // mutable because the const getters lock it too.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<FakeTexture>> textures;
    uint32_t width;
    uint32_t height;
    uint32_t resizedWidth = 0;
    uint32_t resizedHeight = 0;
    // Set by a test, usually through script, and cleared by resize.
    bool resizeRequested = false;
    bool resizeSucceeds = true;
    bool empty = false;
    uint32_t refreshRate = 0;
    // Index of the image that the next successful acquisition returns.
    uint32_t nextImage = 0;
    uint32_t presents = 0;
    std::deque<vondo::RenderSwapChainStatus> acquireStatuses;
    std::deque<vondo::RenderSwapChainStatus> presentStatuses;
};

// A render interface with a scripted adapter list: each name creates a
// device of that name unless the name is listed as failing; the default
// adapter is defaultName.
class FakeInterface : public vondo::RenderInterface {
public:
    // An empty name is replaced by defaultName before the failing names are checked, so listing
    // the default adapter as failing also makes the empty request return null. The device writes
    // to this object's journal, so the interface must outlive it.
    std::unique_ptr<vondo::RenderDevice> createDevice(const std::string& preferredDeviceName) override {
        // Stored as requested, before the default is filled in and before any failure, so a test
        // sees the empty name and the attempts that failed, in order.
        requestedNames.push_back(preferredDeviceName);
        const std::string name = preferredDeviceName.empty() ? defaultName : preferredDeviceName;
        if (failingNames.count(name) != 0) {
            return nullptr;
        }
        // Lets a device report another name than the one it was requested by; without an entry the
        // two are the same.
        auto it = reportedNames.find(name);
        return std::make_unique<FakeDevice>(&journal, it != reportedNames.end() ? it->second : name);
    }
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const vondo::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    std::string getLastError() const override { return lastError; }

    Journal journal;
    // Returned to callers as it stands. createDevice does not consult it, so a name missing from
    // this list still yields a device.
    std::vector<std::string> deviceNames;
    std::string defaultName;
    std::set<std::string> failingNames;
    // A device created for the key reports the value as its name.
    std::map<std::string, std::string> reportedNames;
    // Set by the test; a failing createDevice does not fill it in.
    std::string lastError;
    std::vector<std::string> requestedNames;
    vondo::RenderInterfaceCapabilities capabilities;
};

} // namespace xelu_app_test
