/*
 * Turns a ROM into the staging folder's "game.so" by running external tools as child processes.
 * compile() copies the kit's inputs and the ROM into staging, lets the two generators write
 * sources, compiles each source to an object and links the objects. Single steps go through
 * execute() and the compiles through execute_all(), both of which poll ToolProcess objects and
 * refresh the progress between polls. Errors and cancellations travel as exceptions, and the
 * unwinding destroys the ToolProcess objects, which is what kills tools still running. The order
 * is fixed: each stage reads files that the one before it left in staging.
 */
#include "jorvo/local_aot/build.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo/files/file_io.hpp"
#include "jorvo/local_aot/kit.hpp"
#include "jorvo/local_aot/progress.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace jorvo::local_aot {
namespace {

// Variables that could change what a tool finds or runs; the tools get
// their own values (or none) instead.
constexpr std::string_view kFilteredVariables[] = {
    "TMP",
    "PATH",
    "TEMP",
    "CPATH",
    "TMPDIR",
    "LD_AUDIT",
    "LD_PRELOAD",
    "ZIG_LIB_DIR",
    "LIBRARY_PATH",
    "COMPILER_PATH",
    "C_INCLUDE_PATH",
    "LD_LIBRARY_PATH",
    "CPLUS_INCLUDE_PATH",
    "ZIG_LOCAL_CACHE_DIR",
    "ZIG_GLOBAL_CACHE_DIR",
};

// Builds the child's environment from this process's own, minus the filtered names, plus values
// that point into the working folder. Names must match exactly: "PATH=/usr/bin" is dropped while
// "MANPATH=/usr/man" stays. The additions come after the filter, so no variable from the list
// appears twice.
std::vector<std::string> tool_environment(const fs::path& working, const fs::path& library) {
    std::vector<std::string> variables;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' makes find return npos, and the whole text then counts as the name.
        const std::string_view name = text.substr(0, text.find('='));
        if (std::find(std::begin(kFilteredVariables), std::end(kFilteredVariables), name) ==
            std::end(kFilteredVariables)) {
            variables.emplace_back(text);
        }
    }
    variables.push_back("ZIG_GLOBAL_CACHE_DIR=" + utf8(working / "zig-global"));
    variables.push_back("ZIG_LOCAL_CACHE_DIR=" + utf8(working / "zig-local"));
    // The generators are started with an empty library path and so get no ZIG_LIB_DIR at all.
    if (!library.empty()) {
        variables.push_back("ZIG_LIB_DIR=" + utf8(library));
    }
    variables.push_back("PATH=");
    variables.push_back("TMPDIR=" + utf8(working / "temporary"));
    return variables;
}

