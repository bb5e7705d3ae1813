// Fuzz target: a texture pack that is a folder, with the files, folders and
// links a player's folder can hold, then listed and read as a mount does.
// The input is lines: "f NAME" a file (its text is the name), "d NAME" a
// folder, "l NAME>TARGET" a symbolic link, "q PATH" a path the pack is asked
// about. Names use a few letters, "/" and "." (so ".." appears); a link's
// target may not point out of the fuzzing folder, and nothing is made
// through a link. Over-long names are made where the system allows them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "xelu/textures/file_system_directory.hpp"

namespace fs = std::filesystem;

namespace {

// The input's bytes as names: the few letters of "abcdgnps", "/" and "."
// stay, any other byte becomes one of them; a byte of 0xFF repeats the
// previous character 255 times (over-long names).
std::string nameOf(std::string_view text) {
    static constexpr std::string_view letters = "abcdgnps./";
    std::string name;
    for (const char c : text) {
        if (uint8_t(c) == 0xFF && !name.empty()) {
            name.append(255, name.back());
        } else if (letters.find(c) != std::string_view::npos) {
            name.push_back(c);
        } else {
            name.push_back(letters[uint8_t(c) % letters.size()]);
        }
    }
    return name;
}

// Inside the folder once normalised, with no ".." left and not absolute.
bool inside(const fs::path& relative) {
    const fs::path normal = relative.lexically_normal();
    return !relative.empty() && relative.is_relative() && !normal.empty() && *normal.begin() != "..";
}

// Neither the name nor a folder on the way to it is a link: what is made
// there stays in the fuzzing folder whatever the links made before lead to.
bool plain(const fs::path& pack, const fs::path& name) {
    fs::path at = pack;
    for (const fs::path& part : name) {
        at /= part;
        std::error_code error;
        if (fs::symlink_status(at, error).type() == fs::file_type::symlink) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const jorvo_test::TempFolder root("fuzz-folder-pack");
    const fs::path pack = root / "pack";
    std::error_code error;
    fs::create_directories(pack, error);

    std::vector<std::string> queries;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input = (end == std::string_view::npos) ? std::string_view() : input.substr(end + 1);
        if (line.size() < 3) {
            continue;
        }
        const std::string_view body = line.substr(2);
        if (line[0] == 'q') {
            queries.push_back(nameOf(body));
            continue;
        }
        const size_t arrow = body.find('>');
        const fs::path name = fs::path(nameOf(body.substr(0, arrow))).lexically_normal();
        if (!inside(name) || !plain(pack, name)) {
            continue;
        }
        if (line[0] == 'f') {
            fs::create_directories((pack / name).parent_path(), error);
            std::ofstream(pack / name, std::ios::binary) << name.string();
        } else if (line[0] == 'd') {
            fs::create_directories(pack / name, error);
        } else if (line[0] == 'l' && arrow != std::string_view::npos) {
            const fs::path target = nameOf(body.substr(arrow + 1));
            // The target as the link resolves it, from the link's folder (the
            // listing descends no linked folder, so a chain of links cannot
            // lead a walk outside).
            if (inside(name.parent_path() / target)) {
                fs::create_directories((pack / name).parent_path(), error);
                fs::create_symlink(target, pack / name, error);
            }
        }
    }

    const XELU::FileSystemDirectory folder(pack);
    std::vector<std::string> names;
    const XELU::FileSystemIterator last = folder.end();
    for (XELU::FileSystemIterator it = folder.begin(); !it->compare(last.get()); it->increment()) {
        names.push_back(it->value());
    }
    names.insert(names.end(), queries.begin(), queries.end());
    for (const std::string& name : names) {
        static_cast<void>(folder.exists(name));
        static_cast<void>(folder.makeCanonical(name));
        std::vector<uint8_t> whole;
        if (folder.getSize(name) < 4096) {
            static_cast<void>(folder.load(name, whole));
        }
    }
    return 0;
}
