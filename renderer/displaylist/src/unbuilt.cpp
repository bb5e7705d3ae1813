// Not built yet: the developer inspector's window (it shows nothing) and the
// native framebuffer read-back of a frame rendered to RAM (the frame is
// prepared for the render thread as without read-back; RDRAM is not written).
#include "jorvo/unbuilt.hpp"
#include "xelu/displaylist/state.hpp"

namespace XELU {

void State::inspect() { jorvo::not_built_yet("XELU::State::inspect"); }

void State::fullSyncNativeFramebuffers(Workload &workload, uint64_t) {
    jorvo::not_built_yet("XELU::State::fullSyncNativeFramebuffers");
    fullSyncPrepareTiles(workload);
    rdramCheckPending = true;
}

} // namespace XELU
