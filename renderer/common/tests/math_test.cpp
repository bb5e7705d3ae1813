/*
 * Checks the common rectangle, fixed-point and matrix code against glm as a second implementation
 * and against values worked out by hand. Matrices cross to glm and back as the same sixteen
 * floats, so an expected value is usually computed in glm, converted, and compared element by
 * element within an absolute tolerance. Fixed-point input starts as big-endian bytes and is packed
 * into host words before it is decoded. The tests share constant data and small helpers but no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "xelu/common/math.hpp"

namespace {

using namespace XELU;

// Our matrices are row-major for row vectors; glm's are column-major for
// column vectors. The same 16 floats therefore describe the same transform.
// Element (i, j) of ours is element [i][j] of glm's storage.
glm::mat4 toGlm(const float4x4& m) {
    // The two loops write all sixteen elements, so the starting contents of g do not matter. A
    // translation, held in row 3 on our side, lands in glm's column 3.
    glm::mat4 g;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            g[i][j] = m[i][j];
        }
    }
    return g;
}

// Uses the same index order as toGlm, so converting there and back returns the original floats bit
// for bit and adds no error to a comparison.
float4x4 fromGlm(const glm::mat4& g) {
    float4x4 m;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            m[i][j] = g[i][j];
        }
    }
    return m;
}

// EXPECT rather than ASSERT, so one run reports each element that differs. The tolerance is
// absolute: large elements need one that also covers their own rounding.
void expectNear(const float4x4& a, const float4x4& b, float tolerance) {
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(a[r][c], b[r][c], tolerance) << "element " << r << "," << c;
        }
    }
}

// FixedRect

TEST(FixedRectTest, NullEmptyMergeAndIntersection) {
    // The default rectangle is inverted as far as it can be. Its left and top lose to any other
    // value in a minimum, and its right and bottom lose in a maximum.
    const FixedRect null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(null.isEmpty());
    EXPECT_EQ(null, FixedRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN));

    FixedRect r(0, 0, 40, 40);
    r.merge(null);
    EXPECT_EQ(r, FixedRect(0, 0, 40, 40));
    // A plain minimum and maximum would stretch r to (0, 0, 70, 90), so merge has to reject an
    // inverted argument, not just the default one.
    r.merge(FixedRect(80, 80, 70, 90)); // null: right of left
    EXPECT_EQ(r, FixedRect(0, 0, 40, 40));
    // Each edge moves outward on its own: left min(0, -4) = -4, top min(0, 8) = 0, right max(40,
    // 12) = 40, bottom max(40, 60) = 60.
    r.merge(FixedRect(-4, 8, 12, 60));
    EXPECT_EQ(r, FixedRect(-4, 0, 40, 60));

    // Accumulating bounds starts from the null rectangle: the first merge has to give exactly its
    // argument, with no trace of the origin.
    FixedRect grown;
    grown.merge(FixedRect(4, 8, 12, 16));
    EXPECT_EQ(grown, FixedRect(4, 8, 12, 16));
    grown.reset();
    EXPECT_TRUE(grown.isNull());

    // Intersection takes the larger left and top and the smaller right and bottom. Disjoint input
    // therefore comes out inverted, here 80 against 40, and reads as null without a special case.
    const FixedRect apart = FixedRect(0, 0, 40, 40).intersection(FixedRect(80, 80, 120, 120));
    EXPECT_EQ(apart, FixedRect(80, 80, 40, 40));
    EXPECT_TRUE(apart.isNull());
    EXPECT_EQ(FixedRect(0, 0, 40, 40).intersection(FixedRect(20, -8, 60, 30)), FixedRect(20, 0, 40, 30));
    EXPECT_TRUE(FixedRect(0, 0, 40, 40).intersection(null).isNull());

    // Null means that an edge pair is inverted; empty also covers zero width or height. (0, 0, 4,
    // 0) is empty but not null, and in (4, 0, 0, 4) the horizontal pair alone is enough to make it
    // null.
    const struct {
        FixedRect rect;
        bool isNull;
        bool isEmpty;
    } shapes[] = {
        {FixedRect(0, 0, 0, 0), false, true},
        {FixedRect(0, 0, 4, 0), false, true},
        {FixedRect(0, 0, 4, 4), false, false},
        {FixedRect(4, 0, 0, 4), true, true},
    };
    for (const auto& s : shapes) {
        EXPECT_EQ(s.rect.isNull(), s.isNull);
        EXPECT_EQ(s.rect.isEmpty(), s.isEmpty);
    }
}

TEST(FixedRectTest, ContainsAndFullyInside) {
    // Containment includes all four edges: (40, 40) is inside although it lies on right and
    // bottom, while 3 and 41 are each one unit out.
    const FixedRect r(4, 4, 40, 40);
    const struct {
        int32_t x, y;
        bool inside;
    } points[] = {{4, 4, true}, {40, 40, true}, {3, 10, false}, {10, 41, false}, {20, 20, true}};
    for (const auto& p : points) {
        EXPECT_EQ(r.contains(p.x, p.y), p.inside) << p.x << "," << p.y;
    }
    // No x is both at least INT32_MAX and at most INT32_MIN, so the null rectangle contains no
    // point.
    EXPECT_FALSE(FixedRect().contains(0, 0));

    // The argument is the inner rectangle and r the outer one. Equal rectangles count as inside; a
    // left of 0 or a right of 44 passes r's edges at 4 and 40.
    EXPECT_TRUE(r.fullyInside(FixedRect(4, 4, 40, 40)));
    EXPECT_TRUE(r.fullyInside(FixedRect(8, 8, 12, 12)));
    EXPECT_FALSE(r.fullyInside(FixedRect(0, 8, 12, 12)));
    EXPECT_FALSE(r.fullyInside(FixedRect(8, 8, 44, 12)));
}

TEST(FixedRectTest, PixelCoordinatesAndScaling) {
    // Coordinates count quarter pixels, and the flag picks rounding up instead of down. 5 is 1.25
    // pixels, giving 1 or 2. -5 is -1.25, giving -2 or -1, so rounding down must go toward
    // negative infinity, where plain integer division would give -1.
    const struct {
        int32_t value;
        int32_t down;
        int32_t up;
    } coordinates[] = {{5, 1, 2}, {4, 1, 1}, {0, 0, 0}, {3, 0, 1}, {-5, -2, -1}, {-4, -1, -1}};
    for (const auto& c : coordinates) {
        SCOPED_TRACE(c.value);
        // One value on all four edges lets a single table row check the four accessors against the
        // same results.
        const FixedRect r(c.value, c.value, c.value, c.value);
        EXPECT_EQ(r.left(false), c.down);
        EXPECT_EQ(r.left(true), c.up);
        EXPECT_EQ(r.top(false), c.down);
        EXPECT_EQ(r.top(true), c.up);
        EXPECT_EQ(r.right(false), c.down);
        EXPECT_EQ(r.right(true), c.up);
        EXPECT_EQ(r.bottom(false), c.down);
        EXPECT_EQ(r.bottom(true), c.up);
    }
    // The first flag rounds the near edge and the second the far edge, before the subtraction.
    // With top 1 and bottom 9, (true, false) gives 2 - 1 = 1 and (false, true) gives 3 - 0 = 3.
    EXPECT_EQ(FixedRect(0, 0, 5, 0).width(false, true), 2);
    EXPECT_EQ(FixedRect(0, 0, 5, 0).width(false, false), 1);
    EXPECT_EQ(FixedRect(1, 1, 5, 9).height(true, false), 1);
    EXPECT_EQ(FixedRect(1, 1, 5, 9).height(false, true), 3);

    // Edges go out to whole pixels before the factor applies: right 9 is 2.25 pixels, becomes 3,
    // and doubled is 6 pixels or 24 units, not 18.
    EXPECT_EQ(FixedRect(4, 4, 9, 9).scaled(2.0f, 2.0f), FixedRect(8, 8, 24, 24));
    // The scaled edges are rounded outward once more. Left is 1 * 1.5 = 1.5 pixels, down to 1, or
    // 4 units; right is 3 * 1.5 = 4.5, up to 5, or 20 units.
    EXPECT_EQ(FixedRect(4, 8, 9, 13).scaled(1.5f, 0.5f), FixedRect(4, 4, 20, 8));
    // The null rectangle's extremes neither overflow nor trap.
    EXPECT_EQ(FixedRect().left(true), INT32_MAX / 4 + 1);
    // No result is compared here; the call just has to finish, with products far outside the range
    // of int32_t.
    FixedRect().scaled(16.0f, 16.0f);
}

// FixedMatrix

// Builds the matrix as the N64 lays it out (big-endian: 16 integer halves
// then 16 fraction halves) and stores it as RDRAM does, in host-order words.
FixedMatrix fromN64(const int16_t (&integer)[16], const uint16_t (&fraction)[16]) {
    uint8_t bytes[64];
    for (int i = 0; i < 16; i++) {
        // Going through uint16_t makes the shift work on the bit pattern, so -1 becomes the bytes
        // 0xFF and 0xFF.
        bytes[2 * i] = uint8_t(uint16_t(integer[i]) >> 8);
        bytes[2 * i + 1] = uint8_t(uint16_t(integer[i]) & 0xFF);
        bytes[32 + 2 * i] = uint8_t(fraction[i] >> 8);
        bytes[32 + 2 * i + 1] = uint8_t(fraction[i] & 0xFF);
    }
    uint32_t words[16];
    for (int w = 0; w < 16; w++) {
        // Packing by shifts gives the same word values on any host. On a little-endian one the two
        // halves of a word trade places in memory: integers 1 and -1 form 0x0001FFFF, stored as FF
        // FF 01 00, so the half for column 1 comes first.
        words[w] = (uint32_t(bytes[4 * w]) << 24) | (uint32_t(bytes[4 * w + 1]) << 16) |
                   (uint32_t(bytes[4 * w + 2]) << 8) | bytes[4 * w + 3];
    }
    FixedMatrix m;
    // Copies raw bytes, which requires FixedMatrix to be trivially copyable and no larger than the
    // 64 bytes of words.
    std::memcpy(&m, words, sizeof(m));
    return m;
}

TEST(FixedMatrixTest, ElementsFromRdramWords) {
    // The values mix signs with fractions, including the smallest fraction 0x0001 and the largest
    // 0xFFFF, so that a wrong sign extension or swapped halves would show.
    const int16_t integer[16] = {1, -1, 0, 0, 2, 0, -3, 0, 0, 0, 1, 0, 100, -200, 300, 1};
    const uint16_t fraction[16] = {0x8000, 0x8000, 0x4000, 0, 0, 0x0001, 0xFFFF, 0, 0, 0, 0, 0, 0x1234, 0xABCD, 0, 0};
    const FixedMatrix m = fromN64(integer, fraction);
    const float4x4 f = m.toMatrix4x4();
    for (uint32_t i = 0; i < 16; i++) {
        // A double holds each 16.16 value exactly, so the one rounding is the cast to float and
        // the comparison can be exact. The fraction is added upward for negative integers too: -3
        // with 0xFFFF is -131073 / 65536, about -2.000015.
        const double expected = (double(integer[i]) * 65536.0 + double(fraction[i])) / 65536.0;
        EXPECT_EQ(m.toFloat(i / 4, i % 4), float(expected)) << "element " << i;
        EXPECT_EQ(f[i / 4][i % 4], float(expected)) << "element " << i;
    }
    // Literal results guard against the formula above and the code sharing one mistake: integer -1
    // with fraction 0x8000 is -1 + 0.5 = -0.5.
    EXPECT_EQ(m.toFloat(0, 0), 1.5f);
    EXPECT_EQ(m.toFloat(0, 1), -0.5f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(-1, 0x8000), -0.5f);
    EXPECT_EQ(FixedMatrix::fixedToFloat(0, 0x4000), 0.25f);
}

TEST(FixedMatrixTest, HalfWordWrites) {
    // A write replaces one half of the 16.16 form and keeps the other. -0.5 is integer -1 plus
    // fraction 0x8000, so a new integer of 2 gives 2.5, and a new fraction of 0 gives -1.0 rather
    // than 0.
    const struct {
        const char* label;
        float start;
        bool integerHalf;
        uint16_t half;
        float expected;
    } cases[] = {
        {"integer of 1.5", 1.5f, true, 3, 3.5f},
        {"integer of -0.5", -0.5f, true, 2, 2.5f},
        {"negative integer", 0.25f, true, uint16_t(-2), -1.75f},
        {"fraction of 1.5", 1.5f, false, 0x4000, 1.25f},
        {"fraction of -0.5", -0.5f, false, 0x0000, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        float4x4 m = float4x4::identity();
        // An off-diagonal element with different row and column numbers, so swapped indices would
        // miss it.
        m[2][1] = c.start;
        if (c.integerHalf) {
            FixedMatrix::modifyMatrix4x4Integer(m, 2, 1, int16_t(c.half));
        } else {
            FixedMatrix::modifyMatrix4x4Fraction(m, 2, 1, c.half);
        }
        EXPECT_EQ(m[2][1], c.expected);
        // A diagonal element elsewhere must keep its value through the write.
        EXPECT_EQ(m[0][0], 1.0f);
    }
}

// Matrix functions

const float4x4 Sample = {
    {{2.0f, 0.5f, -1.0f, 0.0f}, {0.25f, 3.0f, 0.0f, 0.1f}, {1.0f, -2.0f, 4.0f, 0.0f}, {5.0f, 6.0f, 7.0f, 1.0f}}};

TEST(MatrixTest, ProductsInverseAndDeterminantAgreeWithGlm) {
    // A turn about a slanted axis is not symmetric, so a transposed operand or result would change
    // the numbers.
    const float4x4 other = fromGlm(glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1.0f, 2.0f, 3.0f))));
    // Row vectors: a x b applies a first, which glm writes b * a.
    expectNear(interop::mul(Sample, other), fromGlm(toGlm(other) * toGlm(Sample)), 1e-5f);
    expectNear(interop::inverse(Sample), fromGlm(glm::inverse(toGlm(Sample))), 1e-5f);
    EXPECT_NEAR(interop::determinant(Sample), glm::determinant(toGlm(Sample)), 1e-4f);
    // The point is a row on our side and a column on glm's, with the same floats in between. The
    // first component is 1 * 2 + 2 * 0.25 + 3 * 1 + 1 * 5 = 10.5.
    const float4 p = {1.0f, 2.0f, 3.0f, 1.0f};
    const glm::vec4 gp = toGlm(Sample) * glm::vec4(1.0f, 2.0f, 3.0f, 1.0f);
    const float4 rp = interop::mul(p, Sample);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(rp[i], gp[i], 1e-5f);
    }
}

TEST(MatrixTest, PredicatesAndInterpolation) {
    // The answer depends on [3][3] here, as the rest stays identity: about 0 or about 1 means no
    // combined view and projection. 1 + 1e-7 is one float step above 1, so the comparison needs a
    // tolerance.
    const struct {
        float m33;
        bool viewProj;
    } viewProj[] = {{1.0f, false}, {0.0f, false}, {0.5f, true}, {1.0f + 1e-7f, false}, {-1.0f, true}};
    for (const auto& c : viewProj) {
        float4x4 m = float4x4::identity();
        m[3][3] = c.m33;
        EXPECT_EQ(isMatrixViewProj(m), c.viewProj) << c.m33;
    }

    EXPECT_TRUE(isMatrixIdentity(float4x4::identity()));
    EXPECT_FALSE(isMatrixIdentity(matrixScale(2.0f)));
    EXPECT_TRUE(isMatrixAffine(matrixTranslation({1.0f, 2.0f, 3.0f})));
    // Sample's last column holds 0.1 in row 1, where an affine matrix for row vectors needs 0, 0,
    // 0, 1.
    EXPECT_FALSE(isMatrixAffine(Sample));
    EXPECT_FALSE(matrixIsNaN(Sample));
    float4x4 nan = Sample;
    // One bad element, away from the diagonal and in the last column, has to be enough.
    nan[2][3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(matrixIsNaN(nan));
    // The difference sums absolute values: |1 - 2| + |1 - 0.5| = 1.5. Signed differences would
    // partly cancel to -0.5.
    EXPECT_FLOAT_EQ(matrixDifference(float4x4::identity(), matrixScale({2.0f, 0.5f, 1.0f})), 1.5f);
    EXPECT_EQ(matrixScale({2.0f, 3.0f, 4.0f}), fromGlm(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f))));
    EXPECT_EQ(matrixTranslation({2.0f, 3.0f, 4.0f}),
              fromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f))));

    const float4x4 a = float4x4::identity();
    const float4x4 b = Sample;
    const float t = 0.25f;
    // The reference blend for one element. With identity as a and a weight of 0.25, element [3][0]
    // is 0 + (5 - 0) * 0.25 = 1.25.
    const auto mix = [&](int r, int c) { return a[r][c] + (b[r][c] - a[r][c]) * t; };
    const float4x4 all = lerpMatrix(a, b, t);
    // Blends the upper 3x3 alone; the translation row and the last column come from b unchanged.
    const float4x4 basis = lerpMatrix3x3(a, b, t);
    const struct {
        const char* label;
        bool translation, basis, lastColumn;
    } parts[] = {
        {"none", false, false, false},       {"basis", false, true, false},    {"translation", true, false, false},
        {"last column", false, false, true}, {"everything", true, true, true},
    };
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_FLOAT_EQ(all[r][c], mix(r, c));
            EXPECT_FLOAT_EQ(basis[r][c], (r < 3 && c < 3) ? mix(r, c) : b[r][c]);
        }
    }
    for (const auto& p : parts) {
        SCOPED_TRACE(p.label);
        const float4x4 m = lerpMatrixComponents(a, b, p.translation, p.basis, p.lastColumn, t);
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                // The three flags cover separate regions that together fill the matrix: the upper
                // 3x3, the first three elements of row 3, and the whole last column including
                // [3][3]. Elements of a region that is switched off must equal b, not a.
                const bool mixed =
                    (p.basis && r < 3 && c < 3) || (p.translation && r == 3 && c < 3) || (p.lastColumn && c == 3);
                EXPECT_FLOAT_EQ(m[r][c], mixed ? mix(r, c) : b[r][c]) << r << "," << c;
            }
        }
    }
}

TEST(MatrixTest, ProjectionParametersOfAGlmPerspective) {
    const struct {
        float fov, aspect, nearPlane, farPlane;
    } cases[] = {{1.0f, 4.0f / 3.0f, 10.0f, 5000.0f}, {0.5f, 16.0f / 9.0f, 0.5f, 100.0f}, {2.0f, 1.0f, 1.0f, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fov);
        const float4x4 p = fromGlm(glm::perspective(c.fov, c.aspect, c.nearPlane, c.farPlane));
        // Tolerances scale with the plane distance, which runs from 0.5 to 5000. The far plane is
        // the sensitive one: with far much larger than near, [2][2] is close to -1 and recovering
        // the distance subtracts nearly equal numbers.
        EXPECT_NEAR(nearPlaneFromProj(p), c.nearPlane, c.nearPlane * 1e-3f);
        EXPECT_NEAR(farPlaneFromProj(p), c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(fovFromProj(p), c.fov, 1e-5f);
    }
    // Lower bounds.
    const float4x4 zero{};
    float4x4 flat = float4x4::identity();
    flat[1][1] = 1.0f;
    // [2][3] is -1 in a glm perspective. With 0 there the result is the floor of 0.01 radians, not
    // the 90 degrees that a [1][1] of 1 means in a real perspective.
    flat[2][3] = 0.0f;
    EXPECT_EQ(fovFromProj(flat), 0.01f);
    float4x4 negative = fromGlm(glm::perspective(1.0f, 1.0f, 1.0f, 2.0f));
    // Flipping this sign turns the recovered near distance negative, so the lower bound of 1e-5
    // takes over.
    negative[3][2] = -negative[3][2];
    EXPECT_EQ(nearPlaneFromProj(negative), 1e-5f);
    (void)zero;
}

TEST(MatrixTest, ViewProjectionSplitRebuildsTheProduct) {
    const glm::mat4 view =
        glm::lookAt(glm::vec3(3.0f, 2.0f, 5.0f), glm::vec3(-1.0f, 0.5f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 proj = glm::perspective(0.9f, 16.0f / 9.0f, 2.0f, 800.0f);
    // In glm the right factor applies first, so this is view, then projection, which our side
    // writes as mul(view, proj).
    const float4x4 vp = fromGlm(proj * view);
    float4x4 outView, outProj;
    matrixDecomposeViewProj(vp, outView, outProj);
    expectNear(interop::mul(outView, outProj), vp, 1e-4f);
    // A matching product alone would not fix the split, since a matrix and its inverse could move
    // between the factors. The projection elements and the view are therefore compared one by one
    // too.
    EXPECT_NEAR(outProj[0][0], proj[0][0], 1e-5f);
    EXPECT_NEAR(outProj[1][1], proj[1][1], 1e-5f);
    EXPECT_NEAR(outProj[2][2], proj[2][2], 1e-5f);
    EXPECT_NEAR(outProj[3][2], proj[3][2], 1e-3f);
    expectNear(outView, fromGlm(view), 1e-4f);

    // A product that cannot be split is kept whole.
    const float4x4 zero{};
    // The outputs still hold the previous split, so the fallback has to overwrite both. Identity
    // times the input keeps the product equal to what was passed in.
    matrixDecomposeViewProj(zero, outView, outProj);
    EXPECT_EQ(outView, float4x4::identity());
    EXPECT_EQ(outProj, zero);
}

struct DecomposeCase {
    const char* label;
    glm::mat4 matrix;
};

// Glm applies the rightmost factor first: points are scaled, then rotated, then moved. The
// decomposition has to undo that same order.
glm::mat4 trs(glm::vec3 t, glm::quat q, glm::vec3 s) {
    return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), s);
}

// angleAxis expects a unit axis; normalising here lets the cases use plain directions such as {1,
// 2, 0.5}.
glm::quat axisAngle(float angle, glm::vec3 axis) { return glm::angleAxis(angle, glm::normalize(axis)); }

TEST(MatrixTest, DecompositionAgreesWithGlm) {
    glm::mat4 sheared(1.0f);
    sheared[1][0] = 0.3f; // x += 0.3 y
    sheared[2][1] = -0.2f;
    glm::mat4 perspective(1.0f);
    // These two elements feed w: w' = w + 0.05 x - 0.1 z. With the translation of z by -3, the
    // product's [3][3] becomes 1.3, so the decomposition has to divide by it.
    perspective[0][3] = 0.05f;
    perspective[2][3] = -0.1f;
    // Near a half turn the rotation's trace is close to -1 and the quaternion's w close to 0, so
    // x, y or z must lead the extraction; one case covers each. The last case doubles all sixteen
    // elements, which the division by [3][3] = 2 removes again.
    const DecomposeCase cases[] = {
        {"scale, rotation, translation",
         trs({1.0f, -2.0f, 3.0f}, axisAngle(0.8f, {1.0f, 2.0f, 0.5f}), {2.0f, 0.5f, 3.0f})},
        {"half turn about x", trs({0.0f, 0.0f, 4.0f}, axisAngle(3.14159265f, {1.0f, 0.0f, 0.0f}), {1.0f, 1.0f, 1.0f})},
        {"half turn about y", trs({5.0f, 0.0f, 0.0f}, axisAngle(3.0f, {0.1f, 1.0f, 0.0f}), {1.5f, 1.5f, 1.5f})},
        {"half turn about z", trs({0.0f, 7.0f, 0.0f}, axisAngle(3.1f, {0.0f, 0.2f, 1.0f}), {0.5f, 2.0f, 1.0f})},
        {"mirrored", trs({1.0f, 1.0f, 1.0f}, axisAngle(0.3f, {0.0f, 1.0f, 0.0f}), {-2.0f, 1.0f, 1.0f})},
        {"sheared", trs({2.0f, 0.0f, -1.0f}, axisAngle(0.4f, {1.0f, 1.0f, 0.0f}), {1.0f, 2.0f, 1.0f}) * sheared},
        {"perspective",
         perspective * trs({0.0f, 1.0f, -3.0f}, axisAngle(0.2f, {0.0f, 0.0f, 1.0f}), {1.0f, 1.0f, 1.0f})},
        {"scaled by w", trs({1.0f, 2.0f, 3.0f}, axisAngle(1.0f, {1.0f, 0.0f, 1.0f}), {1.0f, 1.0f, 1.0f}) * 2.0f},
    };
    for (const DecomposeCase& c : cases) {
        SCOPED_TRACE(c.label);
        glm::vec3 gScale, gTranslation, gSkew;
        glm::quat gRotation;
        glm::vec4 gPerspective;
        // Stops on failure, because the outputs below would have no meaning as reference values.
        ASSERT_TRUE(glm::decompose(c.matrix, gScale, gRotation, gTranslation, gSkew, gPerspective));

        const DecomposedTransform d(fromGlm(c.matrix));
        ASSERT_TRUE(d.valid);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(d.scale[i], gScale[i], 1e-4f);
            EXPECT_NEAR(d.translation[i], gTranslation[i], 1e-4f);
            EXPECT_NEAR(d.skew[i], gSkew[i], 1e-4f);
        }
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(d.perspective[i], gPerspective[i], 1e-4f);
        }
        // q and -q are the same rotation, so glm's quaternion is first brought to the sign of
        // ours. The glm::quat constructor takes w first, while our type lists it last.
        const float sign =
            (glm::dot(gRotation, glm::quat(d.rotation.w, d.rotation.x, d.rotation.y, d.rotation.z)) < 0.0f) ? -1.0f
                                                                                                            : 1.0f;
        EXPECT_NEAR(d.rotation.x, sign * gRotation.x, 1e-4f);
        EXPECT_NEAR(d.rotation.y, sign * gRotation.y, 1e-4f);
        EXPECT_NEAR(d.rotation.z, sign * gRotation.z, 1e-4f);
        EXPECT_NEAR(d.rotation.w, sign * gRotation.w, 1e-4f);
        // A mirror shows as a negative determinant of the upper 3x3, whichever axis caused it.
        EXPECT_EQ(d.flipped, glm::determinant(glm::mat3(c.matrix)) < 0.0f);
    }
}

TEST(MatrixTest, DecompositionRecoversAndRebuildsTransforms) {
    const struct {
        const char* label;
        glm::vec3 t;
        glm::quat q;
        glm::vec3 s;
    } cases[] = {
        {"general", {1.0f, -2.0f, 3.0f}, axisAngle(0.8f, {1.0f, 2.0f, 0.5f}), {2.0f, 0.5f, 3.0f}},
        {"half turn", {0.0f, 0.0f, 4.0f}, axisAngle(3.14159265f, {1.0f, 0.0f, 0.0f}), {1.0f, 1.0f, 1.0f}},
        {"mirrored", {1.0f, 1.0f, 1.0f}, axisAngle(0.3f, {0.0f, 1.0f, 0.0f}), {-2.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const float4x4 m = fromGlm(trs(c.t, c.q, c.s));
        quaternion rotation;
        float3 scale, skew, translation;
        float4 perspective;
        bool flipped = false;
        ASSERT_TRUE(decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped));
        EXPECT_NEAR(translation.x, c.t.x, 1e-5f);
        EXPECT_NEAR(translation.y, c.t.y, 1e-5f);
        EXPECT_NEAR(translation.z, c.t.z, 1e-5f);
        // In these cases a mirror sits on x alone, so the sign of that factor is the expected
        // flag.
        EXPECT_EQ(flipped, c.s.x < 0.0f);
        // The parts of a mirrored matrix are not unique: a sign can move between scale and
        // rotation. For that case the rebuilt matrix further down is the check.
        if (!flipped) {
            EXPECT_NEAR(scale.x, c.s.x, 1e-5f);
            // For unit quaternions an absolute dot product of 1 means the same rotation, whichever
            // sign was returned.
            EXPECT_NEAR(std::fabs(glm::dot(c.q, glm::quat(rotation.w, rotation.x, rotation.y, rotation.z))), 1.0f,
                        1e-5f);
        }
        // An affine input has to give exactly this value. The parentheses keep the commas inside
        // the braces from splitting the macro's arguments.
        EXPECT_EQ(perspective, (float4{0.0f, 0.0f, 0.0f, 1.0f}));
        expectNear(vavureoseMatrix(rotation, scale, skew, translation, perspective), m, 1e-5f);
    }
}

TEST(MatrixTest, DecompositionFailures) {
    float4x4 noW = Sample;
    // The decomposition divides by [3][3], so a zero there leaves nothing to normalise with.
    noW[3][3] = 0.0f;
    EXPECT_FALSE(DecomposedTransform(noW).valid);
    float4x4 singular = float4x4::identity();
    // Two equal rows make the determinant zero; such a matrix has no rotation to recover.
    singular[1] = singular[0];
    EXPECT_FALSE(DecomposedTransform(singular).valid);
    EXPECT_TRUE(DecomposedTransform(float4x4::identity()).valid);
}

TEST(MatrixTest, TransformInterpolation) {
    DecomposedTransform a, b;
    a.rotation = {0.0f, 0.0f, 0.0f, 2.0f}; // not normalised
    a.translation = {0.0f, 0.0f, 0.0f};
    a.scale = {1.0f, 1.0f, 1.0f};
    b.rotation = {0.0f, 0.0f, std::sin(0.5f), std::cos(0.5f)};
    b.translation = {4.0f, 8.0f, -4.0f};
    b.scale = {3.0f, 1.0f, 1.0f};
    b.flipped = true;

    // At weight 0 the result follows a: its rotation of length 2 comes back at unit length, and
    // b's mirror flag is not taken over.
    const DecomposedTransform start = lerpTransforms(a, b, 0.0f, true, true, true, true, true, false);
    EXPECT_EQ(start.rotation, (quaternion{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(start.valid);
    EXPECT_FALSE(start.flipped);

    // A quarter of the way from 0 to (4, 8, -4) is (1, 2, -1), and scale x is 1 + 0.25 * 2 = 1.5.
    // The second flag is off, so the rotation is b's outright rather than a's.
    const DecomposedTransform quarter = lerpTransforms(a, b, 0.25f, true, false, true, false, false, false);
    EXPECT_EQ(quarter.translation, (float3{1.0f, 2.0f, -1.0f}));
    EXPECT_EQ(quarter.scale, (float3{1.5f, 1.0f, 1.0f}));
    EXPECT_EQ(quarter.rotation, b.rotation);

    // 10 and 30 degrees about z, the second given as its negated quaternion:
    // the midpoint is 20 degrees along the shorter path.
    const glm::quat q10 = glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 0, 1));
    const glm::quat q30 = -glm::angleAxis(glm::radians(30.0f), glm::vec3(0, 0, 1));
    const glm::quat q20 = glm::angleAxis(glm::radians(20.0f), glm::vec3(0, 0, 1));
    a.rotation = {q10.x, q10.y, q10.z, q10.w};
    b.rotation = {q30.x, q30.y, q30.z, q30.w};
    // Both blends meet the midpoint of the short arc.
    for (bool slerp : {false, true}) {
        SCOPED_TRACE(slerp);
        const float tolerance = 1e-5f;
        const DecomposedTransform mid = lerpTransforms(a, b, 0.5f, false, true, false, false, false, slerp);
        // The sign is compared too, so the result must stay on a's side and not come back as the
        // negated quaternion. At weight 0.5 the normalised linear blend and slerp coincide; at
        // most other weights they would differ.
        EXPECT_NEAR(mid.rotation.z, q20.z, tolerance);
        EXPECT_NEAR(mid.rotation.w, q20.w, tolerance);
        EXPECT_NEAR(length(mid.rotation), 1.0f, 1e-6f);
    }
}

TEST(MatrixTest, SmallHelpers) {
    uint32_t seed = 0;
    const float first = pseudoRandom(seed);
    // From a seed of 0 the product vanishes, leaving just the additive constant. The seed is
    // passed by reference and advances with each call.
    EXPECT_EQ(seed, 1013904223u);
    // The low 24 bits fit a float's significand exactly, so dividing by 2^24 gives a value from 0
    // to just below 1 that rounding cannot push up to 1.
    EXPECT_EQ(first, float(1013904223u & 0xFFFFFFu) / 16777216.0f);
    EXPECT_NEAR(first, 0.4334f, 1e-4f);
    const float second = pseudoRandom(seed);
    // The 64-bit product does not wrap; the cast then reduces it modulo 2^32, the same as 32-bit
    // arithmetic in the generator.
    EXPECT_EQ(seed, uint32_t(uint64_t(1013904223u) * 1664525u + 1013904223u));
    EXPECT_GE(second, 0.0f);
    EXPECT_LT(second, 1.0f);

    const float2 a{0.0f, 0.0f}, b{4.0f, 0.0f}, c{0.0f, 2.0f};
    // x is the weight of b and y the weight of c; a gets what is left of 1. The last point is the
    // centroid, with a third for each corner.
    const struct {
        float2 p;
        float2 expected;
    } points[] = {{a, {0, 0}}, {b, {1, 0}}, {c, {0, 1}}, {{4.0f / 3.0f, 2.0f / 3.0f}, {1.0f / 3.0f, 1.0f / 3.0f}}};
    for (const auto& p : points) {
        const float2 w = barycentricCoordinates(p.p, a, b, c);
        EXPECT_NEAR(w.x, p.expected.x, 1e-6f);
        EXPECT_NEAR(w.y, p.expected.y, 1e-6f);
    }

    // 1 + 1e-8 rounds to exactly 1 in float, while 1 + 1e-6 lies about eight float steps away and
    // must count as different.
    EXPECT_TRUE(epsilonEqual(1.0f, 1.0f + 1e-8f));
    EXPECT_FALSE(epsilonEqual(1.0f, 1.0f + 1e-6f));
    EXPECT_EQ(sqr(-3.0f), 9.0f);
    // Each vector has its own factor: 2 * (1, 2, 3) + 3 * (1, 0, -1) = (5, 4, 3).
    EXPECT_EQ(vecCombine({1, 2, 3}, {1, 0, -1}, 2.0f, 3.0f), (float3{5, 4, 3}));
    // The number is the new length, not a factor: (3, 0, 4) has length 5, so it is doubled.
    EXPECT_EQ(vecScale({3, 0, 4}, 10.0f), (float3{6, 0, 8}));
    const float3x3 m3 = extract3x3(Sample);
    EXPECT_EQ(traceFrom3x3(m3), 9.0f);
    // The scales 2, 3 and 0.5 are divided out and the signs stay, leaving a pure quarter turn
    // about x.
    const float3x3 rot = rotationFrom3x3({{{2, 0, 0}, {0, 0, -3}, {0, 0.5f, 0}}});
    EXPECT_EQ(rot, (float3x3{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}}));
    // The camera's yaw and pitch rotations keep lengths and turn by the angle.
    for (const float3x3& r : {matrixRotationX(0.3f), matrixRotationY(0.3f), matrixRotationZ(0.3f)}) {
        // The trace is 1 + 2 cos(angle) about any axis. It fixes the size of the turn but not its
        // direction, since the cosine ignores the sign.
        EXPECT_NEAR(traceFrom3x3(r), 1.0f + 2.0f * std::cos(0.3f), 1e-6f);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(length(r[i]), 1.0f, 1e-6f);
        }
    }
}

} // namespace
