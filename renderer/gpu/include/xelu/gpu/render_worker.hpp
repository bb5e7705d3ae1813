#pragma once

// Every GPU submission of the renderer goes through a render worker: one
// command list, the queue it is submitted on, a fence, and the resources that
// must outlive the GPU work that uses them. Workers created with a parent
// share the parent's queue and the one mutex that serialises submissions to
// it. A worker is used by one thread at a time.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vondo/render_interface.hpp"

namespace XELU {

class RenderWorker {
public:
    vondo::RenderDevice* device = nullptr;
    std::string name;
    // Profiler identities: unique per worker; per root worker (children copy
    // it); per native queue.
    uint64_t workerIdentity = 0;
    uint64_t workerOrdinal = 0;
    uint64_t queueIdentity = 0;
    vondo::RenderCommandListType commandListType = vondo::RenderCommandListType::UNKNOWN;
    std::unique_ptr<vondo::RenderCommandQueue> ownedQueue; // Null for a child.
    vondo::RenderCommandQueue* commandQueue = nullptr;
    std::shared_ptr<std::mutex> queueMutex;
    std::atomic<int32_t> pendingExecutions{0};
    std::unique_ptr<vondo::RenderCommandList> commandList;
    std::unique_ptr<vondo::RenderCommandFence> commandFence;
    // Kept alive until the fence of the next submission has been waited for.
    std::vector<std::shared_ptr<void>> pendingReleases;
    // Kept alive until the fence of the submission in flight has been waited for.
    std::vector<std::shared_ptr<void>> inFlightReleases;

    // Throws std::runtime_error "<name>: command queue creation failed" or
    // "<name>: command list or fence creation failed".
    RenderWorker(vondo::RenderDevice* device, const std::string& name, vondo::RenderCommandListType commandListType,
                 RenderWorker* parent = nullptr);
    // The caller must have waited for outstanding work.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Submits the command list with the fence. Throws std::logic_error
    // "Submission resources reused before their fence retired" while the
    // previous submission still holds resources.
    void execute();
    void execute(vondo::RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                 vondo::RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount);
    // Waits for the fence of the last submission and releases its resources.
    void wait();
    // false at once when nothing was submitted since the last wait.
    bool waitIfPending();

    // The number of slots of the process-wide registry of root workers.
    static constexpr uint32_t RegistrySlotCount = 64;

private:
    void submit(const char* scopeName, vondo::RenderCommandSemaphore* const* waitSemaphores,
                uint32_t waitSemaphoreCount, vondo::RenderCommandSemaphore* const* signalSemaphores,
                uint32_t signalSemaphoreCount);
};

// Records, submits and waits for one-off work: the constructor begins the
// worker's command list; the destructor ends, executes and waits, unless the
// scope is left by an exception, which abandons the recording.
class RenderWorkerExecution {
public:
    explicit RenderWorkerExecution(RenderWorker* worker);
    ~RenderWorkerExecution() noexcept(false);
    RenderWorkerExecution(const RenderWorkerExecution&) = delete;
    RenderWorkerExecution& operator=(const RenderWorkerExecution&) = delete;

private:
    RenderWorker* worker;
    int uncaughtExceptions;
};

} // namespace XELU
