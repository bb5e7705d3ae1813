// Pictures the tests read back, show a person as PNG files and hold against
// reference pictures: rows of 8-bit RGB or RGBA pixels. The PNG files go
// through Debian's stb library (the test target calls
// jorvo_test_pictures()).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "jorvo_test/x_server.hpp"

namespace jorvo_test {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 3; // 3: RGB, 4: RGBA
    std::vector<std::uint8_t> pixels;

    bool whole() const {
        return width > 0 && height > 0 && pixels.size() == std::size_t(width) * std::size_t(height) * channels;
    }
    const std::uint8_t* at(int x, int y) const {
        return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels)];
    }
    std::array<int, 3> rgb(int x, int y) const {
        const std::uint8_t* pixel = at(x, y);
        return {pixel[0], pixel[1], pixel[2]};
    }
};

// An RGB picture of rows of BGRA pixels, as a swapchain image is read back.
inline Picture picture_from_bgra(const std::vector<std::uint8_t>& bgra, int width, int height) {
    Picture picture{width, height, 3, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height) && i * 4 + 3 < bgra.size(); ++i) {
        picture.pixels[i * 3 + 0] = bgra[i * 4 + 2];
        picture.pixels[i * 3 + 1] = bgra[i * 4 + 1];
        picture.pixels[i * 3 + 2] = bgra[i * 4 + 0];
    }
    return picture;
}

// The part of the picture from (left, top) up to, not including,
// (right, bottom).
inline Picture crop(const Picture& picture, int left, int top, int right, int bottom) {
    Picture part{right - left, bottom - top, picture.channels, {}};
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* row = picture.at(left, y);
        part.pixels.insert(part.pixels.end(), row, row + std::size_t(part.width) * std::size_t(picture.channels));
    }
    return part;
}

// The screen of the X server from (x, y), width by height, as RGBA; not
// whole when it could not be read.
inline Picture grab_picture(const XServer& server, int x, int y, int width, int height) {
    return Picture{width, height, 4, server.grab_image(x, y, width, height)};
}

// False when the file could not be written.
inline bool write_png(const std::filesystem::path& path, const Picture& picture) {
    return stbi_write_png(path.string().c_str(), picture.width, picture.height, picture.channels, picture.pixels.data(),
                          picture.width * picture.channels) != 0;
}

// The PNG file's pixels with `channels` channels; nullopt when it cannot be
// read.
inline std::optional<Picture> read_png(const std::filesystem::path& path, int channels = 3) {
    int width = 0;
    int height = 0;
    int stored = 0;
    stbi_uc* pixels = stbi_load(path.string().c_str(), &width, &height, &stored, channels);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    Picture picture{width, height, channels,
                    std::vector<std::uint8_t>(pixels, pixels + std::size_t(width) * std::size_t(height) * channels)};
    stbi_image_free(pixels);
    return picture;
}

// Where two pictures differ by more than a tolerance in a channel.
struct Difference {
    int pixels = 0;                 // pixels off by more (every pixel when the sizes differ)
    int largest = 0;                // the largest difference of one channel; -1 when the sizes differ
    int first_x = -1, first_y = -1; // the first of those pixels, row by row
};

// Two pictures of one size compared in their first `channels` channels
// (0: all that both have).
inline Difference compare(const Picture& a, const Picture& b, int tolerance, int channels = 0) {
    Difference difference;
    if (a.width != b.width || a.height != b.height || !a.whole() || !b.whole()) {
        difference.pixels = std::max(a.width * a.height, b.width * b.height);
        difference.largest = -1;
        return difference;
    }
    const int compared = channels > 0 ? channels : std::min(a.channels, b.channels);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const std::uint8_t* p = a.at(x, y);
            const std::uint8_t* q = b.at(x, y);
            int worst = 0;
            for (int c = 0; c < compared; ++c) {
                worst = std::max(worst, std::abs(int(p[c]) - int(q[c])));
            }
            difference.largest = std::max(difference.largest, worst);
            if (worst > tolerance && difference.pixels++ == 0) {
                difference.first_x = x;
                difference.first_y = y;
            }
        }
    }
    return difference;
}

// The largest difference of one colour channel (red, green or blue) between
// two pictures of one size; -1 when their sizes differ.
inline int largest_difference(const Picture& a, const Picture& b) { return compare(a, b, 0, 3).largest; }

} // namespace jorvo_test
