// Small helpers of the module build tests: temporary folders, files, and
// archives crafted with Python's zipfile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A fresh folder, removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false);
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// The output of a shell command.
std::string output_of(const std::string& command);

// An archive from a JSON list of entries (see craft_zip.py).
std::vector<std::uint8_t> craft_zip(const std::string& entries_json);

// SHA-256 of a file by the system's sha256sum.
std::string sha256sum(const std::filesystem::path& path);

} // namespace test_support
