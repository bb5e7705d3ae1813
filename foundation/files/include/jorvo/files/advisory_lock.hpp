// An advisory lock (flock) on a file, taken without waiting. The system
// drops it when its holder ends, however it ends, so a killed holder leaves
// the file free at once; the file itself stays and means nothing on its own.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace jorvo::files {

class AdvisoryLock {
public:
    enum class Outcome {
        held,        // this object holds the lock
        in_use,      // another holder has it
        open_failed, // the file cannot be opened or created: error says why
        lock_failed  // the file cannot be locked: error says why
    };

    // Opens (or creates, with `mode`) the file at `path`, never through a
    // symbolic link, and locks it. The descriptor is close-on-exec, so the
    // programs the holder starts never hold the lock.
    AdvisoryLock(const std::filesystem::path& path, mode_t mode);
    // Releases the lock.
    ~AdvisoryLock();
    AdvisoryLock(const AdvisoryLock&) = delete;
    AdvisoryLock& operator=(const AdvisoryLock&) = delete;

    Outcome outcome() const { return outcome_; }
    // The system's error number of a failed open or lock.
    int error() const { return error_; }

private:
    int fd_ = -1;
    Outcome outcome_ = Outcome::open_failed;
    int error_ = 0;
};

} // namespace jorvo::files
