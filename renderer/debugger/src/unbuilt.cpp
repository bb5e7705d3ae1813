// The debugger's scripts and file dialogs are not built yet: no file dialog
// is ever open and no script waits to run.
#include "jorvo/unbuilt.hpp"
#include "xelu/debugger/debugger_inspector.hpp"
#include "xelu/debugger/file_dialog.hpp"

namespace XELU {

bool DebuggerInspector::hasPendingScripts() const {
    jorvo::not_built_yet("XELU::DebuggerInspector::hasPendingScripts");
    return false;
}

bool FileDialog::isOpen() {
    jorvo::not_built_yet("XELU::FileDialog::isOpen");
    return false;
}

} // namespace XELU
