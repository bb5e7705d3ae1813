/*
 * Passes workloads from a producer to consuming threads through a ring of slots, and keeps a
 * workload id that other code can wait on. The producer publishes a slot, a consumer takes it, and
 * the id is raised once the consumer reports progress. Beside that, an idle loop submits one tiny
 * compute dispatch after another while idleActive is set. Shutdown has a fixed order: stop clears
 * the running flag and wakes the waiters, and then join collects the threads.
 */
#include "xelu/frame/workload_queue.hpp"

#include "xelu/common/thread.hpp"
#include "xelu/draw/framebuffer_renderer.hpp"
#include "xelu/frame/rsp_processor.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/framebuffer/render_framebuffer_manager.hpp"
#include "xelu/gpu/render_worker.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/shaders/shader_library.hpp"

namespace XELU {

WorkloadQueue::WorkloadQueue() { reset(); }

WorkloadQueue::~WorkloadQueue() {
    stop();
    join();
}

void WorkloadQueue::reset() {
    for (Workload& workload : workloads) {
        workload.reset();
    }

    ring.reset();
    lastWorkloadId.set(0);
    lastPresentId = 0;
}

void WorkloadQueue::stop() {
    threadsRunning.exchange(false);
    {
        // The flag is cleared before this lock, so the idle thread either sees it in its predicate
        // or is already waiting when the notification comes. Without the lock the notification
        // could fall between its check and its sleep.
        std::lock_guard<std::mutex> lock(idleMutex);
        idleChanged.notify_all();
    }
    ring.wake();
    lastWorkloadId.wake();
    if (ext.sharedResources != nullptr) {
        std::lock_guard<std::mutex> lock(ext.sharedResources->presentationMutex);
        ext.sharedResources->presentationChanged.notify_all();
    }
}

void WorkloadQueue::join() {
    for (std::unique_ptr<std::thread>* thread : {&renderThread, &idleThread}) {
        if (*thread != nullptr) {
            if ((*thread)->joinable()) {
                (*thread)->join();
            }
            thread->reset();
        }
    }
}

void WorkloadQueue::advanceToNextWorkload(uint64_t workloadId) {
    // Taken before publish, so the recorded duration is the time spent inside it. A publish that
    // returns false leaves no record.
    const uint64_t start = PerformanceProfiler::nowNanoseconds();
    if (!ring.publish()) {
        return;
    }

    PerformanceProfiler::recordDuration(PerformanceCategory::Wait, "FrameProduction.WorkloadProducerBackpressure",
                                        start, PerformanceProfiler::nowNanoseconds(), workloadId,
                                        uint64_t(ring.writeSlot()), 0);
}

bool WorkloadQueue::waitForWorkloadId(uint64_t workloadId) { return lastWorkloadId.waitFor(workloadId); }

// Returns as soon as renderMutex can be taken, so it waits for whoever holds it at that moment and
// keeps nothing locked afterwards.
void WorkloadQueue::waitForIdle() { std::lock_guard<std::mutex> lock(renderMutex); }

void WorkloadQueue::repeatLastWorkload() { ring.repeatLast(); }

bool WorkloadQueue::threadTakeWorkload(int32_t& slot) {
    SlotRing::Taken taken;
    if (!ring.take(taken)) {
        return false;
    }
    slot = taken.slot;
    return true;
}

void WorkloadQueue::threadAdvanceBarrier() { ring.advanceBarrier(); }

void WorkloadQueue::threadAdvanceWorkloadId(uint64_t workloadId) { lastWorkloadId.set(workloadId); }

void WorkloadQueue::threadPublishFirstFrame(const Workload& workload) {
    // The id goes up before the wait below, so threads waiting for this workload are not held back
    // by the first image. A waitPresentId of 0 means there is no image to wait for.
    threadAdvanceWorkloadId(workload.submittedId);
    if ((workload.waitPresentId != 0) && (ext.presentQueue != nullptr)) {
        PerformanceScope scope(PerformanceCategory::Wait, "Workload.FirstImageReadyWait", workload.submittedId,
                               workload.waitPresentId);
        ext.presentQueue->waitForFirstImageReady(workload.waitPresentId);
    }
}

void WorkloadQueue::idleThreadLoop() {
    Thread::setCurrentThreadName("XELU Idle");
    while (threadsRunning) {
        {
            std::unique_lock<std::mutex> lock(idleMutex);
            idleChanged.wait(lock, [&] { return idleActive || !threadsRunning; });
        }
        if (!threadsRunning) {
            return;
        }

        // If another thread holds idleWorkMutex, this pass submits nothing and tries again after
        // the sleep.
        std::unique_lock<std::mutex> work(idleWorkMutex, std::try_to_lock);
        if (work.owns_lock()) {
            RenderWorker* worker = ext.workloadGraphicsWorker;
            vondo::RenderCommandList* list = worker->commandList.get();
            list->begin();
            list->setPipeline(ext.shaderLibrary->idle.pipeline.get());
            list->setComputePipelineLayout(ext.shaderLibrary->idle.pipelineLayout.get());
            list->dispatch(1, 1, 1);
            list->end();
            worker->execute();
            // The same command list is recorded again on the next pass, so the work has to finish
            // before the mutex is released.
            worker->wait();
            work.unlock();
        }

        Thread::sleepMilliseconds(1);
    }
}

} // namespace XELU
