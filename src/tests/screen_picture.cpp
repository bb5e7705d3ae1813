/*
 * Reads a program's window from an X server, measures it against expected pictures, and drives its
 * launcher and file browser with xdotool. Screens come in through grab_screen, and the two
 * comparison functions give each pixel one number, the error of its worst channel, or skip it. The
 * waiting functions build on that by reading the screen again until a box changes. The browser
 * steps instead take the program's log as proof: they act, wait for a matching line and act again
 * if none comes. Opening the browser has to come before choosing a row, and browse_to_folder does
 * the opening itself.
 */
#include "screen_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include "process.hpp"

namespace jorvo::test {

// The top and bottom strips take the full width and the side strips only the region's rows, so no
// two overlap. For the region {328, 284, 952, 329} they are {0, 0, 1280, 284}, {0, 329, 1280,
// 720}, {0, 284, 328, 329} and {952, 284, 1280, 329}. A region that touches a screen edge gives an
// empty box there, which holds no pixel.
std::vector<Box> outside(Box region) {
    return {{0, 0, ScreenWidth, region.top},
            {0, region.bottom, ScreenWidth, ScreenHeight},
            {0, region.top, region.left, region.bottom},
            {region.right, region.top, ScreenWidth, region.bottom}};
}

std::optional<Picture> grab_screen(const jorvo_test::XServer& display, int width, int height,
                                   const std::filesystem::path& png) {
    Picture screen = jorvo_test::grab_picture(display, 0, 0, width, height);
    // A picture that is not whole gives nullopt before anything is written, so a png from an
    // earlier reading stays as it was.
    if (!screen.whole()) {
        return std::nullopt;
    }
    jorvo_test::write_png(png, screen);
    return screen;
}

PictureComparison compare_pictures(const Picture& screen, const Picture& golden, double tolerance,
                                   const std::vector<Box>& skipped, const std::vector<Box>& loose,
                                   double loose_tolerance) {
    const auto in_any = [](const std::vector<Box>& boxes, int x, int y) {
        return std::any_of(boxes.begin(), boxes.end(), [&](const Box& box) { return box.holds(x, y); });
    };
    // The golden picture sets the size, and the screen is read at the same coordinates, so it must
    // be at least as large.
    PictureComparison comparison(golden.width, golden.height, tolerance);
    for (int y = 0; y < golden.height; ++y) {
        for (int x = 0; x < golden.width; ++x) {
            if (in_any(skipped, x, y)) {
                comparison.skip(x, y);
                continue;
            }
            const std::array<int, 3> seen = screen.rgb(x, y);
            const std::array<int, 3> want = golden.rgb(x, y);
            int off = 0;
            for (int c = 0; c < 3; ++c) {
                off = std::max(off, std::abs(seen[c] - want[c]));
            }
            // Measured in the tolerance's units.
            const double scale = in_any(loose, x, y) ? tolerance / loose_tolerance : 1.0;
            // The comparison knows one tolerance only, so a loose box's error is scaled down to
            // it: with a tolerance of 8 and a loose one of 40, an error of 30 counts as 6 and
            // passes, while 45 counts as 9. Loose boxes need a positive loose_tolerance, as it is
            // the divisor; without them the default of 0 is never used.
            comparison.compare(x, y, seen, off * scale);
        }
    }
    return comparison;
}

// The clamp comes before the power because a negative base with a fractional exponent gives NaN. A
// channel of 0.5 becomes 186.
int scene_channel_on_screen(float channel) {
    return static_cast<int>(
        std::lround(255.0 * std::pow(std::clamp(static_cast<double>(channel), 0.0, 1.0), 1.0 / 2.2)));
}

PictureComparison compare_with_scene(const Picture& screen, const SceneImage& reference) {
    const auto blended = [&](int x, int y) {
        if (reference.edge(x, y)) {
            return true;
        }
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Clamping makes a pixel on the border compare with itself or another border pixel
                // instead of reading outside the reference.
                const int nx = std::clamp(x + dx, 0, reference.width - 1);
                const int ny = std::clamp(y + dy, 0, reference.height - 1);
                const glm::vec3 step = reference.at(nx, ny) - reference.at(x, y);
                // The step is measured on the reference's own values, before gamma, and one
                // channel above the limit is enough. Diagonal neighbours count too.
                if (std::max({std::fabs(step.x), std::fabs(step.y), std::fabs(step.z)}) > 8.0f / 255.0f) {
                    return true;
                }
            }
        }
        return false;
    };
    const int width = SceneScale * reference.width;
    const int height = SceneScale * reference.height;
    PictureComparison comparison(width, height, SceneTolerance);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division maps each block of SceneScale x SceneScale screen pixels to one
            // console pixel: at scale 3, x = 6, 7 and 8 all read column 2.
            const int cx = x / SceneScale;
            const int cy = y / SceneScale;
            if (blended(cx, cy)) {
                comparison.skip(x, y);
                continue;
            }
            // The comparison's x starts at the scene's left edge, not the screen's, so the black
            // bar's 160 pixels are added only for reading the screen.
            const std::array<int, 3> seen = screen.rgb(SceneLeft + x, y);
            int off = 0;
            for (int c = 0; c < 3; ++c) {
                off = std::max(off, std::abs(seen[c] - scene_channel_on_screen(reference.at(cx, cy)[c])));
            }
            comparison.compare(x, y, seen, off);
        }
    }
    return comparison;
}

