// Segmented addresses, fixed-point matrices, the matrix stacks at their
// limits, projection estimates, matrix inserts, the game's floating-point
// matrices and matrix groups, checked against glm and an independent
// decoding of the N64 layouts.

#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "rsp_fixture.hpp"

namespace XELU::testing {
namespace {

// Drives the RSP through its segment and matrix calls and compares its public state with values
// worked out separately. Matrices are built with glm, written to guest RAM by storeFixed or
// storeFloat, loaded by address and compared element by element; camera and perspective supply the
// view and projection that several tests combine. Storage order is shared, so the glm product a *
// b means b applied first, then a. Loading a matrix sets change flags, so tests that watch a flag
// first clear it by hand or through computeModelViewProj. Zero tolerance marks results that must
// come through without rounding.
glm::mat4 camera() {
    return glm::lookAt(glm::vec3(30.0f, 40.0f, 120.0f), glm::vec3(0.0f, 5.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
}

// Element [3][3] is 0 and [1][1] is 1 / tan(30°), about 1.73, which is why
// getCurrentProjectionType must report Perspective once this matrix reaches the projection
// estimate.
glm::mat4 perspective() { return glm::perspective(glm::radians(60.0f), 4.0f / 3.0f, 10.0f, 4000.0f); }

// The value of element (r, c) of a fixed-point matrix in guest memory, from
// its N64 layout: integer halves first, fraction halves 32 bytes later.
float decodeFixed(const GuestMemory& memory, uint32_t address, int r, int c) {
    // Byte offset of the element's half-word within either block: element (1, 2) gives 2 * 6 = 12,
    // so its integer half is at 12 and its fraction half at 44.
    const uint32_t unit = 2 * (4 * r + c);
    // Reads two guest bytes, high byte first. byteAt applies the k ^ 3 swizzle, so nothing here
    // depends on the host's byte order.
    const auto halfAt = [&](uint32_t a) { return uint16_t((memory.byteAt(a) << 8) | memory.byteAt(a + 1)); };
    // The halves are joined as unsigned bits and only then read as signed, so the fraction always
    // adds upwards: -0.5 is stored as 0xFFFF and 0x8000, giving 0xFFFF8000 = -32768.
    const int32_t fixed = int32_t((uint32_t(halfAt(address + unit)) << 16) | halfAt(address + 32 + unit));
    // A double holds any 32-bit integer exactly, so the value is rounded once, in the conversion
    // to float. That matters for exact comparisons with words that use more than 24 significant
    // bits.
    return float(double(fixed) / 65536.0);
}

// Runs three resolvers on one address: the plain one keeps the low bits, the masked one clears
// three of them and the VB one clears two, so 0x0010012F gives 0x00100128 and 0x0010012C. When
// extended RDRAM is on and the resolved address has bit 31 set, both masked forms drop that bit
// but leave the low bits alone.
TEST_F(RSPTest, SegmentedAddressesResolveByTheRulesOfExtendedRDRAM) {
    struct Case {
        const char* label;
        bool extendedRDRAM;
        uint32_t segment;
        uint32_t base;
        uint32_t address;
        uint32_t unaligned;
        uint32_t aligned;
        uint32_t alignedVB;
    };

    // In the second case 0x00FFFFF0 + 0x24 = 0x01000014; the plain result keeps the carry, while
    // the masked ones wrap to 24 bits. The direct-address case gives segment 0 a nonzero base, so
    // adding the base by mistake would show.
    const Case cases[] = {
        {"segment sum", false, 6, 0x00100000, 0x0600012F, 0x0010012F, 0x00100128, 0x0010012C},
        {"segment sum past 24 bits", false, 2, 0x00FFFFF0, 0x02000024, 0x01000014, 0x00000010, 0x00000014},
        {"bit 31 without extended RDRAM uses segment 0", false, 0, 0, 0x80401237, 0x00401237, 0x00401230, 0x00401234},
        {"direct address with extended RDRAM", true, 0, 0x00200000, 0x80401237, 0x80401237, 0x00401237, 0x00401237},
        {"segment sum with bit 31 under extended RDRAM", true, 1, 0x80100000, 0x01000013, 0x80100013, 0x00100013,
         0x00100013},
        {"segment sum without bit 31 under extended RDRAM", true, 6, 0x00100000, 0x0600012F, 0x0010012F, 0x00100128,
         0x0010012C},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset has to come before setSegment, because it clears the segment table; it also
        // keeps one case's base out of the next.
        rsp().reset();
        state.setExtendedRDRAM(c.extendedRDRAM);
        rsp().setSegment(c.segment, c.base);
        EXPECT_EQ(rsp().fromSegmented(c.address), c.unaligned);
        EXPECT_EQ(rsp().fromSegmentedMasked(c.address), c.aligned);
        EXPECT_EQ(rsp().fromSegmentedMaskedVB(c.address), c.alignedVB);
    }
}

// Sixteen segments exist, so 15 is the last index that may be written and 16 is the first that
// must be refused.
TEST_F(RSPTest, SegmentIndexBeyondTheTableFails) {
    rsp().setSegment(15, 0x1234);
    EXPECT_EQ(rsp().segments[15], 0x1234u);
    expectFailure([&] { rsp().setSegment(16, 0x1234); }, "segment index exceeds the RSP segment table");
}

// Comparison is exact because each value fits both 16.16 and a float. The extremes test sign
// handling across the halves: -1/65536 is stored as 0xFFFF and 0xFFFF, and 32767.5 as 0x7FFF and
// 0x8000.
TEST_F(RSPTest, FixedPointMatrixDecodesEveryElement) {
    // Values exactly representable in 16.16, signs and both halves exercised.
    const float rows[4][4] = {
        {1.5f, -0.5f, -1.25f, 0.0f},
        {100.015625f, -32768.0f, 32767.5f, 1.0f / 65536.0f},
        {-1.0f / 65536.0f, 2.0f, -2.75f, 0.125f},
        {320.0f, -240.5f, 0.0078125f, 1.0f},
    };
    memory.fixedMatrix(MatrixAddress, rows);
    // Without MtxProjection the load goes to the model-view stack, and without MtxPush it replaces
    // entry 0.
    rsp().matrix(MatrixAddress, MtxLoad);

    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(rsp().modelViewStack[0][r][c], rows[r][c]) << "element " << r << "," << c;
        }
    }
}

// A push on a full stack must neither grow it nor be dropped as a whole: the matrix operation
// still applies to the top entry, and the entry below keeps its value.
TEST_F(RSPTest, ModelViewPushAtTheLimitChangesTheTopInPlace) {
    const glm::mat4 a = glm::translate(Identity, glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 b = glm::scale(Identity, glm::vec3(2.0f, 0.5f, 4.0f));
    storeFixed(memory, MatrixAddress, a);
    storeFixed(memory, MatrixAddress + 64, b);
    // Segment 3 starts at 0x800, so the segmented address used later is 0x03000840, which resolves
    // to 0x800 + 0x840 = 0x1040, the place of the second matrix.
    rsp().setSegment(3, 0x800);

    rsp().matrix(MatrixAddress, MtxLoad);
    // The stack starts at one entry, so 31 pushes fill it and the other nine hit the limit.
    for (int i = 0; i < 40; i++) {
        rsp().matrix(MatrixAddress, MtxLoad | MtxPush);
    }

    EXPECT_EQ(rsp().modelViewStackSize, RSP::ModelViewStackDepth);

    // Multiply at depth 32: no push, the top becomes b x top (b applied first).
    const uint32_t segmented = 0x03000000 | (MatrixAddress + 64 - 0x800);
    rsp().matrix(segmented, MtxMul | MtxPush);
    EXPECT_EQ(rsp().modelViewStackSize, RSP::ModelViewStackDepth);
    expectMatrixNear(rsp().modelViewStack[31], a * b, 1e-5f);
    expectMatrixNear(rsp().modelViewStack[30], a, 1e-5f);
    // Both forms of the address are recorded for the entry: the segmented one as the command gave
    // it and the physical one after segment resolution.
    EXPECT_EQ(rsp().modelViewSegmentedAddresses[31], segmented);
    EXPECT_EQ(rsp().modelViewPhysicalAddresses[31], MatrixAddress + 64);
    EXPECT_TRUE(rsp().modelViewProjChanged);
}

// With room on the stack, the push duplicates the top and the multiply changes only the copy. The
// rotation is quantized for the expected values because its sines and cosines do not fit 16.16;
// the translation does, so it is used as it is.
TEST_F(RSPTest, ModelViewPushCopiesTheTopBeforeMultiplying) {
    const glm::mat4 a = glm::rotate(Identity, 0.5f, glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 b = glm::translate(Identity, glm::vec3(-4.0f, 8.0f, 1.0f));
    storeFixed(memory, MatrixAddress, quantized(a));
    storeFixed(memory, MatrixAddress + 64, b);
    rsp().matrix(MatrixAddress, MtxLoad);
    rsp().matrix(MatrixAddress + 64, MtxMul | MtxPush);

    EXPECT_EQ(rsp().modelViewStackSize, 2);
    expectMatrixNear(rsp().modelViewStack[0], quantized(a), 1e-6f);
    expectMatrixNear(rsp().modelViewStack[1], quantized(a) * b, 1e-5f);
}

// Pop counts are clamped rather than refused: 5 from a stack of 3 leaves one entry. A count of 0
// must not mark the combined matrix as changed, since the top stays the same.
TEST_F(RSPTest, PopMatrixStopsAtOneEntry) {
    storeFixed(memory, MatrixAddress, Identity);
    rsp().matrix(MatrixAddress, MtxLoad);
    rsp().matrix(MatrixAddress, MtxLoad | MtxPush);
    rsp().matrix(MatrixAddress, MtxLoad | MtxPush);
    // Clears modelViewProjChanged, which the loads above have set; otherwise the check after
    // popMatrix(0) could not tell an untouched flag from a stale one.
    rsp().computeModelViewProj();
    ASSERT_EQ(rsp().modelViewStackSize, 3);

    rsp().popMatrix(0);
    EXPECT_EQ(rsp().modelViewStackSize, 3);
    EXPECT_FALSE(rsp().modelViewProjChanged);

    rsp().popMatrix(5);
    EXPECT_EQ(rsp().modelViewStackSize, 1);
    EXPECT_TRUE(rsp().modelViewProjChanged);
}

// The game hands over one combined matrix, and the RSP splits it into a view and a projection. The
// combined entry must match exactly, while the two factors get a tolerance of 2e-3 because they
// are recovered from a product already rounded to 16.16.
TEST_F(RSPTest, ProjectionLoadEstimatesViewAndProjection) {
    const glm::mat4 viewProj = quantized(perspective() * camera());
    storeFixed(memory, MatrixAddress, viewProj);
    rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);

    expectMatrixNear(rsp().viewProjStack[0], viewProj, 0.0f);
    expectMatrixNear(rsp().viewStack[0], camera(), 2e-3f);
    expectMatrixNear(rsp().projStack[0], perspective(), 2e-3f);
    EXPECT_EQ(rsp().projectionPhysicalAddresses[0], MatrixAddress);
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewProjChanged);
    EXPECT_FALSE(rsp().invViewProjValid);
    EXPECT_EQ(rsp().getCurrentProjectionType(), Projection::Type::Perspective);
}

// A projection without a camera in it must pass through the split untouched, so both estimates are
// compared with zero tolerance.
TEST_F(RSPTest, PlainPerspectiveLoadLeavesTheViewAtIdentity) {
    const glm::mat4 projection = quantized(perspective());
    storeFixed(memory, MatrixAddress, projection);
    rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);

