// F3DEX2 display lists run through the interpreter against the real state:
// a new draw call on every state change, framebuffer pairs split where the
// colour image changes, and the records the finalisation stages leave.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gbi_bench.hpp"

namespace XELU::testing {
namespace {

// F3DEX2 stores vertex indices doubled: the bytes 02 04 06 name vertices 1, 2 and 3, and 02 06 08
// below name 1, 3 and 4.
const Command Triangle123 = {0x05020406, 0};
const Command Triangle134 = {0x05020608, 0};
const Command EnvColor = {0xFB000000, 0x11223344};

class StateDisplayListTest : public ::testing::Test {
protected:
    GBIBench bench{MicrocodeFamily::F3DEX2};

    // Sums over all pairs of the workload. Call it after a flush, or the draw call still being
    // gathered may be missing.
    uint32_t gameCalls() {
        uint32_t calls = 0;
        Workload& w = bench.workload();
        for (uint32_t p = 0; p < w.fbPairCount; p++) {
            calls += w.fbPairs[p].gameCallCount;
        }

        return calls;
    }
};

TEST_F(StateDisplayListTest, EachStateChangeStartsANewDrawCall) {
    struct Case {
        const char* label;
        Command between;
        uint32_t calls;
    };

    // The first two rows are the counterexamples: a no-op and a segment change leave the drawing
    // state alone, so both triangles share one call. In the other mode rows the command encodes
    // the field: 0xE3000A01 has length 1 + 1 = 2 and shift 32 - 10 - 2 = 20, so it sets bits 20
    // and 21, the cycle type.
    for (const Case& c : std::vector<Case>{
             {"nothing", {0x00000000, 0}, 1},
             {"a segment", {0xDB06000C, 0x00123400}, 1},
             {"combine", {0xFC121824, 0xFF33FFFF}, 2},
             {"other mode low", {0xE2001B01, 0x10}, 2},
             {"other mode high", {0xE3000A01, 0x00100000}, 2},
             {"environment colour", {0xFB000000, 0x55667788}, 2},
             {"primitive colour", {0xFA000000, 0x11223344}, 2},
             {"fog colour", {0xF8000000, 0x11223344}, 2},
             {"blend colour", {0xF9000000, 0x11223344}, 2},
             {"fill colour", {0xF7000000, 0x11223344}, 2},
             {"scissor", {0xED000000 | (4u << 12) | 4u, (100u << 12) | 80u}, 2},
             {"geometry mode", {0xD9FFFFFF, 0x00000004}, 2},
             {"texture", {0xD7000002, 0x80008000}, 2},
             {"primitive depth", {0xEE000000, 0x00100020}, 2},
             {"conversion", {0xEC000000 | (1u << 13), 0x00000000}, 2},
             {"chroma key red", {0xEB000000, 0x00FF8040}, 2},
         }) {
        SCOPED_TRACE(c.label);
        // A fresh bench for each row, since state left by an earlier row could hide a change or
        // add one.
        GBIBench b(MicrocodeFamily::F3DEX2);
        // The environment colour is set first so that the row that changes it moves from one known
        // value to another. The first triangle must come before the change, because a change with
        // nothing drawn yet has no call to end.
        b.run({EnvColor, Triangle123, c.between, Triangle134});
        b.state.flush();
        ASSERT_EQ(b.workload().fbPairCount, 1u);
        EXPECT_EQ(b.pair().gameCallCount, c.calls);
        EXPECT_EQ(b.workload().callCount, c.calls);
        uint32_t triangles = 0;
        // Counts triangles as well as calls: a split must neither drop nor repeat one. Only
        // projection 0 is summed, so a state change that opened another projection would also show
        // up as a sum below 2.
        for (uint32_t i = 0; i < b.pair().projections[0].gameCallCount; i++) {
            triangles += b.pair().projections[0].gameCalls[i].drawCall.triangleCount;
        }
        EXPECT_EQ(triangles, 2u);
    }
}

TEST_F(StateDisplayListTest, PairsSplitWhereTheColorImageChanges) {
    // Draw, switch to another colour image, draw, switch back, draw.
    const Command otherImage = {0xFF10013F, 0x00030000};
    // 0xFF10013F is a 16-bit RGBA image whose width field holds the width minus one: 0x13F + 1 =
    // 320 pixels. Both images share it and differ only in address.
    const Command firstImage = {0xFF10013F, ColorImageAddress};
    bench.run({Triangle123, otherImage, Triangle134, otherImage, Triangle123, firstImage, Triangle134});
    bench.state.flush();

    Workload& w = bench.workload();
    ASSERT_EQ(w.fbPairCount, 3u);
    // A pair is submitted when the next one replaces it. The flush ends the last draw call but
    // leaves the third pair open, hence 2 of 3.
    EXPECT_EQ(w.fbPairSubmittedCount, 2u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, ColorImageAddress);
    EXPECT_EQ(w.fbPairs[1].colorAddress, 0x30000u);
    // Going back to the first image opens a new pair instead of reusing pair 0, which keeps the
    // pairs in drawing order.
    EXPECT_EQ(w.fbPairs[2].colorAddress, ColorImageAddress);
    EXPECT_EQ(w.fbPairs[0].flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    EXPECT_EQ(w.fbPairs[1].flushReason, FramebufferPair::FlushReason::ColorImageChanged);
    // Setting the same image again keeps the pair and the draw call.
    EXPECT_EQ(w.fbPairs[1].gameCallCount, 1u);
    EXPECT_EQ(w.fbPairs[1].projections[0].gameCalls[0].drawCall.triangleCount, 2u);
    EXPECT_EQ(w.fbPairs[0].displayListAddress, ListAddress);
    // Four triangles make three calls, because the two in the middle pair were merged.
    EXPECT_EQ(gameCalls(), 3u);
}

// The geometry mode command clears nothing (mask FFFFFF) and sets 0x00200000 for smooth shading
// and 0x400 for back culling. The rectangle's corner is in quarter pixels, so 40 << 14 is 40 * 4
// in the field at bit 12.
TEST_F(StateDisplayListTest, FinalisedRecordsFollowTheDrawCalls) {
    // A smooth-shaded, back-culled triangle in one cycle, then a fill
    // rectangle with the fill cycle type.
    bench.run(
        {{0xD9FFFFFF, 0x00200400}, Triangle123, {0xE3000A01, 0x00300000}, {0xF6000000 | (40u << 14) | (20u << 2), 0}});
    bench.state.flush();
    ASSERT_EQ(gameCalls(), 2u);

    Workload& w = bench.workload();
    // These stages run over finished draw calls, so they come after the flush. Their records are
    // parallel arrays indexed by call: 0 is the triangle and 1 the rectangle.
    bench.state.analyzeDrawCallTiles(w);
    bench.state.describeDrawCalls(w);
    bench.state.setupExtraParams(w);
    const DrawData& d = w.drawData;
    ASSERT_EQ(d.renderParams.size(), 2u);
    ASSERT_EQ(d.rdpParams.size(), 2u);
    ASSERT_EQ(d.extraParams.size(), 2u);

    const uint32_t triangle = d.renderParams[0].flags;
    EXPECT_EQ(triangle & 0x1u, 0u) << "not a rectangle";
    EXPECT_EQ((triangle >> 2) & 3u, 3u) << "culling and smooth shading";
    const uint32_t rectangle = d.renderParams[1].flags;
    EXPECT_EQ(rectangle & 0x1u, 1u);
    // The shift binds tighter than the mask, so this reads bits 20 and 21, where the value 3 is
    // the fill cycle type set by 0x00300000.
    EXPECT_EQ(d.renderParams[1].omH >> 20 & 3u, 3u);

    // Neither call compares or updates depth: both light themselves fully.
    EXPECT_EQ(d.extraParams[0].selfLight, (interop::float3{1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(d.extraParams[1].lightGroupMaskBits, 0u);
}

} // namespace
} // namespace XELU::testing
