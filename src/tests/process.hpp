// Running a program as a child process with a changed environment.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jorvo_test/x_server.hpp"

namespace jorvo::test {

struct ProcessResult {
    bool exited = false; // false: ended by a signal or not started
    int status = -1;     // exit status, or the signal number
    std::string output;  // standard output and standard error together
};

// Runs program with the arguments (argv[0] is the program) and the current
// environment with `environment` applied (an empty value removes the
// variable); standard input is /dev/null. Kills the child after
// timeout_seconds.
ProcessResult run_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment, int timeout_seconds,
                          const std::filesystem::path& output_file);

// A child process started as run_process starts one, to be watched, sent a
// signal and waited for. Killed when the object goes while it still runs.
class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const std::filesystem::path& output_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool started() const { return pid_ > 0; }
    bool running();
    void signal(int number);
    // Kills the child after timeout_seconds.
    ProcessResult wait(int timeout_seconds);

private:
    int pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    std::filesystem::path output_file_;
};

std::string read_file(const std::filesystem::path& path);

// The lines of `text` that start with `prefix`, in order.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

// The ids ("0x...") of the top-level windows named `name` on the X display,
// read from the server's window tree (xdotool does not find SDL's message
// boxes by their names), which is written to `tree_file`.
std::vector<std::string> windows_named(const std::string& display, const std::string& name,
                                       const std::filesystem::path& tree_file);

// Whether the program's log shows that the game takes the player's input:
// the game-input glue names the input's route the first time the game reads
// input that no UI holds. Until then a key goes to the UI that holds the
// input (the module build's prompt stays up for as many drawn frames as it
// has queued updates, seconds after the game started on a loaded machine),
// and a key still held when that UI closes is held back until released.
bool game_takes_input(const std::string& log_text);

// Creates the empty file `path` (true when it exists then): what a level
// program's wait@F:PATH item waits for before its game goes past frame F.
bool touch_file(const std::filesystem::path& path);

// Reads the program's log until the predicate holds for its whole text;
// false when the program ends without that or after `seconds`.
bool wait_for_log(ChildProcess& program, const std::filesystem::path& log, int seconds,
                  const std::function<bool(const std::string&)>& predicate);

} // namespace jorvo::test
