#include "test_support.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace test_support {

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    path_ =
        fs::temp_directory_path() / ("jorvo-local-aot-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& text, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (executable) {
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
        text += buffer;
    }
    if (pipe) {
        ::pclose(pipe);
    }
    return text;
}

std::vector<std::uint8_t> craft_zip(const std::string& entries_json) {
    TempFolder folder;
    write_file(folder.path() / "entries.json", entries_json);
    const std::string command = JORVO_TEST_PYTHON " '" JORVO_CRAFT_ZIP "' '" + (folder.path() / "kit.zip").string() +
                                "' < '" + (folder.path() / "entries.json").string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("craft_zip.py failed");
    }
    return read_bytes(folder.path() / "kit.zip");
}

std::string sha256sum(const fs::path& path) { return output_of("sha256sum '" + path.string() + "'").substr(0, 64); }

} // namespace test_support
