/*
 * Fixed-point rectangles and matrices, plus the float matrix code that splits transforms into
 * parts and blends them. Rectangles hold 10.2 coordinates; fixed matrices hold 16.16 values with
 * the integer and fraction halves stored apart. Float matrices act on row vectors, so translation
 * sits in row 3 and perspective in column 3. For blending, decomposeMatrix fills a
 * DecomposedTransform, lerpTransforms mixes two of them, and vavureoseMatrix turns such parts back
 * into a matrix.
 */
#include "xelu/common/math.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace XELU {

namespace {

// The spacing of floats just above 1, used below as an absolute tolerance, not one relative to the
// operands.
constexpr float Epsilon = 1.1920929e-7f;

// Turns 10.2 into whole pixels, rounding towards minus infinity or, with 3 added first, towards
// plus infinity. 5 (1.25 pixels) gives 1 or 2; -5 gives -2 or -1.
int32_t roundedCoordinate(int32_t value, bool roundUp) {
    // Widened so that the null rectangle's extreme values do not overflow.
    const int64_t v = roundUp ? (int64_t(value) + 3) : int64_t(value);
    return int32_t(v >> 2);
}

// Float to 16.16 fixed point. Values outside the fixed-point range (and
// NaN) have no 32-bit image; they saturate instead of being undefined.
int32_t toFixed(float value) {
    const double scaled = double(value) * 65536.0;
    // Only NaN differs from itself. It has to be caught here because both range checks below are
    // false for it and the cast would be undefined.
    if (!(scaled == scaled)) {
        return 0;
    }
    if (scaled >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (scaled <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    // The cast drops the remainder towards zero: 1.5 becomes 98304 exactly.
    return int32_t(scaled);
}

// Whole pixels back to 10.2, saturating where the result has no 32-bit image.
int32_t pixelsToFixed(float pixels) {
    const double v = double(pixels) * 4.0;
    if (!(v == v)) {
        return 0;
    }
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The bits are read as signed, so 0xFFFF8000 is -32768 / 65536 = -0.5. A float keeps 24
// significant bits, so large values lose low fraction bits.
float fromFixed(uint32_t bits) { return float(int32_t(bits)) / 65536.0f; }

float4 lerp(float4 a, float4 b, float t) { return a + (b - a) * t; }

float3 lerp(float3 a, float3 b, float t) { return a + (b - a) * t; }

float lerp(float a, float b, float t) { return a + (b - a) * t; }

float cross2(float2 u, float2 v) { return u.x * v.y - u.y * v.x; }

float4 withW(float3 v, float w) { return {v.x, v.y, v.z, w}; }

} // namespace

// FixedRect

FixedRect::FixedRect() { reset(); }

FixedRect::FixedRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) : ulx(ulx), uly(uly), lrx(lrx), lry(lry) {}

// Inverted extremes make the null rectangle neutral for merge(): the first min and max against
// them simply take the other rectangle's edges.
void FixedRect::reset() {
    ulx = std::numeric_limits<int32_t>::max();
    uly = std::numeric_limits<int32_t>::max();
    lrx = std::numeric_limits<int32_t>::min();
    lry = std::numeric_limits<int32_t>::min();
}

// A rectangle with equal edges is not null but is empty: it still has a position, which merge()
// takes into account.
bool FixedRect::isNull() const { return lrx < ulx || lry < uly; }

bool FixedRect::isEmpty() const { return lrx <= ulx || lry <= uly; }

void FixedRect::merge(const FixedRect& other) {
    if (other.isNull()) {
        // A null rectangle can hold ordinary numbers, such as ulx 8 and lrx 4 from intersecting
        // two disjoint ones, and these would stretch the result.
        return;
    }
    ulx = std::min(ulx, other.ulx);
    uly = std::min(uly, other.uly);
    lrx = std::max(lrx, other.lrx);
    lry = std::max(lry, other.lry);
}

// Disjoint inputs need no special case: the larger left edge ends up beyond the smaller right one,
// which isNull() reports.
FixedRect FixedRect::intersection(const FixedRect& other) const {
    if (isNull() || other.isNull()) {
        return FixedRect();
    }
    return FixedRect(std::max(ulx, other.ulx), std::max(uly, other.uly), std::min(lrx, other.lrx),
                     std::min(lry, other.lry));
}

// All four edges are inclusive, and x and y are in the same 10.2 units as the rectangle.
bool FixedRect::contains(int32_t x, int32_t y) const {
    return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry;
}

// Tests whether other lies inside this rectangle, not the reverse. A reset other passes against
// any rectangle, since its extremes satisfy all four comparisons.
bool FixedRect::fullyInside(const FixedRect& other) const {
    return other.ulx >= ulx && other.uly >= uly && other.lrx <= lrx && other.lry <= lry;
}

int32_t FixedRect::left(bool roundUp) const { return roundedCoordinate(ulx, roundUp); }

int32_t FixedRect::top(bool roundUp) const { return roundedCoordinate(uly, roundUp); }

int32_t FixedRect::right(bool roundUp) const { return roundedCoordinate(lrx, roundUp); }

int32_t FixedRect::bottom(bool roundUp) const { return roundedCoordinate(lry, roundUp); }

// Each edge is rounded on its own before subtracting. For ulx 1 and lrx 9 (0.25 to 2.25 pixels),
// rounding outwards gives 3 - 0 = 3 and rounding inwards 2 - 1 = 1. A reset rectangle gives a
// negative width.
int32_t FixedRect::width(bool roundUpLeft, bool roundUpRight) const { return right(roundUpRight) - left(roundUpLeft); }

int32_t FixedRect::height(bool roundUpTop, bool roundUpBottom) const { return bottom(roundUpBottom) - top(roundUpTop); }

// Rounds outwards both before and after scaling, so the result covers the scaled area and lies on
// whole pixels. With x = 1.5, ulx 5 goes to pixel 1, 1.5, 1 and back to 4; lrx 9 goes to pixel 3,
// 4.5, 5 and back to 20.
FixedRect FixedRect::scaled(float x, float y) const {
    const float l = std::floor(float(left(false)) * x);
    const float t = std::floor(float(top(false)) * y);
    const float r = std::ceil(float(right(true)) * x);
    const float b = std::ceil(float(bottom(true)) * y);
    return FixedRect(pixelsToFixed(l), pixelsToFixed(t), pixelsToFixed(r), pixelsToFixed(b));
}

// FixedMatrix

float FixedMatrix::toFloat(uint32_t row, uint32_t column) const {
    // The two 16-bit halves of each 32-bit word are swapped in storage, so columns 0 and 1 trade
    // places, as do 2 and 3: row 0, column 0 is read from unit 1.
    const uint32_t unit = (row * 4 + column) ^ 1;
    return fixedToFloat(integer[unit], fraction[unit]);
}

float4x4 FixedMatrix::toMatrix4x4() const {
    float4x4 m{};
    for (uint32_t r = 0; r < 4; r++) {
        for (uint32_t c = 0; c < 4; c++) {
            m[r][c] = toFloat(r, c);
        }
    }
    return m;
}

// The fraction always adds upwards from the signed integer: integer -1 with fraction 0x8000 is -1
// + 0.5 = -0.5.
float FixedMatrix::fixedToFloat(int16_t integer, uint16_t fraction) {
    return fromFixed((uint32_t(uint16_t(integer)) << 16) | fraction);
}

// Replaces the upper half of the element's 16.16 form and keeps its fraction bits. Writing 5 over
// 2.25 gives 5.25; writing 3 over -0.5, which is stored as -1 + 0.5, gives 3.5.
void FixedMatrix::modifyMatrix4x4Integer(float4x4& m, uint32_t row, uint32_t column, int16_t integer) {
    const uint32_t f = uint32_t(toFixed(m[row][column]));
    m[row][column] = fromFixed((uint32_t(uint16_t(integer)) << 16) | (f & 0xFFFFu));
}

// The counterpart for the lower half: the integer kept is the one rounded down, so -0.5 keeps -1.
void FixedMatrix::modifyMatrix4x4Fraction(float4x4& m, uint32_t row, uint32_t column, uint16_t fraction) {
    const uint32_t f = uint32_t(toFixed(m[row][column]));
    m[row][column] = fromFixed((f & 0xFFFF0000u) | fraction);
}

// Matrix and vector functions

float sqr(float x) { return x * x; }

bool matrixIsNaN(const float4x4& m) {
    for (const float4& row : m.rows) {
        for (size_t c = 0; c < 4; c++) {
            if (std::isnan(row[c])) {
                return true;
            }
        }
    }
    return false;
}

float4x4 matrixScale(float s) { return matrixScale(float3{s, s, s}); }

float4x4 matrixScale(float3 s) {
    float4x4 m = float4x4::identity();
    m[0][0] = s.x;
    m[1][1] = s.y;
    m[2][2] = s.z;
    return m;
}

float4x4 matrixTranslation(float3 t) {
    float4x4 m = float4x4::identity();
    m[3] = withW(t, 1.0f);
    return m;
}

float3x3 matrixRotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {{{c, -s, 0.0f}, {s, c, 0.0f}, {0.0f, 0.0f, 1.0f}}};
}

float3x3 matrixRotationY(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {{{c, 0.0f, s}, {0.0f, 1.0f, 0.0f}, {-s, 0.0f, c}}};
}

float3x3 matrixRotationZ(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return {{{1.0f, 0.0f, 0.0f}, {0.0f, c, -s}, {0.0f, s, c}}};
}

float3x3 extract3x3(const float4x4& m) {
    float3x3 r{};
    for (size_t i = 0; i < 3; i++) {
        r[i] = {m[i][0], m[i][1], m[i][2]};
    }
    return r;
}

// Scales each row to length 1. This removes scale but not skew, and a row of length zero has no
// direction to keep, so rows must be non-zero.
float3x3 rotationFrom3x3(const float3x3& m) {
    float3x3 r = m;
    for (float3& row : r.rows) {
        row /= length(row);
    }
    return r;
}

float traceFrom3x3(const float3x3& m) { return m[0][0] + m[1][1] + m[2][2]; }

float matrixDifference(const float4x4& a, const float4x4& b) {
    float sum = 0.0f;
    for (size_t r = 0; r < 4; r++) {
        for (size_t c = 0; c < 4; c++) {
            sum += std::fabs(a[r][c] - b[r][c]);
        }
    }
    return sum;
}

// Compares exactly, without a tolerance: a last column that is off by rounding counts as not
// affine.
bool isMatrixAffine(const float4x4& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isMatrixIdentity(const float4x4& m) { return m == float4x4::identity(); }

// Tells a combined matrix by its corner element: a bare perspective projection has 0 there and an
// affine matrix 1, so anything clearly different from both passes.
bool isMatrixViewProj(const float4x4& m) { return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f; }

float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t) {
    float4x4 r{};
    for (size_t i = 0; i < 4; i++) {
        r[i] = lerp(a[i], b[i], t);
    }
    return r;
}

float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t) {
    float4x4 r = b;
    for (size_t i = 0; i < 3; i++) {
        for (size_t j = 0; j < 3; j++) {
            r[i][j] = lerp(a[i][j], b[i][j], t);
        }
    }
    return r;
}

