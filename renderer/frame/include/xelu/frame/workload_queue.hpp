#pragma once

// The ring of workloads between the display-list side (the Gfx thread, which
// records into the workload at the write cursor) and the render thread. The
// write cursor does not move while a display list is interpreted, so the
// display-list side reaches the workload being recorded as
// `workloads[writeCursor]`.
//
// Only the ring is declared so far; the queue's threads, ids and hand-over
// come with the render thread.

#include <array>
#include <cstdint>

#include "xelu/records/workload.hpp"

namespace XELU {

class WorkloadQueue {
public:
    static constexpr int32_t WorkloadCount = 4;

    std::array<Workload, WorkloadCount> workloads;
    // Slot indices 0 to 3: the slot being filled, the first published slot
    // not yet taken by the render thread, and the newest slot it finished.
    int32_t readCursor = 0;
    int32_t writeCursor = 0;
    int32_t barrierCursor = 0;
};

} // namespace XELU
