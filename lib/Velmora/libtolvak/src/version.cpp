/*
 * Parses and prints versions of the form major.minor.patch with an optional suffix, and holds the
 * project's own version. Parsing finds the two dots first, then converts each number within its
 * bounds.
 */
#include "libtolvak/version.hpp"

#include <charconv>

namespace tolvak {
namespace {

Version project_version{};

} // namespace

bool Version::from_string(std::string_view text, Version& out) {
    if (text.empty()) {
        return false;
    }
    const std::size_t first_dot = text.find('.');
    // Both dots are required: "1." stops here and "1.2" at the next test.
    if (first_dot == std::string_view::npos || first_dot + 1 == text.size()) {
        return false;
    }
    const std::size_t second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return false;
    }

    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // std::from_chars accepts neither a sign nor blanks for unsigned types,
    // and reports overflow of the 16-bit range.
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
    auto parsed = std::from_chars(begin, begin + first_dot, major);
    // The number must fill the whole span up to the dot, so "1x.2.3" fails, as does an empty part.
    if (parsed.ec != std::errc{} || parsed.ptr != begin + first_dot) {
        return false;
    }
    parsed = std::from_chars(begin + first_dot + 1, begin + second_dot, minor);
    if (parsed.ec != std::errc{} || parsed.ptr != begin + second_dot) {
        return false;
    }
    parsed = std::from_chars(begin + second_dot + 1, end, patch);
    if (parsed.ec != std::errc{}) {
        return false;
    }
    std::string_view suffix;
    if (parsed.ptr != end) {
        if (*parsed.ptr != '-' && *parsed.ptr != '+') {
            return false;
        }
        suffix = std::string_view(parsed.ptr, static_cast<std::size_t>(end - parsed.ptr));
    }

    // Written only after everything has parsed, so a failure leaves out untouched.
    out.major = major;
    out.minor = minor;
    out.patch = patch;
    out.suffix = std::string(suffix);
    return true;
}

std::string Version::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
}

Version& get_project_version() { return project_version; }

} // namespace tolvak