// Starts from b, so unselected parts keep b's values. The three parts do not overlap: the corner
// element belongs to the last column, not to the translation.
float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool translation, bool basis, bool lastColumn,
                              float t) {
    float4x4 r = b;
    if (basis) {
        for (size_t i = 0; i < 3; i++) {
            for (size_t j = 0; j < 3; j++) {
                r[i][j] = lerp(a[i][j], b[i][j], t);
            }
        }
    }
    if (translation) {
        for (size_t j = 0; j < 3; j++) {
            r[3][j] = lerp(a[3][j], b[3][j], t);
        }
    }
    if (lastColumn) {
        for (size_t i = 0; i < 4; i++) {
            r[i][3] = lerp(a[i][3], b[i][3], t);
        }
    }
    return r;
}

// Assumes clip depth from -w to w. With p[2][2] = -2, p[3][2] = -3, p[2][3] = -1 and p[3][3] = 0,
// near is -3 / -3 = 1 and the far plane below is -3 / -1 = 3.
float nearPlaneFromProj(const float4x4& p) { return std::max((p[3][3] + p[3][2]) / (p[2][2] + p[2][3]), 1e-5f); }

float farPlaneFromProj(const float4x4& p) { return std::max((p[3][2] - p[3][3]) / (p[2][2] - p[2][3]), 1e-4f); }

