#include "jorvo/files/exclusive_file.hpp"

#include "jorvo/files/file_io.hpp"
#include "write_steps.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace jorvo::files {

int create_exclusive(const std::filesystem::path& path) {
    // unlink removes a link itself, never what it points to; a folder is
    // left alone and makes the creation below fail.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        throw std::system_error(errno, std::generic_category(), "Removing a stale file before creating it");
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Creating a file exclusively");
    }
    detail::notify_step(detail::WriteStep::created, 0);
    return fd;
}

ExclusiveFile::ExclusiveFile(const std::filesystem::path& path) : FileBuffer(path, create_exclusive(path)) {}

} // namespace jorvo::files
