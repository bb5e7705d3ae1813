// The debugger's scripts and its picking are not built yet: no script waits
// to run, and a right click picks nothing.
#include "jorvo/unbuilt.hpp"
#include "xelu/debugger/debugger_inspector.hpp"

namespace XELU {

bool DebuggerInspector::hasPendingScripts() const {
    jorvo::not_built_yet("XELU::DebuggerInspector::hasPendingScripts");
    return false;
}

void DebuggerInspector::rightClick(float, float) { jorvo::not_built_yet("XELU::DebuggerInspector::rightClick"); }

} // namespace XELU
