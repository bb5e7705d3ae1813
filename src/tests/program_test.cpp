// The program run as a process: its command line, its debug log, the texts
// of a rejected ROM and the message box of a fatal error.
#include <gtest/gtest.h>

#include <map>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"

namespace {

using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo_test::TempFolder;

// The program's name, which titles its message boxes.
constexpr const char* box_title = "JORVO Kestrane v0.1.96";

class Program : public testing::Test {
protected:
    std::filesystem::path log() const { return folder_.path() / "logs" / "session" / "debug.log"; }
    std::filesystem::path app_folder() const { return folder_.path() / "app"; }
    std::filesystem::path file(const char* name) const { return folder_.path() / name; }

    std::map<std::string, std::string> environment(const std::string& display = {}) const {
        return {{"JORVO_DEBUG_LOG", log().string()},
                {"APP_FOLDER_PATH", app_folder().string()},
                {"SDL_AUDIODRIVER", "dummy"},
                {"SDL_VIDEODRIVER", display.empty() ? "dummy" : ""},
                {"DISPLAY", display}};
    }

    jorvo::test::ProcessResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{JORVO_TEST_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_process(JORVO_TEST_PROGRAM, argv, environment(), 60, folder_.path() / "console.txt");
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

// A byte count as the player's messages write it: "33,554,432".
std::string grouped(std::uintmax_t count) {
    std::string digits = std::to_string(count);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

// A start the program cannot make ends with status 1 and says why where the
// player looks: in its start-up message box (found by its title and
// answered as a window manager's close button answers it; the screen with
// the box written as refused_*.png, and for a ROM against the golden
// picture) and on the standard error it was started with,
// which the debug log has replaced by then when the start got that far. A
// ROM named on the command line is refused with the launcher's own words; an
// application folder that cannot be used, or whose lock cannot be taken, is
// named with the reason, and with where it came from.
TEST_F(Program, ARefusedStartSaysWhyInABoxAndOnStandardError) {
    const std::string demo = read_file(DEMO_ROM_PATH);
    const std::string refusal_advice = "Set APP_FOLDER_PATH to a folder this user can write to, or leave it unset to "
                                       "use the game's own folder.";
    struct Case {
        const char* name; // of the case's picture and its label
        bool golden;      // the picture against the golden one (a box that names no temporary folder)
        std::function<void()> arrange;
        std::vector<std::string> arguments;
        std::string app; // the application folder
        const char* title;
        std::string said;   // the whole text on standard error
        std::string logged; // a line in the debug log; empty: no log is written
    };
    const Case cases[] = {
        {"refused_text_rom",
         true,
         [&] { std::ofstream{file("notes.z64")} << "not a cartridge\n"; },
         {file("notes.z64").string()},
         app_folder().string(),
         "Cannot load ROM",
         "Cannot load ROM: " + file("notes.z64").string() + ": This is not a valid ROM file.\n",
         "ROM validation failed: the file is not an N64 ROM"},
        {"refused_truncated_rom",
         true,
         [&] {
             std::ofstream{file("first.z64"), std::ios::binary} << demo.substr(0, 1 << 20);
         },
         {file("first.z64").string()},
         app_folder().string(),
         "Cannot load ROM",
         "Cannot load ROM: " + file("first.z64").string() +
             ": This ROM file is incomplete: it holds 1,048,576 of "
             "the " +
             grouped(demo.size()) + " bytes of the ROM. Copy the whole ROM file again.\n",
         "ROM validation failed: the ROM file is incomplete (shorter than the whole ROM)"},
        {"refused_folder_is_a_file",
         false,
         [&] { std::ofstream{file("a-file")} << "not a folder\n"; },
         {},
         file("a-file").string(),
         "Game data unavailable",
         "The game data folder set by APP_FOLDER_PATH\n" + file("a-file").string() +
             "\ncannot be used: it is a file, not a folder.\n\n" + refusal_advice + "\n",
         ""},
        {"refused_lock_is_a_folder",
         false,
         [&] { std::filesystem::create_directories(app_folder() / "jorvo.lock"); },
         {},
         app_folder().string(),
         "Game data unavailable",
         "The game data folder set by APP_FOLDER_PATH\n" + app_folder().string() +
             "\ncannot be used: its lock file jorvo.lock is not a regular file.\n\nRemove jorvo.lock from the folder, "
             "then start the game again.\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_.path());
        std::filesystem::create_directories(folder_.path());
        c.arrange();
        jorvo_test::XServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        std::map<std::string, std::string> variables = environment(x.display());
        variables["APP_FOLDER_PATH"] = c.app;
        std::vector<std::string> argv{JORVO_TEST_PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const std::filesystem::path console = file("console.txt");
        jorvo::test::ChildProcess program(JORVO_TEST_PROGRAM, argv, variables, console);
        ASSERT_TRUE(program.started());

        std::vector<std::string> boxes;
        int reads = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (boxes.empty() && program.running() && std::chrono::steady_clock::now() < deadline) {
            boxes = jorvo::test::windows_named(x.display(), c.title, file(("tree" + std::to_string(++reads)).c_str()));
            if (boxes.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        ASSERT_EQ(boxes.size(), 1u) << "no box titled " << c.title << "\n" << read_file(console);
        // The box is drawn once it is mapped: read until two readings a
        // fifth of a second apart agree.
        jorvo_test::Picture shown = jorvo_test::grab_picture(x, 0, 0, 1280, 720);
        for (int tries = 0; tries < 300; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const jorvo_test::Picture again = jorvo_test::grab_picture(x, 0, 0, 1280, 720);
            if (again.whole() && again.pixels == shown.pixels) {
                break;
            }
            shown = again;
        }
        const std::string name = std::string{c.name} + ".png";
        jorvo_test::write_png(std::filesystem::path(PROGRAM_PICTURES_OUTPUT_DIR) / name, shown);
        if (c.golden) {
            const std::optional<jorvo_test::Picture> golden =
                jorvo_test::read_png(std::filesystem::path(PROGRAM_PICTURES_GOLDEN) / name);
            EXPECT_TRUE(golden.has_value()) << "no golden picture " << name;
            if (golden) {
                EXPECT_LE(jorvo_test::largest_difference(shown, *golden), 8)
                    << "see " << std::filesystem::path(PROGRAM_PICTURES_OUTPUT_DIR) / name;
            }
        }

        const auto closed = run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, CLOSE_WINDOW, boxes.front()},
                                        {{"DISPLAY", x.display()}}, 60, file("close.txt"));
        ASSERT_TRUE(closed.exited && closed.status == 0) << closed.output;
        const auto result = program.wait(60);
        ASSERT_TRUE(result.exited) << "signal " << result.status;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(console), c.said);
        if (c.logged.empty()) {
            EXPECT_FALSE(std::filesystem::exists(log())) << "the refused start wrote its log";
        } else {
            EXPECT_EQ(jorvo::test::lines_starting(read_file(log()), "ROM validation failed: "),
                      std::vector<std::string>{c.logged});
        }
    }
}

// A fatal error shows the player one message box and leaves one line
// "Fatal error: <what>" in the log; once the box is answered the program
// ends with status 1. When the renderer cannot start (a file stands where
// its data folder belongs) the OS layer shows its own box on the game-start
// thread, and the error that reaches the entry after the runtime has shut
// down is not shown again. When SDL's video cannot start, the entry's box
// is the one.
TEST_F(Program, AFatalErrorShowsOneBoxAndEndsTheProgram) {
    struct Case {
        const char* label;
        const char* blocked; // a file in the application folder, or nullptr
        const char* video_driver;
        const char* box;  // the box's text before the error's own
        std::string what; // a part of the error's own text
    };
    const Case cases[] = {
        {"the renderer cannot start", "renderer", "",
         "Unable to initialize the renderer: ", (app_folder() / "renderer").string() + "]"},
        {"SDL's video cannot start", nullptr, "none-such", "Fatal error: ", "Failed to initialize SDL: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(folder_.path());
        std::filesystem::create_directories(app_folder());
        if (c.blocked != nullptr) {
            write_rom(app_folder() / c.blocked, {1, 2, 3, 4});
        }
        jorvo_test::XServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        std::map<std::string, std::string> variables = environment(x.display());
        variables["SDL_VIDEODRIVER"] = c.video_driver;
        jorvo::test::ChildProcess program(JORVO_TEST_PROGRAM, {JORVO_TEST_PROGRAM, DEMO_ROM_PATH}, variables,
                                          file("console.txt"));
        ASSERT_TRUE(program.started());
        // Every box the program shows is answered as a window manager's close
        // button answers it, until the program ends. A box that is listed
        // again 2 s after it was closed is closed again: it may be a later
        // box, which the X server can give the same id.
        std::map<std::string, std::chrono::steady_clock::time_point> boxes;
        int reads = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (program.running() && std::chrono::steady_clock::now() < deadline) {
            const auto now = std::chrono::steady_clock::now();
            for (const std::string& id :
                 jorvo::test::windows_named(x.display(), box_title, file(("tree" + std::to_string(++reads)).c_str()))) {
                const auto seen = boxes.find(id);
                if (seen == boxes.end() || now - seen->second > std::chrono::seconds(2)) {
                    boxes[id] = now;
                    run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, CLOSE_WINDOW, id}, {{"DISPLAY", x.display()}},
                                60, file("close.txt"));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        const auto result = program.wait(60);
        const std::string text = read_file(log());
        ASSERT_TRUE(result.exited) << "signal " << result.status << "\n" << text;
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(boxes.empty()) << "no box was seen\n" << text;
        const std::vector<std::string> fatal = jorvo::test::lines_starting(text, "Fatal error: ");
        ASSERT_EQ(fatal.size(), 1u) << text;
        const std::string what = fatal[0].substr(std::string{"Fatal error: "}.size());
        EXPECT_NE(what.find(c.what), std::string::npos) << fatal[0];
        // The UI's box writes the text of each box it showed to standard
        // output: one fault, one box.
        const std::string console = read_file(file("console.txt"));
        EXPECT_EQ(jorvo::test::lines_starting(console, "[ERROR] "),
                  std::vector<std::string>{std::string{"[ERROR] "} + c.box + what})
            << console;
        // The ROM named on the command line was stored before the runtime's
        // start.
        EXPECT_TRUE(std::filesystem::exists(app_folder() / "jorvo.n64.us.1.0.z64"));
    }
}

} // namespace
