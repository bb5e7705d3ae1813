// The level program run to its end with a plan that saves and restores a
// save-state slot, its log split at the restore.
#pragma once

#include <map>
#include <string>

namespace jorvo::test {

struct LevelRun {
    // The debug log, whole and split at "LEVEL state requested=restore":
    // the game as first played, and the restored game from the request on.
    std::string log;
    std::string played;
    std::string restored;
};

// Runs the level program on the demo cartridge under an X server of its own
// for `frames` frames with LEVEL_PLAN `plan`, `app_files` (name, text)
// written to its app folder first and `environment` added to its own (as
// LEVEL_PROMPTS). Fails the test (a fatal failure, the
// log's end shown) unless the program exits with status 0 having logged a
// save and a restore that succeeded; the caller checks HasFatalFailure() or
// wraps the call in ASSERT_NO_FATAL_FAILURE.
LevelRun run_level_program(long frames, const std::string& plan,
                           const std::map<std::string, std::string>& app_files = {},
                           const std::map<std::string, std::string>& environment = {});

// The last 8000 characters of a log, for a failure's message.
std::string log_tail(const std::string& text);

} // namespace jorvo::test
