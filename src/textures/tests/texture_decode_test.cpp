// Tile decoding, enlargement, material detail and DDS packing against the
// numpy model of texture_model.py, written from their definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "jorvo/textures/texture_native.hpp"
#include "jorvo/textures/texture_reconstruction.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

namespace {

using jorvo::textures::Image;
using jorvo::textures::NativeTile;
using jorvo_test::Bytes;

// Tests the C++ decoder and image functions by running the same inputs through a Python model.
// Each comparison test packs all its cases into one byte stream, runs the model once as a
// subprocess, and reads the reply with the cursor `at`, in step with the cases. A case's reply
// starts with an accept byte; a refused case has nothing after it. The field order and the case
// order must therefore agree on both sides, and the cursor has to end exactly at the end of the
// reply. Two further tests check values worked out by hand, without the model.
void put32(Bytes& out, std::uint32_t v) {
    // Lowest byte first, whatever the host's byte order: 0x8000 goes out as 00 80 00 00.
    for (int b = 0; b < 4; ++b) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
}

// Runs the model over `input` in the given mode; returns its output.
Bytes run_model(const char* mode, const Bytes& input) {
    const jorvo_test::TempFolder folder("jorvo_texture_model");
    jorvo_test::write_bytes(folder / "in.bin", input);
    const std::string command = std::string(JORVO_TEST_PYTHON) + " " + TEXTURE_MODEL + " " + mode + " '" +
                                (folder / "in.bin").string() + "' '" + (folder / "out.bin").string() + "'";
    // A failed run throws here, so a missing or partial output file is never compared as if it
    // were the model's answer.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the texture model failed: " + command);
    }
    return jorvo_test::read_bytes(folder / "out.bin");
}

// ---------------------------------------------------------------- decoding

struct DecodeRow {
    const char* label;
    std::uint32_t width, height, tlut;
    std::uint8_t fmt, siz;
    std::uint16_t line, tmem;
    std::uint8_t palette;
    // Bytes placed over the random texture memory: (address, byte).
    std::vector<std::pair<std::uint32_t, std::uint8_t>> placed;
    // Pixels the definition gives directly: (index, R, G, B, A).
    std::vector<std::array<std::uint32_t, 5>> expected;
    bool refused = false;
};

// Fills the texture memory from the seed first and then lays the placed bytes over it. With random
// bytes everywhere else, a decoder that reads a wrong address is very likely to give other pixels.
// The generator's sequence is fixed by the standard, so a row gives the same tile on every run.
NativeTile make_tile(const DecodeRow& row, std::uint32_t seed) {
    NativeTile tile;
    tile.width = row.width;
    tile.height = row.height;
    tile.tlut = row.tlut;
    tile.tile.fmt = row.fmt;
    tile.tile.siz = row.siz;
    tile.tile.line = row.line;
    tile.tile.tmem = row.tmem;
    tile.tile.palette = row.palette;
    std::mt19937 random(seed);
    for (auto& b : tile.texture_memory) {
        b = static_cast<std::uint8_t>(random());
    }
    for (const auto& [address, value] : row.placed) {
        tile.texture_memory[address] = value;
    }
    return tile;
}

