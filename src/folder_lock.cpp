#include "jorvo/app/folder_lock.hpp"

#include <cstring>

namespace jorvo::app {

FolderLock::FolderLock(const std::filesystem::path& folder) : lock_(folder / folder_lock_file_name, 0644) {
    switch (lock_.outcome()) {
    case files::AdvisoryLock::Outcome::held: outcome_ = Outcome::held; break;
    case files::AdvisoryLock::Outcome::in_use: outcome_ = Outcome::in_use; break;
    case files::AdvisoryLock::Outcome::open_failed:
    case files::AdvisoryLock::Outcome::lock_failed:
        error_ = std::string{lock_.outcome() == files::AdvisoryLock::Outcome::open_failed ? "cannot open "
                                                                                          : "cannot lock "} +
                 (folder / folder_lock_file_name).string() + ": " + std::strerror(lock_.error());
        break;
    }
}

std::string folder_in_use_title() { return "JORVO Kestrane is already running"; }

std::string folder_in_use_text(const std::filesystem::path& folder) {
    return "The application folder\n" + folder.string() +
           "\nis in use by another JORVO Kestrane that is running. Close that one first, or start this one with "
           "another folder in APP_FOLDER_PATH.";
}

} // namespace jorvo::app
