// The stream threads: pack images read, decoded and uploaded in the
// background and handed to the upload thread.
#include <cstdio>
#include <exception>

#include "xelu/common/elapsed_timer.hpp"
#include "xelu/common/thread.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/textures/texture_cache.hpp"

namespace XELU {

namespace {

// Limits the images per command list, and so the staging buffers a thread keeps alive. With 20
// requests queued, a lone thread takes 8, 8 and then 4.
constexpr size_t StreamBatchSize = 8;

} // namespace

TextureCache::StreamThread::StreamThread(TextureCache* textureCache, uint32_t threadIndex)
        : textureCache(textureCache) {
    running = true;
    worker = std::make_unique<RenderWorker>(textureCache->directWorker->device,
                                            "XELU Stream Worker " + std::to_string(threadIndex),
                                            vondo::RenderCommandListType::COPY, textureCache->copyWorker);
    // Started last, because loop uses running and worker at once.
    thread = std::make_unique<std::thread>(&StreamThread::loop, this);
}

// Clears running under the queue mutex, so a thread between testing its wait condition and falling
// asleep cannot miss the wakeup. The join comes before the buffers and worker are released,
// because a batch in progress still uses them.
TextureCache::StreamThread::~StreamThread() {
    {
        std::lock_guard lock(textureCache->streamDescQueueMutex);
        running = false;
    }
    textureCache->streamDescQueueChanged.notify_all();
    thread->join();
    thread.reset();
    uploadBuffers.clear();
    worker.reset();
}

void TextureCache::StreamThread::loop() {
    Thread::setCurrentThreadName("XELU Stream");
    PerformanceProfiler::setThreadName("XELU Stream");
    Thread::setCurrentThreadPriority(Thread::Priority::Low);

    std::vector<StreamDescription> descriptions;
    std::vector<StreamResult> results;
    descriptions.reserve(StreamBatchSize);
    results.reserve(StreamBatchSize);
    std::vector<uint8_t> bytes;
    TextureCache& cache = *textureCache;

    while (running) {
        descriptions.clear();
        results.clear();
        uploadBuffers.clear();

        {
            std::unique_lock lock(cache.streamDescQueueMutex);
            // The count must include this thread before its first pass, since it is lowered here
            // first. It is raised again under the same lock that takes the batch, so nobody sees
            // an empty queue and a zero count while a batch is in hand.
            cache.activeStreamThreads--;
            cache.streamDescQueueChanged.notify_all();
            cache.streamDescQueueChanged.wait(lock, [&] { return !running || !cache.streamDescQueue.empty(); });
            cache.activeStreamThreads++;
            while (!cache.streamDescQueue.empty() && (descriptions.size() < StreamBatchSize)) {
                // Requests are appended at the back, so the newest are served first.
                descriptions.push_back(std::move(cache.streamDescQueue.back()));
                cache.streamDescQueue.pop_back();
            }
        }

        if (descriptions.empty()) {
            continue;
        }

        // A failure of one image drops that image alone: the thread goes on
        // and stays counted correctly, so nobody waits for it forever.
        try {
            vondo::RenderCommandList* commandList = worker->commandList.get();
            commandList->begin();
            const ReplacementMap& map = cache.textureMap.replacementMap;
            for (const StreamDescription& description : descriptions) {
                // A request of an earlier mount names a source that is gone.
                if (description.relativePath.empty() || (description.mountGeneration != cache.mountGeneration.load()) ||
                    (description.directoryIndex >= map.fileSystems.size()) ||
                    (map.fileSystems[description.directoryIndex] == nullptr)) {
                    continue;
                }

                try {
                    ElapsedTimer timer;
                    const bool read =
                        map.fileSystems[description.directoryIndex]->load(description.relativePath, bytes);
                    // Covers the read alone, not decoding or upload. The clamp keeps a negative
                    // time from becoming a huge unsigned value.
                    cache.addStreamLoadTime(uint64_t(std::max<int64_t>(timer.elapsedMicroseconds(), 0)));
                    if (!read) {
                        continue;
                    }

                    std::unique_ptr<vondo::RenderBuffer>& slot = uploadBuffers.emplace_back();
                    std::unique_ptr<Texture> texture;
                    try {
                        texture = loadTextureFromBytes(worker->device, commandList, bytes, slot);
                    } catch (...) {
                        // Removing the slot on failure keeps one staging buffer per entry in
                        // results.
                        uploadBuffers.pop_back();
                        throw;
                    }
                    if (texture == nullptr) {
                        uploadBuffers.pop_back();
                        continue;
                    }
                    results.push_back({texture.release(), description.directoryIndex, description.relativePath,
                                       description.preload, description.mountGeneration});
                } catch (const std::exception& exception) {
                    fprintf(stderr, "Cannot stream replacement texture %s: %s\n", description.relativePath.c_str(),
                            exception.what());
                }
            }
            commandList->end();
            if (results.empty()) {
                continue;
            }

            // Waiting here means the copies have finished before the images are handed over, so
            // the staging buffers can go and enterStreamResults may delete an image straight away.
            worker->execute();
            worker->wait();
            uploadBuffers.clear();
        } catch (const std::exception& exception) {
            fprintf(stderr, "Cannot stream replacement textures: %s\n", exception.what());
            // The GPU may still be writing to these textures if the failure came after submission,
            // so the wait precedes the deletes.
            worker->waitIfPending();
            for (StreamResult& result : results) {
                delete result.texture;
            }
            results.clear();
            continue;
        }

        {
            // The results are queued while this thread still counts as active. Once
            // waitForAllStreamThreads sees a zero count, the finished images are therefore already
            // with the upload thread.
            std::lock_guard lock(cache.uploadQueueMutex);
            for (StreamResult& result : results) {
                cache.streamResultQueue.push_back(std::move(result));
            }
        }
        results.clear();
        cache.uploadQueueChanged.notify_all();
    }
}

// Needs both conditions, as the queue can be empty while a batch is still loading. Discarding
// drops requests not yet taken; batches in progress finish and deliver their results.
void TextureCache::waitForAllStreamThreads(bool discardQueued) {
    std::unique_lock lock(streamDescQueueMutex);
    if (discardQueued) {
        streamDescQueue = {};
    }
    streamDescQueueChanged.wait(lock, [this] { return streamDescQueue.empty() && (activeStreamThreads == 0); });
}

// The order follows the work: the upload thread may still queue stream requests, the stream
// threads turn them into results, and the upload thread must then enter those. The counters are
// reset last, so that the drained loads do not count.
void TextureCache::drainReplacementStreams() {
    waitForUploadThreadIdle();
    waitForAllStreamThreads(false);
    waitForUploadThreadIdle();
    resetStreamPerformanceCounters();
}

} // namespace XELU
