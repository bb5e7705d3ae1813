/*
 * Enlarges four-channel, eight-bit images by a whole factor and packs an image with its chain of
 * smaller levels into a DDS file in memory. The enlargement runs in two passes, first along the
 * rows into a float buffer and then down the columns of that buffer, and both passes take their
 * source positions from taps and their values from interpolate. Rounding to bytes happens once, at
 * the end of the second pass. The DDS writer stands apart from the enlargement, but both entry
 * points start with check_image, whose limits the later size arithmetic relies on.
 */
#include "jorvo/textures/texture_reconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "texture_reconstruction_internal.hpp"

namespace jorvo::textures {

namespace {

// Bounds the input sides and, through the scale check in reconstruct, the output sides too.
constexpr std::uint32_t largest_side = 4096;

// Single precision throughout: the enlargement is defined on float values.
// The monotone cubic Hermite step between p1 and p2, with harmonic-mean
// tangents so that it never overshoots, held between p1 and p2.
float interpolate(float p0, float p1, float p2, float p3, float t) {
    const float d0 = p1 - p0;
    const float d1 = p2 - p1;
    const float d2 = p3 - p2;
    // The tangent is zero where the slopes change sign or one is flat, which keeps a peak or
    // plateau in place and also keeps the divisor away from zero. For p0, p1, p2 = 0, 10, 40 the
    // slopes are 10 and 30, giving 2 * 300 / 40 = 15.
    const float m1 = d0 * d1 <= 0.0f ? 0.0f : 2.0f * d0 * d1 / (d0 + d1);
    const float m2 = d1 * d2 <= 0.0f ? 0.0f : 2.0f * d1 * d2 / (d1 + d2);
    const float t2 = t * t;
    const float t3 = t2 * t;
    // Hermite weights: at t = 0 the result is p1 and at t = 1 it is p2. With points 0, 10, 40, 40
    // and t = 0.5 the tangents are 15 and 0, so the value is 5 + 1.875 + 20 = 26.875.
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h01 = 3.0f * t2 - 2.0f * t3;
    const float h11 = t3 - t2;
    const float value = h00 * p1 + h10 * m1 + h01 * p2 + h11 * m2;
    // Absorbs float rounding, so that a result made from byte values stays within 0 to 255 through
    // both passes.
    return std::clamp(value, std::min(p1, p2), std::max(p1, p2));
}

// The four source positions and the fraction of output position `out`.
struct Taps {
    // Already clamped to the image; t runs from at[1] towards at[2].
    std::uint32_t at[4];
    float t;
};

Taps taps(std::uint32_t out, std::uint32_t scale, std::uint32_t size) {
    // Aligns pixel centres, not corners. For out 0, scale 2 and size 4, s is -0.25, so base is -1,
    // t is 0.75 and the positions -2, -1, 0, 1 clamp to 0, 0, 0, 1. At scale 1, t is 0 and the
    // pixel is copied.
    const float s = (static_cast<float>(out) + 0.5f) / static_cast<float>(scale) - 0.5f;
    const float base = std::floor(s);
    Taps result{};
    result.t = s - base;
    // Signed, because positions left of the image must stay negative until the clamp repeats the
    // edge pixel.
    const auto first = static_cast<std::int64_t>(base) - 1;
    for (int k = 0; k < 4; ++k) {
        result.at[k] = static_cast<std::uint32_t>(std::clamp<std::int64_t>(first + k, 0, std::int64_t{size} - 1));
    }
    return result;
}

} // namespace

void check_image(const Image& image) {
    if (image.width < 1 || image.width > largest_side || image.height < 1 || image.height > largest_side ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        throw std::runtime_error("Invalid reconstruction image dimensions/payload");
    }
}

Image reconstruct(const Image& image, unsigned scale) {
    check_image(image);
    // The scale is tested for zero before it divides. Division rounds down, so scale 3 admits
    // sides up to 1365 and an output side of 4095.
    if (scale < 1 || scale > 16 || std::max(image.width, image.height) > largest_side / scale) {
        throw std::runtime_error("Invalid reconstruction scale");
    }
    const std::uint32_t width = image.width * scale;
    const std::uint32_t height = image.height * scale;

    // Horizontal pass: output width by source height.
    std::vector<float> rows(std::size_t{width} * image.height * 4);
    // Columns are the outer loop so that the positions, which depend on x alone, are worked out
    // once per column.
    for (std::uint32_t x = 0; x < width; ++x) {
        const Taps h = taps(x, scale, image.width);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            const std::uint8_t* row = image.pixels.data() + std::size_t{y} * image.width * 4;
            float* out = rows.data() + (std::size_t{y} * width + x) * 4;
            for (int c = 0; c < 4; ++c) {
                out[c] = interpolate(row[h.at[0] * 4 + c], row[h.at[1] * 4 + c], row[h.at[2] * 4 + c],
                                     row[h.at[3] * 4 + c], h.t);
            }
        }
    }

