/*
 * Gets the application folder ready, locks it against a second running program, and words the
 * messages shown when either fails. prepare_app_folder comes first, since it creates the folder in
 * which FolderLock then opens its lock file. Both report a failure as a sentence fragment without
 * a full stop, which the text functions at the end set into a complete message with advice.
 */
#include "jorvo/app/folder_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "jorvo/files/file_io.hpp"

namespace jorvo::app {

namespace {

// A system error of the folder or of a file in it, in the words of its
// start-up message.
std::string plain_words(const std::error_code& error) {
    // Comparing with std::errc matches by meaning, so codes from the filesystem library and those
    // built from errno both find their words here.
    if (error == files::FileError::not_regular_file) {
        return "it is not a regular file";
    }
    if (error == std::errc::read_only_file_system) {
        return "it is on a read-only file system";
    }
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return "this user may not write there";
    }
    if (error == std::errc::no_space_on_device) {
        return "the disk is full";
    }
    if (error == std::errc::not_a_directory || error == std::errc::file_exists) {
        return "its path goes through a file, not a folder";
    }
    return error.message();
}

// A variable set to an empty string counts as not set.
bool named_by_variable() {
    const char* value = std::getenv("APP_FOLDER_PATH");
    return value != nullptr && value[0] != '\0';
}

} // namespace

std::optional<std::string> prepare_app_folder(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::file_status found = std::filesystem::status(folder, error);
    // A folder that is not there yet passes this check and is created below; an error from
    // status() is not reported here, as create_directories sets the code afresh.
    if (std::filesystem::exists(found) && !std::filesystem::is_directory(found)) {
        return std::string{"it is a file, not a folder"};
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        return plain_words(error);
    }
    // An existing folder passes the creation step even when it is read-only, so access is asked
    // for separately. Making a file in a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return plain_words({errno, std::generic_category()});
    }
    return std::nullopt;
}

FolderLock::FolderLock(const std::filesystem::path& folder)
        : lock_(folder / folder_lock_file_name, 0644, files::LockAccess::read_enough) {
    const std::string file = std::string{"its lock file "} + folder_lock_file_name;
    // The two failure cases fill error_ and leave outcome_ at its initial value.
    switch (lock_.outcome()) {
    case files::AdvisoryLock::Outcome::held: outcome_ = Outcome::held; break;
    case files::AdvisoryLock::Outcome::in_use: outcome_ = Outcome::in_use; break;
    case files::AdvisoryLock::Outcome::open_failed:
        if (lock_.error() == files::FileError::not_regular_file) {
            error_ = file + " is not a regular file";
        } else if (lock_.error() == std::errc::permission_denied) {
            // Worded here because plain_words would speak of writing, while read access is enough
            // for the lock.
            error_ = file + " cannot be read by this user";
        } else {
            error_ = file + " cannot be opened: " + plain_words(lock_.error());
        }
        break;
    case files::AdvisoryLock::Outcome::lock_failed:
        error_ = file + " cannot be locked: " + plain_words(lock_.error());
        break;
    }
}

std::string folder_in_use_title() { return "JORVO Kestrane is already running"; }

std::string folder_in_use_text(const std::filesystem::path& folder) {
    return "The application folder\n" + folder.string() +
           "\nis in use by another JORVO Kestrane that is running. Close that one first, or start this one with "
           "another folder in APP_FOLDER_PATH.";
}

std::string folder_unusable_title() { return "Game data unavailable"; }

namespace {

// The reason is placed before a full stop, so it must not bring its own; the advice must end its
// own sentence.
std::string unusable(const std::filesystem::path& folder, const std::string& why, const char* advice) {
    return std::string{"The game data folder"} + (named_by_variable() ? " set by APP_FOLDER_PATH" : "") + "\n" +
           folder.string() + "\ncannot be used: " + why + ".\n\n" + advice;
}

} // namespace

std::string folder_unusable_text(const std::filesystem::path& folder, const std::string& why) {
    return unusable(folder, why,
                    named_by_variable() ? "Set APP_FOLDER_PATH to a folder this user can write to, or leave it unset "
                                          "to use the game's own folder."
                                        : "Move the portable game to a writable folder.");
}

std::string folder_unlockable_text(const std::filesystem::path& folder, const std::string& why) {
    // The file name is written out here and has to agree with folder_lock_file_name.
    return unusable(folder, why, "Remove jorvo.lock from the folder, then start the game again.");
}

} // namespace jorvo::app
