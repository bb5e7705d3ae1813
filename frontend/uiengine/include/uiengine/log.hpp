// The engine's diagnostic lines: one line of "UIENGINE_<AREA> key=value ..."
// each. They go to standard error unless a handler is set (the UI runtime
// and the tests set one).
#pragma once

#include <functional>
#include <string_view>

namespace uiengine {

using LogHandler = std::function<void(std::string_view line)>;

// Replaces the handler and returns the previous one; an empty handler
// restores standard error.
LogHandler SetLogHandler(LogHandler handler);

// Writes one line (without its line break) through the handler.
void LogLine(std::string_view line);

} // namespace uiengine
