#pragma once

// The developer inspector's file dialogs: the desktop's own file chooser,
// asked through the file-chooser portal on the session bus. Each operation
// is modal and blocking on the calling thread (the Gfx thread, while it
// draws the overlay's windows, holding the overlay's locks), so dialogs are
// serialised by one process-wide mutex and publish isOpen for the window's
// event filter, which then leaves the overlay alone.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

struct DBusConnection;

namespace XELU {

// One filter of a chooser: the name shown to the user and its extensions
// without dots, several separated by commas ("dds,png").
struct FileFilter {
    std::string description;
    std::string extensions;
};

// At most one dialog at a time; a second caller waits for the first.
extern std::mutex dialogMutex;

class FileDialog {
public:
    // True from the moment a dialog has taken dialogMutex until it ends.
    static std::atomic<bool> isOpen;

    // One dialog's scope: holds dialogMutex and raises isOpen for its whole
    // life, and owns the bus connection of the dialog.
    class Session {
    public:
        // Connects to the session bus and reaches the portal; on failure
        // prints "Cannot initialize file picker: <error>" on standard error.
        Session();
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        // The last error text, or a general one when there is none.
        std::string error() const;

        std::unique_lock<std::mutex> lock;
        bool initialized = false;
        // The dialog's own connection to the session bus.
        DBusConnection* connection = nullptr;
        std::string lastError;
    };

    // The paths are empty when the user cancels, when the chooser fails or
    // answers with something that is not a local file, when the portal
    // leaves the bus meanwhile, or when there is no bus or no portal.
    static std::filesystem::path getDirectoryPath();
    static std::filesystem::path getOpenFilename(const std::vector<FileFilter>& filters);
    static std::filesystem::path getSaveFilename(const std::vector<FileFilter>& filters);

    // The local path of a "file://" URI (percent escapes decoded, UTF-8
    // kept); empty for any other URI or a malformed one.
    static std::filesystem::path pathFromFileUri(const std::string& uri);
};

} // namespace XELU
