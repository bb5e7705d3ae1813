#pragma once

// Moves CPU arrays into device-local buffers. submit grows the destinations
// and picks a staging buffer per (destination, worker); the uploader's thread
// ("XELU Buffer") copies the new bytes into the staging buffers while the
// caller records the barriers and copies into its worker's command list; the
// caller then waits for the thread and submits. Order of use per submission:
// submit, the three command-list operations, wait, the worker's execute, the
// worker's wait before the next submit. The source arrays must not change
// between submit and wait.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "vondo/render_interface.hpp"
#include "xelu/gpu/buffer_pair.hpp"
#include "xelu/gpu/draw_data_range.hpp"

namespace XELU {

class RenderWorker;

class BufferUploader {
public:
    struct Upload {
        const void* data = nullptr; // The array; null means nothing to upload.
        DrawDataRange range;        // Elements to copy.
        uint64_t stride = 0;        // Bytes per element.
        vondo::RenderBufferFlags bufferFlags = vondo::RenderBufferFlag::NONE;
        std::vector<vondo::RenderFormat> formats;    // One formatted view of the destination each.
        BufferPair* bufferPair = nullptr;            // Destination; not owned.
        vondo::RenderBuffer* uploadBuffer = nullptr; // Chosen by submit; not owned.

        bool valid() const { return (data != nullptr) && (range.first < range.end); }
    };

    explicit BufferUploader(vondo::RenderDevice* device);
    // Returns once the thread has ended; records not yet copied are dropped.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    void submit(RenderWorker* worker, const std::vector<Upload>& uploads);
    void commandListBeforeBarriers(RenderWorker* worker);
    void commandListCopyResources(RenderWorker* worker);
    void commandListAfterBarriers(RenderWorker* worker);
    // Returns once the bytes of the last submit are in the staging buffers.
    void wait();
    // The copy of one record into its staging buffer, as the thread does it.
    void threadUpload(const Upload& upload);

    // GPU buffers grow to one and a half times the bytes needed, rounded to
    // 256 bytes, at least 256 bytes.
    static uint64_t grownSize(uint64_t neededBytes);

private:
    void threadLoop();
    void updateResources(RenderWorker* worker);
    void recordBarriers(RenderWorker* worker, vondo::RenderBarrierStages stages, uint32_t access);

    std::thread thread;
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable workDone;
    bool uploadsPending = false;
    vondo::RenderDevice* device = nullptr;
    std::vector<Upload> uploads;
    std::atomic<bool> running{true};
};

} // namespace XELU
