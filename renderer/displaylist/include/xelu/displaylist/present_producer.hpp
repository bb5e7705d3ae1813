#pragma once

// What the display-list side needs of the present queue, which lives above
// it: the entry being filled, publishing it, and the waits of the debugger's
// hold. The application's present queue answers it.

#include <cstdint>
#include <mutex>

#include "xelu/common/vi.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/present.hpp"

namespace XELU {

class PresentProducer {
public:
    virtual ~PresentProducer() = default;
    // The entry at the write cursor, and the one before it.
    virtual Present& writePresent() = 0;
    virtual Present& previousPresent() = 0;
    // Publishes the entry at the write cursor; blocks while the ring is full.
    virtual void advanceToNextPresent(uint64_t id) = 0;
    virtual void waitForPresentId(uint64_t id) = 0;
    virtual void waitForIdle() = 0;
    virtual void repeatLastPresent() = 0;
    // Held while framebuffer operations for an entry are recorded; the
    // present thread performs operations on the same render targets.
    virtual std::mutex& presentMutex() = 0;
    virtual FramebufferChangePool& operationsChangePool() = 0;
    // The VIs the present thread has shown; save states carry them.
    virtual VIHistory& presentVIHistory() = 0;
    // The developer switch that turns early presentation off.
    virtual bool earlyPresentationDisabled() const = 0;
};

} // namespace XELU
