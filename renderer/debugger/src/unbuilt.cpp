// The developer inspector is not built yet: it shows nothing and wants no
// input, no file dialog is ever open and no script waits to run.
#include "jorvo/unbuilt.hpp"
#include "xelu/debugger/debugger_inspector.hpp"
#include "xelu/debugger/file_dialog.hpp"
#include "xelu/debugger/inspector.hpp"

namespace XELU {

Inspector::Inspector(vondo::RenderDevice*, vondo::RenderSwapChain*, int32_t, SDL_Window*) {
    jorvo::not_built_yet("XELU::Inspector");
}
Inspector::~Inspector() = default;
void Inspector::setIniPath(const std::filesystem::path&) { jorvo::not_built_yet("XELU::Inspector::setIniPath"); }
bool Inspector::handleSdlEvent(SDL_Event*) {
    jorvo::not_built_yet("XELU::Inspector::handleSdlEvent");
    return false;
}
void Inspector::draw(vondo::RenderCommandList*) { jorvo::not_built_yet("XELU::Inspector::draw"); }

bool DebuggerInspector::hasPendingScripts() const {
    jorvo::not_built_yet("XELU::DebuggerInspector::hasPendingScripts");
    return false;
}

bool FileDialog::isOpen() {
    jorvo::not_built_yet("XELU::FileDialog::isOpen");
    return false;
}

} // namespace XELU