// The full vertical angle in radians: with p[2][3] = -1, a p[1][1] of 1 gives 2 * atan(1), a right
// angle.
float fovFromProj(const float4x4& p) { return std::max(2.0f * std::atan(-p[2][3] / p[1][1]), 0.01f); }

// Advances the caller's seed, so the same seed repeats the same sequence. The low 24 bits fit a
// float exactly, which keeps the result in [0, 1) with no rounding up to 1.
float pseudoRandom(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return float(seed & 0xFFFFFFu) / float(1u << 24);
}

// Returns the weights of b and c; a has the rest, 1 - x - y. For a (0,0), b (4,0), c (0,4) and p
// (1,2), d is 16 and the result is 4/16 = 0.25 and 8/16 = 0.5. The triangle must have an area,
// since d is the divisor.
float2 barycentricCoordinates(float2 p, float2 a, float2 b, float2 c) {
    const float d = cross2(b - a, c - a);
    return {cross2(p - a, c - a) / d, cross2(b - a, p - a) / d};
}

// The tolerance is absolute, so two values of 1 or more pass only when they are identical.
bool epsilonEqual(float a, float b) { return std::fabs(a - b) < Epsilon; }

float3 vecCombine(float3 a, float3 b, float as, float bs) { return a * as + b * bs; }