    Image result;
    result.width = width;
    result.height = height;
    result.pixels.assign(std::size_t{width} * height * 4, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Taps v = taps(y, scale, image.height);
        const float* source[4];
        for (int k = 0; k < 4; ++k) {
            // Points at whole rows of the first pass, so the loop below can walk all channels with
            // one index.
            source[k] = rows.data() + std::size_t{v.at[k]} * width * 4;
        }
        std::uint8_t* out = result.pixels.data() + std::size_t{y} * width * 4;
        for (std::uint32_t i = 0; i < width * 4; ++i) {
            const float value = interpolate(source[0][i], source[1][i], source[2][i], source[3][i], v.t);
            // The clamp in interpolate keeps the value within a byte, so the cast cannot wrap.
            out[i] = static_cast<std::uint8_t>(std::round(value));
        }
    }
    return result;
}

std::vector<std::uint8_t> make_dds(const Image& image) {
    check_image(image);
    std::uint32_t levels = 1;
    // Halves the longer side down to 1: a 5 x 3 image gives 5, 2, 1, hence three levels of 5 x 3,
    // 2 x 1 and 1 x 1.
    for (std::uint32_t side = std::max(image.width, image.height); side > 1; side /= 2) {
        ++levels;
    }
    // The magic word, the 124-byte DDS header and the 20-byte DX10 extension: 148 bytes in 37
    // words.
    const std::uint32_t header[37] = {0x20534444,  124,
                                      0x0002100F,  image.height,
                                      image.width, image.width * 4,
                                      0,           levels,
                                      0,           0,
                                      0,           0,
                                      0,           0,
                                      0,           0,
                                      0,           0,
                                      0, // reserved
                                      32,          4,
                                      0x30315844,  0,
                                      0,           0,
                                      0,           0,
                                      0x00401008,  0,
                                      0,           0,
                                      0,           28,
                                      3,           0,
                                      1,           0};
    std::vector<std::uint8_t> out;
    std::size_t total = sizeof header;
    // Must halve the sides just as the level loop below does. For 5 x 3 the pixels take 60 + 8 + 4
    // bytes after the header.
    for (std::uint32_t w = image.width, h = image.height, k = 0; k < levels; ++k) {
        total += std::size_t{w} * h * 4;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    out.reserve(total);
    for (const std::uint32_t word : header) {
        for (int b = 0; b < 4; ++b) {
            // Low byte first, whatever the byte order of the host.
            out.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
    }
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());

    // Each level is the area-weighted average of the one before it.
    std::vector<std::uint8_t> previous = image.pixels;
    std::uint32_t w = image.width;
    std::uint32_t h = image.height;
    for (std::uint32_t k = 1; k < levels; ++k) {
        const std::uint32_t nw = std::max(1u, w / 2);
        const std::uint32_t nh = std::max(1u, h / 2);
        std::vector<std::uint8_t> level(std::size_t{nw} * nh * 4);
        // The weights of one output pixel add up to this. Going from 5 columns to 2, the first
        // output column takes weights 2, 2, 1 from columns 0 to 2 and the second takes 1, 2, 2
        // from columns 2 to 4.
        const std::uint64_t area = std::uint64_t{w} * h;
        for (std::uint32_t oy = 0; oy < nh; ++oy) {
            for (std::uint32_t ox = 0; ox < nw; ++ox) {
                std::uint64_t sum[4] = {};
                // Source rows and columns the output pixel covers, in units of
                // 1/nh and 1/nw of a source pixel.
                for (std::uint32_t r = oy * h / nh; r < h && std::uint64_t{r} * nh < std::uint64_t{oy + 1} * h; ++r) {
                    const std::uint64_t top = std::max<std::uint64_t>(std::uint64_t{r} * nh, std::uint64_t{oy} * h);
                    const std::uint64_t bottom =
                        std::min<std::uint64_t>(std::uint64_t{r + 1} * nh, std::uint64_t{oy + 1} * h);
                    if (bottom <= top) {
                        continue;
                    }
                    for (std::uint32_t c = ox * w / nw; c < w && std::uint64_t{c} * nw < std::uint64_t{ox + 1} * w;
                         ++c) {
                        const std::uint64_t left =
                            std::max<std::uint64_t>(std::uint64_t{c} * nw, std::uint64_t{ox} * w);
                        const std::uint64_t right =
                            std::min<std::uint64_t>(std::uint64_t{c + 1} * nw, std::uint64_t{ox + 1} * w);
                        if (right <= left) {
                            continue;
                        }
                        const std::uint64_t weight = (right - left) * (bottom - top);
                        const std::uint8_t* p = previous.data() + (std::size_t{r} * w + c) * 4;
                        for (int ch = 0; ch < 4; ++ch) {
                            sum[ch] += weight * p[ch];
                        }
                    }
                }
                std::uint8_t* o = level.data() + (std::size_t{oy} * nw + ox) * 4;
                for (int ch = 0; ch < 4; ++ch) {
                    // Adding half the divisor rounds to nearest: 10, 11, 11, 11 with equal weights
                    // give (43 + 2) / 4 = 11.
                    o[ch] = static_cast<std::uint8_t>((sum[ch] + area / 2) / area);
                }
            }
        }
        out.insert(out.end(), level.begin(), level.end());
        // The next level reads from this one, so the pixels and the sides w and h must change
        // together.
        previous = std::move(level);
        w = nw;
        h = nh;
    }
    return out;
}

} // namespace jorvo::textures
