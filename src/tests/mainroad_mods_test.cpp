// The main road with mods: the program built for a game entry that mods
// target runs the demo cartridge with one of the runtime's fixture mods. An
// offline mod (demo_mod.c) replaces the level overlay's routine, raises its
// own event and writes its marker into the cartridge's log from its
// callback: the log shows the marker and the replaced routine's result, and
// the guest heap starts where the mod ends. A live mod (demo_hooks.c) hooks
// a routine of the cartridge, which is regenerated with the hook calls: its
// markers stand around the routine's own log entries. Every run reaches
// DONE.
//
// Both mods take over the cartridge's log routine, which its callers in the
// same generated file (the worker start routine among them) call directly:
// the replacement and the hooks must run for those callers too, so the game
// module may not inline a game function into its callers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "demo/log.h"
#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

constexpr std::uint32_t mod_kind = 'Z';
constexpr std::uint32_t mod_marker = 0x4D4F44;         // "MOD"
constexpr std::uint32_t mod_routine_result = 0x4D0007; // the routine's 0x170000 + 7, the mod's 0x4D0000 + 7

// The words of the one log line that starts with prefix.
std::vector<std::uint32_t> logged_words(const std::string& log, const std::string& prefix) {
    const std::vector<std::string> lines = jorvo::test::lines_starting(log, prefix);
    EXPECT_EQ(lines.size(), 1u) << prefix;
    std::vector<std::uint32_t> words;
    if (lines.empty()) {
        return words;
    }
    std::istringstream fields(lines.front().substr(prefix.size()));
    for (std::string word; fields >> word;) {
        words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
    return words;
}

// Writes a fixture mod's container into the mods folder, and for an offline
// mod its library beside it.
void install_mod(const fs::path& mods, const fs::path& built, const std::string& id, bool offline) {
    fs::create_directories(mods);
    const nlohmann::json manifest = {{"game_id", "jorvo"},        {"id", id},
                                     {"display_name", id},        {"version", "1.0.0"},
                                     {"authors", {"Tester"}},     {"minimum_tolvak_version", "0.0.0"},
                                     {"enabled_by_default", true}};
    const nlohmann::json spec = {{"out", (mods / (id + (offline ? ".offline.tkm" : ".tkm"))).string()},
                                 {"entries",
                                  {{{"name", "mod.json"}, {"text", manifest.dump()}},
                                   {{"name", "mod_syms.bin"}, {"file", (built / "mod_syms.bin").string()}},
                                   {{"name", "mod_binary.bin"}, {"file", (built / "mod_binary.bin").string()}}}}};
    const fs::path spec_file = mods.parent_path() / "zip.json";
    std::FILE* file = std::fopen(spec_file.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(spec.dump().c_str(), file);
    std::fclose(file);
    const std::string command =
        std::string(JORVO_TEST_PYTHON) + " " + JORVO_MOD_ZIP_TOOL + " < '" + spec_file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    if (offline) {
        fs::copy_file(built / "offline.so", mods / (id + ".offline.so"));
    }
}

// The program on the demo cartridge with one fixture mod installed: its
// debug log and what it wrote to its standard output; empty when the run
// failed.
std::string run_with_mod(const fs::path& built, const std::string& id, bool offline) {
    XServer x;
    EXPECT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const fs::path app = folder.path() / "app";
    install_mod(app / "mods", built, id, offline);
    const auto outcome = run_process(JORVO_MAINROAD_MODS_PROGRAM, {JORVO_MAINROAD_MODS_PROGRAM, DEMO_ROM_PATH},
                                     {{"DISPLAY", x.display()},
                                      {"JORVO_DEBUG_LOG", (folder.path() / "run.log").string()},
                                      {"APP_FOLDER_PATH", app.string()},
                                      {"SDL_AUDIODRIVER", "dummy"},
                                      {"SDL_VIDEODRIVER", ""},
                                      {"MAINROAD_FRAMES", "30"}},
                                     240, folder.path() / "console.txt");
    const std::string log = read_file(folder.path() / "run.log") + read_file(folder.path() / "console.txt");
    EXPECT_TRUE(outcome.exited && outcome.status == 0)
        << (outcome.exited ? "status " : "signal ") << outcome.status << "\n"
        << log;
    EXPECT_NE(log.find("Loading mod " + id + "\n"), std::string::npos) << log;
    return outcome.exited && outcome.status == 0 ? log : std::string();
}

TEST(MainRoadMods, AnOfflineModReplacesADemoRoutineAndItsCallbackLogs) {
    const std::string log = run_with_mod(JORVO_DEMO_MOD, "demo_mod", true);
    ASSERT_FALSE(log.empty());

    // The cartridge's events as ever, but for the replaced routine: the
    // mod's marker from its callback, then the mod's result.
    const std::vector<std::uint32_t> logged = logged_words(log, "MAINROAD log");
    ASSERT_EQ(logged.size(), 21u) << log;
    const std::uint32_t audio = logged[18] & 0xFFFFFFu;
    std::vector<std::uint32_t> expected = {DEMO_EXPECTED_EVENTS(audio)};
    ASSERT_EQ(expected[14], DEMO_EVENT(DEMO_OVERLAY, 0x170007));
    expected[14] = DEMO_EVENT(DEMO_OVERLAY, mod_routine_result);
    expected.insert(expected.begin() + 14, DEMO_EVENT(mod_kind, mod_marker));
    // Every entry, the workers' too, went through the mod's log routine,
    // which writes the kind in lower case.
    for (std::uint32_t& event : expected) {
        event = DEMO_EVENT(std::tolower(static_cast<int>(event >> 24)), event);
    }
    EXPECT_EQ(logged, expected);

    // The heap starts after the mod's sections: each one's bytes and
    // zero-filled bytes, rounded up to 16, plus 0x400.
    const nlohmann::json symbols = nlohmann::json::parse(read_file(fs::path(JORVO_DEMO_MOD) / "symbols.json"));
    std::uint32_t end = 0x81000000u;
    for (const nlohmann::json& section : symbols.at("sections")) {
        end = ((end + section.at("size").get<std::uint32_t>() + section.at("bss_size").get<std::uint32_t>() + 15) &
               ~15u) +
              0x400;
    }
    char heap[64];
    std::snprintf(heap, sizeof heap, "Initializing tolvak heap at offset 0x%08X ", end - 0x80000000u);
    EXPECT_NE(log.find(heap), std::string::npos) << heap << "\n" << log;
}

// A live mod hooks the log routine at its entry and its return: each
// worker's own line (written through the log routine by the workers' start
// routine) stands between the mod's two markers, the entry's with the
// worker's number.
TEST(MainRoadMods, ALiveModHooksADemoRoutineAtEntryAndReturn) {
    const std::string log = run_with_mod(JORVO_DEMO_HOOKS_MOD, "demo_hooks", false);
    ASSERT_FALSE(log.empty());

    const std::vector<std::uint32_t> logged = logged_words(log, "MAINROAD log");
    ASSERT_EQ(logged.size(), 20u + 8u) << log;
    const std::uint32_t audio = logged[17 + 8] & 0xFFFFFFu;
    const std::vector<std::uint32_t> events = {DEMO_EXPECTED_EVENTS(audio)};
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t event : events) {
        const std::uint32_t letter = event & 0xFFFFFFu;
        const bool worker = (event >> 24) == DEMO_THREAD && letter >= 'A' && letter <= 'D';
        if (worker) {
            expected.push_back(DEMO_EVENT('Y', 0x454E00 | (letter - 'A')));
        }
        expected.push_back(event);
        if (worker) {
            expected.push_back(DEMO_EVENT('Y', 0x455854));
        }
    }
    EXPECT_EQ(logged, expected);
}

} // namespace