// Gives v the requested length while keeping its direction, so v must not be zero. The parameter
// hides the length function, hence the qualified call.
float3 vecScale(float3 v, float length) { return v * (length / interop::length(v)); }

// Splits vp = view * proj, assuming a perspective projection whose last column is (0, 0, -1, 0)
// and a view without scale.
void matrixDecomposeViewProj(const float4x4& vp, float4x4& view, float4x4& proj) {
    view = float4x4::identity();
    proj = float4x4::identity();
    proj[2][3] = -1.0f;
    proj[3][3] = 0.0f;
    for (size_t r = 0; r < 4; r++) {
        // Only proj[2][3] feeds the last column of the product, so that column is the view's depth
        // column negated. It must be filled first, as proj[3][2] below reads view[3][2].
        view[r][2] = -vp[r][3];
    }
    proj[2][2] = -vp[0][2] / vp[0][3];
    proj[3][2] = vp[3][2] - proj[2][2] * view[3][2];
    // The view's columns have length 1 under that assumption, so the length of a product column is
    // the projection's scale.
    proj[0][0] = length(float3{vp[0][0], vp[1][0], vp[2][0]});
    proj[1][1] = length(float3{vp[0][1], vp[1][1], vp[2][1]});
    for (size_t r = 0; r < 4; r++) {
        view[r][0] = vp[r][0] / proj[0][0];
        view[r][1] = vp[r][1] / proj[1][1];
    }
    // Where vp[0][2] and vp[0][3] are both 0, the division above yields NaN. Falling back to an
    // identity view keeps view * proj equal to vp.
    if (matrixIsNaN(view) || matrixIsNaN(proj)) {
        view = float4x4::identity();
        proj = vp;
    }
}

