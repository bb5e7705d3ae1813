// The debugger's scripts are not built yet: no script waits to run.
#include "jorvo/unbuilt.hpp"
#include "xelu/debugger/debugger_inspector.hpp"

namespace XELU {

bool DebuggerInspector::hasPendingScripts() const {
    jorvo::not_built_yet("XELU::DebuggerInspector::hasPendingScripts");
    return false;
}

} // namespace XELU
