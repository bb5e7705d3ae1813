#pragma once

// A device-local GPU buffer that follows a growing CPU array, with the
// host-visible staging buffers it is filled from: one per worker that
// uploaded into it, in the order the workers first did.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU {

class RenderWorker;

struct BufferPair {
    BufferPair() = default;
    BufferPair(BufferPair&&) noexcept = default;
    ~BufferPair() = default; // The views go before the buffer they point into.

    // Drops the views before the buffer they point into, then takes other's.
    BufferPair& operator=(BufferPair&& other) noexcept {
        if (this != &other) {
            formattedViews.clear();
            gpuBuffer.reset();
            uploadBuffers = std::move(other.uploadBuffers);
            uploadWorkers = std::move(other.uploadWorkers);
            gpuBuffer = std::move(other.gpuBuffer);
            formattedViews = std::move(other.formattedViews);
            allocatedSize = other.allocatedSize;
        }
        return *this;
    }

    std::vector<std::unique_ptr<vondo::RenderBuffer>> uploadBuffers;
    std::vector<RenderWorker*> uploadWorkers; // Parallel to uploadBuffers; not owned.
    std::unique_ptr<vondo::RenderBuffer> gpuBuffer;
    // One per format the upload asked for, in that order; they point into
    // gpuBuffer, so they are declared after it (destroyed before it).
    std::vector<std::unique_ptr<vondo::RenderBufferFormattedView>> formattedViews;
    uint64_t allocatedSize = 0; // Bytes of gpuBuffer.
};

} // namespace XELU
