// The in-UI file browser: one dialog at a time, opened on the UI thread,
// whose callback runs once on the UI thread when it closes.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tolvakui/widgets/ui_widget_host.hpp"

namespace tolvakui::file {

struct FileDialogOptions {
    std::string title;
    std::vector<std::string> extensions; // each with its leading dot, lower case
};

// Chosen true with the file, or false with an empty path when cancelled or
// refused (another dialog is open).
void open_file_dialog(std::function<void(bool chosen, const std::filesystem::path& path)> callback,
                      FileDialogOptions options);
// "Select files", every extension; the files in the order chosen.
void open_file_dialog_multiple(
    std::function<void(bool chosen, const std::list<std::filesystem::path>& paths)> callback);
// The same for a caller that holds the UI lock (the token is its hold), such
// as an element's handler, whatever context it has open. The callback gets
// the hold it runs under (the opener's when refused, else the one the
// dialog's close is delivered with), with no context open on the thread.
void open_file_dialog_locked(
    const UiLock& lock,
    std::function<void(const UiLock& lock, bool chosen, const std::filesystem::path& path)> callback,
    FileDialogOptions options);
void open_file_dialog_multiple_locked(
    const UiLock& lock,
    std::function<void(const UiLock& lock, bool chosen, const std::list<std::filesystem::path>& paths)> callback);
// Once per drawn UI frame, under the UI lock: delivers a closed dialog's
// result, takes over a finished folder read and starts the next one. The
// second for the caller that holds the lock (the token is its hold).
void update_file_dialog();
void update_file_dialog_locked(const UiLock& lock);
// When the UI ends: stops and joins a running read and forgets the browser
// (an open dialog's callback is never called).
void shutdown_file_dialog();

} // namespace tolvakui::file
