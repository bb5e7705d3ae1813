/*
 * Replaces an output buffer with a new one that has spare room for growth.
 */
#include "xelu/records/draw_buffers.hpp"

#include "xelu/gpu/render_worker.hpp"

namespace XELU {

void updateOutputBuffer(RenderWorker* worker, ComputedBuffer& buffer, uint64_t size, vondo::RenderBufferFlags flags) {
    // Half as much again, rounded up to 256 bytes: 1000 becomes 1500, then 1536.
    buffer.allocatedSize = (size * 3 / 2 + 255) & ~uint64_t(255);
    const vondo::RenderBufferFlags allFlags = flags | vondo::RenderBufferFlag::STORAGE | OutputBuffers::OutputFlag;
    buffer.buffer =
        worker->device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(buffer.allocatedSize, allFlags));
    // Results in the old buffer are not carried over.
    buffer.computedCount = 0;
}

} // namespace XELU
