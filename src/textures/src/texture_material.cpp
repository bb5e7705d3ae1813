/*
 * Enlarges a decoded texture and strengthens its fine detail away from the edges.
 * reconstruct_material enlarges the image twice, once as it is and once after detail_of has
 * sharpened it, then blends the second result into the first with a weight that grows with the
 * distance from the edge. The blend works pixel by pixel, so it needs both enlargements to have
 * the same size. Alpha comes from the plain one alone.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "jorvo/textures/texture_reconstruction.hpp"
#include "texture_reconstruction_internal.hpp"

namespace jorvo::textures {

namespace {

constexpr unsigned material_scale = 9;
// Output pixels nearer an edge than this keep the plain enlargement (two
// source pixels); the detail reaches full weight one source pixel further.
constexpr std::int64_t plain_border = 18;

// The weights add up to 256, so a grey pixel keeps its value, and 128 rounds to nearest.
int luma(const std::uint8_t* p) { return (54 * p[0] + 183 * p[1] + 19 * p[2] + 128) >> 8; }

// The source image with every pixel at least two pixels from the border
// sharpened: a luma difference of Gaussian-like blurs, limited and held near
// the colour range of the pixel's 3 x 3 neighbourhood.
Image detail_of(const Image& image) {
    Image detail = image;
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    if (w <= 4 || h <= 4) {
        return detail;
    }
    std::vector<int> y(std::size_t{w} * h);
    for (std::size_t i = 0; i < y.size(); ++i) {
        y[i] = luma(image.pixels.data() + i * 4);
    }
    const int w3[3] = {1, 2, 1};
    const int w5[5] = {1, 4, 6, 4, 1};
    for (std::uint32_t py = 2; py + 3 <= h; ++py) {
        for (std::uint32_t px = 2; px + 3 <= w; ++px) {
            int b3 = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) {
                    b3 += w3[i + 1] * w3[j + 1] * y[(py + j) * w + (px + i)];
                }
            }
            int b5 = 0;
            for (int j = -2; j <= 2; ++j) {
                for (int i = -2; i <= 2; ++i) {
                    b5 += w5[i + 2] * w5[j + 2] * y[(py + j) * w + (px + i)];
                }
            }
            // b3 carries a weight of 16 and b5 one of 256, so after the shift by 10 this is 0.75 *
            // (y - blur3) + 1.25 * (blur3 - blur5). A grey 80 on a flat 60 gives b3 = 1040, b5 =
            // 16080, d = 14320 and delta = 14.
            const int d = (16 * y[py * w + px] - b3) * 48 + (16 * b3 - b5) * 5;
            int delta = (std::abs(d) + 512) >> 10;
            delta = std::clamp(d < 0 ? -delta : delta, -20, 20);
            for (int c = 0; c < 3; ++c) {
                int lo = 255;
                int hi = 0;
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        const int v = image.pixels[((py + j) * w + (px + i)) * 4 + c];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                // In that example the range is 60 to 80 and the margin 20 / 16 = 1, so 80 + 14 is
                // held at 81.
                const int margin = hi - lo >= 32 ? 2 : (hi - lo) / 16;
                const std::size_t at = (std::size_t{py} * w + px) * 4 + c;
                // Reads come from image and writes go to detail, so pixels sharpened earlier do
                // not affect their neighbours.
                detail.pixels[at] = static_cast<std::uint8_t>(
                    std::clamp(image.pixels[at] + delta, std::max(lo - margin, 0), std::min(hi + margin, 255)));
            }
        }
    }
    return detail;
}

} // namespace

Image reconstruct_material(const Image& image) {
    Image plain = reconstruct(image, material_scale);
    const Image sharp = reconstruct(detail_of(image), material_scale);
    const std::int64_t w = plain.width;
    const std::int64_t h = plain.height;
    if (w <= 2 * plain_border || h <= 2 * plain_border) {
        return plain;
    }
    for (std::int64_t y = plain_border; y <= h - 1 - plain_border; ++y) {
        for (std::int64_t x = plain_border; x <= w - 1 - plain_border; ++x) {
            const std::int64_t d = std::min({x, y, w - 1 - x, h - 1 - y});
            // The loops start at the border, so s is not negative. A distance of 18 gives weight
            // 0, 21 gives s = 1/3 and about 0.26, and 27 or more gives 1.
            const float s = static_cast<float>(d - plain_border) / static_cast<float>(material_scale);
            const float weight = s > 1.0f ? 1.0f : (3.0f - 2.0f * s) * (s * s);
            const std::size_t at = static_cast<std::size_t>(y * w + x) * 4;
            for (int c = 0; c < 3; ++c) {
                const float p = plain.pixels[at + c];
                const float q = sharp.pixels[at + c];
                plain.pixels[at + c] = static_cast<std::uint8_t>(std::round((q - p) * weight + p));
            }
        }
    }
    return plain;
}

} // namespace jorvo::textures
