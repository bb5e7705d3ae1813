// A private X server (Xvfb) for a test's windows, on a display number it
// picks itself; stopped (by its own process id) when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace jorvo_test {

class XServer {
public:
    // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
    explicit XServer(const std::string& screen = "1280x720x24") {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it accepts connections:
        // on a loaded machine that may take long (it compiles its keymap
        // with a child process first), so the wait ends only after two
        // minutes, or when the server ends; a signal does not end it.
        std::string number;
        pollfd poller{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (pid_ > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            const int ready = poll(&poller, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            char c = 0;
            if (ready <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }
    XServer(int width, int height) : XServer(std::to_string(width) + "x" + std::to_string(height) + "x24") {}
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }
    bool running() const { return !display_.empty(); }

    // Makes the server this process's DISPLAY (it stays set after the
    // server goes).
    void export_display() const { setenv("DISPLAY", display_.c_str(), 1); }

    // The root window's pixels of a rectangle as RGBA8 rows (alpha 255),
    // read with xwd; empty when the rectangle leaves the screen.
    std::vector<std::uint8_t> grab_image(int x, int y, int width, int height) const {
        const std::vector<std::uint8_t> dump = screen_dump();
        // The XWD header is a run of big-endian 32-bit fields.
        if (dump.size() < 100 || width <= 0 || height <= 0) {
            return {};
        }
        auto field = [&](int index) {
            const std::uint8_t* b = dump.data() + index * 4;
            return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                   std::uint32_t(b[3]);
        };
        const std::uint32_t header_size = field(0);
        const std::uint32_t image_width = field(4);
        const std::uint32_t image_height = field(5);
        const std::uint32_t byte_order = field(7);
        const std::uint32_t bits_per_pixel = field(11);
        const std::uint32_t bytes_per_line = field(12);
        const std::uint32_t masks[3] = {field(14), field(15), field(16)};
        const std::uint32_t colour_count = field(19);
        if ((bits_per_pixel != 32 && bits_per_pixel != 24) || x < 0 || y < 0 ||
            std::uint32_t(x) + std::uint32_t(width) > image_width ||
            std::uint32_t(y) + std::uint32_t(height) > image_height) {
            return {};
        }
        const std::size_t bytes_per_pixel = bits_per_pixel / 8;
        const std::size_t first = header_size + std::size_t(colour_count) * 12;
        const std::size_t last =
            first + std::size_t(y + height - 1) * bytes_per_line + std::size_t(x + width) * bytes_per_pixel;
        if (last > dump.size()) {
            return {};
        }
        std::vector<std::uint8_t> rgba(std::size_t(width) * std::size_t(height) * 4);
        for (int row = 0; row < height; row++) {
            for (int column = 0; column < width; column++) {
                const std::uint8_t* p = dump.data() + first + std::size_t(y + row) * bytes_per_line +
                                        std::size_t(x + column) * bytes_per_pixel;
                std::uint32_t value = 0;
                for (std::size_t i = 0; i < bytes_per_pixel; i++) {
                    // byte order 0: least significant byte first.
                    const std::size_t shift = (byte_order == 0) ? 8 * i : 8 * (bytes_per_pixel - 1 - i);
                    value |= std::uint32_t(p[i]) << shift;
                }
                std::uint8_t* out = rgba.data() + (std::size_t(row) * std::size_t(width) + std::size_t(column)) * 4;
                for (int channel = 0; channel < 3; channel++) {
                    out[channel] = std::uint8_t((value & masks[channel]) >> lowest_bit(masks[channel]));
                }
                out[3] = 255;
            }
        }
        return rgba;
    }

    // The root window's pixel at (x, y) as red, green, blue.
    std::optional<std::array<int, 3>> grab_pixel(int x, int y) const {
        const std::vector<std::uint8_t> pixel = grab_image(x, y, 1, 1);
        if (pixel.empty()) {
            return std::nullopt;
        }
        return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
    }

private:
    std::vector<std::uint8_t> screen_dump() const {
        std::vector<std::uint8_t> dump;
        if (display_.empty()) {
            return dump;
        }
        FILE* pipe = popen(("xwd -root -silent -display " + display_).c_str(), "r");
        if (pipe == nullptr) {
            return dump;
        }
        std::uint8_t chunk[65536];
        std::size_t count = 0;
        while ((count = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
            dump.insert(dump.end(), chunk, chunk + count);
        }
        pclose(pipe);
        return dump;
    }

    static int lowest_bit(std::uint32_t mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1u) == 0) {
            mask >>= 1;
            shift++;
        }
        return shift;
    }

    pid_t pid_ = -1;
    std::string display_;
};

} // namespace jorvo_test
