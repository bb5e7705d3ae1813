// RDRAM to render target and back on lavapipe: guest bytes decoded into a
// framebuffer change, drawn into a render target, encoded into the native
// image and written back to RDRAM unchanged; then RDRAM changes detected
// exactly where the game wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fb_gpu_fixture.hpp"
#include "xelu/framebuffer/color_converter.hpp"
#include "xelu/framebuffer/framebuffer.hpp"
#include "xelu/framebuffer/framebuffer_change.hpp"
#include "xelu/framebuffer/framebuffer_storage.hpp"
#include "xelu/framebuffer/render_target.hpp"

namespace {

using namespace XELU;

// Leaves room below the image for the check that the 16 bytes before it stay untouched. The
// largest image here, 32x8 at 4 bytes, ends at 0x1400, well inside the 64 KiB.
constexpr uint32_t ImageAddress = 0x1000;

struct Format {
    const char* label;
    uint8_t siz;
    uint8_t fmt;
    bool usesHDR;
};

// Image size in pixels and the rows that the first pass converts: rowCount rows from rowStart,
// which must lie within height.
struct Geometry {
    uint32_t width;
    uint32_t height;
    uint32_t rowStart;
    uint32_t rowCount;
};

struct RoundTripCase {
    Format format;
    Geometry geometry;
};

// Builds a name that tells the cases apart, with an exclusive end row: RGBA16 with {24, 9, 3, 4}
// becomes RGBA16_24x9_rows3to7.
std::string caseName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    const RoundTripCase& c = info.param;
    return std::string(c.format.label) + "_" + std::to_string(c.geometry.width) + "x" +
           std::to_string(c.geometry.height) + "_rows" + std::to_string(c.geometry.rowStart) + "to" +
           std::to_string(c.geometry.rowStart + c.geometry.rowCount);
}

// Guest RDRAM as the runtime keeps it (words in host order), 64 KiB at
// guest address 0, with the guest-order helpers the test needs.
struct Guest {
    std::vector<uint8_t> host = std::vector<uint8_t>(0x10000);
    // Works on host's own buffer, so a view taken once keeps seeing later changes. That holds as
    // long as host is not resized.
    WritableWordSwappedMemory view() { return WritableWordSwappedMemory(host.data(), host.size()); }
    std::vector<uint8_t> read(uint32_t address, uint32_t size) {
        std::vector<uint8_t> out(size);
        view().read(address, out.data(), size);
        return out;
    }
    void write(uint32_t address, const std::vector<uint8_t>& bytes) {
        view().write(address, bytes.data(), bytes.size());
    }
};

class RdramRoundTrip : public xelu_test::FramebufferGpuTest, public ::testing::WithParamInterface<RoundTripCase> {
protected:
    // Resetting an empty pointer does nothing, so this also works when a test stops before
    // creating its framebuffer or target.
    void releaseTestObjects() override {
        target.reset();
        framebuffer.reset();
        pool.reset();
    }

    bool depth() const { return GetParam().format.fmt == Framebuffer::DepthFormat; }
    // Gives 1, 2 and 4 bytes for siz 1, 2 and 3. A siz of 0 would give 0 through integer division,
    // so no case uses it.
    uint32_t pixelBytes() const { return (8u << GetParam().format.siz) / 16u; }

    std::unique_ptr<Framebuffer> framebuffer;
    std::unique_ptr<RenderTarget> target;
    // Created with the fixture, whereas the framebuffer and target are built by the test from its
    // parameter.
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
};

// The value of pixel i of a guest-order image of pixelBytes-sized pixels.
uint32_t pixelValue(const std::vector<uint8_t>& image, uint32_t i, uint32_t pixelBytes) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < pixelBytes; b++) {
        value = (value << 8) | image[i * pixelBytes + b];
    }
    return value;
}

