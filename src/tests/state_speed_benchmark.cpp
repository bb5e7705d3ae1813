// How long F5 and F8 take on the running demo: the program with the real
// renderer on lavapipe and no audio device, on an X server of its own at 1280 x 800,
// started once for the whole run. Each repetition holds the key down with
// xdotool while it reads the window's lower-left corner back until the
// notice shows there and the program's timing line of the operation is in
// its log, then releases it. The wall time is from the key press to the notice
// on the screen; the counters are the line's phases:
//   rendezvous_ms     the request until every root thread is parked
//   read_ms           reading and decoding the slot file (restore)
//   pause_ms          the VI, timers, audio DMA, audio and save-media pauses
//   renderer_wait_ms  until the renderer is idle and runs the body
//   capture_ms        the other participants' capture (save)
//   renderer_ms       the renderer's state (its targets read back and
//                     compressed, or decompressed, uploaded and committed)
//   write_ms          writing the slot file durably (save)
//   prepare_ms, commit_ms  the other participants (restore)
//   resume_ms         the renderer and the pauses let go
//   release_ms        the roots resumed until the completion
//   total_ms          from the request to the completion
//   notice_less_total_ms  the press to the notice less total_ms: the key's
//                     way to the request and the notice's to the screen
//   notice_to_line_ms the notice on the screen to the line in the log
// On a shared machine pin the run and say the load with its figures:
//   uptime; taskset -c 0-2 build/src/tests/jorvo_state_speed_benchmark
// The application folder (with the module built on the first run) stays in
// the build's src/tests/state_speed_app; the first run takes minutes.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "jorvo_test/x_server.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The running program and what the benchmark has read of its log.
struct Demo {
    jorvo_test::XServer x{"1280x800x24"};
    fs::path app = fs::path(STATE_SPEED_APP);
    fs::path log = app.parent_path() / "state_speed_run.log";
    std::optional<jorvo::test::ChildProcess> program;
    std::string window;
    std::streamoff read = 0;
    std::string error;

