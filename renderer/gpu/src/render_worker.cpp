/*
 * Creates workers, submits their command lists and frees held resources once the fence has passed.
 * Under the queue mutex, execute moves pendingReleases to inFlightReleases, and wait clears them;
 * another execute before that is refused while resources are held. Root workers also enter a
 * process-wide registry, through which workers on one native queue get the same queue identity,
 * while a child copies its parent's queue, mutex and identities. RenderWorkerExecution wraps the
 * whole cycle in a scope.
 */
#include "xelu/gpu/render_worker.hpp"

#include <exception>
#include <stdexcept>

#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

namespace {

// The process-wide record of root workers. Created on first use and never
// destroyed, so that workers destroyed during static destruction still find it.
struct WorkerRegistry {
    // Guards slots, nextOrdinal and nextQueueIdentity; nextIdentity is atomic because it is taken
    // without the lock.
    std::mutex mutex;
    RenderWorker* slots[RenderWorker::RegistrySlotCount] = {};
    std::atomic<uint64_t> nextIdentity{1};
    uint64_t nextOrdinal = 1;
    uint64_t nextQueueIdentity = 1;
};

WorkerRegistry& registry() {
    static WorkerRegistry* instance = new WorkerRegistry();
    return *instance;
}

// GPU-side spans of a queue, as a wait span that ends when the back end reports it.
void recordQueueSpan(const char* scopeName, uint64_t startNs, uint64_t endNs, uint64_t userData) {
    const uint64_t now = PerformanceProfiler::nowNanoseconds();
    const uint64_t span = endNs - startNs;
    // The span keeps its length but is placed to end now: start 200, end 500 and now 1000 record
    // 700 to 1000. Without this test now - span could wrap.
    if (now < span) {
        return;
    }

    PerformanceProfiler::recordDuration(PerformanceCategory::Wait, scopeName, now - span, now, userData, 0, 0);
}

} // namespace

RenderWorker::RenderWorker(vondo::RenderDevice* device, const std::string& name,
                           vondo::RenderCommandListType commandListType, RenderWorker* parent)
        : device(device), name(name), commandListType(commandListType) {
    if (parent != nullptr) {
        commandQueue = parent->commandQueue;
        queueMutex = parent->queueMutex;
    } else {
        ownedQueue = device->createCommandQueue(commandListType);
        commandQueue = ownedQueue.get();
        queueMutex = std::make_shared<std::mutex>();
    }

    if (commandQueue == nullptr) {
        throw std::runtime_error(name + ": command queue creation failed");
    }

    commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
    if ((commandList == nullptr) || (commandFence == nullptr)) {
        throw std::runtime_error(name + ": command list or fence creation failed");
    }

    // Registration follows the creation checks that throw, so a constructor failing there leaves
    // no dangling pointer in the slots.
    WorkerRegistry& workers = registry();
    workerIdentity = workers.nextIdentity.fetch_add(1);
    bool capacityExceeded = false;
    if (parent != nullptr) {
        workerOrdinal = parent->workerOrdinal;
        queueIdentity = parent->queueIdentity;
    } else {
        // One lock covers the search and the claim of a slot; otherwise two workers created
        // together on one native queue could miss each other and get different identities.
        std::lock_guard lock(workers.mutex);
        workerOrdinal = workers.nextOrdinal++;
        queueIdentity = 0;
        for (RenderWorker* other : workers.slots) {
            if ((other != nullptr) && (other->device == device) &&
                commandQueue->sharesNativeQueue(other->commandQueue)) {
                queueIdentity = other->queueIdentity;
                break;
            }
        }

        RenderWorker** freeSlot = nullptr;
        for (RenderWorker*& slot : workers.slots) {
            if (slot == nullptr) {
                freeSlot = &slot;
                break;
            }
        }

        if (freeSlot == nullptr) {
            // Without a slot, later workers could not find this one to share its identity, so it
            // gives up even one it matched; 0 stands for none.
            queueIdentity = 0;
            capacityExceeded = true;
        } else {
            if (queueIdentity == 0) {
                queueIdentity = workers.nextQueueIdentity++;
            }

            *freeSlot = this;
        }
    }

    PerformanceProfiler::registerRenderWorker(workerIdentity, name, workerOrdinal, queueIdentity,
                                              uint32_t(commandListType));
    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "RenderWorker.IdentityRegistered",
                                               workerIdentity, workerOrdinal, queueIdentity);
    if (capacityExceeded) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Recorder.WorkerIdentityCapacityExceeded",
                                                   workerIdentity, 0, 0);
    }

    if ((ownedQueue != nullptr) && PerformanceProfiler::enabled()) {
        ownedQueue->profileScopeUserData = queueIdentity;
        ownedQueue->profileScopeCallback = recordQueueSpan;
    }
}

