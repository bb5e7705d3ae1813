/*
 * Determinant and inverse of a 4x4 matrix by expansion over pairs of rows. minors() computes
 * twelve 2x2 determinants once, and both results are put together from them, which avoids
 * repeating the products for every cofactor.
 */
#include "xelu/common/math_types.hpp"

namespace XELU::interop {

namespace {

// The 2x2 minors of rows 2 and 3 and of rows 0 and 1, shared by the
// determinant and the inverse.
struct Minors {
    // In both arrays the index stands for a pair of columns: 01, 02, 03, 12, 13, 23.
    float s[6];
    float c[6];
};

Minors minors(const float4x4& m) {
    Minors r{};
    r.s[0] = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    r.s[1] = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    r.s[2] = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    r.s[3] = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    r.s[4] = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    r.s[5] = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    r.c[5] = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    r.c[4] = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    r.c[3] = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    r.c[2] = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    r.c[1] = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    r.c[0] = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    return r;
}

// Laplace expansion over the upper two rows. Indices add up to 5 because each upper pair of
// columns meets the lower pair made of the other two: s[0] (01) with c[5] (23).
float determinantOf(const Minors& n) {
    return n.s[0] * n.c[5] - n.s[1] * n.c[4] + n.s[2] * n.c[3] + n.s[3] * n.c[2] - n.s[4] * n.c[1] + n.s[5] * n.c[0];
}

} // namespace

float determinant(const float4x4& m) { return determinantOf(minors(m)); }

// The adjugate divided by the determinant. A singular matrix divides by zero and gives no usable
// values, so the determinant has to be checked beforehand, as decomposeMatrix does. For diagonal
// (2, 1, 1, 1), s[0] is 2 and c[5] is 1, so the determinant is 2 and r[0][0] is 1 * 1 * 0.5 = 0.5.
float4x4 inverse(const float4x4& m) {
    const Minors n = minors(m);
    const float invDet = 1.0f / determinantOf(n);
    const float* s = n.s;
    const float* c = n.c;
    float4x4 r{};
    // Columns 0 and 1 of the result use the lower minors c, columns 2 and 3 the upper minors s.
    r[0][0] = (m[1][1] * c[5] - m[1][2] * c[4] + m[1][3] * c[3]) * invDet;
    r[0][1] = (-m[0][1] * c[5] + m[0][2] * c[4] - m[0][3] * c[3]) * invDet;
    r[0][2] = (m[3][1] * s[5] - m[3][2] * s[4] + m[3][3] * s[3]) * invDet;
    r[0][3] = (-m[2][1] * s[5] + m[2][2] * s[4] - m[2][3] * s[3]) * invDet;
    r[1][0] = (-m[1][0] * c[5] + m[1][2] * c[2] - m[1][3] * c[1]) * invDet;
    r[1][1] = (m[0][0] * c[5] - m[0][2] * c[2] + m[0][3] * c[1]) * invDet;
    r[1][2] = (-m[3][0] * s[5] + m[3][2] * s[2] - m[3][3] * s[1]) * invDet;
    r[1][3] = (m[2][0] * s[5] - m[2][2] * s[2] + m[2][3] * s[1]) * invDet;
    r[2][0] = (m[1][0] * c[4] - m[1][1] * c[2] + m[1][3] * c[0]) * invDet;
    r[2][1] = (-m[0][0] * c[4] + m[0][1] * c[2] - m[0][3] * c[0]) * invDet;
    r[2][2] = (m[3][0] * s[4] - m[3][1] * s[2] + m[3][3] * s[0]) * invDet;
    r[2][3] = (-m[2][0] * s[4] + m[2][1] * s[2] - m[2][3] * s[0]) * invDet;
    r[3][0] = (-m[1][0] * c[3] + m[1][1] * c[1] - m[1][2] * c[0]) * invDet;
    r[3][1] = (m[0][0] * c[3] - m[0][1] * c[1] + m[0][2] * c[0]) * invDet;
    r[3][2] = (-m[3][0] * s[3] + m[3][1] * s[1] - m[3][2] * s[0]) * invDet;
    r[3][3] = (m[2][0] * s[3] - m[2][1] * s[1] + m[2][2] * s[0]) * invDet;
    return r;
}

} // namespace XELU::interop
