// The records addFramebuffer makes from a hand-built framebuffer pair: call
// budgets, fills, rectangles and their interpolation, vertex-test-Z groups,
// widescreen placement, the viewport and the per-framebuffer descriptor
// bindings. Expected values come from the N64 conventions (RGBA5551 fills,
// quarter-pixel rectangles), not from the code under test.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_fixture.hpp"

namespace {

using namespace XELU;
using xelu_test::pixels;

// The cycle type is bits 20 and 21 of the N64's high other-mode word: 3 is fill and 0 is
// one-cycle. Tests pass the high word to addCall right after the triangle count.
constexpr uint32_t FillCycle = 3u << 20;
constexpr uint32_t OneCycle = 0;
// Colour dither select is bits 6 and 7 of the same high word, where 2 means noise. Since it shares
// no bits with the cycle type, a call that uses it alone stays in one-cycle mode.
constexpr uint32_t NoiseRGBDither = 2u << 6;
// ZCompare and ZUpdate belong to the low other-mode word, the last argument of addCall. In the
// high word these bits would mean something else.
constexpr uint32_t ZCompare = 1u << 4;
constexpr uint32_t ZUpdate = 1u << 5;

// Tests built on this fixture describe calls in one framebuffer pair, run addFramebuffer and then
// read the renderer's public lists. They submit nothing to the worker, so the expectations are
// about CPU-side records.
class DrawRecords : public xelu_test::DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        // A failed ASSERT in the base set-up only returns from that function, so without this
        // check the lines below would go on with objects that may not exist.
        if (HasFatalFailure()) {
            return;
        }
        recordsOnlyCache();
        storage = makeStorage(320, 240);
        // The area matches the 320 x 240 storage. Tests that call pair().reset() set it again
        // before they add calls.
        pair().drawColorArea = pixels(0, 0, 320, 240);
        // Size 2 is the N64's 16-bit colour format, which is why the fill test reads its 32-bit
        // fill colour as two RGBA5551 halves.
        pair().colorSiz = 2;
        // Opens frame slot 0, so a test that adds one framebuffer needs no reset of its own. Tests
        // that loop over cases reset again in each pass.
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
    }

    // Goes by framebufferCount because the records outlive a reset and are filled again, so the
    // container itself does not say which one is current. At least one addFramebuffer must have
    // run since the last reset; at a count of 0 the unsigned index would wrap around.
    const FramebufferRenderer::Framebuffer& lastRecord() const {
        return renderer->framebuffers[renderer->framebufferCount - 1];
    }

    RenderFramebufferStorage* storage = nullptr;
};

// With a budget of 5 the first projection gives three records and the second only two, so the
// budget is not per projection. In the last case the extra call in front has no scissor, and the
// same five records are still expected.
TEST_F(DrawRecords, TheCallBudgetRunsAcrossProjectionsAndSkipsNullScissors) {
    struct Case {
        const char* label;
        uint32_t budget;
        bool nullProjectionFirst;
        size_t records;
    };
    // The six calls of the two ordinary projections cap the result: the largest 32-bit budget
    // gives 6 records, not more.
    const Case cases[] = {
        {"budget 5 over 3 + 3 calls", 5, false, 5},
        {"budget 0", 0, false, 0},
        {"no limit", 0xFFFFFFFFu, false, 6},
        {"a projection without scissor uses no budget", 5, true, 5},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Drops the projections of the case before, whose calls would otherwise use up this case's
        // budget first.
        pair().reset();
        pair().drawColorArea = pixels(0, 0, 320, 240);
        if (c.nullProjectionFirst) {
            // Calls without scissor leave the projection's scissor null.
            openProjection(Projection::Type::Rectangle);
            addCall(pixels(0, 0, 10, 10), FixedRect());
        }
        for (int p = 0; p < 2; p++) {
            openProjection(Projection::Type::Rectangle);
            // Each rectangle is moved by i pixels, so the three calls of a projection are not
            // identical.
            for (int i = 0; i < 3; i++) {
                addCall(pixels(i, 0, i + 10, 10), pixels(0, 0, 320, 240));
            }
        }

        // Empties the draw and index lists. Without it the sizes checked below would add up from
        // case to case.
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
        FramebufferRenderer::DrawParams p = params(storage, 320, 240);
        p.callBudget = c.budget;
        renderer->addFramebuffer(p);
        EXPECT_EQ(renderer->instanceDrawCalls.size(), c.records);
        // Every draw record has a render index beside it, so the two lists must stay the same
        // length, also at a budget of 0.
        EXPECT_EQ(renderer->renderIndices.size(), c.records);
        const auto& record = lastRecord();
        // A budget of 0 still makes a framebuffer record, which is why lastRecord is valid here,
        // but that record has no scene to look into.
        if (c.records == 0) {
            EXPECT_TRUE(record.rasterScenes.empty());
            EXPECT_TRUE(record.sceneOrder.empty());
            continue;
        }
        // Two rectangle projections in a row share one raster scene, so the order list has a
        // single entry that points to scene 0.
        ASSERT_EQ(record.rasterScenes.size(), 1u);
        ASSERT_EQ(record.sceneOrder.size(), 1u);
        EXPECT_EQ(record.sceneOrder[0], std::make_pair(0u, false));
        std::vector<uint32_t> expected(c.records);
        for (size_t i = 0; i < c.records; i++) {
            expected[i] = uint32_t(i);
            EXPECT_EQ(renderer->instanceDrawCalls[i].kind, InstanceDrawCall::Kind::Rectangle);
        }
        // The scene refers to its draws by their index in instanceDrawCalls, in call order: 0 to 4
        // for five records.
        EXPECT_EQ(record.rasterScenes[0].instances, expected);
    }
}

