// Fatal conditions and messages to the user.
#pragma once

#include <exception>
#include <stdexcept>

namespace kavrun::error_handling {

// Where a call was written, taken as std::source_location takes it (the
// library of clang 14 builds has no std::source_location).
struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                             const char* function = __builtin_FUNCTION()) {
        return source_location{file, line, function};
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }
    constexpr const char* function_name() const { return function_; }

    const char* file_ = "";
    unsigned line_ = 0;
    const char* function_ = "";
};

struct callbacks_t {
    void (*message_box)(const char* text) = nullptr;
    // Tells the player on screen that the file at `path` was not saved, and
    // why (report_not_saved).
    void (*not_saved)(const char* path, const char* reason) = nullptr;
};

// The status of a process that ends on a fatal condition.
inline constexpr int fatal_status = 1;

void set_callbacks(const callbacks_t& callbacks);

// Writes the text and a newline to standard error, then shows it through the
// host's message box when one is registered.
void message_box(const char* text);

// A file written on the player's behalf (a setting, the controls, a mod's
// list or configuration) that could not be saved: writes "JORVO_NOT_SAVED
// path=<path> reason=<reason>" to standard error (the debug log) and tells
// the host, when one is registered. What the file was to hold stays in
// effect in the running program; its next write tries again.
void report_not_saved(const char* path, const char* reason);

// The one way the program ends on a fatal condition: shows the text through
// message_box, writes "Exiting with exit status '<status>'. Function
// <function>, at file <file>:<line>" with the caller's source location to
// standard error and ends the process with the status, without running
// static destructors.
[[noreturn]] void fatal(const char* text, int status = fatal_status,
                        source_location where = source_location::current());

// An error whose own message the user has been shown through message_box
// already, thrown on to end the session: one fault shows one box.
class shown_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reports the error that ended the program's session or its set-up, for the
// program's entry, which then shuts down and ends with fatal_status:
// "Fatal error: <what>" through message_box, or to standard error alone when
// the error is a shown_error. An error that is no std::exception reads
// "unknown exception".
void report_fatal_error(const std::exception_ptr& error);

} // namespace kavrun::error_handling