TEST(DecodeNative, EveryLayoutMatchesTheModelWhole) {
    const std::vector<DecodeRow> rows = {
        {"4-bit IA 0xF and 0xE", 2, 1, 0, 3, 0, 1, 0, 0, {{0, 0xFE}}, {{0, 255, 255, 255, 255}, {1, 255, 255, 255, 0}}},
        {"4-bit I 0x8", 2, 1, 0, 4, 0, 1, 0, 0, {{0, 0x80}}, {{0, 136, 136, 136, 136}}},
        {"4-bit CI without palette", 5, 3, 0, 2, 0, 1, 2, 7, {}, {}},
        {"8-bit IA", 9, 4, 0, 3, 1, 2, 0, 0, {}, {}},
        {"8-bit I", 8, 3, 0, 4, 1, 1, 5, 0, {}, {}},
        {"RGBA 5551 0xFFFF and 0x0001",
         2,
         1,
         0,
         0,
         2,
         1,
         0,
         0,
         {{0, 0xFF}, {1, 0xFF}, {2, 0x00}, {3, 0x01}},
         {{0, 255, 255, 255, 255}, {1, 0, 0, 0, 255}}},
        {"16-bit RGBA with odd rows", 4, 4, 0, 0, 2, 1, 0, 0, {}, {}},
        {"16-bit IA", 3, 5, 0, 3, 2, 1, 0, 0, {}, {}},
        {"16-bit I", 6, 2, 0, 4, 2, 2, 0, 0, {}, {}},
        {"32-bit RGBA across the halves",
         4,
         3,
         0,
         0,
         3,
         1,
         0,
         0,
         {{0, 11}, {1, 22}, {0x800, 33}, {0x801, 44}},
         {{0, 11, 22, 33, 44}}},
        {"32-bit IA", 5, 3, 0, 3, 3, 3, 0, 0, {}, {}},
        {"4-bit CI with RGBA16 palette 0x8000", 7, 5, 0x8000, 2, 0, 1, 0, 3, {}, {}},
        {"8-bit CI with RGBA16 palette", 8, 8, 0x8000, 2, 1, 1, 0, 0, {}, {}},
        {"8-bit CI with IA16 palette 0xC000", 8, 4, 0xC000, 2, 1, 1, 3, 0, {}, {}},
        {"4-bit CI with IA16 palette", 16, 2, 0xC000, 2, 0, 1, 0, 15, {}, {}},
        {"32-bit with a palette", 3, 2, 0x8000, 0, 3, 1, 0, 0, {}, {}},
        {"rows past the end wrap", 64, 20, 0, 0, 2, 16, 500, 0, {}, {}},
        {"largest tile", 256, 256, 0, 4, 1, 32, 0, 0, {}, {}},
        {"YUV refused", 4, 4, 0, 1, 2, 1, 0, 0, {}, {}, true},
        {"palette 16 refused", 4, 4, 0, 2, 0, 1, 0, 16, {}, {}, true},
        {"line 0 refused", 4, 4, 0, 4, 1, 0, 0, 0, {}, {}, true},
        {"line 512 refused", 4, 4, 0, 4, 1, 512, 0, 0, {}, {}, true},
        {"tlut 0x4000 refused", 4, 4, 0x4000, 2, 1, 1, 0, 0, {}, {}, true},
        {"width 257 refused", 257, 1, 0, 4, 1, 40, 0, 0, {}, {}, true},
        {"tmem 512 refused", 4, 4, 0, 4, 1, 1, 512, 0, {}, {}, true},
    };
    Bytes input;
    std::vector<NativeTile> tiles;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const DecodeRow& row = rows[k];
        // Seeds start at 1 and follow the row's position, so inserting a row changes the random
        // memory of the rows after it.
        tiles.push_back(make_tile(row, static_cast<std::uint32_t>(k + 1)));
        const NativeTile& tile = tiles.back();
        put32(input, tile.width);
        put32(input, tile.height);
        put32(input, tile.tlut);
        input.push_back(tile.tile.fmt);
        input.push_back(tile.tile.siz);
        // Two bytes each for line and tmem, low byte first. The refused value 512 would arrive as
        // 0 if only its low byte were sent.
        input.push_back(static_cast<std::uint8_t>(tile.tile.line));
        input.push_back(static_cast<std::uint8_t>(tile.tile.line >> 8));
        input.push_back(static_cast<std::uint8_t>(tile.tile.tmem));
        input.push_back(static_cast<std::uint8_t>(tile.tile.tmem >> 8));
        input.push_back(tile.tile.palette);
        // Three zeros widen the palette to four bytes. The header is then 12 + 2 + 4 + 4 = 22
        // bytes, followed directly by the texture memory.
        input.insert(input.end(), 3, 0);
        input.insert(input.end(), tile.texture_memory.begin(), tile.texture_memory.end());
    }
    const Bytes model = run_model("decode", input);
    std::size_t at = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const DecodeRow& row = rows[k];
        SCOPED_TRACE(row.label);
        ASSERT_LT(at, model.size());
        const bool model_accepts = model[at++] != 0;
        // A refused row has only its accept byte in the reply, so the cursor already stands on the
        // next row.
        if (row.refused) {
            EXPECT_FALSE(model_accepts);
            EXPECT_EQ(jorvo_test::runtime_error_of([&] { jorvo::textures::decode_native(tiles[k]); }),
                      "Unsupported native texture reconstruction layout");
            continue;
        }
        ASSERT_TRUE(model_accepts);
        const Image image = jorvo::textures::decode_native(tiles[k]);
        const std::size_t size = std::size_t{row.width} * row.height * 4;
        ASSERT_EQ(image.width, row.width);
        ASSERT_EQ(image.height, row.height);
        EXPECT_TRUE(std::equal(image.pixels.begin(), image.pixels.end(), model.begin() + at));
        // Agreement with the model would not show a mistake that both sides share; these pixels
        // tie both to the format's definition.
        for (const auto& pixel : row.expected) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(image.pixels[pixel[0] * 4 + c], pixel[c + 1]) << "pixel " << pixel[0] << " channel " << c;
            }
        }
        at += size;
    }
    // Bytes left over would mean that the test and the model disagree about the reply's layout.
    EXPECT_EQ(at, model.size());
}

