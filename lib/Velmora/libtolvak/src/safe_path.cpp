/*
 * Decides whether a name from outside may be used as a path below a given folder. The text of the
 * name is checked first, then the resolved location on disk, so both dot components and links are
 * covered.
 */
#include "libtolvak/safe_path.hpp"

#include <system_error>

namespace tolvak {

namespace fs = std::filesystem;

// Walks the parts between slashes: "a/b" passes, while "a//b", "a/" and "../a" fail. Backslash is
// refused because Windows treats it as a separator.
bool is_safe_relative_name(std::string_view name) {
    if (name.empty() || name.size() >= max_outside_name_bytes || name.front() == '/') {
        return false;
    }
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

bool is_plain_file_name(std::string_view name) {
    return is_safe_relative_name(name) && name.find('/') == std::string_view::npos;
}

std::optional<fs::path> safe_child(const fs::path& folder, std::string_view name) {
    if (!is_safe_relative_name(name)) {
        return std::nullopt;
    }
    fs::path joined = folder / fs::path(name);
    std::error_code error;
    // Resolving both paths exposes an existing link inside the folder that points elsewhere. The
    // caller still gets the unresolved joined path.
    const fs::path resolved_folder = fs::weakly_canonical(folder, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path resolved = fs::weakly_canonical(joined, error);
    if (error) {
        return std::nullopt;
    }
    // Inside means below: the folder itself (a link back to it) does not count.
    const fs::path relative = resolved.lexically_relative(resolved_folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..") {
        return std::nullopt;
    }
    return joined;
}

// Stricter than safe_child: the name may not contain subfolders.
std::optional<fs::path> safe_file_in(const fs::path& folder, std::string_view name) {
    if (!is_plain_file_name(name)) {
        return std::nullopt;
    }
    return safe_child(folder, name);
}

} // namespace tolvak
