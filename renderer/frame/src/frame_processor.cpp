/*
 * Keeps the uploader built from the worker's device; setup must precede submitUploads, which
 * passes on the pending uploads and skips an empty list unless evenIfEmpty is set.
 */
#include "xelu/frame/frame_processor.hpp"

#include "xelu/gpu/render_worker.hpp"

namespace XELU {

FrameProcessor::FrameProcessor() = default;

FrameProcessor::~FrameProcessor() = default;

void FrameProcessor::setup(RenderWorker* worker) { uploader = std::make_unique<BufferUploader>(worker->device); }

void FrameProcessor::submitUploads(const FrameProcessParams& params, bool evenIfEmpty) {
    if (evenIfEmpty || !uploads.empty()) {
        uploader->submit(params.worker, uploads);
    }
}

} // namespace XELU
