/*
 * Prepares the folders, manifests and archives that the installer tests work on, and reads the
 * results back through outside programs. Archives, listings and digests go through one helper that
 * spawns a program and returns its standard output or throws: Python builds zips from a JSON
 * description, find lists the tree, sha256sum and unzip give contents. A Root registers its app
 * folder as the configuration path while it lives and clears the path when destroyed, so two at a
 * time would override each other.
 */
#include "installer_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "libtolvak/game.hpp"

extern char** environ;

namespace installer_test {

namespace {

// The standard output of a program run with these arguments (no shell),
// its standard input read from a file when one is given; throws when it
// does not exit with status 0.
std::string run(const std::vector<std::string>& arguments, const fs::path& input = {}) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (!input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The spawn call wants non-const pointers. They point into the arguments vector, which
        // outlives the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    // End of file comes only when no write end is left open, so the parent closes its own copy
    // before this loop. Reading before waiting also keeps a program with more output than the pipe
    // holds from blocking forever.
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    // A failed spawn has to short-circuit here: with pid still 0, waitpid would wait for some
    // other child of the process group.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("command failed: " + arguments[0]);
    }
    return output;
}

std::string first_word(const std::string& text) { return text.substr(0, text.find(' ')); }

} // namespace

// The values are pasted in unescaped, so a quote or backslash in one of them would break the JSON.
std::string manifest(const std::string& id, const std::string& display_name, const std::string& version) {
    return R"({"game_id": "jorvo", "id": ")" + id + R"(", "display_name": ")" + display_name + R"(", "version": ")" +
           version + R"(", "authors": ["Tester"], "minimum_tolvak_version": "0.1.0"})";
}

Root::Root() {
    fs::create_directories(mods());
    fs::create_directories(drop());
    tolvak::register_config_path(root.path() / "app");
}

Root::~Root() { tolvak::register_config_path({}); }

fs::path Root::write(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    jorvo_test::write_bytes(path, jorvo_test::Bytes(bytes.begin(), bytes.end()));
    return path;
}

fs::path Root::zip(const fs::path& path, const std::vector<Entry>& entries) const {
    fs::create_directories(path.parent_path());
    nlohmann::json spec = {{"out", path.string()}, {"entries", nlohmann::json::array()}};
    for (const Entry& entry : entries) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        // Hex carries arbitrary bytes through JSON, whose strings must be valid UTF-8. The byte
        // has to be unsigned for the table lookups: 0xE9 gives indices 14 and 9, hence "e9", while
        // a negative char would index before the table.
        for (const unsigned char byte : entry.bytes) {
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        spec["entries"].push_back({{"name", entry.name}, {"hex", hex}, {"method", "deflated"}});
    }
    const fs::path spec_file = root.path() / ("spec_" + std::to_string(++scratch_count) + ".json");
    jorvo_test::write_text(spec_file, spec.dump());
    run({JORVO_TEST_PYTHON, INSTALLER_MAKE_ZIP}, spec_file);
    fs::remove(spec_file);
    return path;
}

std::string Root::zip_bytes(const std::vector<Entry>& entries) const {
    // The counter is shared with zip(), so on a fresh Root this uses scratch_1.zip and then
    // spec_2.json.
    const fs::path scratch = zip(root.path() / ("scratch_" + std::to_string(++scratch_count) + ".zip"), entries);
    const jorvo_test::Bytes bytes = jorvo_test::read_bytes(scratch);
    fs::remove(scratch);
    return std::string(bytes.begin(), bytes.end());
}

std::string Root::container(const std::string& id, const std::string& display_name, const std::string& version) const {
    return zip_bytes({{"mod.json", manifest(id, display_name, version)}, {"mod_binary.bin", "code of " + id}});
}

std::vector<std::string> Root::tree() const {
    const std::string listing = run({"find", root.path().string(), "-mindepth", "1", "-printf", "%P\t%y\t%l\n"});
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < listing.size()) {
        const std::size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // A line is path, tab, type letter, tab, link target. For the folder "app/mods" the tab is
        // at 8, the type at 9 and the target starts at 11, the end of the line, so it is empty.
        const std::size_t tab = line.find('\t');
        const std::string path = line.substr(0, tab);
        const char type = line[tab + 1];
        const std::string target = line.substr(tab + 3);
        if (path == "drop" || path.starts_with("drop/")) {
            continue;
        }
        paths.push_back(path + (type == 'd' ? "/" : "") + (type == 'l' ? " -> " + target : ""));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string sha256_of(const fs::path& path) { return first_word(run({"sha256sum", path.string()})); }

std::string sha256_of_entry(const fs::path& archive, const std::string& entry) {
    // The scratch file lies beside the archive. For an archive in the drop folder that keeps it
    // out of tree().
    const fs::path scratch = archive.string() + ".entry";
    jorvo_test::write_bytes(scratch, [&] {
        const std::string bytes = run({"unzip", "-p", archive.string(), entry});
        return jorvo_test::Bytes(bytes.begin(), bytes.end());
    }());
    const std::string digest = sha256_of(scratch);
    fs::remove(scratch);
    return digest;
}

} // namespace installer_test
