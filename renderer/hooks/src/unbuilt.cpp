// The native render integration is not built yet: no render task is ever
// found, and each call says once that it is missing.
#include "jorvo/unbuilt.hpp"
#include "xelu/hooks/render_hooks.hpp"

namespace XELU {

void submitModernRenderTask(std::uint64_t, std::uint32_t) { jorvo::not_built_yet("XELU::submitModernRenderTask"); }
bool beginModernRenderTask(std::uint64_t, std::uint32_t) {
    jorvo::not_built_yet("XELU::beginModernRenderTask");
    return false;
}
void endModernRenderTask() { jorvo::not_built_yet("XELU::endModernRenderTask"); }
void resetModernRenderTasks() { jorvo::not_built_yet("XELU::resetModernRenderTasks"); }
ModernRenderState getModernTaskRenderState() {
    jorvo::not_built_yet("XELU::getModernTaskRenderState");
    return {};
}

// No hook is ever stored.
void SetRenderHooks(RenderHookInit, RenderHookDraw, RenderHookDeinit) { jorvo::not_built_yet("XELU::SetRenderHooks"); }
RenderHookInit GetRenderHookInit() {
    jorvo::not_built_yet("XELU::GetRenderHookInit");
    return nullptr;
}
RenderHookDraw GetRenderHookDraw() {
    jorvo::not_built_yet("XELU::GetRenderHookDraw");
    return nullptr;
}
RenderHookDeinit GetRenderHookDeinit() {
    jorvo::not_built_yet("XELU::GetRenderHookDeinit");
    return nullptr;
}

} // namespace XELU
