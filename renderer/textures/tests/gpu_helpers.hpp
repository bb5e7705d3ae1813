// Small helpers of the texture tests on the GPU: run a command list to the end
// and read a texture level back.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"

namespace xelu_test {

// Runs GPU work synchronously for tests and copies texture levels back to the CPU. One queue,
// command list and fence serve each run, which returns only after the fence is signalled, so the
// list can be recorded again at once. readLevel builds on run: it copies a level into a readback
// buffer with padded rows, then strips the padding. The device is borrowed and must outlive the
// runner.
struct GpuRunner {
    explicit GpuRunner(vondo::RenderDevice* device) : device(device) {
        queue = device->createCommandQueue(vondo::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
    }

    // Records with `record` and waits for the GPU.
    void run(const std::function<void(vondo::RenderCommandList*)>& record) {
        list->begin();
        record(list.get());
        list->end();
        const vondo::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    // The rows of one level, tightly packed: rows of blocks of
    // ceil(width / block) * blockBytes bytes.
    std::vector<uint8_t> readLevel(vondo::RenderTexture* texture, vondo::RenderFormat format, uint32_t width,
                                   uint32_t height, uint32_t level) {
        const uint32_t block = vondo::RenderFormatBlockWidth(format);
        const uint32_t blockBytes = vondo::RenderFormatSize(format);
        // Partial blocks count as whole ones: a width of 10 with 4-texel blocks gives 3 columns,
        // or 48 bytes a row at 16 bytes a block.
        const uint32_t columns = (width + block - 1) / block;
        const uint32_t rows = (height + block - 1) / block;
        const uint32_t rowBytes = columns * blockBytes;
        // Rounded up to a multiple of 256, so 48 becomes 256 and 300 becomes 512.
        const uint32_t pitch = (rowBytes + 255) / 256 * 256;
        auto readback = device->createBuffer(vondo::RenderBufferDesc::ReadbackBuffer(uint64_t(pitch) * rows));
        run([&](vondo::RenderCommandList* l) {
            // The texture stays in the COPY_SOURCE layout afterwards; a caller that goes on using
            // it needs its own barrier.
            const vondo::RenderTextureBarrier barrier = {texture, vondo::RenderTextureLayout::COPY_SOURCE};
            l->barriers(vondo::RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
            // The footprint takes its row width in texels, so the pitch is converted back: 256 /
            // 16 * 4 = 64. Width and height are those of the level itself, not of level 0.
            l->copyTextureRegion(vondo::RenderTextureCopyLocation::PlacedFootprint(
                                     readback.get(), format, width, height, 1, pitch / blockBytes * block, 0),
                                 vondo::RenderTextureCopyLocation::Subresource(texture, level, 0));
        });
        std::vector<uint8_t> out(uint64_t(rowBytes) * rows);
        const uint8_t* mapped = static_cast<const uint8_t*>(readback->map());
        for (uint32_t r = 0; r < rows; r++) {
            // Source rows are a pitch apart and output rows rowBytes apart, which drops the
            // padding.
            std::memcpy(out.data() + uint64_t(r) * rowBytes, mapped + uint64_t(r) * pitch, rowBytes);
        }
        readback->unmap();
        return out;
    }

    vondo::RenderDevice* device;
    std::unique_ptr<vondo::RenderCommandQueue> queue;
    std::unique_ptr<vondo::RenderCommandList> list;
    std::unique_ptr<vondo::RenderCommandFence> fence;
};

} // namespace xelu_test
