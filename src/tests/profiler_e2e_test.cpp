// The renderer's profiler at the end of real runs: the program on an X
// server of its own with Vulkan on lavapipe and the validation layer (any
// message fails the test), on the demo cartridge, profiled in the detailed
// mode with a control folder and host observation, in the passive and the
// gpu mode, and once more with a prefix already used; each run ends with
// SIGTERM. The runs share one folder, which starts with the prepared demo
// module (prepared_module.hpp). What each run leaves is read by
// profile_check.py (Python's json and hashlib, the summary's own model fed
// the trace's events).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "validation_capture.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::ChildProcess;
using jorvo::test::read_file;
using jorvo::test::wait_for_log;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

constexpr char Warmup[] = "5";
constexpr char Cooldown[] = "2";

bool presenting(const std::string& log) {
    const std::regex pattern{"JORVO_PERF vi_hz=[0-9.]+ presentation_hz=([0-9.]+) "};
    int rates = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), pattern); it != std::sregex_iterator(); ++it) {
        rates += std::stod((*it)[1].str()) > 0.0 ? 1 : 0;
    }
    return rates >= 2;
}

// Waits until the control folder's status holds `needle`; false after two
// minutes or when the program ended.
bool statusShows(ChildProcess& program, const fs::path& status, const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (program.running() && std::chrono::steady_clock::now() < deadline) {
        if (read_file(status).find(needle) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class Runs {
public:
    Runs() : x_(640, 480) { jorvo::test::seed_prepared_module(folder_ / "app"); }

    bool serverUp() const { return !x_.display().empty(); }

    // Starts the program with the profiler's variables; waits until it
    // presents frames.
    std::unique_ptr<ChildProcess> start(const std::string& name, std::map<std::string, std::string> profiler) {
        log_ = folder_ / (name + ".log");
        console_ = folder_ / (name + ".console.txt");
        std::map<std::string, std::string> environment = {{"DISPLAY", x_.display()},
                                                          {"JORVO_DEBUG_LOG", log_.string()},
                                                          {"JORVO_PERF_TRACE", "1"},
                                                          {"APP_FOLDER_PATH", (folder_ / "app").string()},
                                                          {"SDL_AUDIODRIVER", "dummy"},
                                                          {"SDL_VIDEODRIVER", "x11"},
                                                          {"XELU_PROFILE_WARMUP_FRAMES", Warmup},
                                                          {"XELU_PROFILE_COOLDOWN_FRAMES", Cooldown}};
        environment.merge(profiler);
        auto program = std::make_unique<ChildProcess>(
            JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM, DEMO_ROM_PATH}, environment, console_);
        const bool shown = program->started() &&
                           wait_for_log(*program, log_, 540, [](const std::string& text) { return presenting(text); });
        EXPECT_TRUE(shown) << read_file(log_) << read_file(console_);
        return program;
    }

    // Whether the program's debug log comes to hold `needle` while it runs
    // (within nine minutes).
    bool logShows(ChildProcess& program, const std::string& needle) {
        return wait_for_log(program, log_, 540,
                            [&](const std::string& text) { return text.find(needle) != std::string::npos; });
    }

    // SIGTERM; the program's debug log (its standard error goes there) and
    // console afterwards.
    std::string stop(ChildProcess& program) {
        program.signal(SIGTERM);
        const jorvo::test::ProcessResult outcome = program.wait(180);
        EXPECT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << read_file(log_);
        EXPECT_EQ(outcome.status, 0) << read_file(log_);
        EXPECT_EQ(read_file(log_).find("Fatal error"), std::string::npos) << read_file(log_);
        return read_file(log_) + read_file(console_);
    }

    std::string check(const std::string& mode, const fs::path& output) {
        return jorvo_test::command_output("XELU_E2E_WARMUP=" + std::string(Warmup) + " XELU_E2E_COOLDOWN=" + Cooldown +
                                          " " JORVO_TEST_PYTHON " " PROFILE_CHECK " " + mode + " '" + output.string() +
                                          "' " XELU_SUMMARY_MODEL " 2>&1");
    }

    const fs::path& folder() const { return folder_.path(); }

private:
    XServer x_;
    TempFolder folder_;
    fs::path log_;
    fs::path console_;
};

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

TEST(ProfilerEndToEnd, TheProgramsRunsLeaveWholeVerifiedReports) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    Runs runs;
    ASSERT_TRUE(runs.serverUp()) << "Xvfb did not start";

    // 1. Detailed, with a control folder and host observation; a mark, a
    // snapshot and a status asked for while it runs.
    const fs::path detailed = runs.folder() / "detailed";
    {
        auto program = runs.start("detailed", {{"XELU_PROFILE_OUTPUT", (detailed / "run.json").string()},
                                               {"XELU_PROFILE_MODE", "detailed"},
                                               {"XELU_PROFILE_CONTROL", (detailed / "control").string()},
                                               {"XELU_PROFILE_HOST_OBSERVATION", "1"},
                                               {"XELU_PROFILE_KEEP_DRAW_EVENTS", "1"},
                                               {"XELU_PROFILE_POST_MS", "200"}});
        const fs::path control = detailed / "control";
        const fs::path status = control / "status.json";
        const auto command = [&](const std::string& text, const std::string& answer) {
            jorvo_test::write_text(control / "command.next", text);
            fs::rename(control / "command.next", control / "command.txt");
            EXPECT_TRUE(statusShows(*program, status, answer)) << text << ": " << read_file(status);
        };
        command("1 mark", "\"last_request\":1,\"result\":\"snapshot_written\",\"snapshot_generation\":1,");
        command("2 snapshot", "\"last_request\":2,\"result\":\"snapshot_written\",\"snapshot_generation\":2,");
        command("3 status", "\"last_request\":3,\"result\":\"ok\"");
        EXPECT_TRUE(statusShows(*program, status, "\"host_sampler\":true"));
        const std::string console = runs.stop(*program);
        EXPECT_EQ(count(console, "XELU_PROFILE enabled=1 mode=detailed "), 1u) << console;
        EXPECT_EQ(count(console, "XELU_PROFILE finished=1 trace_written=1 summary_written=1 journal_healthy=1 "), 1u)
            << console;
        // The run with sound is complete for the summary, which reads no
        // audio event; the audio callbacks' events went only to the journal,
        // which is therefore kept.
        const std::string checked = runs.check("detailed", detailed);
        EXPECT_EQ(checked.substr(0, checked.rfind("model agree: ") + 13),
                  "schemas z64uzivuruz-completion-v1 z64uzivuruz-trace-v1 z64uzivuruz-summary-v1 "
                  "z64uzivuruz-startup-v1\n"
                  "written True True verified True\n"
                  "disposition REQUIRED trace,summary,startup,journal\n"
                  "artifacts trace=match summary=match startup=match journal=match\n"
                  "capture_mode detailed\n"
                  "journal kept live kept\n"
                  "snapshot 1 whole True\n"
                  "snapshot 2 whole True\n"
                  "status finalizing 3 2\n"
                  "named threads True host True\n"
                  "events True True\n"
                  "scope ALL_RECORDED_EVENTS\n"
                  "model agree: ")
            << checked;
    }

    // 2. Passive: the ring's events, the audio callbacks' among them; no
    // journal. The audio device plays once the game's sound fills its
    // prebuffer, which on a slow machine comes after the first frames: the
    // run ends after that.
    const fs::path passive = runs.folder() / "passive";
    {
        auto program = runs.start("passive", {{"XELU_PROFILE_OUTPUT", (passive / "run.json").string()}});
        EXPECT_TRUE(runs.logShows(*program, "JORVO_AUDIO playback=started"));
        const std::string console = runs.stop(*program);
        EXPECT_EQ(count(console, "XELU_PROFILE finished=1 trace_written=1 summary_written=1 journal_healthy=0 "), 1u)
            << console;
        EXPECT_EQ(runs.check("passive", passive),
                  "schemas z64uzivuruz-completion-v1 z64uzivuruz-trace-v1 z64uzivuruz-summary-v1 "
                  "z64uzivuruz-startup-v1\n"
                  "written True True verified True\n"
                  "disposition NOT_WRITTEN trace,summary,startup\n"
                  "artifacts trace=match summary=match startup=match\n"
                  "capture_mode passive\n"
                  "audio True journal False\n");
    }

    // 3. The gpu mode: the GPU clock pairs and the frames on the GPU track.
    const fs::path gpu = runs.folder() / "gpu";
    {
        auto program = runs.start("gpu", {{"XELU_PROFILE_OUTPUT", (gpu / "run.json").string()},
                                          {"XELU_PROFILE_MODE", "gpu"},
                                          {"XELU_PROFILE_GPU_INTERVAL", "1"}});
        const std::string console = runs.stop(*program);
        EXPECT_EQ(count(console, "XELU_PROFILE finished=1 trace_written=1 summary_written=1 "), 1u) << console;
        const std::string checked = runs.check("gpu", gpu);
        EXPECT_NE(checked.find("capture_mode sparse_gpu\n"), std::string::npos) << checked;
        EXPECT_NE(checked.find("clock pairs True frames on the gpu track True\n"), std::string::npos) << checked;
    }

    // 4. The passive run's prefix again: refused; the program runs and
    // writes nothing.
    {
        const std::string receipt = read_file(passive / "run.json.completion.json");
        auto program = runs.start("again", {{"XELU_PROFILE_OUTPUT", (passive / "run.json").string()}});
        const std::string console = runs.stop(*program);
        EXPECT_EQ(count(console, "XELU_PROFILE capture_path_unavailable=1 "), 1u) << console;
        EXPECT_EQ(count(console, "XELU_PROFILE finished=1"), 0u) << console;
        EXPECT_EQ(read_file(passive / "run.json.completion.json"), receipt);
    }
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;
}

} // namespace
