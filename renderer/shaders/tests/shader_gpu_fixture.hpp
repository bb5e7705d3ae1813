// Running the library's fixed pipelines on lavapipe (validation layer on) with
// small hand-made inputs, and reading their outputs back.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "gpu_fixture.hpp"
#include "vondo/render_descriptor_set.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU::testing {

// Gives tests the steps for running one of the library's pipelines and checking its output on the
// CPU. SetUp makes the queue and fence, and setUpLibrary builds the pipelines. After that a test
// calls begin, records uploads, draws and read-backs, calls submit, and only then reads results
// with contents. The helpers return raw pointers while the fixture's vectors own the objects, so
// resources stay alive through the submission and until releaseObjects clears them.
class ShaderGpuFixture : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        // The base has to run first, because the next lines already use its device.
        GpuTest::SetUp();
        queue = device->createCommandQueue(vondo::RenderCommandListType::DIRECT);
        fence = device->createCommandFence();
    }

    // Releases dependents before what they were made from: descriptor sets, views and framebuffers
    // go before the buffers and textures they refer to, and the list before its queue. Keep that
    // order when adding a container.
    void releaseObjects() override {
        descriptorSets.clear();
        views.clear();
        framebuffers.clear();
        buffers.clear();
        textures.clear();
        library.reset();
        fence.reset();
        list.reset();
        queue.reset();
    }

    // Needs SetUp to have run. The multisampling setup also runs for a sample count of 1. A second
    // call replaces the library, so references to the earlier library's pipelines become invalid.
    void setUpLibrary(bool usesHDR, uint32_t sampleCount = 1) {
        library = std::make_unique<ShaderLibrary>(usesHDR, false);
        library->setupCommonShaders(renderInterface.get(), device.get());
        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    }

    // A new command list for each submission.
    void begin() {
        // Assigning destroys the previous list. After a successful submit that is allowed, since
        // submit has waited for the fence and the GPU has finished with it.
        list = queue->createCommandList();
        list->begin();
    }

    // A failed submission or wait leaves the queue, list and fence in use:
    // gpuFailed says that they cannot be used again.
    void submit() {
        list->end();
        const vondo::RenderCommandList* lists[] = {list.get()};
        try {
            queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
            // Blocking here is what lets contents read results straight after submit, and lets
            // begin drop the old list.
            queue->waitForCommandFence(fence.get());
        } catch (const vondo::RenderCommandFailure&) {
            gpuFailed = true;
            // Rethrown so the test still fails; the flag only adds that the objects are still in
            // use.
            throw;
        }
    }

    // The vector may reallocate as it grows, but that moves the unique_ptrs and not the buffers,
    // so pointers returned earlier stay good.
    vondo::RenderBuffer* buffer(uint64_t size, vondo::RenderHeapType heap, vondo::RenderBufferFlags flags = 0) {
        buffers.push_back(device->createBuffer({size, heap, flags, false}));
        return buffers.back().get();
    }

    vondo::RenderBuffer* uploadBuffer(const void* data, uint64_t size, vondo::RenderBufferFlags flags = 0) {
        vondo::RenderBuffer* upload = buffer(size, vondo::RenderHeapType::UPLOAD, flags);
        // The caller's data must hold at least size bytes. They are copied here, so it may be
        // freed once this returns.
        std::memcpy(upload->map(0, nullptr), data, size);
        upload->unmap(0, nullptr);
        return upload;
    }

    vondo::RenderBufferFormattedView* formattedView(vondo::RenderBuffer* target, vondo::RenderFormat format) {
        views.push_back(target->createBufferFormattedView(format));
        return views.back().get();
    }

    vondo::RenderTexture* texture(const vondo::RenderTextureDesc& desc) {
        textures.push_back(device->createTexture(desc));
        return textures.back().get();
    }

    vondo::RenderTexture* texture2D(uint32_t width, uint32_t height, vondo::RenderFormat format,
                                    vondo::RenderTextureFlags flags = 0) {
        return texture(vondo::RenderTextureDesc::Texture2D(width, height, 1, format, flags));
    }

    // Records the upload of tightly packed texels and leaves the texture ready
    // for shader reads.
    void upload(vondo::RenderTexture* target, vondo::RenderFormat format, uint32_t width, uint32_t height,
                const void* data, uint32_t texelSize) {
        // The cast comes first so the product is computed in 64 bits: 65536 by 65536 texels would
        // wrap to 0 in 32 bits. The staging buffer is owned by buffers and so outlives the
        // recorded copy.
        vondo::RenderBuffer* source = uploadBuffer(data, uint64_t(width) * height * texelSize);
        vondo::RenderTextureBarrier toCopy = {target, vondo::RenderTextureLayout::COPY_DEST};
        list->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // The texture must already be in the copy layout. Width is given twice, the second time as
        // the row length, because the rows have no padding.
        list->copyTextureRegion(
            vondo::RenderTextureCopyLocation::Subresource(target),
            vondo::RenderTextureCopyLocation::PlacedFootprint(source, format, width, height, 1, width));
        vondo::RenderTextureBarrier toRead = {target, vondo::RenderTextureLayout::SHADER_READ};
        // Names both stage groups, so either a compute or a pixel shader may read the texture
        // next.
        list->barriers(vondo::RenderBarrierStage::COMPUTE | vondo::RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead,
                       1);
    }

    // The stages are those that will use the texture next, as with COPY in readBack.
    void toLayout(vondo::RenderTexture* target, vondo::RenderTextureLayout layout, vondo::RenderBarrierStages stages) {
        vondo::RenderTextureBarrier barrier = {target, layout};
        list->barriers(stages, nullptr, 0, &barrier, 1);
    }

    // Records a copy of the texture into a new read-back buffer.
    vondo::RenderBuffer* readBack(vondo::RenderTexture* source, vondo::RenderFormat format, uint32_t width,
                                  uint32_t height, uint32_t texelSize) {
        vondo::RenderBuffer* target = buffer(uint64_t(width) * height * texelSize, vondo::RenderHeapType::READBACK);
        // The texture is left in the copy-source layout. A test that goes on to sample or draw to
        // it must call toLayout first.
        toLayout(source, vondo::RenderTextureLayout::COPY_SOURCE, vondo::RenderBarrierStage::COPY);
        list->copyTextureRegion(
            vondo::RenderTextureCopyLocation::PlacedFootprint(target, format, width, height, 1, width),
            vondo::RenderTextureCopyLocation::Subresource(source));
        vondo::RenderBufferBarrier toHost = {target, 1};
        // Recorded after the copy because it covers the bytes the copy writes. The buffer holds no
        // results until submit returns.
        list->barriers(vondo::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        return target;
    }

    // Records a copy of a GPU buffer into a new read-back buffer.
    vondo::RenderBuffer* readBack(vondo::RenderBuffer* source, uint64_t size) {
        vondo::RenderBuffer* target = buffer(size, vondo::RenderHeapType::READBACK);
        vondo::RenderBufferBarrier written = {source, 2};
        // Has to come before the copy, so that earlier shader writes to the source are finished
        // when the copy reads it.
        list->barriers(vondo::RenderBarrierStage::COPY, &written, 1, nullptr, 0);
        list->copyBufferRegion(target, source, size);
        vondo::RenderBufferBarrier toHost = {target, 1};
        list->barriers(vondo::RenderBarrierStage::COPY, &toHost, 1, nullptr, 0);
        return target;
    }

    // The count is in elements, not bytes, and must fit the buffer: a 4 by 4 target with 4-byte
    // texels has 64 bytes, which is 16 uint32_t or 64 uint8_t. T must be trivially copyable, since
    // the bytes are copied raw. Call it after submit.
    template <typename T>
    std::vector<T> contents(vondo::RenderBuffer* readback, size_t count) {
        std::vector<T> values(count);
        const void* mapped = readback->map(0, nullptr);
        std::memcpy(values.data(), mapped, count * sizeof(T));
        readback->unmap(0, nullptr);
        return values;
    }

    // Ends the builder itself, so the caller adds its ranges first and does not call end.
    vondo::RenderDescriptorSet* descriptorSet(vondo::RenderDescriptorSetBuilder& builder) {
        builder.end();
        descriptorSets.push_back(builder.create(device.get()));
        return descriptorSets.back().get();
    }

    vondo::RenderFramebuffer* framebuffer(vondo::RenderTexture* color, vondo::RenderTexture* depth = nullptr) {
        // The description points at this local array, so the framebuffer must be created before
        // the function returns.
        const vondo::RenderTexture* colors[] = {color};
        vondo::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        desc.depthAttachment = depth;
        framebuffers.push_back(device->createFramebuffer(desc));
        return framebuffers.back().get();
    }

    // Records a full-screen draw of the entry into the framebuffer.
    void drawFullScreen(const ShaderPipeline& entry, vondo::RenderFramebuffer* target, uint32_t width, uint32_t height,
                        vondo::RenderDescriptorSet* set, const void* push) {
        list->setFramebuffer(target);
        const vondo::RenderViewport viewport = {0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
        const vondo::RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->setPipeline(entry.pipeline.get());
        list->setGraphicsPipelineLayout(entry.pipelineLayout.get());
        // Pipelines without descriptors or push constants pass null, and nothing is bound for
        // them.
        if (set != nullptr) {
            list->setGraphicsDescriptorSet(set, 0);
        }
        if (push != nullptr) {
            list->setGraphicsPushConstants(0, push);
        }
        // Three vertices and no vertex buffer: the vertex shader has to derive a triangle covering
        // the viewport from the vertex index alone.
        list->drawInstanced(3, 1, 0, 0);
    }

    // Members are destroyed from the last one up, so even without releaseObjects the framebuffers
    // go before the textures and the views before the buffers.
    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<vondo::RenderCommandQueue> queue;
    std::unique_ptr<vondo::RenderCommandList> list;
    std::unique_ptr<vondo::RenderCommandFence> fence;
    // Set by submit and not cleared by this class. GoogleTest builds a new fixture object for each
    // test, so it starts false every time.
    bool gpuFailed = false;
    std::vector<std::unique_ptr<vondo::RenderBuffer>> buffers;
    std::vector<std::unique_ptr<vondo::RenderBufferFormattedView>> views;
    std::vector<std::unique_ptr<vondo::RenderTexture>> textures;
    std::vector<std::unique_ptr<vondo::RenderDescriptorSet>> descriptorSets;
    std::vector<std::unique_ptr<vondo::RenderFramebuffer>> framebuffers;
};

} // namespace XELU::testing
