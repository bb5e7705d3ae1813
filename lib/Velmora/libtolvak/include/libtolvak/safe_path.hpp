#pragma once

// Names that come from outside the program (archive entries, manifest ids,
// native-library names, strings from guest code) are joined to a folder only
// through these checks, so that no such name reads or writes outside it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvak {

// Names this long or longer are refused.
inline constexpr std::size_t max_outside_name_bytes = 1024;

// A relative name of one or more "/"-separated parts: not empty, not
// absolute, no empty, "." or ".." part, no "\" and no NUL, shorter than
// max_outside_name_bytes.
bool is_safe_relative_name(std::string_view name);

// A safe relative name of exactly one part.
bool is_plain_file_name(std::string_view name);

// folder / name when name is a safe relative name and the joined path,
// resolved through the links that exist, stays inside the resolved folder;
// nothing otherwise. The returned path is the plain join (not resolved).
std::optional<std::filesystem::path> safe_child(const std::filesystem::path& folder, std::string_view name);

// As safe_child, for a plain file name only.
std::optional<std::filesystem::path> safe_file_in(const std::filesystem::path& folder, std::string_view name);

} // namespace tolvak
