// One program per application folder: a running program holds an advisory
// lock (flock) on a file in its folder. The system drops the lock when the
// program ends, however it ends, so a killed program leaves the folder free
// at once; the file itself stays and means nothing on its own.
#pragma once

#include <filesystem>
#include <string>

#include "jorvo/files/advisory_lock.hpp"

namespace jorvo::app {

// The file in the application folder that a running program holds locked.
inline constexpr const char* folder_lock_file_name = "jorvo.lock";

class FolderLock {
public:
    enum class Outcome {
        held,      // this object holds the folder
        in_use,    // another program (or another FolderLock) holds it
        unlockable // the lock file cannot be opened or locked; `error` says why
    };

    // Locks `folder`, which must exist, without waiting, until the object
    // goes (or the process ends). The programs this one starts never hold
    // the folder.
    explicit FolderLock(const std::filesystem::path& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    Outcome outcome() const { return outcome_; }
    const std::string& error() const { return error_; }

private:
    files::AdvisoryLock lock_;
    Outcome outcome_ = Outcome::unlockable;
    std::string error_;
};

// The start-up message of a second program on a folder in use: its title and
// its text, which names the folder.
std::string folder_in_use_title();
std::string folder_in_use_text(const std::filesystem::path& folder);

} // namespace jorvo::app
