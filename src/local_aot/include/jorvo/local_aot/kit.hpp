// The embedded compilation kit and the file-system services of a module
// build. The cache folder is treated as hostile ground: no symbolic link is
// followed, no kit entry may leave the "tools" folder, and sizes are bounded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace jorvo::local_aot {

// The largest module file a build may leave or a start may load (256 MiB).
inline constexpr std::uint64_t kMaxModuleSize = 268'435'456;

class Progress;

// Throws when the path itself is a symbolic link; a missing path passes.
void regular(const std::filesystem::path& path);

// The path's text as UTF-8 bytes (command-line arguments, messages).
std::string utf8(const std::filesystem::path& path);

// A directory pinned by an open descriptor. Paths inside it are formed from
// "/proc/<pid>/fd/<fd>", so a symbolic link swapped in after the checks
// cannot redirect them.
class ToolDirectory {
public:
    explicit ToolDirectory(const std::filesystem::path& directory);
    ~ToolDirectory();
    ToolDirectory(const ToolDirectory&) = delete;
    ToolDirectory& operator=(const ToolDirectory&) = delete;

    int descriptor() const { return descriptor_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int descriptor_ = -1;
    std::filesystem::path path_;
};

// Unpacks the program's own kit into the tools folder.
void extract(const std::filesystem::path& tools, Progress& progress);
// Unpacks the given kit archive, which must hash to the given identity.
void extract(const std::filesystem::path& tools, Progress& progress, std::span<const std::uint8_t> archive,
             std::string_view identity);

// The receipt line of a module file: "<kit identity>:<size>:<sha256>".
std::string checksum(const std::filesystem::path& module);
std::string checksum(const std::filesystem::path& module, std::string_view identity);

// Removes the folder and everything below it without following a link;
// with check set, the progress refreshes along the way test for cancellation.
void clear_tree(const std::filesystem::path& folder, Progress& progress, bool check);

} // namespace jorvo::local_aot
