#include "jorvo/app/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace jorvo::app {

FolderLock::FolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / folder_lock_file_name;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = "cannot open " + path.string() + ": " + std::strerror(errno);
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
        error_ = "cannot lock " + path.string() + ": " + std::strerror(error);
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string folder_in_use_title() { return "JORVO Kestrane is already running"; }

std::string folder_in_use_text(const std::filesystem::path& folder) {
    return "The application folder\n" + folder.string() +
           "\nis in use by another JORVO Kestrane that is running. Close that one first, or start this one with "
           "another folder in APP_FOLDER_PATH.";
}

} // namespace jorvo::app
