// Small helpers of the module build tests: files written with their folders
// and archives crafted with Python's zipfile, beside jorvo_test's temporary
// folders, whole-file reads and command output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jorvo_test/reference_tool.hpp"

namespace test_support {

using jorvo_test::read_bytes;
using jorvo_test::TempFolder;

// Creates the file's folders, then writes the text.
void write_file(const std::filesystem::path& path, const std::string& text, bool executable = false);

// An archive from a JSON list of entries (see craft_zip.py).
std::vector<std::uint8_t> craft_zip(const std::string& entries_json);

// SHA-256 of a file by the system's sha256sum.
std::string sha256sum(const std::filesystem::path& path);

} // namespace test_support
