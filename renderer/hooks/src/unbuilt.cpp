// The native render integration's render tasks are not built yet: no render
// task is ever found, and each call says once that it is missing.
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

} // namespace XELU
