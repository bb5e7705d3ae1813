/*
 * Supplies small value types and the arithmetic on them, most of it usable in constant
 * expressions. Indexing a matrix yields a row, which is itself an indexable vector, and the
 * products build on that: a vector times a matrix sums the rows weighted by the vector's
 * components, and a matrix product sends each row of its left operand through that same step. The
 * functions keep no state; apart from the compound assignments, they leave their operands
 * unchanged.
 */
#pragma once

// Vector and matrix records whose layout the renderer's shaders share: tightly
// packed single-precision floats (float3 is 12 bytes, float4x4 is 64 bytes,
// stored row by row). Matrices are used with row vectors: p' = p x M.

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace XELU::interop {

struct uint2 {
    uint32_t x = 0;
    uint32_t y = 0;

    friend constexpr bool operator==(const uint2&, const uint2&) = default;
};

struct int2 {
    int32_t x = 0;
    int32_t y = 0;

    friend constexpr bool operator==(const int2&, const int2&) = default;
};

struct float2 {
    float x = 0.0f;
    float y = 0.0f;

    // The index picks a member pointer from the table, so v[1] reaches y. There is no range check:
    // i must be below the number of components.
    constexpr float& operator[](size_t i) { return this->*members[i]; }
    constexpr const float& operator[](size_t i) const { return this->*members[i]; }
    // Exact comparison without tolerance: 0.0 equals -0.0, and a NaN component makes a value
    // unequal even to itself.
    friend constexpr bool operator==(const float2&, const float2&) = default;

private:
    // Being static, the table adds no bytes to the object and leaves it an aggregate, so brace
    // initialization still works. Its order defines what each index means.
    static constexpr float float2::*members[2] = {&float2::x, &float2::y};
};

struct float3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr float& operator[](size_t i) { return this->*members[i]; }
    constexpr const float& operator[](size_t i) const { return this->*members[i]; }
    friend constexpr bool operator==(const float3&, const float3&) = default;

private:
    // Member pointers are used because stepping a pointer from x to its neighbours would be
    // undefined behaviour.
    static constexpr float float3::*members[3] = {&float3::x, &float3::y, &float3::z};
};

struct float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr float& operator[](size_t i) { return this->*members[i]; }
    constexpr const float& operator[](size_t i) const { return this->*members[i]; }
    friend constexpr bool operator==(const float4&, const float4&) = default;

private:
    static constexpr float float4::*members[4] = {&float4::x, &float4::y, &float4::z, &float4::w};
};

// A rotation as (x, y, z, w), w being the real part.
struct quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    // A default quaternion is all zeros, which is not a rotation; the identity rotation needs w =
    // 1.
    float w = 0.0f;

    constexpr float& operator[](size_t i) { return this->*members[i]; }
    constexpr const float& operator[](size_t i) const { return this->*members[i]; }
    friend constexpr bool operator==(const quaternion&, const quaternion&) = default;

private:
    static constexpr float quaternion::*members[4] = {&quaternion::x, &quaternion::y, &quaternion::z, &quaternion::w};
};

struct float3x3 {
    // Zero by default; use identity() for a neutral matrix.
    float3 rows[3];

    constexpr float3& operator[](size_t r) { return rows[r]; }
    constexpr const float3& operator[](size_t r) const { return rows[r]; }
    friend constexpr bool operator==(const float3x3&, const float3x3&) = default;

    static constexpr float3x3 identity() { return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}}; }
};

struct float4x4 {
    // In a product with a row vector, row 3 is weighted by w: a point with w = 1 is translated, a
    // direction with w = 0 is not.
    float4 rows[4];

    constexpr float4& operator[](size_t r) { return rows[r]; }
    constexpr const float4& operator[](size_t r) const { return rows[r]; }
    friend constexpr bool operator==(const float4x4&, const float4x4&) = default;

