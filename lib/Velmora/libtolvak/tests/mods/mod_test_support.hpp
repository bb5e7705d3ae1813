#pragma once

// Helpers of the mod tests: application folders, commands whose output the
// tests read, files, and zip archives made by Python's zipfile. A test's
// temporary folder is jorvo_test's TempFolder.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "libtolvak/game.hpp"

namespace mod_test {

namespace fs = std::filesystem;

// Makes the (temporary) folder an application folder with its "mods" and
// "mod_config" folders, registered as the program's configuration folder.
inline void make_app_folder(const fs::path& dir) {
    fs::create_directories(dir / "mods");
    fs::create_directories(dir / "mod_config");
    tolvak::register_config_path(dir);
}

// Single quotes for a shell word.
inline std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Standard output of a shell command; the exit status in status.
inline std::string run(const std::string& command, int* status = nullptr, const std::string& input = {}) {
    const jorvo_test::TempFolder folder("jorvo_input");
    std::string full = command;
    if (!input.empty()) {
        jorvo_test::write_text(folder / "input", input);
        full += " < " + quote((folder / "input").string());
    }
    std::FILE* pipe = ::popen(full.c_str(), "r");
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while (pipe != nullptr && (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        text.append(chunk, got);
    }
    const int result = pipe != nullptr ? ::pclose(pipe) : -1;
    if (status != nullptr) {
        *status = result;
    }
    return text;
}

inline std::vector<char> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string read_text(const fs::path& path) {
    const std::vector<char> bytes = read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::vector<char> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// One entry of a fixture archive.
struct ZipEntry {
    std::string name;
    std::string text;
    bool deflated = false;
};

// Writes the archive with Python's zipfile; extra holds further keys of the
// description (see make_zip.py).
inline void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries,
                     const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json spec = extra;
    spec["out"] = out.string();
    spec["entries"] = nlohmann::json::array();
    for (const ZipEntry& entry : entries) {
        spec["entries"].push_back(
            {{"name", entry.name}, {"text", entry.text}, {"method", entry.deflated ? "deflated" : "stored"}});
    }
    int status = 0;
    run(std::string(JORVO_TEST_PYTHON) + " " + quote(JORVO_MOD_ZIP_TOOL), &status, spec.dump());
    ASSERT_EQ(status, 0) << "make_zip.py failed for " << out;
}

// The lines of a command's output.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The entry names as unzip's zipinfo mode lists them, one a line.
inline std::vector<std::string> unzip_names(const fs::path& archive) {
    return split_lines(run("unzip -Z1 " + quote(archive.string()) + " 2>/dev/null"));
}

} // namespace mod_test

namespace mod_test {

// A manifest with every required key; change what a case needs.
inline nlohmann::json manifest_for(const std::string& mod_id, const std::string& game_id = "test_game") {
    return {
        {"game_id", game_id}, {"id", mod_id},          {"display_name", "Mod " + mod_id},
        {"version", "1.0.0"}, {"authors", {"Tester"}}, {"minimum_tolvak_version", "0.0.0"},
    };
}

// A mod folder holding the manifest and the given files.
inline fs::path write_mod_folder(const fs::path& folder, const nlohmann::json& manifest,
                                 const std::vector<std::pair<std::string, std::string>>& files = {}) {
    fs::create_directories(folder);
    write_text(folder / "mod.json", manifest.dump());
    for (const auto& [name, text] : files) {
        write_text(folder / name, text);
    }
    return folder;
}

// The entries of a folder in the order the directory yields them (ls -f),
// without "." and "..".
inline std::vector<std::string> directory_order(const fs::path& folder) {
    std::vector<std::string> names = split_lines(run("ls -f " + quote(folder.string())));
    std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
    return names;
}

} // namespace mod_test

#include <poll.h>
#include <sys/inotify.h>

#include <chrono>

namespace mod_test {

// Counts the times a file of the folder is moved into place (how the backup
// writer publishes it), as the kernel reports them.
class PublishWatch {
public:
    PublishWatch(const fs::path& folder, std::string name) : name(std::move(name)) {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~PublishWatch() { ::close(fd); }
    PublishWatch(const PublishWatch&) = delete;
    PublishWatch& operator=(const PublishWatch&) = delete;

    // Blocks on the kernel's events until n have been seen or the deadline
    // passed; the count seen.
    int wait_for(int n, std::chrono::seconds limit = std::chrono::seconds{60}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        drain();
        while (seen < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
            drain();
        }
        return seen;
    }
    // What has been seen so far, without waiting.
    int count() {
        drain();
        return seen;
    }

private:
    void drain() {
        alignas(inotify_event) char buffer[4096];
        ssize_t length = 0;
        while ((length = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && name == event->name) {
                    ++seen;
                }
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int fd = -1;
    int seen = 0;
    std::string name;
};

} // namespace mod_test