// Makes the null-terminated pointer array that posix_spawn expects; two texts give three pointers.
// The pointers lead into the strings themselves, so the vector must outlive the result and must
// not change while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    result.reserve(texts.size() + 1);
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// nanosleep writes the unslept rest back into the same variable, so a signal only splits the wait
// and does not restart or shorten it.
void sleep_50ms() {
    timespec remaining{0, 50'000'000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

[[noreturn]] void launch_failure(int error) {
    throw std::runtime_error("Cannot launch offline compiler (error " + std::to_string(error) + ")");
}

// Owns the two posix_spawn objects so that a throw between the setup steps releases them. Each
// flag is set only after its init succeeded, because destroying an object that was never
// initialised is undefined.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (have_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// Expects a child that leads its own process group, so that the negated pid names the group. The
// kill has to come first: the blocking wait could otherwise last as long as the tool does. The
// wait collects the child itself and leaves no zombie.
void kill_and_reap(pid_t child) {
    ::kill(-child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// One tool running as a child in a process group of its own, its output
// appended to the working folder's "compiler.log". A tool dropped before it
// ended (a failure elsewhere, a cancellation) is killed with its whole group
// and reaped.
class ToolProcess {
public:
    // Starts the tool before returning; arguments must hold at least the program's path. When the
    // constructor throws, the destructor does not run, so everything that can fail is done before
    // the spawn or is the spawn itself.
    ToolProcess(std::vector<std::string> arguments, const fs::path& working, const fs::path& library) {
        const fs::path temporary = working / "temporary";
        // Checked before create_directories, which would accept a link to a directory as an
        // existing folder.
        regular(temporary);
        fs::create_directories(temporary);

        // Applies only to programs under a "generators" folder, and only when both variables are
        // set. {"/k/generators/N64Tolvak", "/s/cpu.toml"} then becomes {loader, "--library-path",
        // library_path, "/k/generators/N64Tolvak", "/s/cpu.toml"}.
        if (!arguments.empty() && arguments.front().find("/generators/") != std::string::npos) {
            const char* loader = std::getenv("JORVO_AOT_LOADER");
            const char* library_path = std::getenv("JORVO_AOT_LIBRARY_PATH");
            if (loader && library_path) {
                // A developer setting of the same user; logged so that a run
                // through another loader is never silent.
                std::fprintf(stderr, "JORVO_LOCAL_AOT loader=%s library_path=%s\n", loader, library_path);
                std::fflush(stderr);
                arguments.insert(arguments.begin(), {loader, "--library-path", library_path});
            }
        }
        // Taken after the insertion above, so a run through a loader reports the loader's file
        // name in its failure message.
        name_ = utf8(fs::path(arguments.front()).filename());

        std::vector<std::string> environment = tool_environment(working, library);
        const fs::path log = working / "compiler.log";

        SpawnSetup setup;
        if (const int error = posix_spawn_file_actions_init(&setup.actions); error != 0) {
            throw std::runtime_error("Cannot prepare compiler file actions (error " + std::to_string(error) + ")");
        }
        setup.have_actions = true;
        if (const int error = posix_spawnattr_init(&setup.attributes); error != 0) {
            throw std::runtime_error("Cannot prepare compiler process attributes (error " + std::to_string(error) +
                                     ")");
        }
        setup.have_attributes = true;
        if (const int error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP); error != 0) {
            launch_failure(error);
        }
        // Group 0 means a new group whose id equals the child's pid; kill_and_reap() depends on
        // that equality.
        if (const int error = posix_spawnattr_setpgroup(&setup.attributes, 0); error != 0) {
            launch_failure(error);
        }
        // File actions run in the child in the order they are added. The tool starts in "/", so
        // the paths in its arguments and the log path have to be absolute.
        if (const int error = posix_spawn_file_actions_addchdir_np(&setup.actions, "/"); error != 0) {
            launch_failure(error);
        }
        // O_APPEND makes each write land at the current end of the file, so tools running at the
        // same time do not overwrite each other's output. O_NOFOLLOW makes the launch fail if the
        // log is a symbolic link.
        if (const int error = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, log.c_str(),
                                                               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
            error != 0) {
            launch_failure(error);
        }
        // Must follow the open above, since it copies whatever standard output refers to at that
        // point.
        if (const int error = posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
            error != 0) {
            launch_failure(error);
        }

        std::vector<char*> argv = pointers(arguments);
        std::vector<char*> envp = pointers(environment);
        // posix_spawn takes the program as a path and does not search PATH, so the first argument
        // has to name the file itself.
        if (const int error =
                posix_spawn(&child_, argv.front(), &setup.actions, &setup.attributes, argv.data(), envp.data());
            error != 0) {
            // The pid variable has no specified value after a failed spawn.
            child_ = -1;
            launch_failure(error);
        }
    }

    ~ToolProcess() {
        if (child_ > 0) {
            kill_and_reap(child_);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Nothing while the tool runs; then its status number: its exit code,
    // 128 plus the signal that ended it, or 1 when it was stopped (it is
    // killed then, as it must not outlive the build).
    std::optional<int> poll() {
        int status = 0;
        pid_t done = -1;
        do {
            // WNOHANG keeps the build thread free to refresh the progress and test for
            // cancellation. WUNTRACED also reports a stopped tool, which would otherwise look like
            // one that runs forever.
            done = ::waitpid(child_, &status, WNOHANG | WUNTRACED);
        } while (done < 0 && errno == EINTR);
        if (done < 0) {
            throw std::runtime_error("Cannot wait for offline compiler");
        }
        if (done == 0) {
            return std::nullopt;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // The child is reaped here, so its pid may be reused and the destructor must not
            // signal it. After a status has been returned poll() must not be called again: waitpid
            // with -1 would wait for any child of the process.
            child_ = -1;
            // A tool ended by SIGKILL (9) gives 137, so a death by signal is never mistaken for
            // success.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        kill_and_reap(child_);
        child_ = -1;
        return 1;
    }

    // Throws the build's failure for a tool that ended with the status.
    void check(int status) const {
        if (status != 0) {
            throw std::runtime_error("Offline tool " + name_ + " exited with status " + std::to_string(status) +
                                     "; see compiler.log in the installation cache.");
        }
    }

private:
    // Positive while there is a child to reap, otherwise -1.
    pid_t child_ = -1;
    std::string name_;
};

// The processors this process may run on: as many compiles run at once.
std::size_t parallel_jobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for instance when the machine has more processors than cpu_set_t can
    // hold; compiling then goes on one file at a time. The result is at least 1, which
    // execute_all() needs to make progress.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

// Runs every command as a tool, up to `jobs` at a time, in the given order;
// reports the stage with the number of tools that have ended, at the start
// and whenever one ends. The first tool that fails ends the run; the others
// still running are killed with their process groups.
void execute_all(const std::vector<std::vector<std::string>>& commands, const fs::path& working, Progress& progress,
                 const fs::path& library, const std::string& stage, std::size_t jobs) {
    const auto total = static_cast<std::uint32_t>(commands.size());
    std::uint32_t ended = 0;
    std::size_t next = 0;
    // A list, because ToolProcess can be neither copied nor moved and list elements stay where
    // they were built.
    std::list<ToolProcess> running;
    progress.report(stage, ended, total, true);
    while (ended < total) {
        while (next < commands.size() && running.size() < jobs) {
            progress.check();
            running.emplace_back(commands[next++], working, library);
        }
        bool any_ended = false;
        for (auto tool = running.begin(); tool != running.end();) {
            if (const std::optional<int> status = tool->poll()) {
                // A throw here leaves the loop with the other tools still in the list, whose
                // destruction kills and reaps them one after another.
                tool->check(*status);
                tool = running.erase(tool);
                ++ended;
                any_ended = true;
            } else {
                ++tool;
            }
        }
        if (any_ended) {
            progress.report(stage, ended, total, true);
        } else {
            // Sleeps only when no tool ended in this round; after an end the loop goes straight
            // back to fill the free place.
            progress.pulse(false, true);
            sleep_50ms();
        }
    }
}

} // namespace

void execute(std::vector<std::string> arguments, const fs::path& working, Progress& progress, const fs::path& library) {
    progress.check();
    // Owned by this frame, so a Cancelled thrown by pulse() below ends the tool on the way out.
    ToolProcess tool(std::move(arguments), working, library);
    for (;;) {
        if (const std::optional<int> status = tool.poll()) {
            tool.check(*status);
            return;
        }
        progress.pulse(false, true);
        sleep_50ms();
    }
}

void compile(const fs::path& tools, const fs::path& staging, std::span<const std::uint8_t> rom, Progress& progress,
             GameFunctions functions) {
    // Both objects must live until the end of the function: the paths below run through their
    // descriptors and stop resolving once those are closed.
    const ToolDirectory tools_directory(tools);
    const ToolDirectory staging_directory(staging);
    const fs::path& kit = tools_directory.path();
    const fs::path& stage = staging_directory.path();
    const fs::path driver = kit / "compiler" / "zig";
    const fs::path library = kit / "compiler" / "lib";

    for (const char* name : {"cpu.toml", "rsp.toml", "symbols.toml", "imports.c", "module.cpp"}) {
        if (!jorvo::files::copy_file(kit / name, stage / name, {.target = jorvo::files::WriteTarget::replace_file})) {
            throw std::runtime_error(std::string("Cannot stage offline compilation input: ") + name);
        }
    }

    if (rom.empty()) {
        throw std::runtime_error("Validated game image is unavailable");
    }
    {
        std::ofstream image(stage / "input.z64", std::ios::binary | std::ios::trunc);
        image.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
        image.close();
        // Tested after close(), because a full disk may only show when the buffered bytes are
        // flushed.
        if (!image) {
            throw std::runtime_error("Cannot stage validated input for local compilation");
        }
    }

    progress.report("Generating local game code", 0, 0, true);
    execute({utf8(kit / "generators" / "N64Tolvak"), utf8(stage / "cpu.toml")}, stage, progress, {});
    execute({utf8(kit / "generators" / "RSPTolvak"), utf8(stage / "rsp.toml")}, stage, progress, {});
    fs::remove(stage / "input.z64");

    std::vector<fs::path> sources;
    const fs::path generated = stage / "cpu";
    // symlink_status does not follow a link, so a linked "cpu" folder is not read and the build
    // ends at the empty check below.
    if (fs::is_directory(fs::symlink_status(generated))) {
        for (const auto& entry : fs::directory_iterator(generated)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 5 && name.starts_with("funcs_") && entry.path().extension() == ".c") {
                sources.push_back(entry.path());
            }
        }
    }
    // Has to come before the fixed sources are added, as the list would never be empty after that.
    if (sources.empty()) {
        throw std::runtime_error("Vavureiler produced no local game code");
    }
    // Directory iteration has no defined order; sorting makes the object numbers and the link
    // order the same for the same set of files.
    std::sort(sources.begin(), sources.end());
    sources.push_back(stage / "imports.c");
    // Unlike the other two, this file is not among the copied inputs. It must exist by now, or
    // fs::file_size below throws.
    sources.push_back(stage / "rsp.cpp");
    sources.push_back(stage / "module.cpp");

    // Every source compiles on its own, as many at once as the processors
    // allow, the largest first so that no long compile is left to run alone
    // at the end; the objects keep the sources' order for the link.
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> objects;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path& source = sources[i];
        const bool is_c = source.extension() == ".c";
        // Numbered by position in sources, so files with equal stems, such as a .c and a .cpp,
        // cannot share an object.
        std::string object = utf8(stage / ("part-" + std::to_string(i) + ".o"));
        std::vector<std::string> arguments = {
            utf8(driver),
            is_c ? "cc" : "c++",
            "-target",
            std::string(recipe::target),
            "-I",
            utf8(kit / "include"),
            "-I",
            utf8(generated),
            std::string(is_c ? recipe::c_standard : recipe::cpp_standard),
            "-c",
            utf8(source),
            "-o",
            object,
        };
        for (std::string_view flag : recipe::compile_flags) {
            arguments.emplace_back(flag);
        }
        if (functions == GameFunctions::inlinable) {
            arguments.emplace_back(recipe::no_mods);
        }
        commands.push_back(std::move(arguments));
        objects.push_back(std::move(object));
    }
    std::vector<std::size_t> order(sources.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::uintmax_t> sizes;
    for (const fs::path& source : sources) {
        sizes.push_back(fs::file_size(source));
    }
    // Sorts indices rather than the commands, which leaves objects untouched. Sizes 10, 30 and 20
    // give the order 1, 2, 0; equal sizes keep the sources' order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::vector<std::vector<std::string>> ordered;
    for (std::size_t i : order) {
        ordered.push_back(std::move(commands[i]));
    }
    execute_all(ordered, stage, progress, library, "Compiling native game code", parallel_jobs());

    progress.report("Linking native game code", 0, 0, true);
    std::vector<std::string> arguments = {utf8(driver),           "c++", "-target", std::string(recipe::target), "-o",
                                          utf8(stage / "game.so")};
    for (std::string_view flag : recipe::link_flags) {
        arguments.emplace_back(flag);
    }
    arguments.emplace_back(recipe::no_undefined);
    arguments.insert(arguments.end(), objects.begin(), objects.end());
    // Returns only after the linker exited with status 0, so a normal return from compile() means
    // that each tool succeeded.
    execute(std::move(arguments), stage, progress, library);
}

} // namespace jorvo::local_aot