    expectMatrixNear(rsp().projStack[0], projection, 0.0f);
    expectMatrixNear(rsp().viewStack[0], Identity, 0.0f);
}

// After the split, a further multiply has to land in one of the two estimates. An affine factor is
// taken as camera movement and goes to the view; a projective one goes to the projection. An
// identity factor must leave both estimates as they were, and the combined matrix takes the factor
// in all three cases.
TEST_F(RSPTest, ProjectionMultiplyGoesToTheViewOrTheProjectionEstimate) {
    struct Case {
        const char* label;
        glm::mat4 factor;
        bool multipliesView;
        bool multipliesProjection;
    };

    glm::mat4 projective = quantized(glm::perspective(glm::radians(45.0f), 1.0f, 1.0f, 100.0f));
    const Case cases[] = {
        {"affine factor", glm::translate(Identity, glm::vec3(0.0f, 0.0f, -16.0f)), true, false},
        {"projective factor", projective, false, true},
        {"identity", Identity, false, true},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rsp().reset();
        const glm::mat4 viewProj = quantized(perspective() * camera());
        storeFixed(memory, MatrixAddress, viewProj);
        storeFixed(memory, MatrixAddress + 64, c.factor);
        rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
        // The estimates are copied before the multiply and used as the base for the expected
        // values, so the error of the split itself does not count against the tighter 1e-4
        // tolerance.
        const glm::mat4 view = toGlm(rsp().viewStack[0]);
        const glm::mat4 proj = toGlm(rsp().projStack[0]);
        rsp().matrix(MatrixAddress + 64, MtxProjection | MtxMul);

        expectMatrixNear(rsp().viewProjStack[0], viewProj * c.factor, 1e-3f);
        expectMatrixNear(rsp().viewStack[0], c.multipliesView ? view * c.factor : view, 1e-4f);
        expectMatrixNear(rsp().projStack[0], c.multipliesProjection ? proj * c.factor : proj, 1e-4f);
    }
}

// A push duplicates the top along with its physical address and marks nothing, because the current
// projection stays the same. A pop marks the projection as changed, but only if an entry was
// really removed.
TEST_F(RSPTest, ProjectionStackPushAndPopAtTheLimits) {
    storeFixed(memory, MatrixAddress, quantized(perspective()));
    rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
    // Clears modelViewProjChanged, and the next line clears projectionChanged by hand, so the
    // refused pop below can be seen to leave both alone.
    rsp().computeModelViewProj();
    rsp().projectionChanged = false;

    rsp().popProjectionMatrix();
    EXPECT_EQ(rsp().projectionStackSize, 1);
    EXPECT_FALSE(rsp().projectionChanged);
    EXPECT_FALSE(rsp().modelViewProjChanged);

    for (int i = 0; i < 20; i++) {
        rsp().pushProjectionMatrix();
    }

    EXPECT_EQ(rsp().projectionStackSize, RSP::ProjectionStackDepth);
    expectMatrixNear(rsp().projStack[15], quantized(perspective()), 0.0f);
    EXPECT_EQ(rsp().projectionPhysicalAddresses[15], MatrixAddress);
    EXPECT_FALSE(rsp().projectionChanged);

    // Set by hand so that the pop has a valid inverse to invalidate; the cached inverse belongs to
    // the projection being removed.
    rsp().invViewProjValid = true;
    rsp().popProjectionMatrix();
    EXPECT_EQ(rsp().projectionStackSize, 15);
    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewProjChanged);
    EXPECT_FALSE(rsp().invViewProjValid);
}

