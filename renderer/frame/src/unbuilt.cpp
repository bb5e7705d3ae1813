// The render thread's loop is not built yet: the thread names itself and
// waits until the queue stops, taking no workload.
#include "jorvo/unbuilt.hpp"
#include "xelu/common/thread.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {

void WorkloadQueue::renderThreadLoop() {
    Thread::setCurrentThreadName("XELU Workload");
    jorvo::not_built_yet("XELU::WorkloadQueue::renderThreadLoop");
    std::unique_lock<std::mutex> lock(cursorMutex);
    cursorChanged.wait(lock, [&] { return !threadsRunning; });
}

} // namespace XELU
