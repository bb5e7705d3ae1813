#pragma once

// Helpers of the mod tests: a temporary folder per test, commands whose
// output the tests read, files, and zip archives made by Python's zipfile.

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

namespace mod_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("jorvo_") + tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    return fs::canonical(pattern);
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
    fs::path input_file;
    std::string full = command;
    if (!input.empty()) {
        std::string pattern = (fs::temp_directory_path() / "jorvo_input_XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp failed";
            return {};
        }
        ::close(fd);
        input_file = pattern;
        std::ofstream(input_file, std::ios::binary) << input;
        full += " < " + quote(input_file.string());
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
    if (!input_file.empty()) {
        fs::remove(input_file);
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

// The entry names as unzip's zipinfo mode lists them, one a line.
inline std::vector<std::string> unzip_names(const fs::path& archive) {
    const std::string listing = run("unzip -Z1 " + quote(archive.string()) + " 2>/dev/null");
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < listing.size()) {
        const std::size_t end = listing.find('\n', start);
        names.push_back(listing.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return names;
}

} // namespace mod_test
