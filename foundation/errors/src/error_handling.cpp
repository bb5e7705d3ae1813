/*
 * Writes messages to standard error and passes them to the host's callbacks, held in one
 * process-wide copy that starts with none set. A fatal condition ends the process here, while
 * report_fatal_error() returns to its caller.
 */
#include "jorvo/errors/error_handling.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavrun {

namespace {
error_handling::callbacks_t error_callbacks{};

[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    std::fflush(stderr);
    // Runs handlers registered with at_quick_exit, but not those of atexit.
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

void report_not_saved(const char* path, const char* reason) {
    std::fprintf(stderr, "JORVO_NOT_SAVED path=%s reason=%s\n", path, reason);
    std::fflush(stderr);
    if (error_callbacks.not_saved != nullptr) {
        error_callbacks.not_saved(path, reason);
    }
}

void fatal(const char* text, int status, source_location where) {
    message_box(text);
    quick_exit(where.file_name(), static_cast<int>(where.line()), where.function_name(), status);
}

void report_fatal_error(const std::exception_ptr& error) {
    std::string what = "unknown exception";
    bool shown = false;
    // Rethrowing a null exception_ptr is undefined, so a null one keeps the default text.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const shown_error& e) {
            what = e.what();
            shown = true;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    const std::string text = "Fatal error: " + what;
    if (shown) {
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        message_box(text.c_str());
    }
}
} // namespace error_handling

} // namespace kavrun
