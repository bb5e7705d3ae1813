/*
 * Starts an Xvfb child process and reads its screen back through the xwd tool. The constructor
 * blocks until the server reports a display number over a pipe, then exports it as DISPLAY; if any
 * step fails, pid ends at -1 and name stays empty, which running() reports as false. Pixel reads
 * parse a dump of the whole root window, and a failed read gives an empty result instead of
 * throwing.
 */
#include "xvfb_display.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vondo::testing {

namespace {

uint32_t bigEndian32(const uint8_t* bytes) {
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | uint32_t(bytes[3]);
}

// Counts the zero bits below the lowest set bit: 0x00FF0000 gives 16. The test for zero keeps an
// empty mask from looping forever and gives 0.
int maskShift(uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

} // namespace

XvfbDisplay::XvfbDisplay(int width, int height) {
    int ready[2];
    if (pipe(ready) != 0) {
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The child inherits the pipe's write end across exec, so the server only needs its number as
    // text.
    const std::string fd = std::to_string(ready[1]);
    pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and the closing pipe tells the parent that no number will come.
        _exit(127);
    }
    // While the parent held its own write end, a dead child would not produce end-of-file, and
    // poll would sit out its full timeout.
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return;
    }

    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd poller = {ready[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the whole number.
    while (poll(&poller, 1, 10000) > 0) {
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // The child is already reaped, so the destructor must not signal that process id again.
        pid = -1;
        return;
    }
    name = ":" + number;
    setenv("DISPLAY", name.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

std::optional<std::array<int, 3>> XvfbDisplay::grabPixel(int x, int y) const {
    const std::vector<uint8_t> pixel = grabImage(x, y, 1, 1);
    if (pixel.empty()) {
        return std::nullopt;
    }
    return std::array<int, 3>{pixel[0], pixel[1], pixel[2]};
}

// Each call dumps the full screen and cuts the rectangle out, so one call for an area is much
// cheaper than grabPixel in a loop.
std::vector<uint8_t> XvfbDisplay::grabImage(int x, int y, int width, int height) const {
    const std::string command = "xwd -root -silent -display " + name;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::vector<uint8_t> dump;
    uint8_t chunk[65536];
    size_t count = 0;
    while ((count = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        dump.insert(dump.end(), chunk, chunk + count);
    }
    pclose(pipe);

    // The XWD header is a run of big-endian 32-bit fields.
    if (dump.size() < 100 || width <= 0 || height <= 0) {
        return {};
    }
    // The highest index used is 19, bytes 76 to 79, inside the 100 bytes checked above.
    auto field = [&](int index) { return bigEndian32(dump.data() + index * 4); };
    const uint32_t headerSize = field(0);
    const uint32_t byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11);
    const uint32_t bytesPerLine = field(12);
    const uint32_t redMask = field(14);
    const uint32_t greenMask = field(15);
    const uint32_t blueMask = field(16);
    const uint32_t colourCount = field(19);
    const uint32_t imageWidth = field(4);
    const uint32_t imageHeight = field(5);
    if ((bitsPerPixel != 32 && bitsPerPixel != 24) || x < 0 || y < 0 || uint32_t(x) + uint32_t(width) > imageWidth ||
        uint32_t(y) + uint32_t(height) > imageHeight) {
        return {};
    }
    const size_t bytesPerPixel = bitsPerPixel / 8;
    // Pixels start after the header and a colour table of 12 bytes an entry.
    const size_t first = headerSize + size_t(colourCount) * 12;
    // One past the last byte needed: a 1x1 read at (0, 0) with 32 bits per pixel gives first + 4.
    const size_t last = first + size_t(y + height - 1) * bytesPerLine + size_t(x + width) * bytesPerPixel;
    if (last > dump.size()) {
        return {};
    }
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (int row = 0; row < height; row++) {
        for (int column = 0; column < width; column++) {
            // Rows step by bytesPerLine, as the dump may pad them beyond width times
            // bytesPerPixel.
            const uint8_t* p = dump.data() + first + size_t(y + row) * bytesPerLine + size_t(x + column) * bytesPerPixel;
            uint32_t value = 0;
            for (size_t i = 0; i < bytesPerPixel; i++) {
                // byte order 0: least significant byte first.
                const size_t shift = (byteOrder == 0) ? 8 * i : 8 * (bytesPerPixel - 1 - i);
                value |= uint32_t(p[i]) << shift;
            }
            uint8_t* out = rgba.data() + (size_t(row) * size_t(width) + size_t(column)) * 4;
            // With a red mask of 0x00FF0000, the value 0x00123456 gives 0x12. The cast keeps eight
            // bits, so the masks are taken to be eight bits wide.
            out[0] = uint8_t((value & redMask) >> maskShift(redMask));
            out[1] = uint8_t((value & greenMask) >> maskShift(greenMask));
            out[2] = uint8_t((value & blueMask) >> maskShift(blueMask));
            out[3] = 255;
        }
    }
    return rgba;
}

} // namespace vondo::testing
