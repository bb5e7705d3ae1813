// The write timestamps, discards and tracking reset of the framebuffer
// records, in their own object file: the render thread uses them, and test
// programs that answer the rest of the manager from their own tables link
// without them.
#include "xelu/framebuffer/framebuffer_manager.hpp"

namespace XELU {

uint64_t FramebufferManager::nextWriteTimestamp() { return ++writeTimestamp; }

void FramebufferManager::performDiscards(const std::vector<uint32_t>& addresses) {
    for (uint32_t address : addresses) {
        framebuffers.erase(address);
    }
}

void FramebufferManager::resetTracking() {
    for (auto& [address, fb] : framebuffers) {
        fb.maxHeight = 0;
        fb.ditherPatterns = {};
    }
}

} // namespace XELU
