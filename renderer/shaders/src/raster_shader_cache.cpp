/*
 * Compiles material pipelines on background threads and hands them out once they are ready. submit
 * filters out descriptions already seen and queues the rest; a CompilationThread takes one, builds
 * a RasterShader outside the locks and stores it in the map that getGPUShader searches. The seen
 * set, the queue and the map each have their own mutex, and no method holds two of them at once.
 * setup must come before the first submit, because the workers use the device and the uber
 * shader's pipeline layout. To start afresh, call waitForAll before destroyAll, or a compilation
 * still running may add its result to the emptied map.
 */
#include "xelu/shaders/raster_shader_cache.hpp"

#include <cstdio>
#include <exception>

#include "xelu/common/thread.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

RasterShaderCache::CompilationThread::CompilationThread(RasterShaderCache* shaderCache) : shaderCache(shaderCache) {
    // Set before the thread starts; otherwise loop could see false and return at once.
    threadRunning = true;
    thread = std::make_unique<std::thread>(&CompilationThread::loop, this);
}

RasterShaderCache::CompilationThread::~CompilationThread() {
    {
        // The flag changes under the queue mutex so that a worker cannot test it, miss the
        // notification and then sleep for good. All threads are woken because they share one
        // condition variable and a single wake-up could reach the wrong one.
        std::lock_guard lock(shaderCache->descQueueMutex);
        threadRunning = false;
    }
    shaderCache->descQueueChanged.notify_all();
    if (thread->joinable()) {
        thread->join();
    }
}

void RasterShaderCache::CompilationThread::loop() {
    Thread::setCurrentThreadName("XELU Shader");
    PerformanceProfiler::setThreadName("XELU Shader");
    // Written before compiling is first set under the lock, so the cache destructor, which reads
    // the id only while compiling is true, finds a valid one.
    threadId = Thread::currentThreadId();
    Thread::setCurrentThreadPriority(Thread::Priority::Idle);

    RasterShaderCache& cache = *shaderCache;
    while (threadRunning) {
        ShaderDescription description;
        {
            std::unique_lock lock(cache.descQueueMutex);
            cache.descQueueChanged.wait(lock, [&] { return !threadRunning || !cache.descQueue.empty(); });
            // Stopping takes priority over pending work: descriptions still queued are abandoned.
            if (!threadRunning) {
                return;
            }
            if (cache.descQueue.empty()) {
                continue;
            }
            // Counted under the same lock as the pop. Otherwise waitForAll could find an empty
            // queue and a zero count while this description was about to compile.
            cache.descQueueActiveCount++;
            compiling = true;
            description = cache.descQueue.front();
            cache.descQueue.pop_front();
        }

        const uint64_t hash = description.hash();
        PerformanceScope scope(PerformanceCategory::Cpu, "Shader.SpecializationCompile", hash);
        // An exception leaving a thread function would end the process, so failures stop here. The
        // description stays in descSet, so it is not tried again until destroyAll, and
        // getGPUShader keeps returning null for it.
        try {
            auto shader =
                std::make_unique<RasterShader>(cache.device, description, cache.shaderUber->pipelineLayout.get(),
                                               cache.shaderFormat, cache.multisampling, &cache.optimizerCache);
            // Taken only after the compilation, so lookups wait for no more than the insertion.
            std::lock_guard lock(cache.shaderMapMutex);
            cache.shaderMap.try_emplace(description, std::move(shader));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Material specialization %016llX failed: %s. Using the dynamic material pipeline.\n",
                         (unsigned long long)hash, e.what());
        } catch (...) {
            std::fprintf(
                stderr,
                "Material specialization %016llX failed with an unknown error. Using the dynamic material pipeline.\n",
                (unsigned long long)hash);
        }

        {
            std::lock_guard lock(cache.descQueueMutex);
            cache.descQueueActiveCount--;
            compiling = false;
        }
        // Wakes waitForAll, which waits on the same condition variable as the workers.
        cache.descQueueChanged.notify_all();
        scope.end();
    }
}

RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount)
        : threadCount(threadCount), uberThreadCount(uberThreadCount) {
    // Threads start in the constructor body, when all members already exist. Until setup and
    // submit are called they just wait on the empty queue.
    for (uint32_t i = 0; i < threadCount; i++) {
        compilationThreads.push_back(std::make_unique<CompilationThread>(this));
    }
}

RasterShaderCache::~RasterShaderCache() {
    // The threads compile at the lowest priority: on a busy machine a
    // compilation in progress would hold the shut-down for many seconds, so
    // all are told to stop and those compiling are raised to normal priority
    // before the first is joined (where the system allows it; otherwise they
    // finish at their own pace).
    {
        std::lock_guard lock(descQueueMutex);
        for (const std::unique_ptr<CompilationThread>& compilation : compilationThreads) {
            compilation->threadRunning = false;
            if (compilation->compiling) {
                Thread::setThreadPriority(compilation->threadId, Thread::Priority::Normal);
            }
        }
    }
    descQueueChanged.notify_all();
    // Joins every worker, after which the members below can be cleared without their locks. The
    // uber shader goes last because the materials were built with its pipeline layout.
    compilationThreads.clear();
    {
        std::lock_guard lock(shaderMapMutex);
        shaderMap.clear();
    }
    descSet.clear();
    descQueue.clear();
    optimizerCache = OptimizerCacheSPIRV();
    shaderUber.reset();
}

void RasterShaderCache::setup(vondo::RenderDevice* device, vondo::RenderShaderFormat shaderFormat,
                              const ShaderLibrary* shaderLibrary, const vondo::RenderMultisampling& multisampling) {
    PerformanceScope scope(PerformanceCategory::Cpu, "Shader.CacheSetup", multisampling.sampleCount, threadCount);
    this->device = device;
    this->shaderFormat = shaderFormat;
    this->multisampling = multisampling;
    // Releases the previous uber shader, including its threads, before the new one is built, so
    // the two never exist together.
    shaderUber.reset();
    shaderUber =
        std::make_unique<RasterShaderUber>(device, shaderFormat, multisampling, shaderLibrary, uberThreadCount);
    if (shaderFormat == vondo::RenderShaderFormat::SPIRV) {
        optimizerCache.initialize();
    }
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    {
        std::lock_guard lock(descSetMutex);
        // A second submit of an equal description ends here, whether the first is queued,
        // compiling, finished or failed.
        if (!descSet.insert(description).second) {
            return;
        }
    }
    {
        std::lock_guard lock(descQueueMutex);
        descQueue.push_back(description);
    }
    descQueueChanged.notify_all();
}

// Null means not ready, failed or never submitted. The cache keeps ownership, so the pointer is
// valid only until destroyAll or the cache's destruction.
RasterShader* RasterShaderCache::getGPUShader(const ShaderDescription& description) const {
    std::lock_guard lock(shaderMapMutex);
    auto it = shaderMap.find(description);
    return (it != shaderMap.end()) ? it->second.get() : nullptr;
}

RasterShaderUber* RasterShaderCache::getGPUShaderUber() const { return shaderUber.get(); }

size_t RasterShaderCache::shaderCount() const {
    std::lock_guard lock(shaderMapMutex);
    return shaderMap.size();
}

void RasterShaderCache::waitForAll() {
    PerformanceScope scope(PerformanceCategory::Wait, "Shader.ActiveCompilationDrain");
    std::unique_lock lock(descQueueMutex);
    // Drops what has not been started and waits only for compilations in progress. Dropped
    // descriptions remain in descSet, so submit ignores them until destroyAll clears it.
    std::deque<ShaderDescription>().swap(descQueue);
    descQueueChanged.wait(lock, [this] { return descQueueActiveCount == 0; });
}

void RasterShaderCache::destroyAll() {
    {
        std::lock_guard lock(shaderMapMutex);
        shaderMap.clear();
    }
    std::lock_guard lock(descSetMutex);
    descSet.clear();
}

} // namespace XELU