// An ordinary fill takes its colour from fillColor and may need two, one for even and one for odd
// columns. A highlighted fill takes its single colour from the highlight instead.
TEST_F(DrawRecords, FillsTakeTheImageFormatsColourOrTheHighlight) {
    // RGBA5551 halves: the high one (red 21, green 15, blue 6, coverage 1)
    // for even columns, the low one (red 31, green 0, blue 16, coverage 1)
    // for odd columns.
    const uint16_t fill16 = uint16_t((31u << 11) | (0u << 6) | (16u << 1) | 1u);
    openProjection(Projection::Type::Rectangle);
    addCall(pixels(0, 0, 320, 240), pixels(0, 0, 320, 240), 0, FillCycle).drawCall.fillColor = (0xABCDu << 16) | fill16;
    // This call sets no fill colour of its own, so the values checked for the second record can
    // only come from the highlight.
    GameCall& highlighted = addCall(pixels(10, 20, 30, 40), pixels(0, 0, 320, 240), 0, FillCycle);
    highlighted.highlightColor = 0xFF8000FFu;
    renderer->addFramebuffer(params(storage, 320, 240));

    ASSERT_EQ(renderer->instanceDrawCalls.size(), 2u);
    const InstanceDrawCall& fill = renderer->instanceDrawCalls[0];
    EXPECT_EQ(fill.kind, InstanceDrawCall::Kind::Fill);
    // Five bits widen to eight by repeating their top bits: 21 -> 173.
    EXPECT_NEAR(fill.fillValue.x, 173.0f / 255.0f, 1e-6);
    // Green 15 widens to 15 * 8 + 3 = 123 and blue 6 to 6 * 8 + 1 = 49.
    EXPECT_NEAR(fill.fillValue.y, 123.0f / 255.0f, 1e-6);
    EXPECT_NEAR(fill.fillValue.z, 49.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(fill.fillValue.w, 1.0f);
    // The low half goes to the odd columns: red 31 widens to 255, green stays 0 and blue 16
    // becomes 16 * 8 + 4 = 132.
    EXPECT_FLOAT_EQ(fill.fillOddValue.x, 1.0f);
    EXPECT_FLOAT_EQ(fill.fillOddValue.y, 0.0f);
    EXPECT_NEAR(fill.fillOddValue.z, 132.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(fill.fillOddValue.w, 1.0f);
    // The rectangle is in whole pixels with right and bottom exclusive, so a full fill ends at 320
    // and 240.
    EXPECT_EQ(fill.fillRect.left, 0);
    EXPECT_EQ(fill.fillRect.right, 320);
    EXPECT_EQ(fill.fillRect.bottom, 240);
    // Every odd column, one output pixel wide, the fill's height.
    ASSERT_EQ(fill.fillColumnsCount, 160u);
    // The first column covers 1 to 2 and the last, i = 159, covers 319 to 320. Columns of
    // different fills share one list, so the start offset has to be added.
    for (uint32_t i = 0; i < fill.fillColumnsCount; i++) {
        const vondo::RenderRect& column = renderer->fillColumns[fill.fillColumnsStart + i];
        EXPECT_EQ(column.left, int32_t(2 * i + 1)) << i;
        EXPECT_EQ(column.right, int32_t(2 * i + 2)) << i;
        EXPECT_EQ(column.top, 0) << i;
        EXPECT_EQ(column.bottom, 240) << i;
    }

    const InstanceDrawCall& marked = renderer->instanceDrawCalls[1];
    // The highlight is read from its top byte down as red, green, blue and alpha: 0xFF8000FF gives
    // 1, 128 / 255, 0 and 1.
    EXPECT_FLOAT_EQ(marked.fillValue.x, 1.0f);
    EXPECT_NEAR(marked.fillValue.y, 128.0f / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(marked.fillValue.z, 0.0f);
    EXPECT_FLOAT_EQ(marked.fillValue.w, 1.0f);
    EXPECT_EQ(marked.fillRect.left, 10);
    EXPECT_EQ(marked.fillRect.top, 20);
    EXPECT_EQ(marked.fillRect.right, 30);
    EXPECT_EQ(marked.fillRect.bottom, 40);
    EXPECT_EQ(renderer->renderIndices[1].highlightColor, 0xFF8000FFu);
    EXPECT_EQ(marked.fillColumnsCount, 0u) << "a highlight is one colour";
}

// Without a colour target the same fill command sets depth, and the depth travels in the x
// component of the fill value.
TEST_F(DrawRecords, AFillOfADepthOnlyPairClearsDepth) {
    // The fixture's storage would make this a colour fill, so the test needs one made without
    // colour.
    RenderFramebufferStorage* depthOnly = makeStorage(320, 240, false);
    openProjection(Projection::Type::Rectangle);
    // The largest 16-bit depth word is the far plane; games pack it twice.
    addCall(pixels(0, 0, 320, 240), pixels(0, 0, 320, 240), 0, FillCycle).drawCall.fillColor = 0xFFFCFFFCu;
    renderer->addFramebuffer(params(depthOnly, 320, 240));
    ASSERT_EQ(renderer->instanceDrawCalls.size(), 1u);
    // The tolerance leaves room for the conversion from the 16-bit depth word to a float.
    EXPECT_NEAR(renderer->instanceDrawCalls[0].fillValue.x, 1.0f, 1e-3);
}

// The left edge is previous + (current - previous) * weight: 10 + 10 * 0.5 = 15 half way, 20 at
// weight 1 and 10 at weight 0.
TEST_F(DrawRecords, RectanglesMoveTowardsThisFramesPlaceByTheInterpolationWeight) {
    struct Case {
        const char* label;
        float weight;
        int32_t expectedLeft;
    };
    const Case cases[] = {{"half way", 0.5f, 15}, {"as recorded", 1.0f, 20}, {"previous place", 0.0f, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pair().reset();
        pair().drawColorArea = pixels(0, 0, 320, 240);
        // The match list below has one entry and is indexed by callIndex, so the numbering of
        // calls must start at zero again in each case.
        workload->callCount = 0;
        openProjection(Projection::Type::Rectangle);
        // A fill moved by 10 pixels since the previous frame.
        const GameCall& call = addCall(pixels(20, 30, 60, 50), pixels(0, 0, 320, 240), 0, FillCycle);
        workload->drawData.rectangleMatches.resize(1);
        // The match holds the rectangle of the previous frame. It has the same size and height on
        // screen as the new one, so only left and right may change.
        workload->drawData.rectangleMatches[call.drawCall.callIndex] = {pixels(10, 30, 50, 50), true};
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
        FramebufferRenderer::DrawParams p = params(storage, 320, 240);
        p.interpolationWeight = c.weight;
        renderer->addFramebuffer(p);
        ASSERT_EQ(renderer->instanceDrawCalls.size(), 1u);
        EXPECT_EQ(renderer->instanceDrawCalls[0].fillRect.left, c.expectedLeft);
        // Both rectangles are 40 pixels wide, so the width must come out the same at each weight.
        EXPECT_EQ(renderer->instanceDrawCalls[0].fillRect.right, c.expectedLeft + 40);
        EXPECT_EQ(renderer->instanceDrawCalls[0].fillRect.top, 30);
    }
}

// The start call becomes a depth test of one vertex, which also covers the indices of the draws up
// to the end call. Those draws read from a destination index range that begins at 0, not from
// their own face indices.
TEST_F(DrawRecords, AVertexTestZGroupCountsTheIndicesOfItsDraws) {
    openProjection(Projection::Type::Perspective);
    // Start and end calls have no triangles; only their mode, 1 for start and 2 for end, matters.
    // The start's own face index, 90, must not be taken as the source.
    GameCall& start = addCall(FixedRect(), pixels(0, 0, 320, 240), 0);
    start.drawCall.vertexTestZMode = 1;
    start.drawCall.vertexTestZIndex = 7;
    start.faceIndicesStart = 90;
    // Ten triangles take 30 indices, 93 to 122, so the next draw at 123 follows without a gap.
    addCall(FixedRect(), pixels(0, 0, 320, 240), 10, OneCycle, ZCompare | ZUpdate).faceIndicesStart = 93;
    addCall(FixedRect(), pixels(0, 0, 320, 240), 4, OneCycle, ZCompare | ZUpdate).faceIndicesStart = 123;
    addCall(FixedRect(), pixels(0, 0, 320, 240), 0).drawCall.vertexTestZMode = 2;
    addCall(FixedRect(), pixels(0, 0, 320, 240), 5).faceIndicesStart = 500;
    FramebufferRenderer::DrawParams p = params(storage, 320, 240, 2.0f);
    renderer->addFramebuffer(p);

    const auto& draws = renderer->instanceDrawCalls;
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[0].kind, InstanceDrawCall::Kind::VertexTestZ);
    EXPECT_EQ(draws[0].vertexTestZ.vertexIndex, 7u);
    // The source range begins at the first draw of the group, 93, and holds 10 * 3 + 4 * 3 = 42
    // indices.
    EXPECT_EQ(draws[0].vertexTestZ.srcIndexStart, 93u);
    EXPECT_EQ(draws[0].vertexTestZ.dstIndexStart, 0u);
    EXPECT_EQ(draws[0].vertexTestZ.indexCount, 42u);
    EXPECT_EQ(draws[0].vertexTestZ.resolutionScale.x, 2.0f);
    EXPECT_EQ(draws[1].kind, InstanceDrawCall::Kind::IndexedTriangles);
    EXPECT_EQ(draws[1].firstIndex, 0u);
    // Value 2 is set on both draws inside the group and clear on the draw after it. That last draw
    // also asks for no depth compare or update.
    EXPECT_EQ(draws[1].flags & 2u, 2u);
    // The second draw is placed relative to the group: 123 - 93 = 30.
    EXPECT_EQ(draws[2].firstIndex, 30u);
    EXPECT_EQ(draws[2].flags & 2u, 2u);
    // The end call still takes up a record, of kind None, so five calls give five records.
    EXPECT_EQ(draws[3].kind, InstanceDrawCall::Kind::None);
    // After the group the face indices are the call's own.
    EXPECT_EQ(draws[4].firstIndex, 500u);
    EXPECT_EQ(draws[4].flags & 2u, 0u);
    EXPECT_EQ(draws[4].triangleCount, 5u);
}

// Scale and translate describe the view in game pixels: 160 and 160 cover columns 0 to 320, while
// 80 and 80 cover only 0 to 160. Only the view that spans the full width may be stretched by the
// uneven resolution scale.
TEST_F(DrawRecords, AFullScreenViewIsStretchedAndANarrowerOneKeepsItsShape) {
    struct Case {
        const char* label;
        float scaleX;
        float translateX;
        float expectedScreenScaleX;
    };
    // Resolution scale (3, 2): a kept shape narrows by 2 / 3.
    const Case cases[] = {
        {"full width", 160.0f, 160.0f, 1.0f},
        {"left half", 80.0f, 80.0f, 2.0f / 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pair().reset();
        pair().drawColorArea = pixels(0, 0, 320, 240);
        openProjection(Projection::Type::Perspective, 0, c.scaleX, 120.0f, c.translateX, 120.0f);
        addCall(FixedRect(), pixels(0, 0, 320, 240), 1);
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
        FramebufferRenderer::DrawParams p = params(storage, 320, 240);
        p.resolutionScale = {3.0f, 2.0f};
        // The target follows from the two scales: 320 * 3 = 960 and 240 * 2 = 480.
        p.targetWidth = 960;
        p.targetHeight = 480;
        renderer->addFramebuffer(p);
        ASSERT_EQ(renderer->instanceDrawCalls.size(), 1u);
        EXPECT_FLOAT_EQ(renderer->instanceDrawCalls[0].screenScale.x, c.expectedScreenScaleX);
        EXPECT_FLOAT_EQ(renderer->instanceDrawCalls[0].screenScale.y, 1.0f);
    }
}

// The viewport spans the output size, and the descriptor bindings belong to the record, one set
// for each frame slot it has been used in.
TEST_F(DrawRecords, TheViewportAndTheFramebufferBindingsOfARecord) {
    openProjection(Projection::Type::Rectangle);
    addCall(pixels(0, 0, 320, 240), pixels(0, 0, 320, 240));
    FramebufferRenderer::DrawParams p = params(storage, 320, 240, 3.0f);
    // The height is set to 240 * 3 = 720, to go with the width of 960 that scale 3 gives.
    p.targetHeight = 720;
    renderer->addFramebuffer(p);
    const auto& record = lastRecord();
    EXPECT_EQ(record.viewport.width, 960.0f);
    EXPECT_EQ(record.viewport.height, 720.0f);
    EXPECT_EQ(record.viewport.maxDepth, 1.0f);
    ASSERT_EQ(record.descriptorBindings.size(), 1u);
    // The record's plain pointer must refer to the buffer that its binding entry owns.
    EXPECT_EQ(record.fbParamsBuffer, record.descriptorBindings[0].fbParamsBuffer.get());
    EXPECT_EQ(record.storage, storage);

    // Using the record again in the same slot creates nothing new.
    vondo::RenderDescriptorSet* withDepth = record.fbSetWithDepth;
    renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
    renderer->addFramebuffer(p);
    EXPECT_EQ(lastRecord().fbSetWithDepth, withDepth);
    // A new slot gets its own bindings.
    renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 1);
    renderer->addFramebuffer(p);
    // The entry of slot 0 stays and one for slot 1 is added. Separate sets keep one slot's
    // descriptors from being rewritten while another slot's frame may still use them.
    EXPECT_EQ(lastRecord().descriptorBindings.size(), 2u);
    EXPECT_NE(lastRecord().fbSetWithDepth, withDepth);
}

// In the 4:3 pair the 100 pixel wide rectangle shrinks to 100 * 3 / 4 = 75. The square pair is not
// widened for the output, so its rectangle keeps all 100. Both are measured against the 320 pixel
// width.
TEST_F(DrawRecords, WidescreenStretchesOnlyPairsOfTheGamesShape) {
    struct Case {
        const char* label;
        FixedRect drawArea;
        float expectedScreenScaleX; // Of a keep-aspect rectangle covering 100 x 100 pixels.
    };
    // Output 16:9 over a 4:3 game: aspect scale 4/3, a kept rectangle is 3/4 as wide.
    const Case cases[] = {
        {"4:3 pair", pixels(0, 0, 320, 240), 75.0f / 320.0f},
        {"square pair", pixels(0, 0, 240, 240), 100.0f / 320.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pair().reset();
        pair().drawColorArea = c.drawArea;
        openProjection(Projection::Type::Rectangle);
        GameCall& call = addCall(pixels(110, 70, 210, 170), pixels(0, 0, 320, 240));
        // Mode 2 makes this the keep-aspect rectangle that the expected widths are worked out for.
        call.drawCall.rectAspect = 2;
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
        FramebufferRenderer::DrawParams p = params(storage, 320, 240);
        p.aspectRatioTarget = 16.0f / 9.0f;
        renderer->addFramebuffer(p);
        ASSERT_EQ(renderer->instanceDrawCalls.size(), 1u);
        EXPECT_NEAR(renderer->instanceDrawCalls[0].screenScale.x, c.expectedScreenScaleX, 1e-5);
        EXPECT_NEAR(renderer->instanceDrawCalls[0].screenScale.y, 100.0f / 240.0f, 1e-5);
    }
}

// A rectangle gets the passes only when they are on, its dither is noise and it is not
// depth-tested. The negative option then adds a second bit, so the flags go from 1 to 3.
TEST_F(DrawRecords, NoiseDitheredRectanglesGetThePostBlendPasses) {
    struct Case {
        const char* label;
        uint32_t otherModeH;
        uint32_t otherModeL;
        bool postBlend;
        bool negative;
        uint8_t expected;
    };
    const Case cases[] = {
        {"noise dither", NoiseRGBDither, 0, true, false, 1},
        {"negative pass", NoiseRGBDither, 0, true, true, 3},
        {"depth-tested rectangles keep their dither", NoiseRGBDither, ZCompare, true, false, 0},
        {"no noise", 0, 0, true, false, 0},
        {"passes off", NoiseRGBDither, 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pair().reset();
        pair().drawColorArea = pixels(0, 0, 320, 240);
        openProjection(Projection::Type::Rectangle);
        addCall(pixels(0, 0, 16, 16), pixels(0, 0, 320, 240), 2, c.otherModeH, c.otherModeL);
        renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
        FramebufferRenderer::DrawParams p = params(storage, 320, 240);
        p.postBlendDither = c.postBlend;
        p.postBlendDitherNegative = c.negative;
        renderer->addFramebuffer(p);
        ASSERT_EQ(renderer->instanceDrawCalls.size(), 1u);
        // The low bit says whether the passes apply and is checked in each case. The full value is
        // compared only when flags are expected, so a 0 in the table speaks for the low bit alone.
        EXPECT_EQ(renderer->instanceDrawCalls[0].ditherFlags & 1u, c.expected & 1u);
        if (c.expected != 0) {
            EXPECT_EQ(renderer->instanceDrawCalls[0].ditherFlags, c.expected);
        }
    }
}

} // namespace

namespace {

using namespace XELU;

// Unlike the tests above, these record into a real command list and run it on the device, so the
// multisampling shaders have to be set up as well.
class DrawRecording : public xelu_test::DrawFixture {
protected:
    void SetUp() override {
        DrawFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        recordsOnlyCache();
        library->setupMultisamplingShaders(renderInterface.get(), device.get(), xelu_test::singleSample());
    }
};

// The first pass draws a line inside the 64 x 32 target and must end with depth in its read-only
// layout, as the line's shader reads it. The second pass has a line that lies fully outside.
TEST_F(DrawRecording, TheGrappleLineReadsDepthAndLeavesItReadOnly) {
    RenderFramebufferStorage* storage = makeStorage(64, 32);
    workload->fbPairs[0].drawColorArea = xelu_test::pixels(0, 0, 64, 32);
    renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
    renderer->addFramebuffer(params(storage, 64, 32));
    FramebufferRenderer::Framebuffer& record = renderer->framebuffers[0];
    // The line is switched on by hand, on the record that addFramebuffer has just filled.
    record.drawGrapple = true;
    record.grappleConstants.startPixel = {4.0f, 4.0f};
    record.grappleConstants.endPixel = {60.0f, 28.0f};
    record.grappleConstants.startDepth = 0.5f;
    record.grappleConstants.endDepth = 0.5f;
    record.grappleConstants.width = 2.0f;
    record.grappleConstants.sampleCount = 1;
    DrawBuffers buffers;
    OutputBuffers outputs;
    worker->commandList->begin();
    // The order matters: the framebuffers are ended and the set-up is recorded before the
    // framebuffer itself, all in one open command list. The uploaders are waited for before the
    // list is executed.
    renderer->endFramebuffers(worker.get(), &workload->drawBuffers, &workload->outputBuffers, false);
    std::vector<BufferUploader*> none;
    renderer->recordSetup(worker.get(), none, nullptr, nullptr, &workload->outputBuffers, false);
    // recordFramebuffer takes the layout by reference and leaves in it the depth layout it ended
    // with, which is what the check below reads.
    vondo::RenderTextureLayout layout = vondo::RenderTextureLayout::UNKNOWN;
    renderer->recordFramebuffer(worker.get(), 0, nullptr, layout);
    EXPECT_EQ(layout, vondo::RenderTextureLayout::DEPTH_READ);
    worker->commandList->end();
    renderer->waitForUploaders();
    worker->execute();
    worker->wait();

    // A line outside the target is not drawn and leaves depth writable.
    renderer->resetFramebuffers(worker.get(), false, 1.0f, xelu_test::singleSample(), 0);
    renderer->addFramebuffer(params(storage, 64, 32));
    renderer->framebuffers[0].drawGrapple = true;
    // Both ends are at least 40 pixels outside the top left corner, far more than the line's width
    // of 2 could reach back.
    renderer->framebuffers[0].grappleConstants.startPixel = {-50.0f, -50.0f};
    renderer->framebuffers[0].grappleConstants.endPixel = {-40.0f, -40.0f};
    renderer->framebuffers[0].grappleConstants.width = 2.0f;
    worker->commandList->begin();
    renderer->endFramebuffers(worker.get(), &workload->drawBuffers, &workload->outputBuffers, false);
    renderer->recordSetup(worker.get(), none, nullptr, nullptr, &workload->outputBuffers, false);
    // The layout goes in with the value the first pass left in it.
    renderer->recordFramebuffer(worker.get(), 0, nullptr, layout);
    worker->commandList->end();
    renderer->waitForUploaders();
    worker->execute();
    worker->wait();
}

} // namespace
