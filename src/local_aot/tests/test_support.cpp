/*
 * Gives the tests files on disk, crafted archives and an independent checksum, the last two by
 * running outside programs through the shell. Paths go into the commands in single quotes, so they
 * may hold spaces but no single quote.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

void write_file(const fs::path& path, const std::string& text, bool executable) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the mode changes or a program reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) {
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    }
}

std::vector<std::uint8_t> craft_zip(const std::string& entries_json) {
    // Holds both the script's input and its output. The archive is read into memory before the
    // folder object goes out of scope.
    TempFolder folder;
    write_file(folder.path() / "entries.json", entries_json);
    const std::string command = JORVO_TEST_PYTHON " '" JORVO_CRAFT_ZIP "' '" + (folder.path() / "kit.zip").string() +
                                "' < '" + (folder.path() / "entries.json").string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("craft_zip.py failed");
    }
    return read_bytes(folder.path() / "kit.zip");
}

std::string sha256sum(const fs::path& path) {
    // The output begins with the 64 hex digits of the hash; the file name after them is cut off.
    return jorvo_test::command_output("sha256sum '" + path.string() + "'").substr(0, 64);
}

} // namespace test_support
