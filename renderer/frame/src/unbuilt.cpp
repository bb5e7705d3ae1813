// Drawing a frame of a workload is not built yet: the frame is taken as drawn
// without any GPU work.
#include "jorvo/unbuilt.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {

void WorkloadQueue::threadRenderFrame(const FrameRequest &) { jorvo::not_built_yet("XELU::WorkloadQueue::threadRenderFrame"); }

} // namespace XELU
