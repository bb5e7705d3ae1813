/*
 * Starts child processes with an adjusted environment, gathers what they print in a file, and lets
 * tests follow them through their logs. The constructor spawns the child; running, signal and wait
 * then share one pid, one raw wait status and a flag telling that the child was reaped. That flag
 * keeps a pid from being waited for or signalled once the system may have given it to another
 * process. The log and window helpers work on text that read_file takes from disk, so waiting for
 * the program means polling its files.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace jorvo::test {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::filesystem::path& output_file)
        : output_file_(output_file) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) {
            // Split at the first equals sign only: "A=b=c" gives the name A and the value "b=c".
            merged[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
        }
    }
    for (const auto& [name, value] : environment) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
#ifdef JORVO_ADDRESS_SANITIZER
    // The Vulkan loader unloads the driver with the last instance, before
    // LeakSanitizer looks at the heap when the program ends: what the driver
    // keeps in its globals then shows as a leak in a library that is gone,
    // which no suppression can name. Loaded from the start, the driver stays.
    if (merged.find("LD_PRELOAD") == merged.end()) {
        merged["LD_PRELOAD"] = "libvulkan_lvp.so";
    }
#endif
    std::vector<std::string> env_text;
    for (const auto& [name, value] : merged) {
        env_text.push_back(name + "=" + value);
    }
    // The pointers are taken only once env_text is complete, as a growing vector may move its
    // strings and leave earlier pointers dangling. The strings must outlive the spawn call.
    std::vector<char*> envp;
    for (std::string& text : env_text) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (std::string& text : args) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Opened for appending: a file that already holds text keeps it, and wait returns that text
    // too.
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the opening of descriptor 1, since it copies whatever that refers to at this
    // point.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        // Marks the child as not started, which the other methods test before they touch the pid.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        // Reaps the killed child, so that it does not stay a zombie while the tests go on.
        waitpid(pid_, &status_, 0);
    }
}

// Polls without blocking: waitpid gives 0 while the child lives and its pid once it has ended,
// which also stores the status that wait decodes later.
bool ChildProcess::running() {
    if (pid_ <= 0 || ended_) {
        return false;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        ended_ = true;
    }
    return !ended_;
}

void ChildProcess::signal(int number) {
    if (running()) {
        kill(pid_, number);
    }
}

// A child already reaped by running skips the loop and is decoded from the stored status. One that
// was never started gives the defaults: not exited, status -1, no output.
ProcessResult ChildProcess::wait(int timeout_seconds) {
    ProcessResult result;
    if (pid_ <= 0) {
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Past the deadline the result reads as ended by a signal: exited false, status 9.
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            ended_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status_)) {
        result.exited = true;
        result.status = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        result.status = WTERMSIG(status_);
    }
    result.output = read_file(output_file_);
    return result;
}

ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, int timeout_seconds,
                          const std::filesystem::path& output_file) {
    ChildProcess child{program, arguments, environment, output_file};
    return child.wait(timeout_seconds);
}

// A file that can't be opened reads as empty text, so a log can be polled before the program
// creates it.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        // Searching backwards from position 0 can match only at the line's start.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::string> windows_named(const std::string& display, const std::string& name,
                                       const std::filesystem::path& tree_file) {
    run_process("/usr/bin/xwininfo", {"xwininfo", "-root", "-tree"}, {{"DISPLAY", display}}, 60, tree_file);
    // A top-level window's line: five blanks, its id, a blank and its name
    // in quotes, then its class and geometry.
    const std::string quoted = " \"" + name + "\"";
    std::vector<std::string> ids;
    for (const std::string& line : lines_starting(read_file(tree_file), "     0x")) {
        // In `     0x400001 "Demo": ...` the id starts at 5 and the next blank is at 13, so 8
        // characters are taken. Nested windows are indented deeper and don't match the prefix. The
        // closing quote in the compared text rules out longer names.
        const std::size_t id_end = line.find(' ', 5);
        if (id_end != std::string::npos && line.compare(id_end, quoted.size(), quoted) == 0) {
            ids.push_back(line.substr(5, id_end - 5));
        }
    }
    return ids;
}

bool game_takes_input(const std::string& log_text) {
    // Counts only at the start of a line, the log's first included.
    return log_text.rfind("JORVO_INPUT_ROUTE ", 0) == 0 || log_text.find("\nJORVO_INPUT_ROUTE ") != std::string::npos;
}

bool touch_file(const std::filesystem::path& path) {
    // Append mode creates the file but leaves the content of an existing one alone.
    std::ofstream{path, std::ios::app}.close();
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool wait_for_log(ChildProcess& program, const std::filesystem::path& log, int seconds,
                  const std::function<bool(const std::string&)>& predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate(read_file(log))) {
            return true;
        }
        if (!program.running()) {
            // Read once more, as the program may have written its last lines between the read
            // above and its end.
            return predicate(read_file(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace jorvo::test
