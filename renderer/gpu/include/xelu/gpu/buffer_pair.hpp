#pragma once

// A device-local GPU buffer that follows a growing CPU array, with the
// host-visible staging buffers it is filled from: one per worker that
// uploaded into it, in the order the workers first did.

#include <cstdint>
#include <memory>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU {

class RenderWorker;

struct BufferPair {
    std::vector<std::unique_ptr<vondo::RenderBuffer>> uploadBuffers;
    std::vector<RenderWorker*> uploadWorkers; // Parallel to uploadBuffers; not owned.
    std::unique_ptr<vondo::RenderBuffer> gpuBuffer;
    // One per format the upload asked for, in that order.
    std::vector<std::unique_ptr<vondo::RenderBufferFormattedView>> formattedViews;
    uint64_t allocatedSize = 0; // Bytes of gpuBuffer.
};

} // namespace XELU