TEST(DecodeNative, OddRowsReadTheirWordsWithHalvesExchanged) {
    // An 8-bit I tile one word wide: row 1's first texel is byte 4 of its word.
    NativeTile tile;
    tile.width = 8;
    tile.height = 2;
    tile.tile.fmt = 4;
    tile.tile.siz = 1;
    tile.tile.line = 1;
    for (std::uint32_t i = 0; i < 16; ++i) {
        tile.texture_memory[i] = static_cast<std::uint8_t>(i);
    }
    const Image image = jorvo::textures::decode_native(tile);
    const std::uint8_t expected_row1[8] = {12, 13, 14, 15, 8, 9, 10, 11};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(image.pixels[(8 + j) * 4], expected_row1[j]) << j;
    }
}

// ---------------------------------------------------------------- images

struct ImageCase {
    std::string label;
    std::uint8_t operation; // 0 enlarge, 1 material, 2 dds
    // Only enlargement uses this in run_case. The other operations still send a value, because
    // every case has the same header in the stream.
    unsigned scale;
    Image image;
};

// Takes the generator by reference, so each image continues the sequence where the previous one
// stopped.
Image random_image(std::uint32_t width, std::uint32_t height, std::mt19937& random) {
    Image image{width, height, {}};
    image.pixels.resize(std::size_t{width} * height * 4);
    // Smooth areas with steps and noise, so that both the flat and the
    // monotone limits of the interpolation are reached.
    const std::uint32_t base = random();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                // A ramp that wraps at 256, with its own slope and offset for each channel. With
                // offset 0, channel 0 climbs by 37 a column up to 222 at x = 6 and drops to 259 -
                // 256 = 3 at x = 7, which gives the sharp step.
                const std::uint32_t smooth = ((x * 37 + y * 11) * (c + 1) + (base >> (c * 8))) & 0xFF;
                // Drawn even when the smooth value is kept, so an image uses up a number of draws
                // that depends only on its size. About one channel value in four becomes noise.
                const std::uint32_t noise = random() & 0xFF;
                image.pixels[(std::size_t{y} * width + x) * 4 + c] =
                    static_cast<std::uint8_t>((random() & 3) == 0 ? noise : smooth);
            }
        }
    }
    return image;
}

// Exceptions pass through to the caller: the same function serves the byte comparison and the
// check of the refusal message.
std::vector<std::uint8_t> run_case(const ImageCase& c) {
    switch (c.operation) {
    case 0: return jorvo::textures::reconstruct(c.image, c.scale).pixels;
    case 1: return jorvo::textures::reconstruct_material(c.image).pixels;
    default: return jorvo::textures::make_dds(c.image);
    }
}

