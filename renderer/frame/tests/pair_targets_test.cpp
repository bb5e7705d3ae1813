// The pair-target step on the CPU: which framebuffers and targets a pair
// gets, at which scale, and what its colour (or depth) target records.
#include <gtest/gtest.h>

#include "xelu/frame/pair_targets.hpp"
#include "xelu/framebuffer/framebuffer_manager.hpp"
#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {
namespace {

// Builds a 320-pixel-wide pair whose drawn area is given in quarter pixels, so 240 lines become a
// bottom edge of 960. Colour and depth images get different addresses, and the tests tell the
// chosen framebuffers apart by them. Depth use is asked for through depthRead alone; fillFlags
// serves the case where the colour image is cleared to become a depth image.
FramebufferPair makePair(uint32_t lines, bool depth = false, uint8_t fillFlags = 0) {
    FramebufferPair pair;
    pair.reset();
    pair.colorAddress = 0x100000;
    pair.colorSiz = 2;
    pair.colorWidth = 320;
    pair.depthAddress = 0x200000;
    pair.depthRead = depth;
    pair.fillFlags = fillFlags;
    pair.drawColorArea = FixedRect(0, 0, 1280, int32_t(lines) * 4);
    return pair;
}

// Both managers are members, so the framebuffers and targets that one selectPairTargets call
// creates are still there for the next call in the same test. GoogleTest builds a new fixture for
// each test, so nothing carries over between tests.
struct PairTargetsTest : ::testing::Test {
    FramebufferManager framebuffers;
    RenderTargetManager targets;
};

TEST_F(PairTargetsTest, TallFramebuffersDrawAtHalfTheScale) {
    struct Case {
        const char* label;
        uint32_t lines;
        uint32_t gameHeight;
        float scale;
        uint32_t downsample;
        float expectedScale;
        uint32_t expectedDownsample;
    };
    // With a known game height, 480 lines are tall in a 240-line game but not in a 480-line one;
    // with height 0 the limit lies at 360 lines. Scales 2 and 3 are halved for a tall pair, to 1
    // and 1.5, while 1.5 is kept. The downsample multiplier is halved together with the scale, 4
    // to 2, but a multiplier of 1 stays 1.
    const Case cases[] = {
        {"240 lines", 240, 240, 2.0f, 4, 2.0f, 4},
        {"480 lines in a 240-line game", 480, 240, 2.0f, 4, 1.0f, 2},
        {"480 lines at scale 3", 480, 240, 3.0f, 1, 1.5f, 1},
        {"480 lines below scale 2", 480, 240, 1.5f, 2, 1.5f, 2},
        {"359 lines, game height unknown", 359, 0, 2.0f, 2, 2.0f, 2},
        {"360 lines, game height unknown", 360, 0, 2.0f, 2, 1.0f, 1},
        {"480 lines in a 480-line game", 480, 480, 2.0f, 2, 2.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PairTargetInputs inputs;
        inputs.resolutionScale = {c.scale, c.scale};
        inputs.downsampleMultiplier = c.downsample;
        inputs.gameHeight = c.gameHeight;
        PairTargets result;
        ASSERT_TRUE(selectPairTargets(makePair(c.lines), inputs, framebuffers, targets, result));
        EXPECT_FLOAT_EQ(result.resolutionScale.y, c.expectedScale);
        EXPECT_EQ(result.downsampleMultiplier, c.expectedDownsample);
        // The cases share one colour address and one set of managers, so the 359-line pair comes
        // after 480-line ones. The height must be that of the pair drawn now, not the tallest seen
        // so far.
        EXPECT_EQ(result.height, c.lines);
        // The height is scaled with the reduced factor, then cut to whole lines: 480 lines at 1.5
        // give 720.
        EXPECT_EQ(result.scaledHeight, uint32_t(float(c.lines) * c.expectedScale));
        ASSERT_NE(result.colorTarget, nullptr);
        // The target records the reduced values as well, so it agrees with the result returned for
        // the pair.
        EXPECT_FLOAT_EQ(result.colorTarget->resolutionScale.y, c.expectedScale);
        EXPECT_EQ(result.colorTarget->downsampleMultiplier, c.expectedDownsample);
    }
}

TEST_F(PairTargetsTest, ColourAndDepthFramebuffersFollowThePairsDepthUse) {
    PairTargets result;
    ASSERT_TRUE(selectPairTargets(makePair(240), PairTargetInputs(), framebuffers, targets, result));
    ASSERT_NE(result.colorFramebuffer, nullptr);
    EXPECT_EQ(result.colorFramebuffer->addressStart, 0x100000u);
    EXPECT_EQ(result.depthFramebuffer, nullptr);
    EXPECT_EQ(result.depthTarget, nullptr);
    EXPECT_EQ(result.framebufferKey.colorTargetKey.type, Framebuffer::Type::Color);
    EXPECT_TRUE(result.framebufferKey.depthTargetKey.isEmpty());

    // Reading depth without writing it is enough to give the pair a depth framebuffer, found at
    // the pair's own depth address.
    ASSERT_TRUE(selectPairTargets(makePair(240, true), PairTargetInputs(), framebuffers, targets, result));
    ASSERT_NE(result.depthFramebuffer, nullptr);
    EXPECT_EQ(result.depthFramebuffer->addressStart, 0x200000u);
    EXPECT_TRUE(result.depthFramebuffer->usedAsDepth);
    ASSERT_NE(result.depthTarget, nullptr);
    EXPECT_EQ(result.framebufferKey.depthTargetKey.type, Framebuffer::Type::Depth);
    EXPECT_NE(result.colorTarget, result.depthTarget);

    // The colour image is the next pair's depth image: one depth framebuffer
    // at the colour address, and the depth target records the scale.
    PairTargetInputs inputs;
    inputs.resolutionScale = {2.0f, 2.0f};
    inputs.downsampleMultiplier = 2;
    ASSERT_TRUE(selectPairTargets(makePair(240, false, FramebufferPair::FillFlagDepthClear), inputs, framebuffers,
                                  targets, result));
    // The previous call left a colour framebuffer and target in the reused result, so
    // selectPairTargets has to reset them and not only fill in the depth side.
    EXPECT_EQ(result.colorFramebuffer, nullptr);
    EXPECT_EQ(result.colorTarget, nullptr);
    ASSERT_NE(result.depthFramebuffer, nullptr);
    EXPECT_EQ(result.depthFramebuffer->addressStart, 0x100000u);
    EXPECT_TRUE(result.framebufferKey.colorTargetKey.isEmpty());
    ASSERT_NE(result.depthTarget, nullptr);
    // At 240 lines the pair is not tall, so the multiplier of 2 arrives unhalved.
    EXPECT_EQ(result.depthTarget->downsampleMultiplier, 2u);
}

TEST_F(PairTargetsTest, APairWithoutADrawnColourAreaIsDeclined) {
    FramebufferPair pair = makePair(240);
    pair.drawColorArea = FixedRect();
    PairTargets result;
    EXPECT_FALSE(selectPairTargets(pair, PairTargetInputs(), framebuffers, targets, result));
    // Left and right edges are both 8: an area with height but no width counts as empty, just like
    // the default rectangle above.
    pair.drawColorArea = FixedRect(8, 8, 8, 100);
    EXPECT_FALSE(selectPairTargets(pair, PairTargetInputs(), framebuffers, targets, result));
    // The pair has to be declined before a framebuffer is created for its colour address, or the
    // manager would now find one there.
    EXPECT_EQ(framebuffers.find(0x100000), nullptr);
}

TEST_F(PairTargetsTest, TheInterpolationTargetNumbersTheFramebufferAndExistingTargetsWidenTheSize) {
    // The key has to match the address, width, size and type that makePair's colour image
    // produces; otherwise the override is not picked up.
    const RenderTargetKey key(0x100000, 320, 2, Framebuffer::Type::Color);
    RenderTarget interpolation(0x100000, Framebuffer::Type::Color, targets.multisampling, false);
    interpolation.width = 1000;
    // Wider than the 320-pixel pair but lower than its 240 lines, so the test shows that the
    // largest size is taken for each axis on its own: 1000 from the target, 240 from the pair.
    interpolation.height = 100;
    targets.setOverride(key, &interpolation);
    PairTargetInputs inputs;
    inputs.interpolationTarget = &interpolation;
    inputs.interpolationNumber = 3;
    PairTargets result;
    ASSERT_TRUE(selectPairTargets(makePair(240), inputs, framebuffers, targets, result));
    EXPECT_EQ(result.colorTarget, &interpolation);
    EXPECT_EQ(result.framebufferKey.discriminator, 3u);
    EXPECT_EQ(result.largestWidth, 1000u);
    EXPECT_EQ(result.largestHeight, 240u);

    // The override points at a local object, so it is removed while that object still exists. The
    // inputs still name the interpolation target and number 3, yet the discriminator returns to 0
    // because the manager now hands out a different target.
    targets.removeOverride(key);
    ASSERT_TRUE(selectPairTargets(makePair(240), inputs, framebuffers, targets, result));
    EXPECT_EQ(result.framebufferKey.discriminator, 0u);
}

// After a pass the colour image is always last written as colour; the depth
// image only when it really holds depth now.
TEST(PairLastWrites, TheDepthImageIsLastWrittenAsDepthOnlyWhenItHoldsDepth) {
    struct Case {
        const char* label;
        bool colorFramebuffer;
        bool depthWrite;
        bool depthRowsLoaded;
        bool depthLastWrittenAsColor;
        bool nullDepthArea;
        bool expectDepthWrite;
    };
    // One of three things is enough to record a depth write: the pair writes depth, RDRAM rows
    // were drawn into the target, or the image was last written as colour. A null depth area
    // overrules the pair's own depth write. Without a colour framebuffer the depth image is
    // recorded even though no flag is set.
    const Case cases[] = {
        {"only compares depth", true, false, false, false, false, false},
        {"writes depth", true, true, false, false, false, true},
        {"RDRAM rows drawn into the depth target", true, false, true, false, false, true},
        {"last written as colour", true, false, false, true, false, true},
        {"writes depth, but draws no depth area", true, true, false, false, true, false},
        {"only a depth framebuffer (cleared as the next pair's depth)", false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FramebufferPair pair;
        pair.reset();
        pair.colorFmt = 3;
        pair.depthWrite = c.depthWrite;
        pair.drawColorArea = FixedRect(0, 0, 40, 20);
        pair.drawDepthArea = c.nullDepthArea ? FixedRect() : FixedRect(4, 8, 24, 16);
        Framebuffer colour, depth;
        // Starting as colour with timestamp 7 makes an untouched record distinguishable from one
        // written at 42.
        depth.lastWriteType = Framebuffer::Type::Color;
        depth.lastWriteTimestamp = 7;
        PairTargets targets;
        targets.colorFramebuffer = c.colorFramebuffer ? &colour : nullptr;
        targets.depthFramebuffer = &depth;
        targets.resolutionScale = {2.0f, 2.0f};
        recordPairLastWrites(pair, targets, 42, c.depthRowsLoaded, c.depthLastWrittenAsColor);

        if (c.colorFramebuffer) {
            EXPECT_EQ(colour.lastWriteType, Framebuffer::Type::Color);
            EXPECT_EQ(colour.lastWriteFmt, 3);
            EXPECT_EQ(colour.lastWriteTimestamp, 42u);
            // The 40 by 20 quarter-pixel area doubles to 80 by 40, which is 20 by 10 whole pixels.
            EXPECT_EQ(colour.lastWriteRect.right(true), 80 / 4);
            EXPECT_EQ(colour.lastWriteRect.bottom(true), 40 / 4);
        }
        if (c.expectDepthWrite) {
            EXPECT_EQ(depth.lastWriteType, Framebuffer::Type::Depth);
            EXPECT_EQ(depth.lastWriteFmt, Framebuffer::DepthFormat);
            EXPECT_EQ(depth.lastWriteTimestamp, 42u);
            // The depth area, or the colour area without a colour framebuffer, at the pair's scale.
            const FixedRect expected = c.colorFramebuffer ? FixedRect(8, 16, 48, 32) : FixedRect(0, 0, 80, 40);
            EXPECT_EQ(depth.lastWriteRect.left(false), expected.left(false));
            EXPECT_EQ(depth.lastWriteRect.top(false), expected.top(false));
            EXPECT_EQ(depth.lastWriteRect.right(true), expected.right(true));
            EXPECT_EQ(depth.lastWriteRect.bottom(true), expected.bottom(true));
        } else {
            // A depth image that was only compared against keeps its earlier type and timestamp.
            EXPECT_EQ(depth.lastWriteType, Framebuffer::Type::Color);
            EXPECT_EQ(depth.lastWriteTimestamp, 7u);
        }
    }
}

} // namespace
} // namespace XELU
