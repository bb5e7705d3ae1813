/*
 * Serves the files below a root folder by relative path and lists them recursively. Loads, sizes
 * and canonical names go through resolveInside, which resolves links in both the path and the root
 * and refuses a result outside the root. The iterator stops only on regular files, found by
 * skipToFile, and reports their paths relative to the root. Paths are resolved afresh on each
 * call, so changes on disk are seen.
 */
#include "xelu/textures/file_system_directory.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace XELU {

namespace fs = std::filesystem;

namespace {

// The path relative to the root, both resolved as far as they exist; empty
// when it cannot be formed or leads outside the root.
std::string relativeInside(const fs::path& path, const fs::path& root) {
    std::error_code error;
    const fs::path relative = fs::relative(path, root, error);
    // The comparison is with a whole path component, so a file named "..a" still counts as inside.
    if (error || relative.empty() || *relative.begin() == "..") {
        return {};
    }
    return relative.generic_string();
}

} // namespace

// Moves to the first file at once, so a tree without files starts out equal to the end iterator.
FileSystemDirectoryIterator::FileSystemDirectoryIterator(const fs::path& root) : iterator(root), root(root) {
    skipToFile();
}

void FileSystemDirectoryIterator::skipToFile() {
    const fs::recursive_directory_iterator endIterator;
    while (iterator != endIterator) {
        const fs::directory_entry& entry = *iterator;
        // A link loop or a path the system refuses as too long is skipped
        // as any entry that cannot be read.
        std::error_code error;
        // The entry's own type is asked for first. Only a link or an unclear type needs the second
        // query, which follows the link to its target.
        fs::file_type type = entry.symlink_status(error).type();
        const bool link = type == fs::file_type::symlink;
        if (link || type == fs::file_type::unknown || type == fs::file_type::none) {
            type = fs::status(entry.path(), error).type();
        }
        if (type == fs::file_type::regular) {
            // Only a link can lead outside: the listing descends no linked folder.
            cachedValue = relativeInside(entry.path(), root);
            // A link that leads outside gives an empty path and is passed over like a non-file.
            if (!cachedValue.empty()) {
                valueValid = true;
                return;
            }
        }
        ++iterator;
    }
    valueValid = false;
}

const std::string& FileSystemDirectoryIterator::value() {
    if (!valueValid) {
        cachedValue = relativeInside(iterator->path(), root);
        valueValid = true;
    }
    return cachedValue;
}

void FileSystemDirectoryIterator::increment() {
    valueValid = false;
    ++iterator;
    skipToFile();
}

// The cast gives null for an iterator of another kind of file system, which then compares unequal.
bool FileSystemDirectoryIterator::compare(const FileSystemIteratorImplementation* other) const {
    const auto* directoryOther = dynamic_cast<const FileSystemDirectoryIterator*>(other);
    return (directoryOther != nullptr) && (iterator == directoryOther->iterator);
}

FileSystemDirectory::FileSystemDirectory(const fs::path& root)
        : root(root), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() const { return std::make_shared<FileSystemDirectoryIterator>(root); }

FileSystemIterator FileSystemDirectory::end() const { return endIterator; }

// Gives the resolved absolute path, or an empty one when the file is missing or outside. With root
// /packs/a, the path "../b/x.dds" resolves to /packs/b/x.dds; relative to the root that starts
// with "..", so it is refused.
fs::path FileSystemDirectory::resolveInside(const std::string& path) const {
    if (path.empty()) {
        return {};
    }
    std::error_code error;
    const fs::path resolved = fs::canonical(root / path, error);
    if (error) {
        return {};
    }
    const fs::path resolvedRoot = fs::canonical(root, error);
    if (error) {
        return {};
    }
    // Both sides are canonical by now, so a comparison of the text alone is enough.
    const fs::path relative = resolved.lexically_relative(resolvedRoot);
    if (relative.empty() || *relative.begin() == "..") {
        return {};
    }
    return resolved;
}

bool FileSystemDirectory::load(const std::string& path, uint8_t* destination, uint64_t size) const {
    const fs::path resolved = resolveInside(path);
    if (resolved.empty()) {
        return false;
    }
    // The path is fully resolved: a link put in its place since is not followed.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    uint64_t done = 0;
    while (done < size) {
        // One read may return less than was asked for, so the loop goes on from where it stopped.
        // A signal that interrupts the call is retried, while end of file or an error ends the
        // loop.
        const ssize_t count = ::read(fd, destination + done, size_t(std::min<uint64_t>(size - done, 1u << 30)));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += uint64_t(count);
    }
    ::close(fd);
    // A file shorter than size fails, with the bytes read so far left in destination. A longer one
    // succeeds with its first size bytes.
    return done == size;
}

uint64_t FileSystemDirectory::getSize(const std::string& path) const {
    const fs::path resolved = resolveInside(path);
    if (resolved.empty()) {
        return 0;
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(resolved, error);
    return error ? 0 : uint64_t(size);
}

bool FileSystemDirectory::exists(const std::string& path) const {
    if (path.empty()) {
        return false;
    }
    std::error_code error;
    // A missing file is answered by this one query, without resolving path and root.
    if (!fs::exists(fs::status(root / path, error))) {
        return false;
    }
    return !resolveInside(path).empty();
}

// Different spellings of one file give one string: "a/../b.dds" becomes "b.dds" when a is a plain
// folder in the root.
std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    const fs::path resolved = resolveInside(path);
    if (resolved.empty()) {
        return {};
    }
    std::error_code error;
    const fs::path resolvedRoot = fs::canonical(root, error);
    return error ? std::string() : resolved.lexically_relative(resolvedRoot).generic_string();
}

} // namespace XELU