    // The log's new complete lines since the last call.
    std::vector<std::string> new_lines() {
        std::ifstream in(log, std::ios::binary);
        in.seekg(read);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t end = text.rfind('\n');
        std::vector<std::string> lines;
        if (end == std::string::npos) {
            return lines;
        }
        read += static_cast<std::streamoff>(end + 1);
        std::istringstream stream(text.substr(0, end + 1));
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Waits until a line starting with `prefix` appears; empty on timeout
    // or when the program ended.
    std::string wait_for(const std::string& prefix, int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline && program->running()) {
            for (const std::string& line : new_lines()) {
                if (line.rfind(prefix, 0) == 0 || line.rfind("JORVO_STATE failed=", 0) == 0) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return {};
    }

    int xdotool(const std::string& arguments) {
        const std::string command = "DISPLAY=" + x.display() + " xdotool " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    Demo() {
        if (x.display().empty()) {
            error = "Xvfb did not start";
            return;
        }
        fs::create_directories(app);
        fs::remove_all(app / "states");
        fs::remove(log);
        program.emplace(JORVO_PROGRAM, std::vector<std::string>{JORVO_PROGRAM, DEMO_ROM_PATH},
                        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                                           {"JORVO_DEBUG_LOG", log.string()},
                                                           {"APP_FOLDER_PATH", app.string()},
                                                           {"SDL_AUDIODRIVER", ""},
                                                           {"SDL_VIDEODRIVER", "x11"},
                                                           {"SDL_AUDIO_RESAMPLING_MODE", ""}},
                        app.parent_path() / "state_speed_console.txt");
        // The module is built on the first run: minutes on a loaded machine.
        // The keys go to the game once it takes input (its build prompt has
        // closed).
        if (wait_for("JORVO_INPUT_ROUTE ", 1800).empty()) {
            error = "the demo did not run; see " + log.string();
            return;
        }
        const std::string command =
            "DISPLAY=" + x.display() + " xdotool search --sync --onlyvisible --name Ostrelline 2>/dev/null | head -n 1";
        FILE* pipe = popen(command.c_str(), "r");
        char id[64] = {};
        if (pipe != nullptr) {
            if (std::fgets(id, sizeof id, pipe) == nullptr) {
                id[0] = '\0';
            }
            pclose(pipe);
        }
        window = std::string(id);
        window = window.substr(0, window.find('\n'));
        if (window.empty()) {
            error = "no program window";
            return;
        }
        // The window's place: the notice sits 24 px in from its lower-left
        // corner.
        const std::string geometry_command =
            "DISPLAY=" + x.display() + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null";
        FILE* geometry_pipe = popen(geometry_command.c_str(), "r");
        std::map<std::string, int> geometry;
        if (geometry_pipe != nullptr) {
            char line[128];
            while (std::fgets(line, sizeof line, geometry_pipe) != nullptr) {
                const std::string text(line);
                const std::size_t equals = text.find('=');
                if (equals != std::string::npos) {
                    geometry[text.substr(0, equals)] = std::atoi(text.c_str() + equals + 1);
                }
            }
            pclose(geometry_pipe);
        }
        notice = {geometry["X"] + 24, geometry["Y"] + geometry["HEIGHT"] - 24 - notice_height, notice_width,
                  notice_height};
    }

    static constexpr int notice_width = 320;
    static constexpr int notice_height = 40;
    struct Box {
        int x, y, width, height;
    } notice{};

    std::vector<std::uint8_t> notice_pixels() { return x.grab_image(notice.x, notice.y, notice.width, notice.height); }

    // Whether the notice's corner differs from `before` in more than one
    // pixel in fifty (the notice's text and panel; the scene there is still).
    bool notice_shown(const std::vector<std::uint8_t>& before) {
        const std::vector<std::uint8_t> now = notice_pixels();
        if (now.size() != before.size() || now.empty()) {
            return false;
        }
        std::size_t changed = 0;
        for (std::size_t i = 0; i + 3 < now.size(); i += 4) {
            for (std::size_t c = 0; c < 3; ++c) {
                if (std::abs(int(now[i + c]) - int(before[i + c])) > 48) {
                    changed++;
                    break;
                }
            }
        }
        return changed * 50 > now.size() / 4;
    }

    ~Demo() {
        if (program && program->started()) {
            program->signal(SIGTERM);
            program->wait(60);
        }
    }
};

Demo& demo() {
    static Demo instance;
    return instance;
}

// "name_ms=12.5" fields of a timing line.
std::map<std::string, double> fields(const std::string& line) {
    std::map<std::string, double> values;
    std::istringstream stream(line);
    for (std::string word; stream >> word;) {
        const std::size_t equals = word.find("_ms=");
        if (equals != std::string::npos) {
            values[word.substr(0, equals) + "_ms"] = std::strtod(word.c_str() + equals + 4, nullptr);
        }
    }
    return values;
}

void press(benchmark::State& state, const char* key, const char* action) {
    Demo& d = demo();
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    for (auto _ : state) {
        // The last notice is gone after four seconds.
        const auto quiet = Clock::now() + std::chrono::milliseconds(4500);
        while (Clock::now() < quiet && d.program->running()) {
            d.new_lines();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::vector<std::uint8_t> before = d.notice_pixels();
        if (before.empty() || d.notice_shown(before)) {
            state.SkipWithError("the notice's corner cannot be read, or changes without a notice");
            return;
        }
        d.new_lines();
        const auto pressed = Clock::now();
        d.xdotool("windowfocus --sync " + d.window + " keydown " + key);
        const auto sent = Clock::now();
        const auto give_up = sent + std::chrono::seconds(60);
        while (!d.notice_shown(before) && Clock::now() < give_up && d.program->running()) {
        }
        const auto shown = Clock::now();
        const std::string line = d.wait_for(std::string("JORVO_STATE timing action=") + action + " ", 300);
        const auto logged = Clock::now();
        d.xdotool(std::string("keyup ") + key);
        if (line.empty() || line.find(" succeeded=1 ") == std::string::npos || shown >= give_up) {
            state.SkipWithError(("no successful " + std::string(action) + " or no notice: " + line).c_str());
            return;
        }
        const auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        state.SetIterationTime(std::chrono::duration<double>(shown - pressed).count());
        for (const auto& [name, value] : fields(line)) {
            state.counters[name] = value;
        }
        // xdotool's own time; the operation's total against the press to
        // the notice on the screen (read back every few dozen ms); the
        // notice to the operation's line in the log.
        state.counters["xdotool_ms"] = ms(pressed, sent);
        state.counters["notice_less_total_ms"] = ms(pressed, shown) - state.counters["total_ms"];
        state.counters["notice_to_line_ms"] = ms(shown, logged);
    }
}

void BM_SaveF5(benchmark::State& state) { press(state, "F5", "save"); }
void BM_RestoreF8(benchmark::State& state) { press(state, "F8", "restore"); }

// A save first, so that F8 finds the slot; ten of each, their median.
BENCHMARK(BM_SaveF5)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreF8)->Iterations(1)->Repetitions(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
