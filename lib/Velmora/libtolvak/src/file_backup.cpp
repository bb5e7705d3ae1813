/*
 * Replaces files so that an interrupted save leaves a complete older copy behind. Callers write
 * through open_output_file_with_backup, which targets a ".temp" sibling, then pass the same path
 * and stream to finalize_output_file_with_backup, which refreshes the ".bak" copy and renames the
 * new file into place. Reading falls back to ".bak" when the main file cannot be opened.
 */
#include "libtolvak/file_backup.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tolvak {
namespace {

// Appends to the whole name without a separator, so "save.bin" becomes "save.bin.temp" and stays
// in the same folder.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Flushes a file's (or folder's) contents to the disk. File systems that
// cannot sync the object (EINVAL) have nothing more to promise and count as
// flushed.
bool sync_path(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    // Evaluated before the close, which may overwrite errno.
    const bool ok = result == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

bool sync_file(const std::filesystem::path& path) { return sync_path(path, O_RDONLY); }

bool sync_parent_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent part and lives in the current folder.
    if (folder.empty()) {
        folder = ".";
    }
    return sync_path(folder, O_RDONLY | O_DIRECTORY);
}

} // namespace

std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ofstream(with_suffix(path, ".temp"), mode | std::ios::out);
}

// A false result before the final rename leaves the file at path as it was. If only the last
// folder sync fails, the new file is already in place.
bool finalize_output_file_with_backup(const std::filesystem::path& path, std::ofstream& stream) {
    if (!stream.is_open()) {
        return false;
    }
    // Closing the buffer directly flushes it but does not touch the stream's state, so a failed
    // flush is recorded by hand. The fail test below then covers this and earlier write errors
    // alike.
    if (stream.rdbuf()->close() == nullptr) {
        stream.setstate(std::ios::failbit);
    }
    if (stream.fail()) {
        return false;
    }

    const std::filesystem::path temp_path = with_suffix(path, ".temp");
    // The new contents must be on the disk before any name points at them.
    if (!sync_file(temp_path)) {
        return false;
    }

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing file may set ec too, so the type separates a first save, which needs no backup,
    // from a real error.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        return false;
    }
    if (std::filesystem::exists(status)) {
        const std::filesystem::path backup_path = with_suffix(path, ".bak");
        // The backup is built under its own temporary name, so an interrupted copy never damages
        // the existing ".bak". Copying instead of renaming keeps path present throughout.
        const std::filesystem::path backup_temp_path = with_suffix(backup_path, ".temp");
        std::filesystem::copy_file(path, backup_temp_path,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec || !sync_file(backup_temp_path)) {
            return false;
        }
        std::filesystem::rename(backup_temp_path, backup_path, ec);
        if (ec) {
            return false;
        }
    }

    std::filesystem::rename(temp_path, path, ec);
    if (ec) {
        return false;
    }
    // Renames are changes to the folder, and both happened in this one, so a single sync covers
    // them.
    return sync_parent_folder(path);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream stream(path, mode | std::ios::in);
    // Tests only that the file opened. A caller that finds the contents damaged has to call
    // open_input_backup_file itself.
    if (stream.good()) {
        return stream;
    }
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios::in);
}

} // namespace tolvak