TEST_F(RSPTest, InsertMatrixWritesIntoTheFixedPointLayout) {
    // The oracle writes the same 32-bit word into a copy of the matrix in
    // guest memory and decodes the result from the N64 layout.
    enum Target {
        // The order is used in arithmetic below: each value times 64, minus 128, is the offset
        // where that matrix's 64 bytes begin, so ModelView starts at -128, ViewProjection at -64
        // and Merged at 0.
        ModelView,
        ViewProjection,
        Merged,
        None
    };
    struct Case {
        const char* label;
        int32_t offset;
        uint32_t value;
        Target target;
    };

    // The first case replaces the integer halves of 0.5 and 1.25 with 2 and 3 and keeps the
    // fractions, giving 2.5 and 3.25. The second replaces fractions: -3.5 is stored as -4 + 0.5,
    // so 0xC000 makes it -3.25. At offset 62 only the upper half, 0xABCD, falls inside the matrix;
    // the lower half lies past its end and must change nothing.
    const Case cases[] = {
        {"model-view integer halves", -128, 0x00020003, ModelView},
        {"model-view fraction halves", -128 + 40, 0x4000C000, ModelView},
        {"view-projection integer halves", -64 + 8, 0xFFFF0001, ViewProjection},
        {"merged matrix integer halves", 20, 0x00070009, Merged},
        {"merged matrix fraction halves", 32 + 28, 0x12345678, Merged},
        {"half-word offset crossing a row", -128 + 6, 0x0005FFFB, ModelView},
        {"last half-word of the layout", 62, 0xABCD1234, Merged},
        {"offset above the merged matrix", 64, 0x00010001, None},
        {"offset below the model-view matrix", -129, 0x00010001, None},
    };

    const glm::mat4 original = quantized(glm::mat4(0.5f, 1.25f, -0.75f, 0.0f, 2.5f, -3.5f, 0.125f, 0.0f, 1.0f, 0.0f,
                                                   -1.5f, 0.0f, 4.0f, -8.0f, 16.25f, 1.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rsp().reset();
        // Written again for each case, because the oracle below overwrites part of this copy.
        storeFixed(memory, MatrixAddress, original);
        rsp().matrix(MatrixAddress, MtxLoad);
        rsp().matrix(MatrixAddress, MtxProjection | MtxLoad);
        rsp().forceMatrix(MatrixAddress);
        // The loads and forceMatrix above have set these flags, so they are put into the opposite
        // state last; any change seen afterwards comes from insertMatrix.
        rsp().projectionChanged = false;
        rsp().invViewProjValid = true;
        rsp().modelViewProjInserted = false;

        rsp().insertMatrix(c.offset, c.value);

        const float4x4* changed = nullptr;
        if (c.target != None) {
            // Turns the command's offset into a byte offset within the target matrix: -64 + 8 for
            // ViewProjection gives -56 + 128 - 64 = 8, the first half-word of row 1.
            const int32_t e = c.offset + 128 - 64 * int32_t(c.target);
            memory.word(MatrixAddress + e, c.value);
            changed = (c.target == ModelView)        ? &rsp().modelViewStack[0]
                      : (c.target == ViewProjection) ? &rsp().viewProjStack[0]
                                                     : &rsp().modelViewProj;
        }

        // All three matrices are checked in full, so a write that reaches the wrong matrix or a
        // neighbouring element fails too. When the target is None, changed stays null and all of
        // them must equal the original.
        const float4x4* matrices[3] = {&rsp().modelViewStack[0], &rsp().viewProjStack[0], &rsp().modelViewProj};
        for (const float4x4* m : matrices) {
            for (int r = 0; r < 4; r++) {
                for (int col = 0; col < 4; col++) {
                    const float expected =
                        (m == changed) ? decodeFixed(memory, MatrixAddress, r, col) : original[r][col];
                    EXPECT_EQ((*m)[r][col], expected) << "element " << r << "," << col;
                }
            }
        }

        EXPECT_EQ(rsp().modelViewProjInserted, c.target == Merged);
        EXPECT_EQ(rsp().projectionChanged, c.target == ViewProjection);
        EXPECT_EQ(rsp().invViewProjValid, c.target != ViewProjection);
    }
}

// A forced matrix takes the place of the computed product, so the pending recomputation must be
// cancelled. The flag is set beforehand to make its clearing visible.
TEST_F(RSPTest, ForcedMatrixReplacesTheMergedMatrix) {
    const glm::mat4 merged = quantized(perspective() * camera());
    storeFixed(memory, MatrixAddress, merged);
    rsp().modelViewProjChanged = true;
    rsp().forceMatrix(MatrixAddress);

    expectMatrixNear(rsp().modelViewProj, merged, 0.0f);
    EXPECT_FALSE(rsp().modelViewProjChanged);
    EXPECT_TRUE(rsp().modelViewProjInserted);
}

// The view and projection arrive in separate calls, so the product and its inverse are only right
// once both have been made. The stored matrices must match bit for bit; derived ones get a
// relative tolerance.
TEST_F(RSPTest, FloatMatricesOfTheGameGiveTheirProductAndInverses) {
    storeFloat(memory, MatrixAddress, camera());
    storeFloat(memory, MatrixAddress + 64, perspective());
    rsp().setViewMatrixFloat(MatrixAddress);
    rsp().setProjectionMatrixFloat(MatrixAddress + 64);

    const glm::mat4 viewProj = perspective() * camera();
    expectMatrixNear(rsp().extendedViewMatrix, camera(), 0.0f);
    expectMatrixNear(rsp().extendedProjMatrix, perspective(), 0.0f);
    expectMatrixNear(rsp().extendedViewProjMatrix, viewProj, 1e-4f);
    expectMatrixNear(rsp().invExtendedViewMatrix, glm::inverse(camera()), 1e-4f);
    expectMatrixNear(rsp().invExtendedProjMatrix, glm::inverse(perspective()), 1e-4f);
    expectMatrixNear(rsp().invExtendedViewProjMatrix, glm::inverse(viewProj), 1e-4f);
    // Only the upper 3x3 block is compared, which leaves out the translation row and the w column.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(rsp().extendedViewProjRotation[r][c], viewProj[r][c], 1e-5f);
        }
    }

    EXPECT_TRUE(rsp().projectionChanged);
    EXPECT_TRUE(rsp().modelViewProjChanged);
    EXPECT_TRUE(rsp().lightsChanged);
    EXPECT_TRUE(rsp().lookAtChanged);
}

