/*
 * Takes an exclusive flock on a file in the constructor and gives it back by closing the
 * descriptor in the destructor. open_lock_file delivers a descriptor checked to be a regular file,
 * or an error code, and the constructor then makes one non-blocking lock attempt. The descriptor
 * is kept only when that succeeds, so fd_ >= 0 and Outcome::held go together.
 */
#include "jorvo/files/advisory_lock.hpp"

#include "jorvo/files/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace jorvo::files {

namespace {

constexpr int common_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_lock_file(const std::filesystem::path& path, mode_t mode, LockAccess access, std::error_code& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | common_flags, mode);
    if (fd < 0 && access == LockAccess::read_enough && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int write_error = errno;
        fd = ::open(path.c_str(), O_RDONLY | common_flags);
        if (fd < 0 && errno == ENOENT) {
            // Missing, and it cannot be made: the reason is the first one.
            errno = write_error;
        }
    }
    if (fd < 0) {
        struct stat found {};
        const int open_error = errno;
        // Opening a link or a folder fails with varying system errors, so lstat finds out what is
        // there; open_error was saved first because lstat may change errno.
        if (open_error != ENOENT && ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
            error = FileError::not_regular_file;
        } else {
            error = {open_error, std::generic_category()};
        }
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = {errno, std::generic_category()};
    } else if (!S_ISREG(status.st_mode)) {
        error = FileError::not_regular_file;
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

} // namespace

AdvisoryLock::AdvisoryLock(const std::filesystem::path& path, mode_t mode, LockAccess access) {
    fd_ = open_lock_file(path, mode, access, error_);
    if (fd_ < 0) {
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::held;
        return;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    // A busy lock is an answer rather than a failure, so error_ stays empty here.
    if (error == EWOULDBLOCK) {
        outcome_ = Outcome::in_use;
    } else {
        outcome_ = Outcome::lock_failed;
        error_ = {error, std::generic_category()};
    }
}

AdvisoryLock::~AdvisoryLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace jorvo::files
