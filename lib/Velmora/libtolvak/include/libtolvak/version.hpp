#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvak {

// A version "MAJOR.MINOR.PATCH" with an optional suffix that starts with "-"
// or "+". Parsed numbers lie in 0..65535; -1 in every number is the "unset /
// every version" marker. Ordering and equality ignore the suffix.
struct Version {
    std::int32_t major = -1;
    std::int32_t minor = -1;
    std::int32_t patch = -1;
    std::string suffix;

    // True and `out` filled when `text` has the grammar above; false and
    // `out` untouched otherwise. Never throws for bad text.
    static bool from_string(std::string_view text, Version& out);
    std::string to_string() const;

    friend std::strong_ordering operator<=>(const Version& a, const Version& b) {
        if (auto c = a.major <=> b.major; c != 0) {
            return c;
        }
        if (auto c = a.minor <=> b.minor; c != 0) {
            return c;
        }
        return a.patch <=> b.patch;
    }
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The program's version as the runtime start recorded it; -1.-1.-1 before
// that. Written once on the main thread before other threads start.
Version& get_project_version();

} // namespace tolvak
