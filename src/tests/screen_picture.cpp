#include "screen_picture.hpp"

#include <algorithm>
#include <cstdlib>

#include <stb_image.h>
#include <stb_image_write.h>

namespace jorvo::test {

std::optional<Picture> load_png(const std::filesystem::path& png) {
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(png.string().c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr) {
        return std::nullopt;
    }
    Picture picture{width, height, 3,
                    std::vector<unsigned char>(pixels, pixels + static_cast<std::size_t>(width) * height * 3)};
    stbi_image_free(pixels);
    return picture;
}

std::optional<Picture> grab_screen(const jorvo_test::XServer& display, int width, int height,
                                   const std::filesystem::path& png) {
    Picture screen{width, height, 4, display.grab_image(0, 0, width, height)};
    if (screen.pixels.size() != static_cast<std::size_t>(width) * height * 4) {
        return std::nullopt;
    }
    stbi_write_png(png.string().c_str(), width, height, 4, screen.pixels.data(), width * 4);
    return screen;
}

PictureComparison compare_pictures(const Picture& screen, const Picture& golden, double tolerance,
                                   const std::vector<Box>& skipped) {
    PictureComparison comparison(golden.width, golden.height, tolerance);
    for (int y = 0; y < golden.height; ++y) {
        for (int x = 0; x < golden.width; ++x) {
            if (std::any_of(skipped.begin(), skipped.end(), [&](const Box& box) { return box.holds(x, y); })) {
                comparison.skip(x, y);
                continue;
            }
            const std::array<int, 3> seen = screen.at(x, y);
            const std::array<int, 3> want = golden.at(x, y);
            int off = 0;
            for (int c = 0; c < 3; ++c) {
                off = std::max(off, std::abs(seen[c] - want[c]));
            }
            comparison.compare(x, y, seen, off);
        }
    }
    return comparison;
}

void write_difference(const PictureComparison& comparison, const std::filesystem::path& png) {
    stbi_write_png(png.string().c_str(), comparison.width, comparison.height, 3, comparison.difference.data(),
                   comparison.width * 3);
}

} // namespace jorvo::test
