// The program on a screen of its own, as the window tests run it: a private
// X server of the window's size, a fresh folder with the program's
// application folder (holding a copy of the prepared demo module, or empty)
// and log in it, the validation layer's log cleared, and the program started
// there with its window on that screen and no sound;
// then its log and its screen waited on, xdotool driving it, and the
// program asked to end as a logout does.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/x_server.hpp"
#include "process.hpp"
#include "screen_picture.hpp"

namespace jorvo::test {

// The end of a run of the program: how it ended and its whole log.
struct Ending {
    ProcessResult outcome;
    std::string log;
};

// How the application folder starts: with a copy of the prepared demo
// module, or empty as at a player's first start.
enum class FirstStart {
    prepared_module,
    empty_folder
};

class OnScreen {
public:
    // `name` names the fresh folder. A check that the X server runs belongs
    // at the start of the test (ASSERT_TRUE(screen.running())).
    explicit OnScreen(const std::string& name, FirstStart first_start = FirstStart::prepared_module);
    OnScreen(const OnScreen&) = delete;
    OnScreen& operator=(const OnScreen&) = delete;

    bool running() const { return x_.running(); }
    const jorvo_test::XServer& x() const { return x_; }
    const Xdotool& xdotool() const { return xdotool_; }
    const std::filesystem::path& folder() const { return folder_.path(); }
    // The application folder the program gets unless start is given
    // another; made by the constructor, with the prepared demo module in its
    // cache (prepared_module.hpp) unless it is to start empty.
    std::filesystem::path app() const { return folder() / "app"; }
    // The program's debug log, and what it wrote on its standard output and
    // error; each start appends to them.
    const std::filesystem::path& log() const { return log_; }
    const std::filesystem::path& console() const { return console_; }

    // Starts `program` with the demo cartridge, its window on the X server,
    // its log and application folder here, no sound, and `environment`
    // added; a program still running is killed first. `app` gives the run
    // an application folder of its own.
    testing::AssertionResult start(const std::filesystem::path& program,
                                   const std::map<std::string, std::string>& environment = {},
                                   const std::optional<std::filesystem::path>& app = std::nullopt);
    ChildProcess& program() { return *program_; }

    // Waits until the log's whole text satisfies `predicate` (at most
    // `seconds`, and no longer than the program runs); otherwise names
    // `what` was waited for and shows the end of the log and the console.
    testing::AssertionResult wait_log(int seconds, const std::function<bool(const std::string&)>& predicate,
                                      const std::string& what);
    // Waits until the log holds `text`.
    testing::AssertionResult wait_line(int seconds, const std::string& text);
    // `key` pressed with xdotool, then waited for until the log has one more
    // line starting with `logged` than before (the program took the key).
    // It is pressed once: a key that acts is never pressed again on a
    // guess.
    testing::AssertionResult press(const std::string& key, const std::string& logged, int seconds = 60);
    // The end of the log (and, after it, of the console) as a failure shows
    // them.
    std::string tail() const;

    // Reads the whole screen, writing each reading to `png`, until `done`
    // holds for a reading, the program ends or `seconds` pass; the last
    // reading (none when the screen could not be read).
    std::optional<Picture> read_screen_until(const std::filesystem::path& png, int seconds,
                                             const std::function<bool(const Picture&)>& done);

    // SIGTERM, which ends the program through its ordinary quit (its saves
    // written), then waits at most `seconds` for its end; killed after that.
    Ending quit(int seconds = 180);

    // What the validation layer reported since the last call (or the start).
    static std::string validation_messages();

private:
    jorvo_test::XServer x_;
    jorvo_test::TempFolder folder_;
    const std::filesystem::path log_;
    const std::filesystem::path console_;
    Xdotool xdotool_;
    std::optional<ChildProcess> program_;
};

} // namespace jorvo::test
