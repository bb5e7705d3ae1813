// The program run as a process: its command line, its debug log and the
// texts of a rejected ROM.
#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "jorvo_test/temp_folder.hpp"
#include "process.hpp"

namespace {

using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo_test::TempFolder;

class Program : public testing::Test {
protected:
    std::filesystem::path log() const { return folder_.path() / "logs" / "session" / "debug.log"; }
    std::filesystem::path app_folder() const { return folder_.path() / "app"; }
    std::filesystem::path file(const char* name) const { return folder_.path() / name; }

    jorvo::test::ProcessResult run(const std::vector<std::string>& arguments, const std::string& display = {},
                                   const std::map<std::string, std::string>& extra = {}) {
        std::vector<std::string> argv{JORVO_TEST_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> environment{{"JORVO_DEBUG_LOG", log().string()},
                                                       {"APP_FOLDER_PATH", app_folder().string()},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"SDL_VIDEODRIVER", display.empty() ? "dummy" : ""},
                                                       {"DISPLAY", display}};
        environment.insert(extra.begin(), extra.end());
        return run_process(JORVO_TEST_PROGRAM, argv, environment, 60, folder_.path() / "console.txt");
    }

    static void write_rom(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out{path, std::ios::binary};
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<std::uint8_t> demo_rom() {
        const std::string text = read_file(DEMO_ROM_PATH);
        return {text.begin(), text.end()};
    }

    TempFolder folder_;
};

TEST_F(Program, TwoArgumentsPrintTheUsageLine) {
    const auto result = run({"one.z64", "two.z64"});
    ASSERT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(read_file(log()).find(std::string{"Usage: "} + JORVO_TEST_PROGRAM + " [path-to-supported-rom]\n"),
              std::string::npos)
        << read_file(log());
}

TEST_F(Program, EachRunAppendsOneSessionLineToTheDebugLog) {
    std::filesystem::create_directories(log().parent_path());
    { std::ofstream{log()} << "earlier run\n"; }
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run({"a", "b"}).status, 1);
    }
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = read_file(log());
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u) << text;
    const std::regex session{"JORVO_SESSION source=[0-9a-f]{12} dependencies=[0-9a-f]{12} platform=Linux-x86_64 "
                             "started_utc_epoch=([0-9]+) surface_report=F14 lighting_toggle=L4 lighting_menu=R4\n"};
    int lines = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), session); match != std::sregex_iterator();
         ++match) {
        const long long epoch = std::stoll((*match)[1].str());
        EXPECT_GE(epoch, before);
        EXPECT_LE(epoch, after);
        ++lines;
    }
    EXPECT_EQ(lines, 2) << text;
}

TEST_F(Program, RejectedRomsNameTheReason) {
    std::vector<std::uint8_t> other_game = demo_rom();
    for (std::size_t i = 0; i < 5; ++i) {
        other_game[0x20 + i] = static_cast<std::uint8_t>("OTHER"[i]);
    }
    std::vector<std::uint8_t> other_revision = demo_rom();
    other_revision[0x1800000] ^= 0xFF;
    write_rom(file("other_game.z64"), other_game);
    write_rom(file("other_revision.z64"), other_revision);
    { std::ofstream{file("notes.txt")} << "not a cartridge\n"; }

    struct Case {
        const char* file;
        const char* text;
    };
    for (const Case& c :
         {Case{"missing.z64", "the ROM could not be opened"}, Case{"notes.txt", "the file is not an N64 ROM"},
          Case{"other_game.z64", "the ROM is for a different game"},
          Case{"other_revision.z64", "only the North American revision 0 ROM is supported"}}) {
        const auto result = run({file(c.file).string()});
        ASSERT_TRUE(result.exited) << c.file << "\n" << result.output;
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_NE(read_file(log()).find(std::string{"ROM validation failed: "} + c.text + "\n"), std::string::npos)
            << c.file << "\n"
            << read_file(log());
    }
    EXPECT_FALSE(std::filesystem::exists(app_folder() / "jorvo.n64.us.1.0.z64"));
}

// When the renderer cannot start (here: a file stands where its data folder
// belongs) the OS layer's start-up fails on the game-start thread, and the
// error reaches the entry after the runtime has shut down.
TEST_F(Program, AGameStartThreadErrorEndsTheProgramWithAFatalError) {
    jorvo_test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    std::filesystem::create_directories(app_folder());
    write_rom(app_folder() / "renderer", {1, 2, 3, 4});
    const auto result = run({DEMO_ROM_PATH}, x.display());
    ASSERT_TRUE(result.exited) << "signal " << result.status << "\n" << read_file(log());
    EXPECT_EQ(result.status, 1);
    const std::string text = read_file(log());
    const std::size_t fatal = text.find("Fatal error: ");
    ASSERT_NE(fatal, std::string::npos) << text;
    EXPECT_NE(text.find((app_folder() / "renderer").string() + "]", fatal), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::exists(app_folder() / "jorvo.n64.us.1.0.z64"));
}

} // namespace
