/*
 * Gets new array elements into GPU buffers in two halves that can run at the same time: the
 * uploader's thread copies bytes into staging memory while the caller records the GPU copies out
 * of it. Both read the uploads list, which submit fills and completes under the mutex before
 * raising uploadsPending. The thread lowers that flag after copying, and wait sleeps on it. The
 * list then stays as it is until the next submit, so the caller reads it without the lock.
 */
#include "xelu/gpu/buffer_uploader.hpp"

#include <algorithm>
#include <cstring>

#include "xelu/common/thread.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU {

namespace {

// The buffers a reallocated destination gave up, kept alive with the
// worker's next submission.
struct ReplacedBuffers {
    std::vector<std::unique_ptr<vondo::RenderBuffer>> uploadBuffers;
    std::unique_ptr<vondo::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<vondo::RenderBufferFormattedView>> formattedViews; // Destroyed first.
};

} // namespace

BufferUploader::BufferUploader(vondo::RenderDevice* device) : device(device) {
    // Started in the body, not the initialiser list: thread is the first member declared, so
    // threadLoop could otherwise use the mutex and flags before they are constructed.
    thread = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        std::lock_guard lock(mutex);
        // Changed under the mutex so that the thread cannot test its wait condition, miss the
        // notification and then sleep on, which would hang the join.
        running = false;
    }

    workAvailable.notify_all();
    thread.join();
    uploads.clear();
}

uint64_t BufferUploader::grownSize(uint64_t neededBytes) {
    // Up to 170 bytes, half as much again still fits in 256. Above that, 1000 bytes become 1500
    // and round up to 1536.
    if (neededBytes * 3 <= 511) {
        return 256;
    }

    return (neededBytes * 3 / 2 + 255) & ~uint64_t(255);
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& newUploads) {
    {
        std::lock_guard lock(mutex);
        uploads = newUploads;
        // Must finish before the flag goes up: it fills in uploadBuffer and may lower range.first,
        // and the thread copies by both.
        updateResources(worker);
        uploadsPending = true;
    }

    workAvailable.notify_all();
}

void BufferUploader::updateResources(RenderWorker* worker) {
    for (Upload& upload : uploads) {
        BufferPair& pair = *upload.bufferPair;
        const uint64_t neededBytes = upload.range.end * upload.stride;
        // Comes before the valid() test, so even a record with nothing to copy leaves its
        // destination with a GPU buffer: zero needed bytes give one of 256.
        if ((pair.gpuBuffer == nullptr) || (pair.allocatedSize < neededBytes)) {
            if (pair.gpuBuffer != nullptr) {
                auto replaced = std::make_shared<ReplacedBuffers>();
                replaced->uploadBuffers = std::move(pair.uploadBuffers);
                replaced->gpuBuffer = std::move(pair.gpuBuffer);
                replaced->formattedViews = std::move(pair.formattedViews);
                // The worker's execute moves these to inFlightReleases and its wait frees them
                // after the fence.
                worker->pendingReleases.emplace_back(std::move(replaced));
            }

            // The staging buffers are dropped too: they were sized for the old allocation and
            // share the GPU buffer's offsets.
            pair.uploadBuffers.clear();
            pair.uploadWorkers.clear();
            pair.formattedViews.clear();
            pair.allocatedSize = grownSize(neededBytes);
            pair.gpuBuffer =
                device->createBuffer(vondo::RenderBufferDesc::DefaultBuffer(pair.allocatedSize, upload.bufferFlags));
            for (vondo::RenderFormat format : upload.formats) {
                pair.formattedViews.emplace_back(pair.gpuBuffer->createBufferFormattedView(format));
            }

            // The new buffer holds nothing yet: copy the array from its start.
            upload.range.first = 0;
        }

        if (!upload.valid()) {
            continue;
        }

        auto workerIt = std::find(pair.uploadWorkers.begin(), pair.uploadWorkers.end(), worker);
        // For a worker not yet listed this is the old list length, which is the index the two
        // appended entries get.
        size_t slot = size_t(workerIt - pair.uploadWorkers.begin());
        if (workerIt == pair.uploadWorkers.end()) {
            pair.uploadWorkers.emplace_back(worker);
            pair.uploadBuffers.emplace_back();
        }

        if (pair.uploadBuffers[slot] == nullptr) {
            pair.uploadBuffers[slot] = device->createBuffer(vondo::RenderBufferDesc::UploadBuffer(pair.allocatedSize));
        }

        upload.uploadBuffer = pair.uploadBuffers[slot].get();
    }
}

void BufferUploader::recordBarriers(RenderWorker* worker, vondo::RenderBarrierStages stages, uint32_t access) {
    thread_local std::vector<vondo::RenderBufferBarrier> barriers;
    barriers.clear();
    for (const Upload& upload : uploads) {
        if (upload.valid()) {
            barriers.push_back({upload.bufferPair->gpuBuffer.get(), access});
        }
    }

    if (!barriers.empty()) {
        worker->commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
    recordBarriers(worker, vondo::RenderBarrierStage::COPY, 2);
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
    for (const Upload& upload : uploads) {
        if (!upload.valid()) {
            continue;
        }

        // Both buffers use the same offset: elements 10 to 14 of 16 bytes copy 64 bytes at offset
        // 160 in each.
        const uint64_t offset = upload.range.first * upload.stride;
        const uint64_t size = (upload.range.end - upload.range.first) * upload.stride;
        worker->commandList->copyBufferRegion({upload.bufferPair->gpuBuffer.get(), offset},
                                              {upload.uploadBuffer, offset}, size);
    }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
    recordBarriers(worker, vondo::RenderBarrierStage::ALL, 1);
}

void BufferUploader::wait() {
    std::unique_lock lock(mutex);
    workDone.wait(lock, [this] { return !uploadsPending; });
}

void BufferUploader::threadUpload(const Upload& upload) {
    if (!upload.valid()) {
        return;
    }

    const uint64_t begin = upload.range.first * upload.stride;
    const uint64_t end = upload.range.end * upload.stride;
    uint8_t* mapped = static_cast<uint8_t*>(upload.uploadBuffer->map(0, nullptr));
    std::memcpy(mapped + begin, static_cast<const uint8_t*>(upload.data) + begin, end - begin);
    const vondo::RenderRange written = {begin, end};
    upload.uploadBuffer->unmap(0, &written);
}

void BufferUploader::threadLoop() {
    Thread::setCurrentThreadName("XELU Buffer");
    while (running) {
        std::unique_lock lock(mutex);
        // The condition also catches a submit or stop that came before the thread got here, when
        // the notification had no one to wake.
        workAvailable.wait(lock, [this] { return uploadsPending || !running; });
        if (running) {
            // The mutex stays held for the whole batch, so wait cannot return, nor a new submit
            // replace the list, halfway through.
            for (const Upload& upload : uploads) {
                threadUpload(upload);
            }
        }

        // Also cleared when stopping, so that no caller is left waiting.
        uploadsPending = false;
        lock.unlock();
        workDone.notify_all();
    }
}

} // namespace XELU
