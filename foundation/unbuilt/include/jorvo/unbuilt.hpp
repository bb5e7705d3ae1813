#pragma once

// Temporary bodies of services whose subsystems are not built yet call this:
// it writes "NAME: not built yet" to standard error, once per name for the
// life of the process. Callers still return their "nothing there" value.

namespace jorvo {

void not_built_yet(const char* name);

} // namespace jorvo
