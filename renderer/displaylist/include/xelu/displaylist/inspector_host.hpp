#pragma once

// What the developer inspector's state window needs of the application,
// which lives above the display-list side: the overlay with the mutex that
// guards it, the flag a newly created overlay raises, the hand-over of the
// edited configurations to the render thread, multisampling, where the VI
// image lies in the window, the display's refresh rate and the present
// timer. The application answers it.

#include <cstdint>
#include <mutex>

#include "vondo/render_types.hpp"

namespace XELU {

class Inspector;
class ProfilingTimer;
struct VI;

class InspectorHost {
public:
    virtual ~InspectorHost() = default;

    // Guards the overlay; held by the state window for its whole frame.
    virtual std::mutex& inspectorMutex() = 0;
    // The overlay, null while it is off. Under inspectorMutex.
    virtual Inspector* inspector() = 0;
    // Whether an overlay was created since the last call; clears the flag.
    // Under inspectorMutex.
    virtual bool takeInspectorOpened() = 0;

    // The hand-over: each copies the application's configuration of its kind
    // into the shared queue resources under their lock. A new user
    // configuration counts as the newest one and waits to be applied;
    // discardFramebuffers also makes the render thread rebuild its render
    // targets.
    virtual void updateUserConfig(bool discardFramebuffers) = 0;
    virtual void updateEmulatorConfig() = 0;
    virtual void updateEnhancementConfig() = 0;
    // Drains the queues and rebuilds the multisampled resources for the user
    // configuration's sample count.
    virtual void updateMultisampling() = 0;

    // The viewport and scissor in which the VI image is shown in the window,
    // for the render thread's resolution scale pair and the downsample
    // multiplier; useFbSize sizes the source image from the VI framebuffer
    // instead of 320 by 240.
    virtual void getViewportAndScissor(const VI& vi, float resolutionScaleX, float resolutionScaleY,
                                       uint32_t downsample, bool useFbSize, vondo::RenderViewport& viewport,
                                       vondo::RenderRect& scissor) = 0;
    // Hz of the display that shows the window; 0 when unknown.
    virtual uint32_t windowRefreshRate() = 0;
    // The present thread's time between presents.
    virtual const ProfilingTimer& presentTimer() = 0;
};

} // namespace XELU
