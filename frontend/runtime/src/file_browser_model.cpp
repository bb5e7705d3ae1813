// The file browser's folder read. It keeps no state and touches neither the
// UI nor the browser: it runs on the browser's worker thread.
#include "tolvakui/runtime/file_browser_model.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace tolvakui::file {
namespace {

std::function<void()>& read_entry_hook() {
    static std::function<void()> hook;
    return hook;
}

// Folders first; then the names as paths, which for plain names compares
// their bytes, so upper case comes before lower case.
bool comes_before(const BrowserEntry& a, const BrowserEntry& b) {
    if (a.is_directory != b.is_directory) {
        return a.is_directory;
    }
    return a.path.filename() < b.path.filename();
}

} // namespace

namespace detail {
void set_read_entry_hook(std::function<void()> hook) { read_entry_hook() = std::move(hook); }
} // namespace detail

std::string path_text(const std::filesystem::path& path) { return path.native(); }

bool matches_extension(const std::filesystem::path& path, const std::vector<std::string>& extensions) {
    if (extensions.empty()) {
        return true;
    }
    std::string extension = path_text(path.extension());
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

BrowserListing read_browser_directory(const std::filesystem::path& location, const std::vector<std::string>& extensions,
                                      std::stop_token stop) {
    BrowserListing listing;
    std::error_code error;
    listing.folder = std::filesystem::weakly_canonical(location, error);
    if (error) {
        listing.folder.clear();
        listing.error = "Cannot open this location: " + error.message();
        return listing;
    }

    std::error_code status_error;
    if (std::filesystem::is_regular_file(std::filesystem::status(listing.folder, status_error))) {
        if (matches_extension(listing.folder, extensions)) {
            listing.file = listing.folder;
        } else {
            listing.error = "Choose a supported file type.";
        }
        listing.folder = listing.folder.parent_path();
        return listing;
    }

    const std::function<void()>& hook = read_entry_hook();
    for (std::filesystem::directory_iterator it{listing.folder, error};; it.increment(error)) {
        if (error) {
            listing.error = "Cannot read this folder: " + error.message();
            break;
        }
        if (it == std::filesystem::directory_iterator{}) {
            break;
        }
        if (hook) {
            hook();
        }
        if (stop.stop_requested()) {
            break;
        }
        // The type the folder read reported; a status query (following
        // links) only for links and entries of unknown type. An entry whose
        // query fails, a dangling link for one, is skipped.
        const std::filesystem::directory_entry& entry = *it;
        std::error_code type_error;
        const bool is_directory = entry.is_directory(type_error);
        if (type_error) {
            continue;
        }
        if (!is_directory) {
            if (!matches_extension(entry.path(), extensions)) {
                continue;
            }
            const bool is_regular = entry.is_regular_file(type_error);
            if (type_error || !is_regular) {
                continue;
            }
        }
        if (listing.entries.size() == max_browser_entries) {
            listing.error = "This folder has too many entries. Open a subfolder or enter the full file path above.";
            break;
        }
        listing.entries.push_back(BrowserEntry{entry.path(), is_directory});
    }
    std::sort(listing.entries.begin(), listing.entries.end(), comes_before);
    return listing;
}

} // namespace tolvakui::file
