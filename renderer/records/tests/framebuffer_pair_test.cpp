// Framebuffer pairs and projections: storage growth, the pair's summary of
// its calls, and the early-presentation rule.
#include <gtest/gtest.h>

#include "xelu/records/framebuffer_pair.hpp"

namespace XELU {
namespace {

// Other-mode fields of the RDP.
constexpr uint32_t cycleType(uint32_t type) { return type << 20; } // 0 one, 1 two, 2 copy, 3 fill
// This flag and the two depth flags belong to the low other-mode word, while cycleType and the
// dither field used below belong to the high one. callWith takes the low word first.
constexpr uint32_t ForceBlend = 1u << 14;
constexpr uint32_t DepthCompare = 1u << 4;
constexpr uint32_t DepthUpdate = 1u << 5;
// A first-cycle blender of A = 3 (zero), M = 2 (blend colour), B = 1 (memory alpha).
constexpr uint32_t FirstCycleZeroBlendMemory = (3u << 26) | (2u << 22) | (1u << 18);
// The same three selectors as the first cycle's, each two bits lower: 26 becomes 24, 22 becomes 20
// and 18 becomes 16.
constexpr uint32_t SecondCycleZeroBlendMemory = (3u << 24) | (2u << 20) | (1u << 16);

// Builds a call with just the state that the pair's summary and presentation rule are tested on.
// Leaving out the scissor gives a null rectangle, which is what the merging test relies on.
GameCall callWith(uint32_t otherModeL, uint32_t otherModeH, FixedRect scissor = FixedRect()) {
    GameCall call;
    call.drawCall.otherModeL = otherModeL;
    call.drawCall.otherModeH = otherModeH;
    call.drawCall.scissorRect = scissor;
    return call;
}

// When the storage is full it grows to twice the new count. The first projection reserves 2, the
// second fits, and the third reserves 6.
TEST(FramebufferPairProjections, StorageGrowsToTwiceTheCountAndIsReused) {
    FramebufferPair pair;
    // With no projection opened there is nothing to match, so even index 0 with type None is
    // refused.
    EXPECT_FALSE(pair.inProjection(0, Projection::Type::None));
    EXPECT_EQ(pair.changeProjection(4, Projection::Type::Perspective), 0u);
    EXPECT_EQ(pair.projections.capacity(), 2u);
    EXPECT_EQ(pair.changeProjection(4, Projection::Type::Rectangle), 1u);
    EXPECT_EQ(pair.projections.capacity(), 2u);
    EXPECT_EQ(pair.changeProjection(5, Projection::Type::Perspective), 2u);
    EXPECT_EQ(pair.projections.capacity(), 6u);
    EXPECT_EQ(pair.projectionCount, 3u);
    EXPECT_TRUE(pair.inProjection(5, Projection::Type::Perspective));
    // Projection 0 was opened with exactly these values, yet the answer is false: the question
    // concerns the latest projection, and both the index and the type must agree.
    EXPECT_FALSE(pair.inProjection(4, Projection::Type::Perspective));
    EXPECT_FALSE(pair.inProjection(5, Projection::Type::Orthographic));

    // A reused projection starts empty.
    pair.addGameCall(callWith(0, 0));
    // The call above went into the third projection. Reset brings the count to zero but keeps the
    // storage, so that slot has to be reached again to show that its old call is gone.
    pair.reset();
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_EQ(pair.changeProjection(1, Projection::Type::Orthographic), 0u);
    // Repeating the same arguments still opens a new projection. A caller that wants to continue
    // the current one has to ask inProjection first.
    EXPECT_EQ(pair.changeProjection(1, Projection::Type::Orthographic), 1u);
    EXPECT_EQ(pair.changeProjection(1, Projection::Type::Orthographic), 2u);
    EXPECT_EQ(pair.projections[2].gameCallCount, 0u);
    EXPECT_EQ(pair.projections.capacity(), 6u);
}

TEST(FramebufferPairCalls, DepthUseDitherCountsAndFillOnlyRectangles) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Rectangle);
    pair.addGameCall(callWith(0, cycleType(3)));
    // The dither mode is a two-bit field at bit 6 of the high word, so this call counts under mode
    // 2, while the one before counts under mode 0.
    pair.addGameCall(callWith(0, cycleType(3) | (2u << 6)));
    EXPECT_TRUE(pair.fillRectsOnly);
    EXPECT_FALSE(pair.depthRead);
    EXPECT_FALSE(pair.depthWrite);

