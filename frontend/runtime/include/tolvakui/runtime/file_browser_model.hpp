// One folder read of the in-UI file browser: the location typed or clicked
// by the user turned into the folder, a chosen file and the filtered, sorted
// entries, on the browser's worker thread.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvakui::file {

struct BrowserEntry {
    std::filesystem::path path; // the folder joined with the entry's name
    bool is_directory = false;  // after following links
};

struct BrowserListing {
    // The weakly canonical location, or its parent when the location is a
    // regular file; empty when the location could not be resolved.
    std::filesystem::path folder;
    // The location itself when it is a regular file that passes the filter.
    std::filesystem::path file;
    // Folders first, then by name byte for byte; at most max_browser_entries.
    std::vector<BrowserEntry> entries;
    std::string error; // the message to show, or empty
};

inline constexpr std::size_t max_browser_entries = 16384;

// Never throws for a file-system failure: it is reported in `error`. The
// stop token is tested once per entry; a stopped read returns what it has
// read, sorted, without a message.
BrowserListing read_browser_directory(const std::filesystem::path& location, const std::vector<std::string>& extensions,
                                      std::stop_token stop);
// Whether the path's extension, its ASCII letters lowered, is one of the
// filter's (each written in lower case with its leading dot); an empty
// filter accepts everything.
bool matches_extension(const std::filesystem::path& path, const std::vector<std::string>& extensions);
// The path's native text, unchanged.
std::string path_text(const std::filesystem::path& path);

namespace detail {
// Test seam: runs on the reading thread at each entry, before the stop
// test. Set only while no read runs.
void set_read_entry_hook(std::function<void()> hook);
} // namespace detail

} // namespace tolvakui::file
