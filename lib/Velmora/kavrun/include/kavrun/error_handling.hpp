// Fatal conditions and messages to the user.
#pragma once

#include <source_location>

namespace kavrun::error_handling {

struct callbacks_t {
    void (*message_box)(const char* text) = nullptr;
};

void set_callbacks(const callbacks_t& callbacks);

// Writes the text and a newline to standard error, then shows it through the
// host's message box when one is registered.
void message_box(const char* text);

// Ends the process with the status, without running static destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

// The one way the program ends on a fatal condition: shows the text through
// message_box, then ends through quick_exit with the caller's source location.
[[noreturn]] void fatal(const char* text, int status = 1,
                        std::source_location where = std::source_location::current());

} // namespace kavrun::error_handling
