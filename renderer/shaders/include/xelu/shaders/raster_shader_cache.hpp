#pragma once

// Turns the materials a game uses into specialised raster pipelines on
// background threads without making a frame wait: submitted descriptions are
// de-duplicated and queued, "XELU Shader" threads build a RasterShader for
// each, and draws use the generic pipelines (also owned here) until it exists.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "xelu/shaders/raster_shader.hpp"
#include "xelu/shaders/raster_shader_uber.hpp"

namespace XELU {

class ShaderLibrary;

class RasterShaderCache {
public:
    struct DescriptionHash {
        size_t operator()(const ShaderDescription& description) const { return size_t(description.hash()); }
    };

    struct DescriptionEqual {
        bool operator()(const ShaderDescription& a, const ShaderDescription& b) const { return a == b; }
    };

    class CompilationThread {
    public:
        RasterShaderCache* shaderCache = nullptr;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> threadRunning{false};
        // Set by the thread before it takes its first description.
        std::atomic<uint32_t> threadId{0};
        // Under descQueueMutex: a description is being compiled, so the
        // thread is alive until it takes the mutex again.
        bool compiling = false;

        explicit CompilationThread(RasterShaderCache* shaderCache);
        ~CompilationThread();
        void loop();
    };

    vondo::RenderDevice* device = nullptr;
    std::unique_ptr<RasterShaderUber> shaderUber;
    OptimizerCacheSPIRV optimizerCache;
    std::mutex descSetMutex;
    std::deque<ShaderDescription> descQueue;
    std::mutex descQueueMutex;
    int32_t descQueueActiveCount = 0;
    std::condition_variable descQueueChanged;
    std::unordered_set<ShaderDescription, DescriptionHash, DescriptionEqual> descSet;
    std::unordered_map<ShaderDescription, std::unique_ptr<RasterShader>, DescriptionHash, DescriptionEqual> shaderMap;
    mutable std::mutex shaderMapMutex;
    std::list<std::unique_ptr<CompilationThread>> compilationThreads;
    uint32_t threadCount = 0;
    uint32_t uberThreadCount = 0;
    vondo::RenderShaderFormat shaderFormat = vondo::RenderShaderFormat::UNKNOWN;
    vondo::RenderMultisampling multisampling;

    RasterShaderCache(uint32_t threadCount, uint32_t uberThreadCount);
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    void setup(vondo::RenderDevice* device, vondo::RenderShaderFormat shaderFormat, const ShaderLibrary* shaderLibrary,
               const vondo::RenderMultisampling& multisampling);
    void submit(const ShaderDescription& description);
    RasterShader* getGPUShader(const ShaderDescription& description) const;
    RasterShaderUber* getGPUShaderUber() const;
    size_t shaderCount() const;
    void waitForAll();
    void destroyAll();
};

} // namespace XELU
