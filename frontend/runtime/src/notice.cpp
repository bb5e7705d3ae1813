/*
 * Holds at most one notice until the built UI can take it. Posting stores the texts under a mutex,
 * and taking moves them out and empties the slot, so each notice is handed over once. A failed
 * write is turned into such a notice, with its path shortened where possible.
 */
#include "tolvakui/runtime/notice.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "tolvakui/runtime/program.hpp"
#include "tolvakui/runtime/ui_state.hpp"

namespace tolvakui {

namespace {

struct Posted {
    std::string title;
    std::string message;
};

std::mutex posted_mutex;
std::optional<Posted> posted;

// The path as the player knows it: from the application folder when it
// lies there, else whole.
std::string shown_path(const std::filesystem::path& path) {
    const std::filesystem::path folder = file::get_app_folder_path();
    // Purely textual, without touching the disk: from /g/data, /g/data/a.sav becomes a.sav, while
    // /g/b.sav would start with ".." and is shown whole.
    const std::filesystem::path relative = path.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != "..") {
        return relative.string();
    }
    return path.string();
}

} // namespace

// A notice not yet taken is replaced, not queued.
void post_notice(std::string title, std::string message) {
    std::lock_guard lock(posted_mutex);
    posted = Posted{std::move(title), std::move(message)};
}

bool take_posted_notice(std::string& title, std::string& message) {
    // Before the UI is built the notice stays stored for a later call.
    if (!is_ui_built()) {
        return false;
    }
    std::lock_guard lock(posted_mutex);
    if (!posted) {
        return false;
    }
    title = std::move(posted->title);
    message = std::move(posted->message);
    posted.reset();
    return true;
}

void post_not_saved_notice(const char* path, const char* reason) {
    std::string shown;
    try {
        shown = shown_path(path);
    } catch (const std::exception&) {
        shown = path; // no application folder to name it from
    }
    post_notice("Not saved", shown + " could not be written: " + reason);
}

} // namespace tolvakui