TEST(Reconstruction, EnlargementMaterialAndDdsMatchTheModelExactly) {
    // One generator feeds the cases in order, so a case added in the middle changes the images of
    // the later ones.
    std::mt19937 random(20261216);
    std::vector<ImageCase> cases;
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {4, 1},   {1, 7},   {4, 4},  {5, 5},
                                                             {7, 3}, {16, 16}, {13, 29}, {37, 29}};
    for (const auto& [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const unsigned scale : {1u, 2u, 3u, 9u, 16u}) {
            cases.push_back({"enlarge " + size + " by " + std::to_string(scale), 0, scale, random_image(w, h, random)});
        }
        cases.push_back({"material " + size, 1, 9, random_image(w, h, random)});
        cases.push_back({"dds " + size, 2, 1, random_image(w, h, random)});
    }
    // This side reaches 256 * 16 = 4096 pixels; the 257 side below would reach 4112.
    cases.push_back({"enlarge a 256 side by 16", 0, 16, random_image(256, 2, random)});
    cases.push_back({"scale 0 refused", 0, 0, random_image(3, 3, random)});
    cases.push_back({"scale 17 refused", 0, 17, random_image(3, 3, random)});
    cases.push_back({"a 257 side at 16 refused", 0, 16, random_image(257, 1, random)});
    // 2 x 2 pixels need 16 bytes and 15 are given.
    cases.push_back({"short payload refused", 2, 1, Image{2, 2, Bytes(15, 0)}});
    // The empty payload agrees with 0 * 2 * 4 = 0 bytes, so only the zero width is left to refuse.
    cases.push_back({"width 0 refused", 1, 9, Image{0, 2, {}}});

    Bytes input;
    for (const ImageCase& c : cases) {
        input.push_back(c.operation);
        put32(input, c.scale);
        put32(input, c.image.width);
        put32(input, c.image.height);
        // The length is sent as well as the dimensions, because the short payload does not fill
        // its dimensions and the next case must still be found.
        put32(input, static_cast<std::uint32_t>(c.image.pixels.size()));
        input.insert(input.end(), c.image.pixels.begin(), c.image.pixels.end());
    }
    const Bytes model = run_model("images", input);
    std::size_t at = 0;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_LT(at, model.size());
        // The model's byte, not the label, decides that a case is refused; the C++ side must then
        // throw one of the two messages.
        if (model[at++] == 0) {
            const std::string error = jorvo_test::runtime_error_of([&] { run_case(c); });
            EXPECT_TRUE(error == "Invalid reconstruction scale" ||
                        error == "Invalid reconstruction image dimensions/payload")
                << error;
            continue;
        }
        std::uint32_t length = 0;
        // Copied rather than read through a pointer, since `at` need not be a multiple of 4 here.
        std::memcpy(&length, model.data() + at, 4);
        at += 4;
        const std::vector<std::uint8_t> result = run_case(c);
        ASSERT_EQ(result.size(), length);
        EXPECT_TRUE(std::equal(result.begin(), result.end(), model.begin() + at));
        at += length;
    }
    EXPECT_EQ(at, model.size());
}

TEST(Reconstruction, EdgeCasesOfTheDefinition) {
    // One colour stays one colour; a 1 x 1 DDS has one level in 152 bytes.
    const Image dot{1, 1, {10, 20, 30, 40}};
    const Image big = jorvo::textures::reconstruct(dot, 9);
    ASSERT_EQ(big.width, 9u);
    for (std::size_t i = 0; i < big.pixels.size(); ++i) {
        EXPECT_EQ(big.pixels[i], dot.pixels[i % 4]);
    }
    const std::vector<std::uint8_t> one = jorvo::textures::make_dds(dot);
    // 148 bytes come before the pixels, and one pixel adds 4.
    EXPECT_EQ(one.size(), 152u);
    // Byte 28 is the low byte of the DDS header's mip level count, after the 4-byte magic and six
    // 4-byte fields.
    EXPECT_EQ(one[28], 1);
    // 5 x 5 gives 5, 2 and 1: three levels.
    const std::vector<std::uint8_t> five = jorvo::textures::make_dds(Image{5, 5, Bytes(100, 7)});
    EXPECT_EQ(five[28], 3);
    // 30 pixels over the three levels make 120 bytes, 268 in all.
    EXPECT_EQ(five.size(), 148u + (25 + 4 + 1) * 4);
    // Scale 1 returns the input; a 4 x 4 image gets no detail.
    std::mt19937 random(5);
    const Image small = random_image(4, 4, random);
    EXPECT_EQ(jorvo::textures::reconstruct(small, 1).pixels, small.pixels);
    EXPECT_EQ(jorvo::textures::reconstruct_material(small).pixels, jorvo::textures::reconstruct(small, 9).pixels);
    // A step never overshoots.
    const Image step{4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}};
    const Image stepped = jorvo::textures::reconstruct(step, 16);
    // Follows the red channel along the first row, 64 pixels wide. Two black columns meet two
    // white ones, so a value that falls from one column to the next would be ringing.
    for (std::size_t x = 1; x < stepped.width; ++x) {
        EXPECT_LE(stepped.pixels[(x - 1) * 4], stepped.pixels[x * 4]);
    }
}

} // namespace
