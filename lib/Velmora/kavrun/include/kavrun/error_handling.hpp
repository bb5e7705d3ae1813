// Fatal conditions and messages to the user.
#pragma once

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

} // namespace kavrun::error_handling
