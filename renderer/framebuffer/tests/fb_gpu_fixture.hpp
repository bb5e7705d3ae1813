// Framebuffer tests on lavapipe: the fixed shader library, one direct worker,
// and read-backs of textures and buffers through the render API.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "gpu_fixture.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace xelu_test {

// `size` bytes of a mapped read-back buffer.
inline std::vector<uint8_t> mapReadback(vondo::RenderBuffer* buffer, size_t size) {
    // The vector starts zeroed, so a map that returns null gives the caller zeros of the full size
    // instead of an error.
    std::vector<uint8_t> bytes(size);
    const vondo::RenderRange range{0, size};
    const void* mapped = buffer->map(0, &range);
    if (mapped != nullptr) {
        std::memcpy(bytes.data(), mapped, size);
    }
    buffer->unmap(0, nullptr);
    return bytes;
}

// The texels of a whole single-sample texture, rows packed, copied through
// `worker` (idle; it waits for the copy).
inline std::vector<uint8_t> readWholeTexture(vondo::RenderDevice* device, XELU::RenderWorker* worker,
                                             vondo::RenderTexture* texture, vondo::RenderFormat format, uint32_t width,
                                             uint32_t height) {
    // The footprint below uses the texture width as its row width, so this product covers the
    // whole copy: 16 x 8 texels of 4 bytes take 512 bytes.
    const size_t bytes = size_t(width) * height * vondo::RenderFormatSize(format);
    auto buffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(bytes));
    worker->commandList->begin();
    // The texture stays in the COPY_SOURCE layout afterwards; a test that goes on using it needs
    // its own barrier.
    const vondo::RenderTextureBarrier barrier{texture, vondo::RenderTextureLayout::COPY_SOURCE};
    worker->commandList->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    worker->commandList->copyTextureRegion(
        vondo::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, width, height, 1, width),
        vondo::RenderTextureCopyLocation::Subresource(texture));
    worker->commandList->end();
    worker->execute();
    // The copy has to be finished before the buffer is mapped, and before the local buffer is
    // destroyed on return.
    worker->wait();
    return mapReadback(buffer.get(), bytes);
}

// Tests record between begin() and submit(), then read results back. The read helpers record on
// the same worker's command list, so they belong after submit(), not inside an open recording.
class FramebufferGpuTest : public vondo::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A fatal assertion only leaves the base SetUp, not this one; without the check the worker
        // would be built on a device that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        worker = std::make_unique<XELU::RenderWorker>(device.get(), "Framebuffer Test",
                                                      vondo::RenderCommandListType::DIRECT);
        library = makeLibrary(false, false, 1);
    }

    void releaseObjects() override {
        // Teardown runs from user to used: the test's own objects, then the shader libraries, then
        // the worker.
        releaseTestObjects();
        libraries.clear();
        worker.reset();
    }

    // Tests release what holds GPU objects here, before the library and device.
    virtual void releaseTestObjects() {}

    // The fixture owns each library. The returned pointer survives later calls, since a growing
    // vector moves the unique_ptr and not the library, and it ends with releaseObjects().
    XELU::ShaderLibrary* makeLibrary(bool usesHDR, bool hardwareResolve, uint32_t sampleCount) {
        auto made = std::make_unique<XELU::ShaderLibrary>(usesHDR, hardwareResolve);
        made->setupCommonShaders(renderInterface.get(), device.get());
        vondo::RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        made->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
        libraries.push_back(std::move(made));
        return libraries.back().get();
    }

    void begin() { worker->commandList->begin(); }

    // Blocks until the work is done, so results can be read and begin() called again on return.
    void submit() {
        worker->commandList->end();
        worker->execute();
        worker->wait();
    }

    // The texels of a whole single-sample texture, rows packed.
    std::vector<uint8_t> readTexture(vondo::RenderTexture* texture, vondo::RenderFormat format, uint32_t width,
                                     uint32_t height) {
        return readWholeTexture(device.get(), worker.get(), texture, format, width, height);
    }

    // `size` bytes of a device buffer from `offset`.
    std::vector<uint8_t> readBuffer(vondo::RenderBuffer* source, uint64_t offset, uint64_t size) {
        auto buffer = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(size));
        begin();
        const vondo::RenderBufferBarrier barrier{source, 1};
        worker->commandList->barriers(vondo::RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        worker->commandList->copyBufferRegion(vondo::RenderBufferReference(buffer.get()),
                                              vondo::RenderBufferReference(source, offset), size);
        submit();
        return mapAll(buffer.get(), size);
    }

    static std::vector<uint8_t> mapAll(vondo::RenderBuffer* buffer, size_t size) { return mapReadback(buffer, size); }

    std::unique_ptr<XELU::RenderWorker> worker;
    XELU::ShaderLibrary* library = nullptr;
    std::vector<std::unique_ptr<XELU::ShaderLibrary>> libraries;
};

} // namespace xelu_test
