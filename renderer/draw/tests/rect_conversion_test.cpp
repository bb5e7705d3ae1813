// Rectangle conversions, the finiteness test of clip-space points and the
// lighting-anchor search, against worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "xelu/draw/rect_conversion.hpp"
#include "xelu/hooks/modern_render_state.hpp"
#include "xelu/records/draw_data.hpp"
#include "xelu/records/projection.hpp"

namespace {

using namespace XELU;

constexpr uint16_t None = NoOrigin;

// Quarter pixels of whole-pixel edges.
FixedRect wholePixels(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return FixedRect(left * 4, top * 4, right * 4, bottom * 4);
}

// One input and what both conversions must make of it. The integer form is expected as four edges,
// the float form as a position and a size, and they are listed separately because the two round
// differently.
struct Conversion {
    const char* label;
    FixedRect rect;
    float2 scale;
    int fbWidth;
    // Squeezes x about the centre: with 0.75 and a width of 320, pixel 0 goes to (0 - 160) * 0.75
    // + 160 = 40, which a scale of 2 turns into 80.
    float aspect;
    // How far an edge that has an origin follows it instead of the centre. At weight 0.5 and
    // aspect 0.5, pixel 0 with origin 0 lands midway between the border's 0 and the centred 80, at
    // 40.
    float weight;
    // Subtracted in target pixels, after scaling and snapping. Pixel 101 at aspect 0.75 and scale
    // 2 is 151.5; the integer left edge goes down to 150, a multiple of 2, and minus 3 gives 147.
    int shift;
    // Each edge has its own origin. None keeps an edge on the centre rule even at weight 1: in the
    // row with the left edge at -3, the right edge at pixel 0 still lands on 80.
    uint16_t leftOrigin, rightOrigin;
    vondo::RenderRect fixed;
    // x, y, width, height
    float viewport[4];
};

TEST(RectConversion, WorkedExamples) {
    // The second row shows the horizontal rounding: pixels 1 and 3 become 40.75 and 42.25. The
    // integer form widens outwards to 40 and 43, while the viewport rounds to 41 and 42 and so has
    // a width of 1.
    const Conversion cases[] = {
        {"4:3 picture centred in a wider target",
         FixedRect(0, 0, 1280, 960),
         {2, 2},
         320,
         0.75f,
         0,
         0,
         None,
         None,
         {80, 0, 560, 480},
         {80, 0, 480, 480}},
        {"fractional edges: floor and ceil against nearest",
         wholePixels(1, 0, 3, 1),
         {1, 1},
         320,
         0.75f,
         0,
         0,
         None,
         None,
         {40, 0, 43, 1},
         {41, 0, 1, 1}},
        {"odd width: integer centre 160, float centre 160.5",
         wholePixels(1, 0, 1, 0),
         {1, 1},
         321,
         0.5f,
         0,
         0,
         None,
         None,
         {80, 0, 81, 0},
         {81, 0, 0, 0}},
        {"edges in quarter pixels round up",
         FixedRect(1, 5, 7, 9),
         {1, 1},
         320,
         1,
         0,
         0,
         None,
         None,
         {1, 2, 2, 3},
         {1, 2, 1, 1}},
        {"vertical rounding takes halves away from zero",
         wholePixels(0, 1, 0, 3),
         {1, 2.5f},
         320,
         1,
         0,
         0,
         None,
         None,
         {0, 3, 0, 8},
         {0, 3, 0, 5}},
        {"origin 0 with weight 1 anchors the left border, snaps to q = 2, shifts",
         wholePixels(101, 0, 101, 0),
         {2, 2},
         320,
         0.75f,
         1,
         3,
         0,
         0,
         {147, 0, 149, 0},
         {149, 0, 0, 0}},
        {"0x7FF is an origin, 0x800 none",
         wholePixels(0, 0, 320, 0),
         {1, 1},
         320,
         0.75f,
         1,
         0,
         None,
         0x7FF,
         {40, 0, 400, 0},
         {40, 0, 360, 0}},
        {"a left edge at -3 snaps to -2",
         wholePixels(-2, 0, 0, 0),
         {2, 2},
         320,
         0.75f,
         1,
         0,
         0,
         None,
         {-2, 0, 80, 0},
         {-2, 0, 82, 0}},
        {"half weight blends the origin towards the centre",
         wholePixels(0, 0, 320, 0),
         {1, 1},
         320,
         0.5f,
         0.5f,
         0,
         0,
         1024,
         {40, 0, 280, 0},
         {40, 0, 240, 0}},
        {"a float shift", wholePixels(10, 0, 20, 0), {1, 1}, 320, 1, 1, 1, 0, 0, {9, 0, 19, 0}, {9, 0, 10, 0}},
    };
    for (const Conversion& c : cases) {
        const vondo::RenderRect r =
            convertFixedRect(c.rect, c.scale, c.fbWidth, c.aspect, c.weight, c.shift, c.leftOrigin, c.rightOrigin);
        EXPECT_EQ(r.left, c.fixed.left) << c.label;
        EXPECT_EQ(r.top, c.fixed.top) << c.label;
        EXPECT_EQ(r.right, c.fixed.right) << c.label;
        EXPECT_EQ(r.bottom, c.fixed.bottom) << c.label;
        const vondo::RenderViewport v = convertViewportRect(c.rect, c.scale, c.fbWidth, c.aspect, c.weight,
                                                            float(c.shift), c.leftOrigin, c.rightOrigin);
        EXPECT_EQ(v.x, c.viewport[0]) << c.label;
        EXPECT_EQ(v.y, c.viewport[1]) << c.label;
        EXPECT_EQ(v.width, c.viewport[2]) << c.label;
        EXPECT_EQ(v.height, c.viewport[3]) << c.label;
        EXPECT_EQ(v.minDepth, 0.0f) << c.label;
        EXPECT_EQ(v.maxDepth, 1.0f) << c.label;
    }
}

TEST(RectConversion, OnlyTheIntegerFormHasANullRectangle) {
    const FixedRect null(100, 0, 40, 40); // lrx < ulx
    // Quarter pixels 100 and 40 are pixels 25 and 10. The integer form returns all zeros for such
    // an inverted rectangle, while the viewport form keeps the inversion as a width of 10 - 25 =
    // -15, so its callers must expect negative sizes.
    const vondo::RenderRect r = convertFixedRect(null, {1, 1}, 320, 1, 0, 0, None, None);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 0);
    EXPECT_EQ(r.bottom, 0);
    const vondo::RenderViewport v = convertViewportRect(null, {1, 1}, 320, 1, 0, 0, None, None);
    EXPECT_EQ(v.x, 25.0f);
    EXPECT_EQ(v.width, -15.0f);
    EXPECT_EQ(v.height, 10.0f);