    // Depth compare marks the pair as reading depth but not as writing it. The one-cycle type also
    // ends the fill-only state, although the call is still a rectangle.
    pair.addGameCall(callWith(DepthCompare, cycleType(0) | (3u << 6)));
    EXPECT_FALSE(pair.fillRectsOnly);
    EXPECT_TRUE(pair.depthRead);
    EXPECT_FALSE(pair.depthWrite);
    pair.changeProjection(1, Projection::Type::Perspective);
    // The update bit counts as a depth write even in fill mode. Being a fill does not bring
    // fillRectsOnly back.
    pair.addGameCall(callWith(DepthUpdate, cycleType(3)));
    EXPECT_TRUE(pair.depthWrite);
    EXPECT_FALSE(pair.fillRectsOnly);
    EXPECT_EQ(pair.gameCallCount, 4u);
    // The four calls use dither modes 0, 2, 3 and 0, hence the counts 2, 0, 1, 1. They are
    // gathered over the pair and not per projection.
    EXPECT_EQ(pair.rgbDitherCounts[0], 2u);
    EXPECT_EQ(pair.rgbDitherCounts[1], 0u);
    EXPECT_EQ(pair.rgbDitherCounts[2], 1u);
    EXPECT_EQ(pair.rgbDitherCounts[3], 1u);
    EXPECT_EQ(pair.projections[0].gameCallCount, 3u);
    EXPECT_EQ(pair.projections[1].gameCallCount, 1u);

    // A fill rectangle outside a Rectangle projection is not a fill-only pair.
    FramebufferPair triangles;
    // The cycle type alone does not decide it: the same fill call counts only when its projection
    // is of type Rectangle.
    triangles.changeProjection(0, Projection::Type::Triangle);
    triangles.addGameCall(callWith(0, cycleType(3)));
    EXPECT_FALSE(triangles.fillRectsOnly);
}

TEST(FramebufferPairCalls, ScissorsMergeIntoTheProjectionExceptNullOnes) {
    FramebufferPair pair;
    pair.changeProjection(0, Projection::Type::Perspective);
    pair.addGameCall(callWith(0, 0, FixedRect(0, 0, 40, 40)));
    pair.addGameCall(callWith(0, 0));
    // The null scissor of the second call leaves the union as it was.
    EXPECT_EQ(pair.projections[0].scissorUnion, FixedRect(0, 0, 40, 40));
    pair.addGameCall(callWith(0, 0, FixedRect(20, 8, 100, 60)));
    // The union takes the smaller upper-left and the larger lower-right corner: (0, 0, 40, 40)
    // with (20, 8, 100, 60) gives (0, 0, 100, 60).
    EXPECT_EQ(pair.projections[0].scissorUnion, FixedRect(0, 0, 100, 60));
}

TEST(FramebufferPairState, ResetKeepsChangeMarksAndEmptinessCountsOperations) {
    FramebufferPair pair;
    pair.colorChanged = 1;
    pair.depthChanged = 1;
    pair.fillFlags = FramebufferPair::FillFlagDepthClear;
    pair.flushReason = FramebufferPair::FlushReason::ProcessedAll;
    pair.discards.push_back(0x100000);
    pair.drawColorArea = FixedRect(0, 0, 8, 8);
    // Change marks, fill flags, discards and a drawn area do not make a pair non-empty.
    EXPECT_TRUE(pair.isEmpty());
    pair.framebufferOperations.emplace_back();
    EXPECT_FALSE(pair.isEmpty());
    pair.reset();
    EXPECT_TRUE(pair.isEmpty());
    // Operations that run after the pair count just like those before it, so each list is tested
    // alone with a reset between.
    pair.postFramebufferOperations.emplace_back();
    EXPECT_FALSE(pair.isEmpty());
    pair.reset();
    // The change marks outlive both resets, unlike the fields checked below, so a caller that
    // wants them cleared has to do it itself.
    EXPECT_EQ(pair.colorChanged, 1);
    EXPECT_EQ(pair.depthChanged, 1);
    EXPECT_EQ(pair.fillFlags, 0);
    EXPECT_EQ(pair.flushReason, FramebufferPair::FlushReason::None);
    EXPECT_TRUE(pair.discards.empty());
    EXPECT_TRUE(pair.drawColorArea.isNull());
    EXPECT_TRUE(pair.fillRectsOnly);
}

