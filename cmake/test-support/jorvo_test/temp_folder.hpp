// A fresh folder for one test, and whole-file reads and writes in it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace jorvo_test {

using Bytes = std::vector<std::uint8_t>;

namespace detail {

// The folders alive in this program with the process that made each. A test
// body run in a fresh process ends with std::exit, which skips the fixture's
// destructor: at exit a process removes the folders it made and still holds.
// A forked child never removes its parent's folders.
struct LiveFolders {
    std::mutex mutex;
    std::map<std::string, pid_t> makers;
};

inline void remove_live_folders() noexcept;

inline LiveFolders& live_folders() {
    static LiveFolders* const folders = [] {
        auto* made = new LiveFolders; // never destroyed: the exit handler reads it
        std::atexit(remove_live_folders);
        return made;
    }();
    return *folders;
}

inline void remove_live_folders() noexcept {
    LiveFolders& folders = live_folders();
    std::lock_guard lock(folders.mutex);
    for (const auto& [path, maker] : folders.makers) {
        if (maker == ::getpid()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
    folders.makers.clear();
}

} // namespace detail

// A new folder under the system's temporary folder, named after `prefix`
// with a unique suffix, removed with everything in it at the end (also when
// the process ends through std::exit while the folder is alive).
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "jorvo") {
        std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
        detail::LiveFolders& folders = detail::live_folders();
        std::lock_guard lock(folders.mutex);
        folders.makers[path_.string()] = ::getpid();
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        detail::LiveFolders& folders = detail::live_folders();
        std::lock_guard lock(folders.mutex);
        folders.makers.erase(path_.string());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    // Names of the folder's entries, in no particular order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents; throws when the file cannot be written.
inline void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    write_bytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

} // namespace jorvo_test