    static constexpr float4x4 identity() {
        return {
            {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
    }
};

// Padding would break these sizes: a float3 padded to 16 bytes would make float3x3 48 bytes
// instead of 36.
static_assert(sizeof(uint2) == 8);
static_assert(sizeof(int2) == 8);
static_assert(sizeof(float2) == 8);
static_assert(sizeof(float3) == 12);
static_assert(sizeof(float4) == 16);
static_assert(sizeof(quaternion) == 16);
static_assert(sizeof(float3x3) == 36);
static_assert(sizeof(float4x4) == 64);

// Element-wise arithmetic.

constexpr float2 operator+(float2 a, float2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr float2 operator-(float2 a, float2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr float2 operator*(float2 a, float s) { return {a.x * s, a.y * s}; }

constexpr float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr float3 operator-(float3 a) { return {-a.x, -a.y, -a.z}; }
constexpr float3 operator*(float3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float3 operator*(float s, float3 a) { return a * s; }
// The divisor must be nonzero for a finite result; nothing here checks it.
constexpr float3 operator/(float3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
// The operand b is a copy and the sum is complete before a is assigned, so a += a doubles each
// component.
constexpr float3& operator+=(float3& a, float3 b) { return a = a + b; }
constexpr float3& operator-=(float3& a, float3 b) { return a = a - b; }
constexpr float3& operator*=(float3& a, float s) { return a = a * s; }
constexpr float3& operator/=(float3& a, float s) { return a = a / s; }

constexpr float4 operator+(float4 a, float4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr float4 operator-(float4 a, float4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr float4 operator-(float4 a) { return {-a.x, -a.y, -a.z, -a.w}; }
constexpr float4 operator*(float4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
constexpr float4 operator*(float s, float4 a) { return a * s; }
constexpr float4& operator+=(float4& a, float4 b) { return a = a + b; }
constexpr float4& operator*=(float4& a, float s) { return a = a * s; }

constexpr quaternion operator+(quaternion a, quaternion b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr quaternion operator-(quaternion a, quaternion b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
// For a unit quaternion, the negated value stands for the same rotation.
constexpr quaternion operator-(quaternion a) { return {-a.x, -a.y, -a.z, -a.w}; }
// Component-wise scaling, not composition of rotations; the length changes by the factor |s|.
constexpr quaternion operator*(quaternion a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

constexpr float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr float dot(float4 a, float4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
constexpr float dot(quaternion a, quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
// Order matters, as swapping the operands negates the result: (1, 0, 0) with (0, 1, 0) gives (0,
// 0, 1). Parallel vectors give zero.
constexpr float3 cross(float3 a, float3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The squares are summed in single precision, so very large components overflow to infinity before
// the root is taken.
inline float length(float3 v) { return std::sqrt(dot(v, v)); }
inline float length(quaternion q) { return std::sqrt(dot(q, q)); }

// Row vector times matrix.
constexpr float4 mul(float4 v, const float4x4& m) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }

// a x b: applies a first, then b.
constexpr float4x4 mul(const float4x4& a, const float4x4& b) {
    float4x4 r{};
    for (size_t i = 0; i < 4; i++) {
        // With a scaling by 2 and b translating x by 5, row 0 stays (2, 0, 0, 0) and row 3 becomes
        // (5, 0, 0, 1), so x = 1 maps to 7; the opposite order would give 12.
        r[i] = mul(a[i], b);
    }
    return r;
}

constexpr float4x4 transpose(const float4x4& m) {
    float4x4 r{};
    for (size_t i = 0; i < 4; i++) {
        for (size_t j = 0; j < 4; j++) {
            // Writing to a separate result keeps m intact while its mirrored elements are still to
            // be read.
            r[i][j] = m[j][i];
        }
    }
    return r;
}

// A zero determinant means that the matrix is singular and has no inverse.
float determinant(const float4x4& m);

// The inverse by cofactors; a singular matrix gives non-finite elements.
float4x4 inverse(const float4x4& m);

} // namespace XELU::interop
