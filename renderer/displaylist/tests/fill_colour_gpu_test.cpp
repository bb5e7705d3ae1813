// Fill rectangles on lavapipe, as the RDP fills: a 16-bit image takes one
// 32-bit fill word per two pixels, its high half at even columns and its low
// half at odd columns; a 32-bit image takes the whole word. Rendered to RAM
// at the game's resolution, the image's RDRAM words are compared exactly;
// drawn by the render thread at twice the resolution, each console column of
// the colour target keeps its half. A depth image filled with two halves
// (far at even columns, nearest at odd ones) lets a depth-tested triangle
// through at even columns only.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "f3dex2_words.hpp"
#include "fb_gpu_fixture.hpp"
#include "gpu_fixture.hpp"
#include "state_rig.hpp"
#include "xelu/frame/shared_queue_resources.hpp"
#include "xelu/framebuffer/render_target.hpp"
#include "xelu/gpu/render_worker.hpp"

namespace XELU::testing::fill_colour {
namespace {

using namespace f3dex2;

constexpr uint32_t Width = 40;
constexpr uint32_t Height = 12;
constexpr uint32_t ColorAddress = 0x20000;
constexpr uint32_t DepthAddress = 0x28000;
constexpr uint32_t VertexAddress = 0x30000;
constexpr uint32_t ViewportAddress = 0x30100;
constexpr uint32_t MatrixAddress = 0x30200;
constexpr uint32_t ListAddress = 0x1000;

// 16-bit words: red, green, the background; a 32-bit background.
constexpr uint16_t Red = 0xF801;
constexpr uint16_t Green = 0x07C1;
constexpr uint16_t Blue = 0x003F;
constexpr uint32_t Background16 = 0x08430843u;
constexpr uint32_t Background32 = 0x102030FFu;

// The far plane, and the nearest depth (nothing is in front of it).
constexpr uint16_t FarDepth = 0xFFFC;
constexpr uint16_t NearestDepth = 0x0000;

struct Fill {
    uint32_t x0, y0, x1, y1; // Both corners included.
};
constexpr Fill WholeImage = {0, 0, Width - 1, Height - 1};

struct Case {
    const char* label;
    uint32_t siz; // 2: 16-bit, 3: 32-bit
    uint32_t word;
    Fill fill;
};

// The console's 16-bit pixel colours as eight-bit channels.
std::array<uint32_t, 4> widened(uint16_t pixel) {
    const auto widen = [](uint32_t v) { return (v << 3) | (v >> 2); };
    return {widen((pixel >> 11) & 31), widen((pixel >> 6) & 31), widen((pixel >> 1) & 31), (pixel & 1) ? 255u : 0u};
}

class FillColourGpuTest : public StateRigTest {
protected:
    // Each test starts its own rig: rendered to RAM, or drawn by the render
    // thread at twice the resolution.
    void SetUp() override { GpuTest::SetUp(); }

    void start(bool renderToRAM) {
        StateRig::Options options;
        options.renderToRAM = renderToRAM;
        options.renderSide = !renderToRAM;
        rig = std::make_unique<StateRig>(renderInterface.get(), device.get(), options);
        rig->configuration.resolutionScale = {2.0f, 2.0f};
    }

    // The image cleared to its background, then the case's fill.
    void drawFill(const Case& c) {
        const uint32_t background = (c.siz == 3) ? Background32 : Background16;
        writeList(rig->memory, ListAddress,
                  {
                      scissor(Width, Height),
                      otherMode(CycleFill | DitherOff, 0),
                      colorImage(c.siz, Width, ColorAddress),
                      fillColor(background),
                      fillRectangle(0, 0, Width - 1, Height - 1),
                      pipeSync(),
                      fillColor(c.word),
                      fillRectangle(c.fill.x0, c.fill.y0, c.fill.x1, c.fill.y1),
                      fullSync(),
                  });
        run();
    }

    // The depth image filled with the far plane at even columns and the
    // nearest depth at odd ones, then a triangle over the whole image at mid
    // depth with the depth compare on.
    void drawDepthFill() {
        GuestMemory& memory = rig->memory;
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        memory.fixedMatrix(MatrixAddress, identity);
        memory.viewport(ViewportAddress, int16_t(Width * 2), int16_t(Height * 2), 511, int16_t(Width * 2),
                        int16_t(Height * 2), 511);
        // Corners well beyond the image in normalised screen units, depth 0.
        memory.vertex(VertexAddress, -4, -4, 0, 0, 0, 0xFF, 0, 0, 0xFF);
        memory.vertex(VertexAddress + 16, 4, -4, 0, 0, 0, 0xFF, 0, 0, 0xFF);
        memory.vertex(VertexAddress + 32, 0, 4, 0, 0, 0, 0xFF, 0, 0, 0xFF);
        const Commands clear = clearImages(Width, Height, DepthAddress, (uint32_t(FarDepth) << 16) | NearestDepth,
                                           ColorAddress, (uint32_t(Blue) << 16) | Blue);
        writeList(memory, ListAddress,
                  joined(clear, {
                                    viewport(ViewportAddress),
                                    loadProjection(MatrixAddress),
                                    loadModelView(MatrixAddress),
                                    otherMode(CycleOne | DitherOff, DepthCompare | OpaqueBlender),
                                    shadeCombine(),
                                    textureOff(),
                                    geometryMode(ZBuffer | Shade | SmoothShading),
                                    vertices(0, 3, VertexAddress),
                                    triangle(0, 1, 2),
                                    fullSync(),
                                }));
        run();
    }

    void run() {
        rig->runTask(ListAddress);
        if (!rig->emulator.renderToRAM) {
            rig->renderLastPublished();
        }
        rig->takePublished();
    }

