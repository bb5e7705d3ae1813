// The four render hooks another component installs into the renderer: set
// on one thread, read on the renderer's threads.
#include <atomic>

#include "xelu/hooks/render_hooks.hpp"

namespace XELU {

namespace {
std::atomic<RenderHookInit> hookInit{nullptr};
std::atomic<RenderHookDraw> hookDraw{nullptr};
std::atomic<RenderHookDraw> hookDrawOver{nullptr};
std::atomic<RenderHookDeinit> hookDeinit{nullptr};
} // namespace

void SetRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDraw drawOver, RenderHookDeinit deinit) {
    hookInit.store(init);
    hookDraw.store(draw);
    hookDrawOver.store(drawOver);
    hookDeinit.store(deinit);
}

RenderHookInit GetRenderHookInit() { return hookInit.load(); }
RenderHookDraw GetRenderHookDraw() { return hookDraw.load(); }
RenderHookDraw GetRenderHookDrawOver() { return hookDrawOver.load(); }
RenderHookDeinit GetRenderHookDeinit() { return hookDeinit.load(); }

} // namespace XELU