void write_difference(const PictureComparison& comparison, const std::filesystem::path& png) {
    jorvo_test::write_png(png, {comparison.width, comparison.height, 3, comparison.difference});
}

// The display is held by reference and must outlive this object; the log path is its own.
Xdotool::Xdotool(const jorvo_test::XServer& display, std::filesystem::path log)
        : display_(display), log_(std::move(log)) {}

// The program's name goes in first as the conventional argument zero. A failed run is recorded
// with EXPECT, which does not stop the test, so callers still get the output and carry on.
std::string Xdotool::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProcessResult done = run_process("/usr/bin/xdotool", command, {{"DISPLAY", display_.display()}}, 120, log_);
    EXPECT_TRUE(done.exited && done.status == 0) << "xdotool " << arguments.front() << ": " << done.output;
    return done.output;
}

void Xdotool::click(Point at) const {
    // Move and click share one xdotool run, so the press waits for the synchronised move.
    run({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

std::string Xdotool::find_window() const {
    const std::string windows = run({"search", "--sync", "--onlyvisible", "--name", WindowTitle});
    // With several windows only the first line is kept; without a newline, find gives npos and the
    // whole output is returned.
    return windows.substr(0, windows.find('\n'));
}

void Xdotool::focus_window() const { run({"windowfocus", "--sync", find_window()}); }

std::optional<Picture> until_differs(ChildProcess& program, const jorvo_test::XServer& display, const Picture& before,
                                     Box box, const std::filesystem::path& png, int seconds) {
    const std::vector<Box> elsewhere = outside(box);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is checked after the reading, so the screen is read at least once, even with
    // zero seconds or a program that has ended.
    do {
        std::optional<Picture> now = grab_screen(display, ScreenWidth, ScreenHeight, png);
        // One pixel beyond the tolerance is enough here; AllowedOutliers plays no part. A failed
        // grab counts as no change, and the loop goes on.
        if (now.has_value() && compare_pictures(*now, before, Tolerance, elsewhere).outliers > 0) {
            return now;
        }
        std::this_thread::sleep_for(ScreenPoll);
    } while (program.running() && std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::optional<Picture> point_at(ChildProcess& program, const jorvo_test::XServer& display, const Xdotool& xdotool,
                                Point at, const std::filesystem::path& png, int seconds) {
    // The screen is read before the move: a later reading could already show the item hovered, and
    // no difference would follow.
    const std::optional<Picture> before = grab_screen(display, ScreenWidth, ScreenHeight, png);
    if (!before.has_value()) {
        return std::nullopt;
    }
    xdotool.run({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y)});
    return until_differs(program, display, *before, around(at), png, seconds);
}

namespace {

// Each try has its own wait, so a step given 60 seconds may take about 180 in all.
constexpr int BrowserTries = 3;

std::size_t count_lines(const std::string& text, const std::string& prefix) {
    return lines_starting(text, prefix).size();
}

// The browser's listing line's text for the folder.
std::string listed_folder(const std::filesystem::path& folder) {
    // The error_code overload reports failure without throwing. The trailing space ends the name,
    // so a search for "folder=/roms " does not match a line for "/roms2".
    std::error_code error;
    return "folder=" + std::filesystem::weakly_canonical(folder, error).string() + " ";
}

// Runs `act` until the log has more lines starting with `prefix` than
// before it, the last of them holding `holding`.
testing::AssertionResult act_until_logged(ChildProcess& program, const std::filesystem::path& log, int seconds,
                                          const std::string& step, const std::string& prefix,
                                          const std::string& holding, const std::function<void()>& act) {
    // Counted once, before the first try: older lines cannot pass for a result, yet a late line
    // caused by an earlier try still counts.
    const std::size_t before = count_lines(read_file(log), prefix);
    for (int tries = 0; tries < BrowserTries && program.running(); ++tries) {
        act();
        const bool logged = wait_for_log(program, log, seconds, [&](const std::string& text) {
            const std::vector<std::string> lines = lines_starting(text, prefix);
            // The size test comes first and also guarantees that back() has a line to return.
            return lines.size() > before && lines.back().find(holding) != std::string::npos;
        });
        if (logged) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure() << step << ": no \"" << prefix << "\" line holding \"" << holding
                                       << "\" in the log:\n"
                                       << read_file(log);
}

} // namespace

testing::AssertionResult open_browser(ChildProcess& program, const std::filesystem::path& log, const Xdotool& xdotool,
                                      int seconds) {
    // A click that comes before the launcher takes input is lost; one that
    // comes once the browser is open would land on its rows, so the next
    // try waits the whole time first.
    testing::AssertionResult opened = act_until_logged(program, log, seconds, "\"Load ROM\"", "TOLVAKUI_BROWSER opened",
                                                       "", [&] { xdotool.click(LoadRomOption); });
    if (!opened) {
        return opened;
    }
    // The first listing, of the program's folder, makes the dialog whole.
    const bool listed = wait_for_log(program, log, seconds, [](const std::string& text) {
        // The whole log is searched, so a listing written before this wait began counts as well.
        return count_lines(text, "TOLVAKUI_BROWSER listed ") > 0;
    });
    if (!listed) {
        return testing::AssertionFailure() << "the browser listed no folder:\n" << read_file(log);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult browse_to_folder(ChildProcess& program, const std::filesystem::path& log,
                                          const Xdotool& xdotool, const std::filesystem::path& folder, int seconds) {
    testing::AssertionResult opened = open_browser(program, log, xdotool, seconds);
    if (!opened) {
        return opened;
    }
    // The keys follow the click in the window's event queue: the field has
    // the keyboard when they come.
    return act_until_logged(program, log, seconds, "\"Go\"", "TOLVAKUI_BROWSER listed ", listed_folder(folder), [&] {
        // Each try repeats the whole sequence, so text left by a failed one is cleared first. End
        // comes before BackSpace because BackSpace deletes only to the left of the cursor; 200
        // presses clear a path of up to 200 characters.
        xdotool.click(PathField);
        xdotool.run({"key", "End"});
        xdotool.run({"key", "--repeat", "200", "--delay", "5", "BackSpace"});
        xdotool.run({"type", "--delay", "10", folder.string()});
        xdotool.click(GoButton);
    });
}

// Unlike the steps that act, this accepts a matching line anywhere in the log, even if other
// folders were listed after it.
testing::AssertionResult folder_listed(ChildProcess& program, const std::filesystem::path& log,
                                       const std::filesystem::path& folder, int seconds) {
    const std::string shown = listed_folder(folder);
    const bool listed = wait_for_log(program, log, seconds, [&](const std::string& text) {
        for (const std::string& line : lines_starting(text, "TOLVAKUI_BROWSER listed ")) {
            if (line.find(shown) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
    if (!listed) {
        return testing::AssertionFailure() << "the browser did not list " << folder << ":\n" << read_file(log);
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult choose_first_row(ChildProcess& program, const std::filesystem::path& log,
                                          const Xdotool& xdotool, int seconds) {
    // Lines are counted from this call on, so an earlier closing does not satisfy it, nor does a
    // new one without "chosen=1". The browser must already be open with the wanted file in its
    // first row.
    return act_until_logged(program, log, seconds, "the first row", "TOLVAKUI_BROWSER closed", "chosen=1",
                            [&] { xdotool.click(FirstRow); });
}

} // namespace jorvo::test
