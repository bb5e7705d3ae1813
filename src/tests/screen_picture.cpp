#include "screen_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "process.hpp"

namespace jorvo::test {

std::optional<Picture> grab_screen(const jorvo_test::XServer& display, int width, int height,
                                   const std::filesystem::path& png) {
    Picture screen = jorvo_test::grab_picture(display, 0, 0, width, height);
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
            comparison.compare(x, y, seen, off * scale);
        }
    }
    return comparison;
}

void write_difference(const PictureComparison& comparison, const std::filesystem::path& png) {
    jorvo_test::write_png(png, {comparison.width, comparison.height, 3, comparison.difference});
}

Xdotool::Xdotool(const jorvo_test::XServer& display, std::filesystem::path log)
        : display_(display), log_(std::move(log)) {}

std::string Xdotool::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ProcessResult done = run_process("/usr/bin/xdotool", command, {{"DISPLAY", display_.display()}}, 120, log_);
    EXPECT_TRUE(done.exited && done.status == 0) << "xdotool " << arguments.front() << ": " << done.output;
    return done.output;
}

void Xdotool::click(Point at) const {
    run({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y), "click", "1"});
}

std::string Xdotool::find_window() const {
    const std::string windows = run({"search", "--sync", "--onlyvisible", "--name", WindowTitle});
    return windows.substr(0, windows.find('\n'));
}

void Xdotool::focus_window() const { run({"windowfocus", "--sync", find_window()}); }

} // namespace jorvo::test
