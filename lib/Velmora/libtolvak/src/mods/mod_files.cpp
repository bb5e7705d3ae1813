/*
 * Reads a mod's files by name, either from a zip archive or from a loose directory. Both handles
 * report a missing file through a flag rather than an exception, and the constructors report
 * failure through an error reference. The zip handle passes each name to its ZipReader. The loose
 * handle sends every name through resolve, which returns a path only for a regular file inside the
 * root, and read_file then opens that resolved path.
 */
#include "libtolvak/mods/file_handle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "libtolvak/safe_path.hpp"

namespace tolvak::mods {

namespace fs = std::filesystem;

namespace {

// NotZip leaves the switch and shares the last return with any value the cases do not list.
ModOpenError zip_error(ZipReader::OpenResult result) {
    switch (result) {
    case ZipReader::OpenResult::Good: return ModOpenError::Good;
    case ZipReader::OpenResult::CannotOpenFile: return ModOpenError::ErrorReadingModFiles;
    case ZipReader::OpenResult::NotZip: break;
    }
    return ModOpenError::InvalidZipFile;
}

} // namespace

// The archive object exists even when opening failed, so the caller has to look at error before
// using the handle.
ZipModFileHandle::ZipModFileHandle(const fs::path& mod_path, ModOpenError& error) {
    ZipReader::OpenResult result = ZipReader::OpenResult::Good;
    archive = std::make_unique<ZipReader>(mod_path, result);
    error = zip_error(result);
}

ZipModFileHandle::ZipModFileHandle(std::span<const std::uint8_t> mod_bytes, ModOpenError& error) {
    ZipReader::OpenResult result = ZipReader::OpenResult::Good;
    archive = std::make_unique<ZipReader>(mod_bytes, result);
    error = zip_error(result);
}

// An empty file and a missing one both give an empty vector; exists tells them apart.
std::vector<char> ZipModFileHandle::read_file(const std::string& filename, bool& exists) {
    exists = false;
    const std::optional<std::size_t> index = archive->locate(filename, false);
    if (!index) {
        return {};
    }
    std::optional<std::vector<char>> bytes = archive->read(*index);
    if (!bytes) {
        return {};
    }
    exists = true;
    return std::move(*bytes);
}

bool ZipModFileHandle::file_exists(const std::string& filename) { return archive->locate(filename, false).has_value(); }

// The directory is not looked at here. If it is missing, that shows later, as files that do not
// exist.
LooseModFileHandle::LooseModFileHandle(const fs::path& mod_path, ModOpenError& error) : root_path(mod_path) {
    error = ModOpenError::Good;
}

std::optional<fs::path> LooseModFileHandle::resolve(const std::string& filename) {
    if (!is_safe_relative_name(filename)) {
        return std::nullopt;
    }
    const fs::path joined = root_path / filename;
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still passes this
    // step.
    if (!fs::exists(fs::symlink_status(joined, error))) {
        return std::nullopt;
    }
    // The root may itself be reached through a link, so it is resolved too; otherwise the
    // comparison below would set a resolved path against an unresolved one.
    const fs::path resolved_root = fs::canonical(root_path, error);
    if (error) {
        return std::nullopt;
    }
    // A link to nothing stays unresolved and reads as missing.
    const fs::path resolved = fs::weakly_canonical(joined, error);
    if (error) {
        return std::nullopt;
    }
    // The comparison goes by whole path components. With root /m/a, the file /m/a/x gives "x",
    // while /m/ab/x gives "../ab/x" and is refused.
    const fs::path relative = resolved.lexically_relative(resolved_root);
    if (relative.empty() || *relative.begin() == "..") {
        // Keeps the first refused name; later ones do not replace it.
        if (refused.empty()) {
            refused = filename;
        }
        return std::nullopt;
    }
    if (!fs::is_regular_file(fs::status(resolved, error))) {
        return std::nullopt;
    }
    return resolved;
}

std::vector<char> LooseModFileHandle::read_file(const std::string& filename, bool& exists) {
    exists = false;
    const std::optional<fs::path> path = resolve(filename);
    if (!path) {
        return {};
    }
    // The path is resolved: a link put in its place since is not followed.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    // fstat asks about the open descriptor, so the checks apply to the very file that is read
    // below.
    struct stat status {};
    // The same bound as for archive entries: the size is the file's word.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > max_zip_entry_bytes) {
        ::close(fd);
        return {};
    }
    std::vector<char> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    // read may deliver less than asked, so the loop goes on from done. A file that shrank
    // meanwhile ends the loop early and counts as unreadable. An empty file skips the loop and is
    // reported as existing.
    while (done < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
    if (done != bytes.size()) {
        return {};
    }
    exists = true;
    return bytes;
}

bool LooseModFileHandle::file_exists(const std::string& filename) { return resolve(filename).has_value(); }

} // namespace tolvak::mods
