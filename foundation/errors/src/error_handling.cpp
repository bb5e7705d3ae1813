#include "kavrun/error_handling.hpp"

#include <cstdio>
#include <cstdlib>

namespace kavrun {

namespace {
error_handling::callbacks_t error_callbacks{};

[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    std::fflush(stderr);
    std::quick_exit(status);
}
} // namespace

namespace error_handling {
void set_callbacks(const callbacks_t& callbacks) { error_callbacks = callbacks; }

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (error_callbacks.message_box != nullptr) {
        error_callbacks.message_box(text);
    }
}

void fatal(const char* text, int status, source_location where) {
    message_box(text);
    quick_exit(where.file_name(), static_cast<int>(where.line()), where.function_name(), status);
}
} // namespace error_handling

} // namespace kavrun