// Runs up to three passes on one framebuffer. The first carries random guest bytes through change,
// target and native image back to RDRAM. The second must find exactly five edited pixels, and the
// third none. Each pass depends on the native image left by the one before, so they cannot be
// reordered.
TEST_P(RdramRoundTrip, GuestBytesSurviveAndChangesAreFoundExactly) {
    const RoundTripCase& c = GetParam();
    const uint32_t width = c.geometry.width;
    const uint32_t height = c.geometry.height;
    const uint32_t rowBytes = width * pixelBytes();
    // HDR cases need a library built for them; the others share the fixture's.
    const ShaderLibrary* shaders = c.format.usesHDR ? makeLibrary(true, false, 1) : library;
    const Framebuffer::Type type = depth() ? Framebuffer::Type::Depth : Framebuffer::Type::Color;
    const FramebufferChange::Type changeType =
        depth() ? FramebufferChange::Type::Depth : FramebufferChange::Type::Color;

    // A guest image of random pixels; depth words keep their delta bits,
    // which the native encoding drops.
    std::mt19937 random(width * 131 + height + c.format.siz * 7 + c.format.fmt);
    std::vector<uint8_t> pattern(rowBytes * height);
    for (uint8_t& byte : pattern) {
        byte = uint8_t(random());
    }
    Guest guest;
    guest.write(ImageAddress, pattern);
    const WritableWordSwappedMemory memory = guest.view();

    framebuffer = std::make_unique<Framebuffer>();
    framebuffer->addressStart = ImageAddress;
    // The end is exclusive: a 32x8 image at 2 bytes per pixel covers 0x1000 up to 0x1200.
    framebuffer->addressEnd = ImageAddress + rowBytes * height;
    framebuffer->siz = c.format.siz;
    framebuffer->width = width;
    framebuffer->height = height;
    framebuffer->ditherPatterns = {0, 0, 0, 1}; // the pattern that adds nothing
    target = std::make_unique<RenderTarget>(ImageAddress, type, vondo::RenderMultisampling(), c.format.usesHDR);

    const uint32_t rowStart = c.geometry.rowStart;
    const uint32_t rowCount = c.geometry.rowCount;
    begin();
    // The change is only rowCount rows high, so its row 0 stands for image row rowStart. That is
    // why copyFromChanges is given rowStart as well.
    FramebufferChange& change = pool->use(worker.get(), changeType, width, rowCount, c.format.usesHDR);
    // With the flag set to true, each pixel of the rows must be reported, 32 * 8 = 256 for the
    // full image. The later passes use false and count real differences.
    EXPECT_EQ(framebuffer->copyRAMToNativeAndChanges(worker.get(), change, memory, rowStart, rowCount, c.format.fmt,
                                                     true, shaders),
              width * rowCount);
    EXPECT_TRUE(target->resize(worker.get(), width, height));
    target->copyFromChanges(worker.get(), change, width, rowCount, rowStart, shaders);
    framebuffer->copyRenderTargetToNative(worker.get(), target.get(), width, rowStart, rowStart + rowCount,
                                          c.format.fmt, 1, shaders);
    submit();

    // Back to a cleared RDRAM: the rows written hold the guest bytes again,
    // everything around them stays untouched.
    std::fill(guest.host.begin(), guest.host.end(), 0);
    framebuffer->copyNativeToRAM(memory, width, rowStart, rowStart + rowCount);
    std::vector<uint8_t> expected(pattern.size(), 0);
    for (uint32_t i = rowStart * rowBytes; i < (rowStart + rowCount) * rowBytes; i++) {
        expected[i] = pattern[i];
    }
    if (depth()) {
        // Guest depth is a 16-bit word with its high byte first, so odd indices are low bytes.
        // Masking with 0xFC drops the two lowest bits: 0x1237 comes back as 0x1234.
        for (uint32_t i = 1; i < expected.size(); i += 2) {
            expected[i] &= 0xFC;
        }
    }
    const std::vector<uint8_t> written = guest.read(ImageAddress, uint32_t(pattern.size()));
    ASSERT_EQ(written, expected);
    // Catches a copy that starts too early or runs past the last row.
    EXPECT_EQ(guest.read(ImageAddress - 16, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(guest.read(ImageAddress + uint32_t(pattern.size()), 16), std::vector<uint8_t>(16, 0));

    // Next frame: the game changes five pixels of the rows it wrote.
    if (rowStart != 0 || rowCount != height) {
        return; // the comparison base covers only the rows written above
    }
    guest.write(ImageAddress, expected);
    // Both resets happen between frames, after one submit and before the next begin. The native
    // image must survive them, because the next pass compares RDRAM with it.
    framebuffer->nativeTarget.resetBufferHistory();
    pool->reset();
    // First pixel, one in the same row, one in the second row, the middle and the last. They must
    // be distinct, as a repeat would undo its own XOR and lower the count: 13x5 gives 0, 3, 14, 32
    // and 64.
    const uint32_t changedPixels[] = {0, 3, width + 1, width * height / 2, width * height - 1};
    std::vector<uint8_t> changedImage = expected;
    for (uint32_t p : changedPixels) {
        // Flipping bits in the first byte always alters the pixel. For depth that is the high
        // byte, so the edit cannot vanish in the two dropped low bits.
        changedImage[p * pixelBytes()] ^= 0xA5;
    }
    guest.write(ImageAddress, changedImage);
    begin();
    FramebufferChange& second = pool->use(worker.get(), changeType, width, height, c.format.usesHDR);
    EXPECT_EQ(
        framebuffer->copyRAMToNativeAndChanges(worker.get(), second, memory, 0, height, c.format.fmt, false, shaders),
        5u);
    submit();

    const std::vector<uint8_t> mask =
        readTexture(second.changeMaskTexture.get(), vondo::RenderFormat::R8_UINT, second.width, second.height);
    const std::vector<uint8_t> pixels =
        readTexture(second.pixelTexture.get(), second.format, second.width, second.height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t p = y * width + x;
            const bool changed =
                std::find(std::begin(changedPixels), std::end(changedPixels), p) != std::end(changedPixels);
            // Rows are indexed by the width of the change, not of the image, because the texture
            // may be wider than the image.
            ASSERT_EQ(mask[y * second.width + x], changed ? 1 : 0) << "pixel " << x << "," << y;
            // HDR cases stop at the mask, since the colour check below reads four 8-bit channels
            // per texel.
            if (!changed || c.format.usesHDR) {
                continue;
            }
            const uint32_t value = pixelValue(changedImage, p, pixelBytes());
            const size_t texel = size_t(y) * second.width + x;
            if (depth()) {
                float z;
                // Depth texels are 4-byte floats in a plain byte vector; memcpy reads one without
                // alignment or aliasing trouble.
                std::memcpy(&z, pixels.data() + texel * 4, 4);
                EXPECT_FLOAT_EQ(z, ColorConverter::D16::toF(uint16_t(value))) << "pixel " << x << "," << y;
                continue;
            }
            float4 colour;
            if (c.format.siz == 2) {
                colour = ColorConverter::RGBA16::toRGBAF(uint16_t(value));
            } else if (c.format.siz == 3) {
                colour = ColorConverter::RGBA32::toRGBAF(value);
            } else {
                // One-byte formats show the raw value in all four channels. CI8 goes the same way,
                // so its index appears as grey with no palette applied: 128 becomes 128 / 255 and
                // rounds back to 128.
                const float v = float(value) / 255.0f;
                colour = {v, v, v, v};
            }
            for (int k = 0; k < 4; k++) {
                EXPECT_EQ(pixels[texel * 4 + k], uint8_t(std::lround(colour[k] * 255.0f)))
                    << "pixel " << x << "," << y << " channel " << k;
            }
        }
    }

    // A frame without changes finds none.
    framebuffer->nativeTarget.resetBufferHistory();
    pool->reset();
    begin();
    // RDRAM still holds the edited image, so a count of 0 also proves that the second pass brought
    // the native image up to date. Had it only reported the five pixels, they would be found again
    // here.
    FramebufferChange& third = pool->use(worker.get(), changeType, width, height, c.format.usesHDR);
    EXPECT_EQ(
        framebuffer->copyRAMToNativeAndChanges(worker.get(), third, memory, 0, height, c.format.fmt, false, shaders),
        0u);
    submit();
}

// The order matters: roundTripCases picks entries 0, 2 and 4 by index, so new formats belong at
// the end.
const Format Formats[] = {
    {"RGBA16", 2, 0, false}, {"RGBA32", 3, 0, false},   {"I8", 1, 4, false},       {"CI8", 1, 2, false},
    {"Depth", 2, 5, false},  {"RGBA16HDR", 2, 0, true}, {"RGBA32HDR", 3, 0, true},
};

// Yields 17 cases: two full-image sizes for each of the seven formats, plus three that convert
// only some rows. Those three return before the second frame, so change detection is tested on
// full images only.
std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    for (const Format& format : Formats) {
        cases.push_back({format, {32, 8, 0, 8}});
        cases.push_back({format, {13, 5, 0, 5}}); // partial 8x8 groups, odd rows
    }
    cases.push_back({Formats[0], {24, 9, 3, 4}}); // rows inside the image
    // A single row, the last of six, in an image whose width is not a multiple of 8.
    cases.push_back({Formats[2], {21, 6, 5, 1}});
    cases.push_back({Formats[4], {16, 8, 2, 6}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, RdramRoundTrip, ::testing::ValuesIn(roundTripCases()), caseName);

// Holds the same three objects as the round-trip fixture, but without a parameter, for a test with
// one fixed format and size.
class SnapshotRestore : public xelu_test::FramebufferGpuTest {
protected:
    void releaseTestObjects() override {
        target.reset();
        framebuffer.reset();
        pool.reset();
    }
    std::unique_ptr<Framebuffer> framebuffer;
    std::unique_ptr<RenderTarget> target;
    std::unique_ptr<FramebufferChangePool> pool = std::make_unique<FramebufferChangePool>();
};

// The render side initialises a target from the snapshot stored with the
// workload, not from RDRAM the game has overwritten since.
TEST_F(SnapshotRestore, RowsComeFromTheStoredSnapshot) {
    const uint32_t width = 16, height = 6, rowBytes = width * 2;
    std::vector<uint8_t> stored(rowBytes * height), later(rowBytes * height);
    for (size_t i = 0; i < stored.size(); i++) {
        // The two patterns differ by 16 * i - 6, which is never a multiple of 256. No byte is
        // equal in both, so a single byte taken from the later RDRAM would fail the final
        // comparison.
        stored[i] = uint8_t(i * 37 + 11);
        later[i] = uint8_t(i * 53 + 5);
    }
    Guest guest;
    guest.write(ImageAddress, stored);
    FramebufferStorage storage;
    // Must come before the second write: the storage copies the bytes during this call, and the
    // overwrite then cannot reach them.
    storage.store(1, ImageAddress, guest.view(), uint32_t(stored.size()));
    guest.write(ImageAddress, later);

    framebuffer = std::make_unique<Framebuffer>();
    framebuffer->addressStart = ImageAddress;
    framebuffer->addressEnd = ImageAddress + uint32_t(stored.size());
    framebuffer->siz = 2;
    framebuffer->width = width;
    framebuffer->height = height;
    framebuffer->ditherPatterns = {0, 0, 0, 1};
    target =
        std::make_unique<RenderTarget>(ImageAddress, Framebuffer::Type::Color, vondo::RenderMultisampling(), false);

    begin();
    FramebufferChange* change = framebuffer->readChangeFromStorage(worker.get(), storage, *pool,
                                                                   Framebuffer::Type::Color, 0, 1, 0, height, library);
    // ASSERT rather than EXPECT, because the pointer is dereferenced from here on.
    ASSERT_NE(change, nullptr);
    EXPECT_TRUE(change->used);
    target->resize(worker.get(), width, height);
    target->copyFromChanges(worker.get(), *change, width, height, 0, library);
    framebuffer->copyRenderTargetToNative(worker.get(), target.get(), width, 0, height, 0, 1, library);
    submit();

    // A fresh, zeroed guest receives the result, so neither the stored nor the later bytes are
    // there beforehand. All 192 bytes must come from the native image.
    Guest restored;
    framebuffer->copyNativeToRAM(restored.view(), width, 0, height);
    EXPECT_EQ(restored.read(ImageAddress, uint32_t(stored.size())), stored);
}

} // namespace