    // The reset rectangle's extreme edges do not overflow.
    const vondo::RenderViewport reset = convertViewportRect(FixedRect(), {1, 1}, 320, 1, 0, 0, None, None);
    // The default rectangle is inverted, with its left edge beyond its right one; an edge that
    // wrapped around on conversion would flip one of these signs.
    EXPECT_GT(reset.x, 0.0f);
    EXPECT_LT(reset.width, 0.0f);
}

TEST(RectConversion, AVerticalScaleBelowOneHalfDoesNotDivideByZero) {
    // Origin 0 at full weight is the case in which edges snap to a step. With a vertical scale of
    // 0.4 the edges must still come out as 10 - 2 = 8 and 20 - 2 = 18.
    const vondo::RenderRect r = convertFixedRect(wholePixels(10, 0, 20, 10), {1, 0.4f}, 320, 1, 1, 2, 0, 0);
    EXPECT_EQ(r.left, 8);
    EXPECT_EQ(r.right, 18);
    EXPECT_EQ(r.bottom, 4);
}

TEST(RectConversion, FiniteClipPoints) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double largest = std::numeric_limits<double>::max();
    EXPECT_TRUE(finiteClipPoint({0, 0, 0, 0}));
    // The largest finite values must pass, which rules out a check that squares the components,
    // since those squares overflow to infinity.
    EXPECT_TRUE(finiteClipPoint({largest, -largest, 1e-300, -0.0}));
    EXPECT_FALSE(finiteClipPoint({1, 2, 3, nan}));
    EXPECT_FALSE(finiteClipPoint({inf, 0, 0, 1}));
    EXPECT_FALSE(finiteClipPoint({0, -inf, 0, 1}));
}