// Splits a matrix into the parts that vavureoseMatrix takes. Returns false, with no output
// written, when the corner element or the determinant is near zero; the latter is tested after
// dividing by the corner, so a uniform scale of 0.004 (determinant 6.4e-8) is already refused.
bool decomposeMatrix(const float4x4& matrix, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped) {
    float4x4 m = matrix;
    const float w = m[3][3];
    if (std::fabs(w) < Epsilon) {
        return false;
    }
    for (size_t r = 0; r < 4; r++) {
        for (size_t c = 0; c < 4; c++) {
            m[r][c] /= w;
        }
    }

    float4x4 p = m;
    p[0][3] = 0.0f;
    p[1][3] = 0.0f;
    p[2][3] = 0.0f;
    p[3][3] = 1.0f;
    if (std::fabs(interop::determinant(p)) < Epsilon) {
        return false;
    }

    if (std::fabs(m[0][3]) < Epsilon && std::fabs(m[1][3]) < Epsilon && std::fabs(m[2][3]) < Epsilon) {
        perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        const float4 rhs = {m[0][3], m[1][3], m[2][3], m[3][3]};
        // Solves p * perspective = last column, so that multiplying the affine part by the
        // perspective gives that column back.
        perspective = interop::mul(rhs, interop::transpose(interop::inverse(p)));
    }

    translation = {m[3][0], m[3][1], m[3][2]};

    float3 row[3];
    for (size_t i = 0; i < 3; i++) {
        row[i] = {m[i][0], m[i][1], m[i][2]};
    }

    // Gram-Schmidt: each row loses its share along the earlier rows, which becomes skew, and is
    // then normalised. Skews are divided by the later row's scale because rebuilding applies skew
    // before scale. Rows (2,0,0) and (3,4,0) give scale.x 2, skew.z 3, scale.y 4 and finally
    // skew.z 0.75; back again, (0.75, 1, 0) * 4 = (3, 4, 0).
    scale.x = length(row[0]);
    row[0] /= scale.x;
    skew.z = dot(row[0], row[1]);
    row[1] -= row[0] * skew.z;
    scale.y = length(row[1]);
    row[1] /= scale.y;
    skew.z /= scale.y;
    skew.y = dot(row[0], row[2]);
    row[2] -= row[0] * skew.y;
    skew.x = dot(row[1], row[2]);
    row[2] -= row[1] * skew.x;
    scale.z = length(row[2]);
    row[2] /= scale.z;
    skew.y /= scale.z;
    skew.x /= scale.z;

    // A mirrored basis is no rotation. Negating all three axes makes it one, and negating scale as
    // well keeps the product unchanged.
    flipped = dot(row[0], cross(row[1], row[2])) < 0.0f;
    if (flipped) {
        scale = -scale;
        for (float3& r : row) {
            r = -r;
        }
    }

    // A positive trace means w is large enough to divide by. Otherwise the largest diagonal
    // element picks the component to solve first, keeping the root away from zero: a half turn
    // about x has diagonal (1, -1, -1), so i is 0, the root is 2 and the quaternion is (1, 0, 0,
    // 0).
    const float trace = row[0][0] + row[1][1] + row[2][2];
    if (trace > 0.0f) {
        float root = std::sqrt(trace + 1.0f);
        rotation.w = root / 2.0f;
        root = 0.5f / root;
        rotation.x = (row[1][2] - row[2][1]) * root;
        rotation.y = (row[2][0] - row[0][2]) * root;
        rotation.z = (row[0][1] - row[1][0]) * root;
    } else {
        static constexpr size_t next[3] = {1, 2, 0};
        size_t i = (row[1][1] > row[0][0]) ? 1 : 0;
        if (row[2][2] > row[i][i]) {
            i = 2;
        }
        const size_t j = next[i];
        const size_t k = next[j];
        float root = std::sqrt(row[i][i] - row[j][j] - row[k][k] + 1.0f);
        rotation[i] = root / 2.0f;
        root = 0.5f / root;
        rotation[j] = (row[i][j] + row[j][i]) * root;
        rotation[k] = (row[i][k] + row[k][i]) * root;
        rotation.w = (row[j][k] - row[k][j]) * root;
    }

    return true;
}

