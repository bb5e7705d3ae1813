// The save-state hotkeys as a player uses them: the program's test build on
// the demo cartridge with the real renderer on lavapipe (the validation
// layer silent) on an X server of its own; F5 pressed with xdotool at one
// frame and held until the save shows in the log, F8 some frames later. The manual slot is saved and restored, its
// file passes the independent check, and the game goes on after the
// restore with the frames that followed the save. The first presented image
// on which the UI drew (the notice of the save) is read back at the present
// step together with the same image before the UI drew: above the
// night-vision label's place the two differ only inside the notice's box in
// the lower-left corner, clear of the label, and the box is held against a
// reference picture.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "prepared_module.hpp"
#include "process.hpp"
#include "validation_capture.hpp"

namespace {

using jorvo::test::ChildProcess;
using jorvo::test::game_takes_input;
using jorvo::test::lines_starting;
using jorvo::test::read_file;
using jorvo::test::run_process;
using jorvo::test::wait_for_log;
using jorvo_test::Picture;
using jorvo_test::read_bytes;
using jorvo_test::TempFolder;
using jorvo_test::XServer;

using Bytes = std::vector<std::uint8_t>;

// A command's standard output, run with the X server's display.
std::string run(const std::string& display, const std::string& command) {
    return jorvo_test::command_output("DISPLAY=" + display + " " + command + " 2>/dev/null");
}

// The frame lines of a text, in order, as (number, line); a last line the
// program is still writing is left out.
std::vector<std::pair<long, std::string>> frames_of(const std::string& text) {
    std::vector<std::pair<long, std::string>> frames;
    for (const std::string& line : lines_starting(text.substr(0, text.rfind('\n') + 1), "STATE_E2E frame ")) {
        frames.emplace_back(std::stol(line.substr(line.find("number=") + 7)), line);
    }
    return frames;
}

// The frame lines after the first line that starts with `marker`.
std::vector<std::pair<long, std::string>> frames_after(const std::string& log, const std::string& marker) {
    const std::size_t at = log.find("\n" + marker);
    return at == std::string::npos ? std::vector<std::pair<long, std::string>>{} : frames_of(log.substr(at + 1));
}

// The independent check of a state file: "ok" and a newline when it holds.
std::string python_check(const std::filesystem::path& file) {
    const TempFolder folder("jorvo_state_check");
    return run_process(JORVO_TEST_PYTHON, {JORVO_TEST_PYTHON, STATE_FILE_CHECK, file.string()}, {}, 120,
                       folder / "check.txt")
        .output;
}

TEST(StateHotkeys, F5SavesAndF8RestoresTheManualSlotWithTheNoticeOnScreen) {
    vondo::testing::ValidationCapture::install();
    vondo::testing::ValidationCapture::takeMessages();
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempFolder folder;
    const std::filesystem::path app = folder.path() / "app";
    jorvo::test::seed_prepared_module(app);
    const std::filesystem::path log = folder.path() / "run.log";
    const std::filesystem::path shot = folder.path() / "notice";
    const std::map<std::string, std::string> environment{
        {"DISPLAY", x.display()},         {"JORVO_DEBUG_LOG", log.string()}, {"APP_FOLDER_PATH", app.string()},
        {"SDL_AUDIODRIVER", "dummy"},     {"SDL_VIDEODRIVER", "x11"},        {"SDL_AUDIO_RESAMPLING_MODE", ""},
        {"STATE_E2E_PLAN", ""},           {"STATE_E2E_FRAMES_AFTER", "150"}, {"STATE_E2E_AWAIT_RESTORE", "1"},
        {"STATE_E2E_SHOT", shot.string()}};
    ChildProcess program(STATE_E2E_PROGRAM, {STATE_E2E_PROGRAM, DEMO_ROM_PATH}, environment,
                         folder.path() / "console.txt");
    ASSERT_TRUE(program.started());
    const auto frames_since = [](const std::string& marker, std::size_t count) {
        return [marker, count](const std::string& text) { return frames_after(text, marker).size() >= count; };
    };

    // The prepared module is loaded (built, when none was prepared: minutes
    // on a loaded machine). The keys go to the game once its build prompt
    // has closed, which on a loaded machine can be long after the game's
    // first frames.
    ASSERT_TRUE(wait_for_log(
        program, log, 1500,
        [&](const std::string& text) { return frames_since("STATE_E2E frame ", 30)(text) && game_takes_input(text); }))
        << "the game did not run 30 frames and take input\n"
        << read_file(log);
    const std::string window = run(x.display(), "xdotool search --sync --onlyvisible --name Ostrelline | head -n 1");
    const std::string id = window.substr(0, window.find('\n'));
    ASSERT_FALSE(id.empty()) << "no program window";
    // The program reads the held keys once a frame, which takes seconds on
    // a loaded machine: a key is held until the log shows what it did (or
    // that it failed), then released.
    const auto press = [&](const std::string& key, const std::string& done) {
        run(x.display(), "xdotool windowfocus --sync " + id + " keydown " + key);
        const bool answered = wait_for_log(program, log, 300, [done](const std::string& text) {
            return text.find("\n" + done) != std::string::npos ||
                   text.find("\nJORVO_STATE failed=") != std::string::npos;
        });
        run(x.display(), "xdotool keyup " + key);
        return answered;
    };
    ASSERT_TRUE(press("F5", "JORVO_STATE saved=")) << "F5 held: no save\n" << read_file(log);
    ASSERT_TRUE(wait_for_log(program, log, 300, frames_since("JORVO_STATE saved=1 ", 40))) << read_file(log);
    ASSERT_TRUE(press("F8", "JORVO_STATE restored=")) << "F8 held: no restore\n" << read_file(log);
    ASSERT_TRUE(wait_for_log(program, log, 300, frames_since("JORVO_STATE restored=1 ", 40))) << read_file(log);
    // The program quits 150 frames after the restore.
    const auto outcome = program.wait(600);
    const std::string text = read_file(log);
    EXPECT_TRUE(outcome.exited && outcome.status == 0) << "status " << outcome.status << "\n" << text;
    EXPECT_EQ(text.find("Fatal error"), std::string::npos) << text;
    const std::string messages = vondo::testing::ValidationCapture::takeMessages();
    EXPECT_TRUE(messages.empty()) << "validation layer reported:\n" << messages;

    const auto saved = lines_starting(text, "JORVO_STATE saved=1 ");
    ASSERT_EQ(saved.size(), 1u) << text;
    EXPECT_TRUE(std::regex_match(saved[0], std::regex("JORVO_STATE saved=1 slot=manual abi=1 durable=1 "
                                                      "source=[0-9a-f]{64}")))
        << saved[0];
    EXPECT_EQ(lines_starting(text, "JORVO_STATE restored=1 "),
              std::vector<std::string>{"JORVO_STATE restored=1 slot=manual abi=1 ordinary_save_unchanged=1"});
    EXPECT_TRUE(lines_starting(text, "JORVO_STATE failed").empty()) << text;
    EXPECT_EQ(python_check(app / "states" / "manual.jorvostate"), "ok\n");

    // The game resumed twice from the saved frame: once after the save,
    // once after the restore.
    const auto after_save = frames_after(text, "JORVO_STATE saved=1 ");
    const auto after_restore = frames_after(text, "JORVO_STATE restored=1 ");
    ASSERT_GE(after_restore.size(), 30u);
    ASSERT_GE(after_save.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_EQ(after_restore[i].second, after_save[i].second) << "frame " << i << " after the restore";
    }

    // The notice: above the night-vision label's place (2 % of the height
    // from the bottom edge, 54 dp high at a height of 800 and growing with
    // the height; the label shows while the demo's goggles are on), what the
    // UI changed is one box in the lower-left corner, 24 dp from the left
    // edge and 12 dp above the label's place, at most 600 dp wide.
    const auto shots = lines_starting(text, "STATE_E2E shot ");
    ASSERT_EQ(shots.size(), 1u);
    int width = 0;
    int height = 0;
    ASSERT_EQ(std::sscanf(shots[0].c_str(), "STATE_E2E shot width=%d height=%d", &width, &height), 2) << shots[0];
    const Bytes game_bgra = read_bytes(shot.string() + ".game");
    const Bytes shown_bgra = read_bytes(shot.string() + ".shown");
    ASSERT_EQ(game_bgra.size(), static_cast<std::size_t>(width) * height * 4);
    ASSERT_EQ(shown_bgra.size(), game_bgra.size());
    const Picture game = jorvo_test::picture_from_bgra(game_bgra, width, height);
    const Picture shown = jorvo_test::picture_from_bgra(shown_bgra, width, height);
    jorvo_test::write_png(std::filesystem::path(STATE_HOTKEYS_OUTPUT_DIR) / "state_notice_frame.png", shown);
    const double dp = height / 1080.0;
    const double label_top = height - 0.02 * height - 54.0 * std::clamp(height / 800.0, 0.6, 2.4) * dp;
    int left = width;
    int top = height;
    int right = 0;
    int bottom = 0;
    for (int y = 0; y < static_cast<int>(label_top); ++y) {
        for (int x_ = 0; x_ < width; ++x_) {
            if (!std::equal(game.at(x_, y), game.at(x_, y) + 3, shown.at(x_, y))) {
                left = std::min(left, x_);
                top = std::min(top, y);
                right = std::max(right, x_ + 1);
                bottom = std::max(bottom, y + 1);
            }
        }
    }
    ASSERT_LT(left, right) << "the UI drew nothing";
    EXPECT_NEAR(left, 24 * dp, 2.0);
    EXPECT_NEAR(bottom, label_top - 12 * dp, 2.0);
    EXPECT_LE(right - left, 600 * dp + 2);
    EXPECT_GT(bottom - top, 16 * dp) << "a box with its padding and a line of text";

    // The box against its reference picture, a channel off by at most 24
    // of 255 (the edges of its text).
    const Picture box = jorvo_test::crop(shown, left, top, right, bottom);
    const std::filesystem::path box_png = std::filesystem::path(STATE_HOTKEYS_OUTPUT_DIR) / "state_notice_box.png";
    jorvo_test::write_png(box_png, box);
    const std::optional<Picture> reference = jorvo_test::read_png(STATE_HOTKEYS_REFERENCE);
    ASSERT_TRUE(reference.has_value()) << STATE_HOTKEYS_REFERENCE;
    ASSERT_EQ(reference->width, box.width) << "see " << box_png;
    ASSERT_EQ(reference->height, box.height) << "see " << box_png;
    EXPECT_LE(jorvo_test::largest_difference(box, *reference), 24) << "see " << box_png;
}

} // namespace
