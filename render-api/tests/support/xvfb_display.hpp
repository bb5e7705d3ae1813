// A private X server for window tests: started on a free display number,
// stopped (by its own process id) when the object goes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vondo::testing {

class XvfbDisplay {
public:
    XvfbDisplay(int width, int height);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid > 0 && !name.empty(); }
    // ":N", also exported as DISPLAY while the server runs.
    const std::string& displayName() const { return name; }
    // The root window's pixel at (x, y) as red, green, blue, read with xwd.
    std::optional<std::array<int, 3>> grabPixel(int x, int y) const;
    // The root window's pixels of a rectangle as RGBA8 rows (alpha 255),
    // read with xwd; empty when the rectangle leaves the screen.
    std::vector<uint8_t> grabImage(int x, int y, int width, int height) const;

private:
    pid_t pid = -1;
    std::string name;
};

} // namespace vondo::testing
