/*
 * Checks how raw video register values become a framebuffer size, start address, pixel size, gamma
 * and scales, and when two register states count as the same picture. Most tests start from one
 * typical state and change single registers, so a failing row points at one field. The last test
 * covers the history, which keeps recent states in a ring and derives a frame rate from the latest
 * factors.
 */
#include <gtest/gtest.h>

#include "xelu/common/vi.hpp"

namespace {

using XELU::VI;
using XELU::VIHistory;

// Bit 6 of status marks an interlaced picture and bit 3 turns gamma on; both lie outside the low
// two bits, which hold the pixel type.
constexpr uint32_t Serrate = 1u << 6;
constexpr uint32_t Gamma = 1u << 3;

// A typical NTSC 320x240 16-bit picture.
VI ntsc() {
    VI vi{};
    vi.status = 2;
    // One line of 320 two-byte pixels past 0x100000, so the framebuffer itself starts at 0x100000.
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    // Start in the high half, end in the low half: 748 - 108 = 640 output pixels, which the x
    // scale of 0x200 / 0x400 turns into 320.
    vi.hStart = (108u << 16) | 748u;
    // Vertical positions count half lines: (511 - 37) / 2 = 237 lines, which the size calculation
    // rounds up to 240.
    vi.vStart = (37u << 16) | 511u;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// Heights go to the next multiple of 4 strictly above the line count, so 236 and 239 give 240,
// while 240 itself gives 244. An interlaced framebuffer twice as wide as the sampled picture holds
// both fields side by side in its stride: 640 becomes 320 wide, and the height doubles from 237
// lines to 474, rounded to 476. An empty or reversed range, a zero width or zero scales give 0 x
// 0.
TEST(VITest, FramebufferSizeFromTheRegisters) {
    const struct {
        const char* label;
        uint32_t status, width, hStart, vStart, xScale, yScale;
        uint32_t expectedWidth, expectedHeight;
    } cases[] = {
        {"NTSC 320x240", 2, 320, (108u << 16) | 748u, (37u << 16) | 511u, 0x200, 0x400, 320, 240},
        {"236 lines round to 240", 2, 320, (108u << 16) | 748u, (37u << 16) | 509u, 0x200, 0x400, 320, 240},
        {"239 lines round to 240", 2, 320, (108u << 16) | 748u, (37u << 16) | 515u, 0x200, 0x400, 320, 240},
        {"240 lines round to 244", 2, 320, (108u << 16) | 748u, (37u << 16) | 517u, 0x200, 0x400, 320, 244},
        {"243 lines round to 244", 2, 320, (108u << 16) | 748u, (37u << 16) | 523u, 0x200, 0x400, 320, 244},
        {"interlaced wide framebuffer halves its width", 2 | Serrate, 640, (108u << 16) | 748u, (35u << 16) | 509u,
         0x200, 0x400, 320, 476},
        {"progressive wide framebuffer keeps its width", 2, 640, (108u << 16) | 748u, (35u << 16) | 509u, 0x200, 0x400,
         640, 240},
        {"interlaced framebuffer as wide as the output keeps its width", 2 | Serrate, 640, (108u << 16) | 748u,
         (35u << 16) | 509u, 0x400, 0x400, 640, 240},
        {"y scale field 0x200 halves the lines", 3, 320, (108u << 16) | 748u, (37u << 16) | 511u, 0x200, 0x200, 320,
         120},
        {"y scale field 0x800 doubles the lines", 3, 320, (108u << 16) | 748u, (37u << 16) | 511u, 0x200, 0x800, 320,
         476},
        {"no vertical range", 2, 320, (108u << 16) | 748u, (37u << 16) | 37u, 0x200, 0x400, 0, 0},
        {"vertical end before start", 2, 320, (108u << 16) | 748u, (511u << 16) | 37u, 0x200, 0x400, 0, 0},
        {"zero width", 2, 0, (108u << 16) | 748u, (37u << 16) | 511u, 0x200, 0x400, 0, 0},
        {"zero scales", 2, 320, (108u << 16) | 748u, (37u << 16) | 511u, 0, 0, 0, 0},
        {"bits above the fields are ignored", 2, 320, 0xFC000000u | (108u << 16) | 0xFC00u | 748u,
         0xFC000000u | (37u << 16) | 511u, 0xF0000200u, 0xF0000400u, 320, 240},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VI vi{};
        vi.status = c.status;
        vi.width = c.width;
        vi.hStart = c.hStart;
        vi.vStart = c.vStart;
        vi.xScale = c.xScale;
        vi.yScale = c.yScale;
        EXPECT_EQ(vi.fbSize(), (XELU::interop::uint2{c.expectedWidth, c.expectedHeight}));
    }
}

// The start is the origin minus one line of width times bytes per pixel: 320 * 2 = 640 or 320 * 4
// = 1280. Interlaced odd fields begin one line further on, so two lines are taken off; the low bit
// of vCurrent tells the field, hence 3 counts as odd. An origin smaller than the line is kept, as
// the unsigned subtraction would wrap, and types 0 and 1 have no pixel size to subtract with.
TEST(VITest, FramebufferStartIsOneLineBeforeTheOrigin) {
    const struct {
        const char* label;
        uint32_t status, vCurrent, origin, expected;
    } cases[] = {
        {"16-bit", 2, 0, 0x1000, 0x1000 - 640},
        {"32-bit", 3, 0, 0x1000, 0x1000 - 1280},
        {"interlaced 16-bit, odd field", 2 | Serrate, 1, 0x1000, 0x1000 - 1280},
        {"interlaced 16-bit, even field", 2 | Serrate, 0, 0x1000, 0x1000 - 640},
        {"interlaced 32-bit, odd field", 3 | Serrate, 3, 0x2000, 0x2000 - 2560},
        {"origin below one line", 2, 0, 600, 600},
        {"origin exactly one line", 2, 0, 640, 0},
        {"blank", 0, 0, 0x1000, 0x1000},
        {"reserved type", 1, 0, 0x1000, 0x1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VI vi = ntsc();
        vi.status = c.status;
        vi.vCurrent = c.vCurrent;
        vi.origin = c.origin;
        EXPECT_EQ(vi.fbAddress(), c.expected);
    }
}

TEST(VITest, VisibilityPixelSizeAndGamma) {
    const struct {
        uint32_t status;
        uint32_t hStart;
        bool visible;
        uint32_t siz;
        // Compared exactly below, so the enabled value must be the float nearest to 1 / 2.2, not
        // merely close to it.
        float gamma;
    } cases[] = {
        {0, (108u << 16) | 748u, false, 0, 1.0f},
        {1, (108u << 16) | 748u, true, 0, 1.0f},
        {2, (108u << 16) | 748u, true, 2, 1.0f},
        {3 | Gamma, (108u << 16) | 748u, true, 3, 0.45454544f},
        {2, 748u, false, 2, 1.0f},
        {2, 0x04000000u | 748u, false, 2, 1.0f}, // start bits above the field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        VI vi = ntsc();
        vi.status = c.status;
        // A start field of zero hides the picture even with a valid type. The field is 10 bits
        // wide, so bit 26 must be masked off before the test for zero.
        vi.hStart = c.hStart;
        EXPECT_EQ(vi.visible(), c.visible);
        EXPECT_EQ(vi.fbSiz(), c.siz);
        EXPECT_EQ(vi.gamma(), c.gamma);
    }
}

TEST(VITest, ScalesOffsetsAndRectangles) {
    VI vi = ntsc();
    // The offset sits in the high half and the scale in the low half, both with 10 fractional
    // bits.
    vi.xScale = (0x100u << 16) | 0x200u;
    vi.yScale = (0x200u << 16) | 0x300u;
    // The float scale is the inverse of the field, 0x400 / 0x200 = 2, whereas the offset is the
    // field itself, 0x100 / 0x400 = 0.25.
    EXPECT_EQ(vi.xScaleFloat(), 2.0f);
    EXPECT_EQ(vi.xOffsetFloat(), 0.25f);
    EXPECT_EQ(vi.yScaleFloat(), 1024.0f / 768.0f);
    EXPECT_EQ(vi.yOffsetFloat(), 0.5f);
    EXPECT_EQ(vi.viewRectangle(), (XELU::interop::float4{0, 0, 1, 1}));
    EXPECT_EQ(vi.cropRectangle(), (XELU::interop::float4{0, 0, 1, 1}));
}

TEST(VITest, CompatibilityComparesOnlyThePictureGeometry) {
    const VI base = ntsc();
    const struct {
        const char* label;
        void (*change)(VI&);
        bool compatible;
    } cases[] = {
        {"other origin", [](VI& v) { v.origin += 0x25800; }, true},
        {"other status", [](VI& v) { v.status = 3 | Serrate; }, true},
        {"other sync and burst",
         [](VI& v) {
             v.vSync = 525;
             v.burst = 1;
             v.vCurrent = 1;
         },
         true},
        {"bits outside the fields",
         [](VI& v) {
             // The start and end fields are 10 bits wide and the scale fields 12, so these bits
             // must not affect the comparison.
             v.hStart |= 0xFC00u;
             v.xScale |= 0xF000u;
         },
         true},
        {"other width", [](VI& v) { v.width = 640; }, false},
        {"other horizontal start", [](VI& v) { v.hStart += 1u << 16; }, false},
        {"other horizontal end", [](VI& v) { v.hStart += 1; }, false},
        {"other vertical start", [](VI& v) { v.vStart += 1u << 16; }, false},
        {"other vertical end", [](VI& v) { v.vStart -= 2; }, false},
        {"other x scale", [](VI& v) { v.xScale = 0x400; }, false},
        {"other x offset", [](VI& v) { v.xScale |= 1u << 16; }, false},
        {"other y scale", [](VI& v) { v.yScale = 0x200; }, false},
        {"other y offset", [](VI& v) { v.yScale |= 1u << 16; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        VI other = base;
        c.change(other);
        EXPECT_EQ(base.compatibleWith(other), c.compatible);
        // Compatibility has to be symmetric, so both directions are asked.
        EXPECT_EQ(other.compatibleWith(base), c.compatible);
        // Inequality is stricter than incompatibility: it also sees origin, status and stray bits,
        // so even the compatible rows differ here.
        EXPECT_TRUE(base != other);
    }
    EXPECT_FALSE(base != ntsc());
}

TEST(VIHistoryTest, RingOfStatesAndLogicalRate) {
    VIHistory history;
    EXPECT_EQ(history.logicalRateFromFactors(), 0u);
    EXPECT_EQ(history.top().fbWidth, 0u);
    EXPECT_FALSE(history.top().vi.visible());

    VI vi = ntsc();
    // Four pushes into three slots make the ring wrap, and the fourth state must still be the one
    // on top.
    for (uint32_t i = 1; i <= 4; i++) {
        vi.origin = i;
        history.pushVI(vi, 100 * i);
        EXPECT_EQ(history.top().vi.origin, i);
        EXPECT_EQ(history.top().fbWidth, 100 * i);
        // The index moves before the write, so the first state goes to slot 1 and the third to
        // slot 0.
        EXPECT_EQ(history.viIndex, int32_t(i % 3));
    }

    // The rate is 60 divided by the factor when the last three agree, and 0 for unknown. A zero
    // factor must not reach the division, and 60 / 61 gives 0 in whole numbers.
    const struct {
        const char* label;
        uint32_t factors[3];
        uint32_t rate;
    } cases[] = {
        {"steady 30", {2, 2, 2}, 30},          {"steady 60", {1, 1, 1}, 60}, {"steady 20", {3, 3, 3}, 20},
        {"steady 15", {4, 4, 4}, 15},          {"changing", {2, 2, 3}, 0},   {"zero", {0, 0, 0}, 0},
        {"above 60 periods", {61, 61, 61}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new history for each row, so factors of the previous row cannot take part.
        VIHistory h;
        for (uint32_t f : c.factors) {
            h.pushFactor(f);
        }
        EXPECT_EQ(h.logicalRateFromFactors(), c.rate);
    }
}

} // namespace