// Takes the same load and push flags as the fixed-point command. Nothing passes through 16.16, so
// even the rotation's sines must arrive exactly.
TEST_F(RSPTest, FloatMatrixCommandAppliesLikeTheFixedOne) {
    const glm::mat4 model =
        glm::rotate(glm::translate(Identity, glm::vec3(3.0f, 0.0f, -7.0f)), 1.1f, glm::vec3(1.0f, 0.0f, 0.0f));
    storeFloat(memory, MatrixAddress, model);
    rsp().matrixFloat(MatrixAddress, MtxLoad | MtxPush);

    EXPECT_EQ(rsp().modelViewStackSize, 2);
    expectMatrixNear(rsp().modelViewStack[1], model, 0.0f);
}

// Writes the estimate directly, without a load. Perspective needs [3][3] equal to zero and [1][1]
// clearly away from zero, judged by magnitude so that a flipped y axis still counts. NaN compares
// unequal to zero and therefore falls on the orthographic side.
TEST_F(RSPTest, ProjectionTypeOfTheProjectionEstimate) {
    struct Case {
        const char* label;
        float m33;
        float m11;
        Projection::Type type;
    };

    const Case cases[] = {
        {"w row present", 1.0f, 1.5f, Projection::Type::Orthographic},
        {"NaN counts as not zero", std::numeric_limits<float>::quiet_NaN(), 1.5f, Projection::Type::Orthographic},
        {"perspective", 0.0f, 1.5f, Projection::Type::Perspective},
        {"negative vertical scale", 0.0f, -1.5f, Projection::Type::Perspective},
        {"degenerate vertical scale", 0.0f, 1e-7f, Projection::Type::Orthographic},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        rsp().projStack[0] = {};
        rsp().projStack[0][3][3] = c.m33;
        rsp().projStack[0][1][1] = c.m11;
        EXPECT_EQ(rsp().getCurrentProjectionType(), c.type);
    }
}

