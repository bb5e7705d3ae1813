// The save-state rendezvous on the demo cartridge's real guest threads: the
// program's test build with fakes of the transaction and the completion
// (state_driver.cpp) saves and restores while the cartridge runs. Every
// request parks the five roots with the seven threads in the shape a save
// state needs; a restore that stages changed roots resumes each root with
// them; a restore that stages nothing, and a transaction that throws, fail
// with their texts; each request completes exactly once, a second request
// is refused while one is in flight, and the game runs on after each. The
// transactions also capture the loaded overlays, and the staging restore
// rebuilds and installs their dispatch.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "prepared_module.hpp"
#include "process.hpp"

namespace {

using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

// The frame numbers the cartridge submitted between two lines of the log
// (the first line holding `from`, then the next holding `to`).
std::vector<int> frames_between(const std::string& log, std::size_t from, std::size_t to) {
    std::vector<int> frames;
    static const std::regex frame{R"(^MAINROAD frame number=(\d+) )"};
    std::istringstream in{log.substr(from, to - from)};
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, frame)) {
            frames.push_back(std::stoi(match[1]));
        }
    }
    return frames;
}

TEST(StateRendezvous, DemoCartridgeParksItsRootsForEachRequestAndRunsOn) {
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    jorvo::test::seed_prepared_module(folder.path() / "app");
    const auto outcome = run_process(JORVO_STATE_PROGRAM, {JORVO_STATE_PROGRAM, DEMO_ROM_PATH},
                                     {{"DISPLAY", x.display()},
                                      {"JORVO_DEBUG_LOG", (folder.path() / "state.log").string()},
                                      {"APP_FOLDER_PATH", (folder.path() / "app").string()},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"SDL_VIDEODRIVER", ""},
                                      {"MAINROAD_FRAMES", "1000000"}},
                                     480, folder.path() / "console.txt");
    const std::string log = read_file(folder.path() / "state.log");
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.status << "\n" << log;
    EXPECT_EQ(outcome.status, 0) << log;

    // Each transaction saw roots 0 to 4 stopped on the threads 2, 8, 0, 6, 7
    // and took sections 1 and 2 of a consistent snapshot.
    const auto transactions = lines_starting(log, "STATE transaction ");
    ASSERT_EQ(transactions.size(), 6u) << log;
    const char* const actions[] = {"1", "2", "1", "2", "1", "1"};
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        EXPECT_EQ(transactions[i].rfind(std::string("STATE transaction action=") + actions[i] +
                                            " roots=2,8,0,6,7 stopped=1 memory=8388608,3028 overlays=",
                                        0),
                  0u)
            << transactions[i];
    }
    // The loaded sections, the level's overlay among them, the same in every
    // transaction: the restore that rebuilt the dispatch from them installed
    // the same one, and the game ran on with it.
    static const std::regex overlays{R"( overlays=(\d+) )"};
    std::set<int> overlay_sizes;
    for (const std::string& line : transactions) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, overlays)) << line;
        overlay_sizes.insert(std::stoi(match[1]));
    }
    ASSERT_EQ(overlay_sizes.size(), 1u);
    const int overlay_bytes = *overlay_sizes.begin();
    EXPECT_GE(overlay_bytes, 8 + 2 * 12);
    EXPECT_EQ((overlay_bytes - 8) % 12, 0);
    // The modernization sidecar: its 232 bytes of header and arena records
    // and the blocks of the tasks the game built, at least one prologue.
    static const std::regex sidecars{R"( sidecars=\d+,(\d+))"};
    for (const std::string& line : transactions) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, sidecars)) << line;
        EXPECT_GE(std::stoi(match[1]), 232 + 80) << line;
    }

    // After the restore that staged them, every root came back with the
    // staged s7 and rounding toward zero, and kept them through the failures.
    EXPECT_NE(transactions[2].find(" s7=5eed0000/1 s7=5eed0001/1 s7=5eed0002/1 s7=5eed0003/1 s7=5eed0004/1"),
              std::string::npos)
        << transactions[2];

    const auto completions = lines_starting(log, "STATE completed ");
    EXPECT_EQ(completions, (std::vector<std::string>{
                               "STATE completed action=1 error=none",
                               "STATE completed action=2 error=none",
                               "STATE completed action=1 error=none",
                               "STATE completed action=2 error=Restore transaction did not preflight native "
                               "roots and game sidecars",
                               "STATE completed action=1 error=Fake transaction refused",
                               "STATE completed action=1 error=none",
                           }))
        << log;
    EXPECT_EQ(lines_starting(log, "STATE second_request "),
              std::vector<std::string>(6, "STATE second_request accepted=0"));
    EXPECT_EQ(lines_starting(log, "STATE script "), std::vector<std::string>{"STATE script done=1 completions=6"});

    // Between one completion and the next transaction the scene thread drew
    // at least one frame, numbered on from the last.
    int last_frame = -1;
    std::size_t gaps = 0;
    for (std::size_t pos = log.find("STATE completed "); pos != std::string::npos;
         pos = log.find("STATE completed ", pos + 1)) {
        const std::size_t next = log.find("STATE transaction ", pos);
        if (next == std::string::npos) {
            break;
        }
        const std::vector<int> frames = frames_between(log, pos, next);
        ++gaps;
        ASSERT_FALSE(frames.empty()) << "no frame after completion " << gaps;
        EXPECT_GT(frames.front(), last_frame);
        last_frame = frames.back();
    }
    EXPECT_EQ(gaps, 5u);
}

} // namespace
