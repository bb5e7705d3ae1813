#include "jorvo/files/advisory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace jorvo::files {

AdvisoryLock::AdvisoryLock(const std::filesystem::path& path, mode_t mode) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        outcome_ = Outcome::held;
        return;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
        outcome_ = Outcome::in_use;
    } else {
        outcome_ = Outcome::lock_failed;
        error_ = error;
    }
}

AdvisoryLock::~AdvisoryLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace jorvo::files