RenderWorker::~RenderWorker() {
    // Only root workers took a slot. Clearing it under the mutex keeps a constructor on another
    // thread from reading a destroyed worker during its search.
    if (ownedQueue != nullptr) {
        WorkerRegistry& workers = registry();
        std::lock_guard lock(workers.mutex);
        for (RenderWorker*& slot : workers.slots) {
            if (slot == this) {
                slot = nullptr;
            }
        }
    }

    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "RenderWorker.IdentityRetired", workerIdentity,
                                               workerOrdinal, queueIdentity);
    // The members go in reverse order: releases, fence, list, mutex, owned queue.
}

void RenderWorker::execute() { submit("RenderWorker.QueueSubmit", nullptr, 0, nullptr, 0); }

void RenderWorker::execute(vondo::RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                           vondo::RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount) {
    submit("RenderWorker.QueueSubmitWithSemaphores", waitSemaphores, waitSemaphoreCount, signalSemaphores,
           signalSemaphoreCount);
}

void RenderWorker::submit(const char* scopeName, vondo::RenderCommandSemaphore* const* waitSemaphores,
                          uint32_t waitSemaphoreCount, vondo::RenderCommandSemaphore* const* signalSemaphores,
                          uint32_t signalSemaphoreCount) {
    // The wait for the mutex is timed as its own span, ended before submitScope starts, so
    // contention between workers does not count as submission time.
    PerformanceScope mutexScope(PerformanceCategory::Wait, "RenderWorker.QueueMutexWait", workerIdentity);
    std::unique_lock lock(*queueMutex);
    mutexScope.end();

    PerformanceScope submitScope(PerformanceCategory::Cpu, scopeName, workerIdentity);
    // Tested before the swap, so a refused submission leaves both lists as they were. Past it
    // inFlightReleases is empty, so the swap leaves pendingReleases empty for the next recording.
    if (!inFlightReleases.empty()) {
        throw std::logic_error("Submission resources reused before their fence retired");
    }

    std::swap(pendingReleases, inFlightReleases);
    const vondo::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, waitSemaphores, waitSemaphoreCount, signalSemaphores,
                                      signalSemaphoreCount, commandFence.get());
    submitScope.end();
    pendingExecutions++;
}

void RenderWorker::wait() {
    PerformanceScope fenceScope(PerformanceCategory::Wait, "RenderWorker.FenceWait", workerIdentity);
    // Done without the queue mutex, so workers sharing it are not held up by this lock while the
    // fence is pending.
    commandQueue->waitForCommandFence(commandFence.get());
    fenceScope.end();

    PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "RenderWorker.FenceObserved", workerIdentity,
                                               workerOrdinal, queueIdentity);
    // A wait with no submission counted releases nothing and keeps the count from going negative.
    if (pendingExecutions.load() != 0) {
        pendingExecutions--;
        inFlightReleases.clear();
    }
}

bool RenderWorker::waitIfPending() {
    // The count is tested first because wait goes to the fence whatever the count is.
    if (pendingExecutions.load() == 0) {
        return false;
    }

    wait();
    return true;
}

RenderWorkerExecution::RenderWorkerExecution(RenderWorker* worker)
        : worker(worker), uncaughtExceptions(std::uncaught_exceptions()) {
    worker->commandList->begin();
}

// A destructor is noexcept by default, so without noexcept(false) the std::logic_error from
// execute would end the program instead of reaching the caller.
RenderWorkerExecution::~RenderWorkerExecution() noexcept(false) {
    // Counts are compared, not just whether an exception is active: a scope opened during
    // unwinding starts at 1 and still submits at 1, but abandons its recording at 2.
    if (std::uncaught_exceptions() > uncaughtExceptions) {
        return;
    }

    worker->commandList->end();
    worker->execute();
    worker->wait();
}

} // namespace XELU
