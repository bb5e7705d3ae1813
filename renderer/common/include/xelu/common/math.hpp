#pragma once

// Fixed-point rectangles and matrices of the N64, and the matrix and vector
// functions shared by the renderer. Matrices are stored row by row and used
// with row vectors: a translation sits in row 3, a projection's perspective
// terms in column 3.

#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU {

using interop::float2;
using interop::float3;
using interop::float3x3;
using interop::float4;
using interop::float4x4;
using interop::quaternion;

// A rectangle in 10.2 fixed point (quarter pixels). Upper left inclusive.
struct FixedRect {
    int32_t ulx;
    int32_t uly;
    int32_t lrx;
    int32_t lry;

    // The null rectangle: merging anything into it yields that thing.
    FixedRect();
    FixedRect(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry);
    void reset();
    bool isNull() const;
    bool isEmpty() const;
    void merge(const FixedRect& other);
    FixedRect intersection(const FixedRect& other) const;
    bool contains(int32_t x, int32_t y) const;
    bool fullyInside(const FixedRect& other) const;
    int32_t left(bool roundUp) const;
    int32_t top(bool roundUp) const;
    int32_t right(bool roundUp) const;
    int32_t bottom(bool roundUp) const;
    int32_t width(bool roundUpLeft, bool roundUpRight) const;
    int32_t height(bool roundUpTop, bool roundUpBottom) const;
    FixedRect scaled(float x, float y) const;

    friend bool operator==(const FixedRect&, const FixedRect&) = default;
};

// An N64 16.16 fixed-point 4x4 matrix exactly as it lies in RDRAM: 32-bit
// words in host byte order, so the 16-bit halves of each word are swapped.
// The first 32 bytes hold the signed integer halves row by row, the next 32
// bytes the unsigned fraction halves; element (r, c) is unit (4r + c) ^ 1.
struct FixedMatrix {
    int16_t integer[16];
    uint16_t fraction[16];

    float toFloat(uint32_t row, uint32_t column) const;
    float4x4 toMatrix4x4() const;
    static float fixedToFloat(int16_t integer, uint16_t fraction);

    // Replace one 16-bit half of an element of a float matrix, as a write
    // into half of a fixed-point matrix word does.
    static void modifyMatrix4x4Integer(float4x4& m, uint32_t row, uint32_t column, int16_t integer);
    static void modifyMatrix4x4Fraction(float4x4& m, uint32_t row, uint32_t column, uint16_t fraction);
};

static_assert(sizeof(FixedMatrix) == 64);

struct DecomposedTransform {
    quaternion rotation;
    float3 scale;
    float3 skew;
    float3 translation;
    float4 perspective;
    bool flipped = false;
    bool valid = false;

    DecomposedTransform() = default;
    explicit DecomposedTransform(const float4x4& m);
};

float sqr(float x);
bool matrixIsNaN(const float4x4& m);
float4x4 matrixScale(float s);
float4x4 matrixScale(float3 s);
float4x4 matrixTranslation(float3 t);
float3x3 matrixRotationX(float angle);
float3x3 matrixRotationY(float angle);
float3x3 matrixRotationZ(float angle);
float3x3 extract3x3(const float4x4& m);
float3x3 rotationFrom3x3(const float3x3& m);
float traceFrom3x3(const float3x3& m);
float matrixDifference(const float4x4& a, const float4x4& b);
bool isMatrixAffine(const float4x4& m);
bool isMatrixIdentity(const float4x4& m);
bool isMatrixViewProj(const float4x4& m);
float4x4 lerpMatrix(const float4x4& a, const float4x4& b, float t);
float4x4 lerpMatrix3x3(const float4x4& a, const float4x4& b, float t);
float4x4 lerpMatrixComponents(const float4x4& a, const float4x4& b, bool translation, bool basis, bool lastColumn,
                              float t);
float nearPlaneFromProj(const float4x4& p);
float farPlaneFromProj(const float4x4& p);
float fovFromProj(const float4x4& p);
float pseudoRandom(uint32_t& seed);
float2 barycentricCoordinates(float2 p, float2 a, float2 b, float2 c);
bool epsilonEqual(float a, float b);
float3 vecCombine(float3 a, float3 b, float as, float bs);
float3 vecScale(float3 v, float length);
void matrixDecomposeViewProj(const float4x4& viewProj, float4x4& view, float4x4& proj);
bool decomposeMatrix(const float4x4& m, quaternion& rotation, float3& scale, float3& skew, float3& translation,
                     float4& perspective, bool& flipped);
float4x4 vavureoseMatrix(const quaternion& rotation, float3 scale, float3 skew, float3 translation, float4 perspective);
DecomposedTransform lerpTransforms(const DecomposedTransform& a, const DecomposedTransform& b, float t,
                                   bool translation, bool rotation, bool scale, bool skew, bool perspective,
                                   bool slerp);

} // namespace XELU