// Holds six transforms, of which 1, 3, 4 and 5 sit at the anchor's address. 1 and 3 belong to the
// default group, 4 and 5 to groups with ids set here, so a test picks its candidates through the
// world index ranges of the calls it adds.
class AnchorSearch : public ::testing::Test {
protected:
    static constexpr uint32_t Anchor = 0x2000;

    AnchorSearch() {
        // Transform 0 is the default of every workload (address 0).
        drawData.worldTransformPhysicalAddresses = {0, Anchor, 0x1000, Anchor, Anchor, Anchor};
        drawData.worldTransformGroupIndices = {0, 0, 0, 0, 1, 2};
        TransformGroup tagged;
        tagged.id = 0x80000001u;
        TransformGroup own;
        own.id = 5;
        drawData.transformGroups = {TransformGroup(), tagged, own};
        state.captured = true;
        state.anchorMatrixAddress = Anchor;
    }

    void addCall(uint16_t first, uint16_t last) {
        GameCall call;
        call.drawCall.minWorldIndex = first;
        call.drawCall.maxWorldIndex = last;
        projection.addGameCall(call);
    }

    uint32_t search(uint32_t callCount, uint64_t transformCount = 6) {
        return modernLightingAnchorMatrix(drawData, state, projection, callCount, transformCount);
    }

    DrawData drawData;
    ModernRenderState state;
    Projection projection;
};

TEST_F(AnchorSearch, TheFirstQualifyingCallDecides) {
    addCall(65535, 0); // no world transform
    addCall(0, 0);     // a rectangle: the default transform
    addCall(2, 3);
    addCall(1, 1); // a lower match, found later
    // Call order decides, not the transform index: 2 is at another address, 3 matches, and the
    // later call with transform 1 no longer counts. Limited to two calls, the search never gets to
    // a match.
    EXPECT_EQ(search(4), 3u);
    EXPECT_EQ(search(2), NoAnchorTransform);
}

TEST_F(AnchorSearch, GroupsWithTheirOwnHighIdsAreNotAnchors) {
    addCall(4, 4); // group id 0x80000001
    addCall(5, 5); // group id 5
    EXPECT_EQ(search(2), 5u);
    // Ids with the top bit set disqualify a group, except 0xFFFFFFFF: 0xFFFFFFFE shuts transform 5
    // out and 0xFFFFFFFF lets it in again.
    drawData.transformGroups[2].id = 0xFFFFFFFEu;
    EXPECT_EQ(search(2), NoAnchorTransform);
    drawData.transformGroups[2].id = 0xFFFFFFFFu;
    EXPECT_EQ(search(2), 5u);
    // Outside the group lists a transform qualifies by its address alone.
    drawData.worldTransformGroupIndices.resize(5);
    // The index list now ends at transform 4, so 5 has no group, while 4 is still in group 1,
    // whose new id is just as high as the old one.
    drawData.transformGroups[1].id = 0x90000000u;
    EXPECT_EQ(search(2), 5u);
    // Index 9 lies past the three groups, so transform 4 counts as ungrouped and, being in the
    // first call, wins over 5.
    drawData.worldTransformGroupIndices[4] = 9;
    EXPECT_EQ(search(2), 4u);
}

TEST_F(AnchorSearch, NothingToSearch) {
    addCall(1, 1);
    EXPECT_EQ(search(1), 1u);
    EXPECT_EQ(search(0), NoAnchorTransform);
    EXPECT_EQ(search(1, 0), NoAnchorTransform);
    EXPECT_EQ(search(1, 1), NoAnchorTransform); // the call's transforms lie past the list
    EXPECT_EQ(search(5), 1u);                   // more calls asked for than recorded
    state.captured = false;
    EXPECT_EQ(search(1), NoAnchorTransform);
    state.captured = true;
    state.anchorMatrixAddress = 0;
    EXPECT_EQ(search(1), NoAnchorTransform);
}

} // namespace