TEST_F(RSPTest, MatrixGroupStacksPushPopAndStayWithinTheirDepth) {
    // The second argument of matrixId asks for a push and the third picks the projection stack
    // over the model-view one.
    const auto push = [&](uint32_t id, bool projection) {
        rsp().matrixId(id, true, projection, false, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, false, false);
    };

    push(10, false);
    push(11, false);
    push(12, false);
    EXPECT_EQ(rsp().modelViewGroupStackSize, 4);
    EXPECT_EQ(rsp().modelViewGroupStack[3].id, 12u);
    EXPECT_FALSE(rsp().modelViewGroupStack[3].decompose);
    // The bottom entry is the default group, which is why three pushes give a size of 4 and a pop
    // of 3 returns to it.
    EXPECT_EQ(rsp().modelViewGroupStack[0], TransformGroup{});
    EXPECT_TRUE(rsp().modelViewGroupChanged);
    EXPECT_FALSE(rsp().projectionGroupChanged);

    rsp().modelViewGroupChanged = false;
    rsp().popMatrixId(0, false);
    EXPECT_EQ(rsp().modelViewGroupStackSize, 4);
    EXPECT_FALSE(rsp().modelViewGroupChanged);

    rsp().popMatrixId(3, false);
    EXPECT_EQ(rsp().modelViewGroupStackSize, 1);
    EXPECT_TRUE(rsp().modelViewGroupChanged);

    for (uint32_t i = 0; i < 300; i++) {
        push(100 + i, true);
    }

    EXPECT_EQ(rsp().projectionGroupStackSize, RSP::GroupStackDepth);
    EXPECT_EQ(rsp().projectionGroupStack[255].id, 399u);
    // Push n writes id 99 + n to entry n, so entry 254 holds 353. From push 255 on, the stack is
    // full and each push replaces entry 255, ending with 399.
    EXPECT_EQ(rsp().projectionGroupStack[254].id, 353u);

    // Without push the top is overwritten.
    rsp().matrixId(7, false, true, true, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 1, false, false);
    EXPECT_EQ(rsp().projectionGroupStackSize, RSP::GroupStackDepth);
    EXPECT_EQ(rsp().projectionGroupStack[255].id, 7u);
    EXPECT_EQ(rsp().projectionGroupStack[255].editable, 1);
}

} // namespace
} // namespace XELU::testing
