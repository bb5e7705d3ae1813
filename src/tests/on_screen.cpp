/*
 * Runs one program at a time on a private X server and judges it by its log text and by grabs of
 * the screen. The constructor prepares the folders, and start has to succeed before a log wait
 * can, since without a program that wait fails at once. press and wait_line both go through
 * wait_log, so their failures carry the same tail of log and console. Successive runs share one
 * log, so a line from an earlier run can satisfy a later wait_line.
 */
#include "on_screen.hpp"

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "prepared_module.hpp"
#include "validation_capture.hpp"

namespace jorvo::test {

namespace {

// How much of the end of the log and of the console a failure shows.
constexpr std::size_t ShownTail = 6000;

// A text of 6500 bytes loses its first 500, wherever that falls in a line. The size check also
// keeps the unsigned subtraction from wrapping on a short text.
std::string last_part(const std::string& text) {
    return text.size() <= ShownTail ? text : text.substr(text.size() - ShownTail);
}

} // namespace

// Members are built in declaration order, which the initializers rely on: both paths need folder_,
// and xdotool_ needs x_ as well. program_ is declared last and so destroyed first, while its
// screen and folder still exist.
OnScreen::OnScreen(const std::string& name, FirstStart first_start)
        : x_(ScreenWidth, ScreenHeight), folder_(name), log_(folder_.path() / "program.log"),
          console_(folder_.path() / "console.txt"), xdotool_(x_, folder_.path() / "xdotool.txt") {
    vondo::testing::ValidationCapture::install();
    // The result is dropped so that messages left from before do not count against this test.
    vondo::testing::ValidationCapture::takeMessages();
    std::filesystem::create_directories(app());
    if (first_start == FirstStart::prepared_module) {
        seed_prepared_module(app());
    }
}

testing::AssertionResult OnScreen::start(const std::filesystem::path& program,
                                         const std::map<std::string, std::string>& environment,
                                         const std::optional<std::filesystem::path>& app) {
    if (!x_.running()) {
        return testing::AssertionFailure() << "Xvfb did not start";
    }
    // Ends the previous run before a new one uses the same log and console.
    program_.reset();
    std::map<std::string, std::string> merged{{"DISPLAY", x_.display()},
                                              {"JORVO_DEBUG_LOG", log_.string()},
                                              {"APP_FOLDER_PATH", app.value_or(this->app()).string()},
                                              {"SDL_AUDIODRIVER", "dummy"},
                                              {"SDL_VIDEODRIVER", "x11"}};
    for (const auto& [name, value] : environment) {
        // Assignment lets the caller's value replace a default such as SDL_AUDIODRIVER, where
        // insert would keep the default.
        merged[name] = value;
    }
    program_.emplace(program, std::vector<std::string>{program.string(), DEMO_ROM_PATH}, merged, console_);
    if (!program_->started()) {
        return testing::AssertionFailure() << program << " did not start";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult OnScreen::wait_log(int seconds, const std::function<bool(const std::string&)>& predicate,
                                            const std::string& what) {
    if (!program_.has_value()) {
        return testing::AssertionFailure() << "no program was started to wait for " << what;
    }
    if (wait_for_log(*program_, log_, seconds, predicate)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "waited " << seconds << " s for " << what
                                       << (program_->running() ? "" : " (the program ended)") << "\n"
                                       << tail();
}

testing::AssertionResult OnScreen::wait_line(int seconds, const std::string& text) {
    return wait_log(
        seconds, [&](const std::string& log) { return log.find(text) != std::string::npos; },
        "\"" + text + "\" in the log");
}

testing::AssertionResult OnScreen::press(const std::string& key, const std::string& logged, int seconds) {
    // Counted before the key is sent: with 2 such lines now, the wait needs a third. Counted
    // afterwards, the key's own line might already be included and the wait would run out.
    const std::size_t before = lines_starting(read_file(log_), logged).size();
    xdotool_.run({"key", key});
    return wait_log(
        seconds, [&](const std::string& text) { return lines_starting(text, logged).size() > before; },
        "a \"" + logged + "\" line after " + key);
}

std::string OnScreen::tail() const {
    return "log " + log_.string() + ":\n" + last_part(read_file(log_)) + "\nconsole:\n" +
           last_part(read_file(console_));
}

std::optional<Picture> OnScreen::read_screen_until(const std::filesystem::path& png, int seconds,
                                                   const std::function<bool(const Picture&)>& done) {
    std::optional<Picture> screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (true) {
        std::optional<Picture> reading = grab_screen(x_, ScreenWidth, ScreenHeight, png);
        if (reading.has_value()) {
            screen = std::move(reading);
            if (done(*screen)) {
                return screen;
            }
        }
        // Tested after the grab, so even zero seconds gives one reading. The picture returned here
        // may be one that `done` refused, so callers must check it themselves.
        if (!program_.has_value() || !program_->running() || std::chrono::steady_clock::now() >= deadline) {
            return screen;
        }
        std::this_thread::sleep_for(ScreenPoll);
    }
}

Ending OnScreen::quit(int seconds) {
    Ending ending;
    if (program_.has_value()) {
        program_->signal(SIGTERM);
        ending.outcome = program_->wait(seconds);
    }
    // Read after the wait, so the lines written while shutting down are included.
    ending.log = read_file(log_);
    return ending;
}

std::string OnScreen::validation_messages() { return vondo::testing::ValidationCapture::takeMessages(); }

} // namespace jorvo::test
