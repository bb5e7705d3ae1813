// The main road without a renderer: the program, run as a process on an X
// server of its own with the dummy audio driver and a recording renderer,
// takes the demo cartridge from the command line, stores it, starts the game
// from the launcher, builds the game module with the embedded kit, boots the
// cartridge and runs it on guest threads until it writes DONE; the session
// then quits and the process ends normally. A second run reuses the module.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "demo/log.h"
#include "process.hpp"

namespace {

using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo::test::TemporaryFolder;
using jorvo::test::XServer;

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

std::vector<std::uint32_t> parse_log(const std::string& line) {
    std::vector<std::uint32_t> words;
    std::istringstream in{line.substr(std::string{"MAINROAD log"}.size())};
    std::string word;
    while (in >> word) {
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

TEST(MainRoad, DemoCartridgeRunsToItsEndAndTheSecondRunReusesTheModule) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TemporaryFolder folder;
    const auto run = [&](const std::vector<std::string>& arguments, const char* log_name) {
        std::vector<std::string> argv{JORVO_MAINROAD_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_process(JORVO_MAINROAD_PROGRAM, argv,
                           {{"DISPLAY", x.display()},
                            {"JORVO_DEBUG_LOG", (folder.path() / log_name).string()},
                            {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                            {"SDL_AUDIODRIVER", "dummy"},
                            {"SDL_VIDEODRIVER", ""}},
                           240, folder.path() / "console.txt");
    };

    for (const auto& [arguments, log_name, result] :
         {std::tuple{std::vector<std::string>{DEMO_ROM_PATH}, "first.log", "compiled"},
          std::tuple{std::vector<std::string>{}, "second.log", "cached"}}) {
        const auto outcome = run(arguments, log_name);
        const std::string log = read_file(folder.path() / log_name);
        SCOPED_TRACE(log_name);
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log;
        EXPECT_EQ(outcome.status, 0) << log;

        // The stored ROM, the module (built once, then reused), the renderer
        // on the Gfx thread, the graphics task and the launcher frames before
        // the game started.
        EXPECT_TRUE(std::filesystem::exists(folder.path() / "app" / "jorvo.n64.us.1.0.z64"));
        const auto prepared = lines_starting(log, "JORVO_LOCAL_AOT result=");
        ASSERT_EQ(prepared.size(), 1u) << log;
        EXPECT_EQ(prepared[0].rfind(std::string{"JORVO_LOCAL_AOT result="} + result + " ", 0), 0u) << prepared[0];
        EXPECT_EQ(lines_starting(log, "MAINROAD renderer created").size(), 1u);
        EXPECT_EQ(lines_starting(log, "MAINROAD renderer shutdown").size(), 1u);
        // One graphics task for the logged frame, then one a retrace until
        // the program quits (how many depends on the machine's speed).
        const auto tasks = lines_starting(log, "MAINROAD send_dl type=1 ");
        ASSERT_GE(tasks.size(), 1u) << log;
        for (const auto& task : tasks) {
            // The scene's display list: whole commands, more than a sync and an end.
            const std::size_t size_at = task.find(" size=");
            ASSERT_NE(size_at, std::string::npos) << task;
            const unsigned long list_size = std::stoul(task.substr(size_at + 6));
            EXPECT_EQ(list_size % 8, 0u) << task;
            EXPECT_GT(list_size, 16u) << task;
        }

        // The cartridge's own account of the run: thread order, timer, DMA
        // checksum, messages, retraces, overlay, both tasks, patched and
        // hooked routines.
        const auto events = lines_starting(log, "MAINROAD log");
        ASSERT_EQ(events.size(), 1u) << log;
        const std::vector<std::uint32_t> logged = parse_log(events[0]);
        ASSERT_EQ(logged.size(), 20u) << events[0];
        EXPECT_EQ(logged[17] >> 24, static_cast<std::uint32_t>(DEMO_AUDIO));
        const std::vector<std::uint32_t> expected = {DEMO_EXPECTED_EVENTS(logged[17] & 0xFFFFFFu)};
        EXPECT_EQ(logged, expected);

        EXPECT_EQ(log.find("Fatal error"), std::string::npos) << log;
        EXPECT_EQ(log.find("Failed to free rdram"), std::string::npos) << log;
    }
}

} // namespace
