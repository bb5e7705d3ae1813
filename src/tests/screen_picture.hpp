// The program's screen as a picture: read from a private X server, written
// as a PNG, and compared as a whole with a golden picture, except for boxes
// whose content changes from run to run; and the pointer and keyboard on
// that screen, driven with xdotool.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jorvo_test/picture.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "scene_reference.hpp"

namespace jorvo::test {

// The program's window fills the X server's screen.
constexpr int ScreenWidth = 1280;
constexpr int ScreenHeight = 720;
// Each channel within 8 of 255 of the golden picture's, and at most 200
// pixels (a sixth of one letter of a header) further off: lavapipe draws
// the same picture each run; a missing letter, a moved box or a wrong
// colour is far more.
constexpr double Tolerance = 8.0;
constexpr std::size_t AllowedOutliers = 200;
// Between two readings of the screen while waiting for it: xwd and a
// comparison take a while themselves on a loaded machine.
constexpr std::chrono::milliseconds ScreenPoll{200};

using jorvo_test::Picture;

// A box of screen pixels, right and bottom excluded.
struct Box {
    int left, top, right, bottom;
    bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The boxes around `region` that cover the rest of the screen: skipped,
// they leave only `region` compared.
std::vector<Box> outside(Box region);

// The whole screen of `width` x `height`, also written to `png`.
std::optional<Picture> grab_screen(const jorvo_test::XServer& display, int width, int height,
                                   const std::filesystem::path& png);
// Each pixel outside `skipped` against the golden picture's: how far the
// farthest of its three channels is off. In the `loose` boxes (an element
// whose colour pulses) a channel may be off by `loose_tolerance`: the colour
// may drift, a missing or moved text is still further off.
PictureComparison compare_pictures(const Picture& screen, const Picture& golden, double tolerance,
                                   const std::vector<Box>& skipped, const std::vector<Box>& loose = {},
                                   double loose_tolerance = 0.0);
// Writes the comparison's difference picture.
void write_difference(const PictureComparison& comparison, const std::filesystem::path& png);

// The game's 4:3 picture on the screen of ScreenWidth x ScreenHeight: each
// console pixel three screen pixels each way, centred between black bars.
constexpr int SceneScale = ScreenHeight / 240;
constexpr int SceneLeft = (ScreenWidth - SceneScale * 320) / 2;
// A screen channel may be off by 10 of 255 from the scene's reference after
// the video interface's gamma (which stretches the dark channels' steps),
// and one pixel in a hundred by more.
constexpr double SceneTolerance = 10.0;
constexpr double SceneOutlierShare = 0.01;
// A reference channel as the screen shows it: the demo's video mode turns
// the VI's gamma on, which raises each channel to the power 1/2.2.
int scene_channel_on_screen(float channel);
// The picture against the scene's CPU reference (at scale 1) as the screen
// shows it: through the gamma of the demo's video mode (each channel to the
// power 1/2.2), every pixel but those of the console pixels that the
// scaling may blend with a neighbour (near an edge, or beside a pixel of
// another colour).
PictureComparison compare_with_scene(const Picture& screen, const SceneImage& reference);

// The program's window title.
inline constexpr const char* WindowTitle = "Ostrelline";

// Where the pointer goes, in screen pixels of the window.
struct Point {
    int x, y;
};
// The pixels around `at` in which the item under the pointer shows that it
// is hovered.
constexpr Box around(Point at) { return Box{at.x - 3, at.y - 3, at.x + 4, at.y + 4}; }

// The launcher's first option, "Load ROM", and the file browser's path
// field, its "Go" button and its first row.
constexpr Point LoadRomOption{639, 305};
constexpr Point PathField{600, 85};
constexpr Point GoButton{1195, 85};
constexpr Point FirstRow{600, 184};

// The launcher's focused option, whose colour pulses.
constexpr Box FocusedOption{328, 284, 952, 329};
// The demo's cube turns from frame to frame: the console's pixels 90..230 x
// 30..190 of its 320 x 240 picture, scaled three times and centred.
constexpr Box Cube{160 + 3 * 90, 3 * 30, 160 + 3 * 230, 3 * 190};

// xdotool on an X server's display. Each run gets its arguments as they are
// (no shell between) and must succeed (else the test fails); its output is
// also kept in `log`.
class Xdotool {
public:
    Xdotool(const jorvo_test::XServer& display, std::filesystem::path log);
    // What it printed.
    std::string run(const std::vector<std::string>& arguments) const;
    // A press and release of the left button at `at`, once the pointer is
    // there.
    void click(Point at) const;
    // The first visible window of the program (waiting for it); empty when
    // there is none.
    std::string find_window() const;
    // That window given the keyboard.
    void focus_window() const;

private:
    const jorvo_test::XServer& display_;
    std::filesystem::path log_;
};

// Reads the screen until `box` differs from `before` beyond Tolerance, or
// `seconds` pass or the program ends; that screen, if it came. Each screen
// read is written to `png`.
std::optional<Picture> until_differs(ChildProcess& program, const jorvo_test::XServer& display, const Picture& before,
                                     Box box, const std::filesystem::path& png, int seconds = 60);

// The pointer moved to `at` from elsewhere, then the screen read until the
// overlay's item there shows it hovered: `around(at)` differs from the
// screen before the move beyond Tolerance. A person clicks once what is
// under the pointer lights up, and Dear ImGui needs it too: a tab, or a row
// that later items may overlap, takes a press only from the second frame
// that finds the pointer on it when another item was hovered before (an
// item that is disabled lights up once it is enabled). That screen, if it
// came before `seconds` passed or the program ended; the last screen read
// is written to `png`.
std::optional<Picture> point_at(ChildProcess& program, const jorvo_test::XServer& display, const Xdotool& xdotool,
                                Point at, const std::filesystem::path& png, int seconds = 60);

// The launcher's "Load ROM" clicked until the file browser opens, then its
// first listing waited for (from then on what is typed into its path field
// stays there); each step waits on the line the browser logs for it, at
// most `seconds` a try. A failure says which step and holds the log.
testing::AssertionResult open_browser(ChildProcess& program, const std::filesystem::path& log, const Xdotool& xdotool,
                                      int seconds = 60);
// The browser opened as by open_browser, then `folder` typed over its path
// field and "Go" clicked until the browser lists it.
testing::AssertionResult browse_to_folder(ChildProcess& program, const std::filesystem::path& log,
                                          const Xdotool& xdotool, const std::filesystem::path& folder,
                                          int seconds = 60);
// Waits until the browser has logged a listing of `folder` (at any time
// since the program started).
testing::AssertionResult folder_listed(ChildProcess& program, const std::filesystem::path& log,
                                       const std::filesystem::path& folder, int seconds = 60);
// The browser's first row clicked until the browser closes with a file
// chosen.
testing::AssertionResult choose_first_row(ChildProcess& program, const std::filesystem::path& log,
                                          const Xdotool& xdotool, int seconds = 60);

} // namespace jorvo::test
