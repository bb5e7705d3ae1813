// The file browser's two dialogs as the program opens them, each recording
// what its callback delivers.
#pragma once

#include <filesystem>
#include <list>

#include "tolvakui/runtime/file_browser.hpp"

namespace tolvakui::file::test {

struct DialogResult {
    int calls = 0;
    bool chosen = false;
    std::list<std::filesystem::path> paths;
};

// A one-file dialog for ROM images.
inline void open_rom_dialog(DialogResult& result) {
    open_file_dialog(
        [&result](bool chosen, const std::filesystem::path& path) {
            result.calls++;
            result.chosen = chosen;
            result.paths = path.empty() ? std::list<std::filesystem::path>{} : std::list{path};
        },
        {"Load ROM", {".z64"}});
}

inline void open_files_dialog(DialogResult& result) {
    open_file_dialog_multiple([&result](bool chosen, const std::list<std::filesystem::path>& paths) {
        result.calls++;
        result.chosen = chosen;
        result.paths = paths;
    });
}

} // namespace tolvakui::file::test
