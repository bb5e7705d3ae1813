// An advisory lock (flock) on a file, taken without waiting. The system
// drops it when its holder ends, however it ends, so a killed holder leaves
// the file free at once; the file itself stays and means nothing on its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace jorvo::files {

// How the lock file is opened: for reading and writing, or, when the file
// exists but may only be read, for reading alone (a lock needs no write
// access; the file is then never created).
enum class LockAccess {
    read_write,
    read_enough
};

class AdvisoryLock {
public:
    enum class Outcome {
        held,        // this object holds the lock
        in_use,      // another holder has it
        open_failed, // the file cannot be opened or created: error says why
        lock_failed  // the file cannot be locked: error says why
    };

    // Opens (or creates, with `mode`) the file at `path`, never through a
    // symbolic link and never waiting (a FIFO there does not stall it), and
    // locks it; anything but a regular file at `path` fails to open with
    // FileError::not_regular_file (file_io.hpp). The descriptor is
    // close-on-exec, so the programs the holder starts never hold the lock.
    AdvisoryLock(const std::filesystem::path& path, mode_t mode, LockAccess access = LockAccess::read_write);
    // Releases the lock.
    ~AdvisoryLock();
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;

    Outcome outcome() const { return outcome_; }
    // Why a open or a lock failed: the system's error, or the library's own.
    const std::error_code& error() const { return error_; }

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::open_failed;
    std::error_code error_;
};

} // namespace jorvo::files
