/*
 * Builds a printf-style message in a string of exactly the needed length by formatting twice,
 * first to measure and then to write.
 */
#include "xelu/records/command_warning.hpp"

#include <cstdarg>
#include <cstdio>

namespace XELU {

CommandWarning CommandWarning::format(const char* fmt, ...) {
    CommandWarning warning;
    va_list args;
    va_start(args, fmt);
    // A formatting pass uses up its argument list, so measuring works on a copy.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    // An empty result or a formatting error leaves the message empty.
    if (length > 0) {
        warning.message.resize(size_t(length));
        // The string's own terminator slot takes the formatter's terminator.
        std::vsnprintf(warning.message.data(), size_t(length) + 1, fmt, args);
    }

    va_end(args);
    return warning;
}

} // namespace XELU
