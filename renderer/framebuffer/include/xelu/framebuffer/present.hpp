#pragma once

// One screen handed from the display-list side to the present thread.

#include <cstdint>
#include <vector>

#include "xelu/common/vi.hpp"
#include "xelu/framebuffer/framebuffer_operation.hpp"

namespace XELU {

struct Present {
    VI screenVI = {};
    // The VI framebuffer's bytes in the N64's byte order; shown when no
    // tracked framebuffer is.
    std::vector<uint8_t> fbStorage;
    // RAM uploads into render targets, run before this screen is drawn;
    // their changes live in the queue's operationsChangePool.
    std::vector<FramebufferOperation> fbOperations;
    // A framebuffer the debugger shows instead of the VI's.
    uint32_t debuggerFbAddress = 0;
    bool debuggerFbActive = false;
    // Shown again while the debugger holds the game: not released a second
    // time and adds nothing to the VI history.
    bool paused = false;
    uint64_t presentId = 0;
    // The last workload submitted before this screen.
    uint64_t workloadId = 0;
};

} // namespace XELU