// Rebuilds the matrix by applying each part to the rows, starting from the perspective column.
// decomposeMatrix divides by the corner element, so its parts rebuild the matrix up to that
// factor.
float4x4 vavureoseMatrix(const quaternion& rotation, float3 scale, float3 skew, float3 translation,
                         float4 perspective) {
    float4x4 m = float4x4::identity();
    for (size_t r = 0; r < 4; r++) {
        m[r][3] = perspective[r];
    }

    // Has to come before the rotation, since the translation is expressed along the unrotated
    // rows.
    m[3] = m[0] * translation.x + m[1] * translation.y + m[2] * translation.z + m[3];

    const float x = rotation.x;
    const float y = rotation.y;
    const float z = rotation.z;
    const float w = rotation.w;
    // Copies, because every new row mixes all three old ones.
    const float4 r0 = m[0];
    const float4 r1 = m[1];
    const float4 r2 = m[2];
    m[0] = r0 * (1.0f - 2.0f * (y * y + z * z)) + r1 * (2.0f * (x * y + z * w)) + r2 * (2.0f * (x * z - y * w));
    m[1] = r0 * (2.0f * (x * y - z * w)) + r1 * (1.0f - 2.0f * (x * x + z * z)) + r2 * (2.0f * (y * z + x * w));
    m[2] = r0 * (2.0f * (x * z + y * w)) + r1 * (2.0f * (y * z - x * w)) + r2 * (1.0f - 2.0f * (x * x + y * y));

    // Row 2 is skewed first, while row 1 is still free of its own skew; skew.x was measured
    // against that orthogonal row.
    if (skew.x != 0.0f) {
        m[2] += m[1] * skew.x;
    }
    if (skew.y != 0.0f) {
        m[2] += m[0] * skew.y;
    }
    if (skew.z != 0.0f) {
        m[1] += m[0] * skew.z;
    }

    m[0] *= scale.x;
    m[1] *= scale.y;
    m[2] *= scale.z;
    return m;
}

// When valid is false the decomposition was refused and the parts must not be used.
DecomposedTransform::DecomposedTransform(const float4x4& m) {
    valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped);
}

// Blends part by part from a to b; a part that is switched off comes from b. Neither input's valid
// flag is read although the result is marked valid, so callers must check both first.
DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                   bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                   bool slerp) {
    DecomposedTransform r;
    r.translation = translation ? lerp(a.translation, b.translation, t) : b.translation;
    r.scale = scale ? lerp(a.scale, b.scale, t) : b.scale;
    r.skew = skew ? lerp(a.skew, b.skew, t) : b.skew;
    r.perspective = perspective ? lerp(a.perspective, b.perspective, t) : b.perspective;
    if (rotation) {
        quaternion other = b.rotation;
        float d = dot(a.rotation, other);
        // q and -q are the same rotation; flipping one when they point apart takes the shorter way
        // round.
        if (d <= 0.0f) {
            other = -other;
            d = -d;
        }
        // Spherically: both ends weighted by the sines of their arcs, so that
        // the rotation advances at a constant rate. Nearly equal rotations
        // blend linearly.
        float weightA = 1.0f - t;
        float weightB = t;
        if (slerp) {
            // Rounding can push d slightly above 1, where acos would return NaN. With theta 60
            // degrees and t 0.5, both weights are sin 30 / sin 60, about 0.577.
            const float theta = std::acos(std::clamp(d, -1.0f, 1.0f));
            const float sinTheta = std::sin(theta);
            if (sinTheta > 1e-6f) {
                weightA = std::sin((1.0f - t) * theta) / sinTheta;
                weightB = std::sin(t * theta) / sinTheta;
            }
        }
        const quaternion q = a.rotation * weightA + other * weightB;
        // Linear weights cut across the arc and leave the quaternion shorter than 1, so it is
        // normalised again.
        const float norm = length(q);
        r.rotation = {q.x / norm, q.y / norm, q.z / norm, q.w / norm};
    } else {
        r.rotation = b.rotation;
    }
    // A mirroring is already carried by the sign of scale, which is blended above.
    r.flipped = false;
    r.valid = true;
    return r;
}

} // namespace XELU
