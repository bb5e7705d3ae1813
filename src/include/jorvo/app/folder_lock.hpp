// The application folder at start-up: made when missing and checked that
// the program can write there, then held by one program at a time. A
// running program holds an advisory lock (flock) on a file in its folder.
// The system drops the lock when the program ends, however it ends, so a
// killed program leaves the folder free at once; the file itself stays and
// means nothing on its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "jorvo/files/advisory_lock.hpp"

namespace jorvo::app {

// The file in the application folder that a running program holds locked.
inline constexpr const char* folder_lock_file_name = "jorvo.lock";

// Why the application folder cannot serve the program, in plain words for
// its start-up message ("it is on a read-only file system"), having made
// the folder when it was missing; nothing when it can.
std::optional<std::string> prepare_app_folder(const std::filesystem::path& folder);

class FolderLock {
public:
    enum class Outcome {
        held,      // this object holds the folder
        in_use,    // another program (or another FolderLock) holds it
        unlockable // no lock can be taken; `error` says why in plain words
    };

    // Locks `folder`, which must exist, without waiting, until the object
    // goes (or the process ends). A lock file that may only be read still
    // locks. The programs this one starts never hold the folder.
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

// The start-up message of a program whose folder cannot be used: its title,
// and its text, which names the folder, says where it came from when that
// was APP_FOLDER_PATH, says `why` and what to do: for a folder that cannot
// be written (prepare_app_folder's answer) where to put it, for a lock that
// cannot be taken (the lock's error) to remove the lock file.
std::string folder_unusable_title();
std::string folder_unusable_text(const std::filesystem::path& folder, const std::string& why);
std::string folder_unlockable_text(const std::filesystem::path& folder, const std::string& why);

} // namespace jorvo::app