    uint32_t word32(uint32_t x, uint32_t y) const {
        const uint32_t address = ColorAddress + 4 * (y * Width + x);
        uint32_t value = 0;
        for (uint32_t k = 0; k < 4; k++) {
            value = (value << 8) | rig->memory.byteAt(address + k);
        }
        return value;
    }

    uint16_t word16(uint32_t address, uint32_t x, uint32_t y) const {
        const uint32_t at = address + 2 * (y * Width + x);
        return uint16_t((rig->memory.byteAt(at) << 8) | rig->memory.byteAt(at + 1));
    }

    // The colour target of the image at twice the resolution, RGBA8.
    std::vector<uint8_t> scaledTarget(uint32_t siz) {
        RenderTarget* target =
            rig->shared->renderTargetManager.get(RenderTargetKey(ColorAddress, Width, siz, Framebuffer::Type::Color));
        EXPECT_NE(target, nullptr);
        if (target == nullptr) {
            return {};
        }
        EXPECT_EQ(target->width, 2 * Width);
        EXPECT_EQ(target->height, 2 * Height);
        return xelu_test::readWholeTexture(device.get(), rig->workloadWorker.get(), target->texture.get(),
                                           RenderTarget::colorBufferFormat(false), 2 * Width, 2 * Height);
    }
};

const Case Cases[] = {
    {"equal halves", 2, 0xF801F801u, WholeImage},
    {"two halves", 2, (uint32_t(Red) << 16) | Green, WholeImage},
    {"two halves from an odd column", 2, (uint32_t(Red) << 16) | Green, {5, 2, 20, 9}},
    {"one odd column", 2, (uint32_t(Red) << 16) | Green, {7, 1, 7, 10}},
    {"one even column", 2, (uint32_t(Red) << 16) | Green, {8, 1, 8, 10}},
    {"32-bit image", 3, 0xC0804020u, WholeImage},
    {"32-bit image from an odd column", 3, 0x11EE7733u, {5, 2, 20, 9}},
};

// What the console leaves at (x, y).
uint32_t expectedWord(const Case& c, uint32_t x, uint32_t y) {
    const bool inside = (x >= c.fill.x0) && (x <= c.fill.x1) && (y >= c.fill.y0) && (y <= c.fill.y1);
    if (c.siz == 3) {
        return inside ? c.word : Background32;
    }
    const uint32_t word = inside ? c.word : Background16;
    return ((x & 1) == 0) ? (word >> 16) : (word & 0xFFFF);
}

TEST_F(FillColourGpuTest, RenderedToRAMEachColumnTakesItsHalfOfTheFillWord) {
    start(true);
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.label);
        drawFill(c);
        uint32_t wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint32_t seen = (c.siz == 3) ? word32(x, y) : word16(ColorAddress, x, y);
                if ((seen != expectedWord(c, x, y)) && (wrong++ == 0)) {
                    first = "first at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(seen) +
                            " instead of " + std::to_string(expectedWord(c, x, y));
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << first;
    }
}

TEST_F(FillColourGpuTest, AtTwiceTheResolutionEachConsoleColumnKeepsItsHalf) {
    start(false);
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.label);
        drawFill(c);
        const std::vector<uint8_t> texels = scaledTarget(c.siz);
        ASSERT_EQ(texels.size(), size_t(4 * Width * Height * 4));
        uint32_t wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < 2 * Height; y++) {
            for (uint32_t x = 0; x < 2 * Width; x++) {
                const uint32_t word = expectedWord(c, x / 2, y / 2);
                const std::array<uint32_t, 4> expected =
                    (c.siz == 3)
                        ? std::array<uint32_t, 4>{word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF}
                        : widened(uint16_t(word));
                const uint8_t* texel = &texels[size_t(y * 2 * Width + x) * 4];
                // 16-bit images keep coverage in the alpha channel: colour only.
                const uint32_t channels = (c.siz == 3) ? 4 : 3;
                for (uint32_t k = 0; k < channels; k++) {
                    if ((texel[k] != expected[k]) && (wrong++ == 0)) {
                        first = "first at " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                                std::to_string(k) + ": " + std::to_string(texel[k]) + " instead of " +
                                std::to_string(expected[k]);
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << first;
    }
}

TEST_F(FillColourGpuTest, ADepthImageFilledWithTwoHalvesTestsEachColumnAgainstItsHalf) {
    for (const bool renderToRAM : {true, false}) {
        SCOPED_TRACE(renderToRAM ? "rendered to RAM" : "at twice the resolution");
        start(renderToRAM);
        drawDepthFill();
        // The triangle passes where the far plane is, at even columns.
        const auto expected = [](uint32_t x) { return ((x & 1) == 0) ? Red : Blue; };
        uint32_t wrong = 0;
        if (renderToRAM) {
            for (uint32_t y = 0; y < Height; y++) {
                for (uint32_t x = 0; x < Width; x++) {
                    wrong += (word16(ColorAddress, x, y) != expected(x)) ? 1 : 0;
                }
            }
        } else {
            const std::vector<uint8_t> texels = scaledTarget(2);
            ASSERT_EQ(texels.size(), size_t(4 * Width * Height * 4));
            for (uint32_t y = 0; y < 2 * Height; y++) {
                for (uint32_t x = 0; x < 2 * Width; x++) {
                    const std::array<uint32_t, 4> colour = widened(expected(x / 2));
                    const uint8_t* texel = &texels[size_t(y * 2 * Width + x) * 4];
                    wrong += ((texel[0] != colour[0]) || (texel[1] != colour[1]) || (texel[2] != colour[2])) ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        rig.reset();
    }
}

} // namespace
} // namespace XELU::testing::fill_colour
