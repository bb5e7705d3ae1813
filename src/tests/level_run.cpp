/*
 * Starts the level program as a child process, waits for it to end and cuts its log in two. The
 * public call passes an empty result to a helper, which fills it in as its checks pass. After a
 * failed check the caller still gets that result, with the two parts empty.
 */
#include "level_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "jorvo_test/temp_folder.hpp"
#include "prepared_module.hpp"
#include "process.hpp"

namespace jorvo::test {

namespace {

// Returns void because GoogleTest's fatal assertions return from the function they stand in
// without a value; the result therefore goes out through `out`.
void run(long frames, const std::string& plan, const std::map<std::string, std::string>& app_files,
         const std::map<std::string, std::string>& environment, LevelRun& out) {
    jorvo_test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    jorvo_test::TempFolder folder;
    const std::filesystem::path log = folder.path() / "program.log";
    const std::filesystem::path app = folder.path() / "app";
    std::filesystem::create_directories(app);
    seed_prepared_module(app);
    for (const auto& [name, text] : app_files) {
        jorvo_test::write_text(app / name, text);
    }
    std::map<std::string, std::string> variables{
        {"DISPLAY", x.display()},     {"JORVO_DEBUG_LOG", log.string()}, {"APP_FOLDER_PATH", app.string()},
        {"SDL_AUDIODRIVER", "dummy"}, {"SDL_VIDEODRIVER", ""},           {"MAINROAD_FRAMES", std::to_string(frames)},
        {"LEVEL_PLAN", plan}};
    // insert keeps an entry that already exists, so `environment` can add variables but not
    // replace those above: a LEVEL_PLAN in it loses to `plan`.
    variables.insert(environment.begin(), environment.end());
    ChildProcess program{
        JORVO_LEVEL_PROGRAM, {JORVO_LEVEL_PROGRAM, DEMO_ROM_PATH}, variables, folder.path() / "console.txt"};
    ASSERT_TRUE(program.started());
    const auto outcome = program.wait(600);
    // Read before the exit checks, so their messages can show the log's end.
    out.log = read_file(log);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log_tail(out.log);
    ASSERT_EQ(outcome.status, 0) << log_tail(out.log);
    ASSERT_NE(out.log.find("LEVEL state completed=save succeeded=1"), std::string::npos) << log_tail(out.log);
    ASSERT_NE(out.log.find("LEVEL state completed=restore succeeded=1"), std::string::npos) << log_tail(out.log);
    const std::size_t restore = out.log.find("LEVEL state requested=restore");
    ASSERT_NE(restore, std::string::npos) << log_tail(out.log);
    // The request's own line opens `restored`; `played` ends just before it.
    out.played = out.log.substr(0, restore);
    out.restored = out.log.substr(restore);
}

} // namespace

LevelRun run_level_program(long frames, const std::string& plan, const std::map<std::string, std::string>& app_files,
                           const std::map<std::string, std::string>& environment) {
    LevelRun out;
    run(frames, plan, app_files, environment, out);
    return out;
}

std::string log_tail(const std::string& text) {
    constexpr std::size_t shown = 8000;
    // The size test also keeps the subtraction from wrapping. A text of 10000 characters is shown
    // from offset 2000, possibly mid-line.
    return text.size() <= shown ? text : text.substr(text.size() - shown);
}

} // namespace jorvo::test