// A pair is turned down when its single call is a rectangle whose blend multiplies the incoming
// colour by zero. In one-cycle mode that takes force blend and the first-cycle fields. In
// two-cycle mode the first-cycle fields suffice without force blend, while the second-cycle fields
// need it. Copy and fill modes stay candidates whatever the blender fields say.
TEST(FramebufferPairPresentation, OnlyTheLoneZeroBlendedRectangleIsNoCandidate) {
    struct Case {
        const char* label;
        Projection::Type type;
        uint32_t otherModeL;
        uint32_t otherModeH;
        uint32_t calls;
        bool candidate;
    } cases[] = {
        {"two calls", Projection::Type::Rectangle, ForceBlend | FirstCycleZeroBlendMemory, cycleType(0), 2, true},
        {"one perspective call", Projection::Type::Perspective, ForceBlend | FirstCycleZeroBlendMemory, cycleType(0), 1,
         true},
        {"1-cycle forced blend", Projection::Type::Rectangle, ForceBlend | FirstCycleZeroBlendMemory, cycleType(0), 1,
         false},
        {"1-cycle without force blend", Projection::Type::Rectangle, FirstCycleZeroBlendMemory, cycleType(0), 1, true},
        {"1-cycle other blender", Projection::Type::Rectangle, ForceBlend | (3u << 26) | (2u << 22), cycleType(0), 1,
         true},
        {"1-cycle second-cycle fields only", Projection::Type::Rectangle, ForceBlend | SecondCycleZeroBlendMemory,
         cycleType(0), 1, true},
        {"2-cycle forced, first cycle", Projection::Type::Rectangle, ForceBlend | FirstCycleZeroBlendMemory,
         cycleType(1), 1, false},
        {"2-cycle forced, second cycle", Projection::Type::Rectangle, ForceBlend | SecondCycleZeroBlendMemory,
         cycleType(1), 1, false},
        {"2-cycle unforced, first cycle", Projection::Type::Rectangle, FirstCycleZeroBlendMemory, cycleType(1), 1,
         false},
        {"2-cycle unforced, second cycle", Projection::Type::Rectangle, SecondCycleZeroBlendMemory, cycleType(1), 1,
         true},
        {"copy", Projection::Type::Rectangle, ForceBlend | FirstCycleZeroBlendMemory, cycleType(2), 1, true},
        {"fill", Projection::Type::Rectangle, ForceBlend | FirstCycleZeroBlendMemory, cycleType(3), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FramebufferPair pair;
        // An empty Rectangle projection before the call's own is skipped.
        pair.changeProjection(0, Projection::Type::Rectangle);
        // The call lands in this second projection, so the rule has to take the type from the
        // projection that holds it. In the perspective case, reading projection 0 would wrongly
        // find a Rectangle.
        pair.changeProjection(1, c.type);
        for (uint32_t i = 0; i < c.calls; i++) {
            pair.addGameCall(callWith(c.otherModeL, c.otherModeH));
        }
        EXPECT_EQ(pair.earlyPresentCandidate(), c.candidate);
    }
}

TEST(FramebufferPairNames, FlushReasonsAndProjectionTypes) {
    using Reason = FramebufferPair::FlushReason;
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::None), "No valid reason provided.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::SamplingColorImage),
                 "The next framebuffer pair samples from this color image.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::SamplingDepthImage),
                 "The next framebuffer pair samples from this depth image.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::ColorImageChanged), "The color image was changed.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::DepthImageChanged), "The depth image was changed.");
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason::ProcessedAll), "All display lists were processed.");
    // A value past the last named reason gets the same text as None. EXPECT_STREQ is needed
    // because these are C strings, whose addresses EXPECT_EQ would compare.
    EXPECT_STREQ(FramebufferPair::flushReasonText(Reason(6)), "No valid reason provided.");
    EXPECT_STREQ(Projection::typeName(Projection::Type::None), "Unknown");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Perspective), "Perspective");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Orthographic), "Orthographic");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Rectangle), "Rectangle");
    EXPECT_STREQ(Projection::typeName(Projection::Type::Triangle), "Triangle");
}

TEST(ProjectionStorage, PointLightsAndCallsKeepTheirStorageAcrossResets) {
    Projection projection;
    interop::PointLight light;
    for (uint32_t i = 0; i < 5; i++) {
        // Tags each light with its position so that the checks below can tell the slots apart.
        light.groupBits = i;
        projection.addPointLight(light);
        projection.addGameCall(callWith(0, 0));
    }
    EXPECT_EQ(projection.pointLightCount, 5u);
    EXPECT_EQ(projection.pointLights[4].groupBits, 4u);
    // Growth follows the rule of the projections: 2 at the first light, 6 at the third, and the
    // fifth still fits.
    EXPECT_EQ(projection.pointLights.capacity(), 6u);
    projection.type = Projection::Type::Orthographic;
    EXPECT_TRUE(projection.usesViewport());
    projection.reset();
    // Reset also drops the Orthographic type, which is what made the viewport apply.
    EXPECT_FALSE(projection.usesViewport());
    EXPECT_EQ(projection.pointLightCount, 0u);
    EXPECT_EQ(projection.gameCallCount, 0u);
    // The vector keeps its five elements after a reset while the count is zero. Code that walks
    // the calls must therefore stop at gameCallCount and not at the vector's size.
    EXPECT_EQ(projection.gameCalls.size(), 5u);
    light.groupBits = 77;
    projection.addPointLight(light);
    // The first light after a reset overwrites slot 0 instead of being appended behind the old
    // ones.
    EXPECT_EQ(projection.pointLights[0].groupBits, 77u);
}

} // namespace
} // namespace XELU
