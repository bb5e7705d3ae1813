/*
 * Fixes the byte layout of one point light so that it can be handed to shaders as raw memory. The
 * struct carries only data, and the assertions after it stop the build if a field moves.
 */
#pragma once

// A point light of the renderer's own lighting (80 bytes). Its JSON form uses
// the field names as keys.

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct PointLight {
    float3 position;
    float3 direction;
    float3 diffuseColor;
    float attenuationRadius = 0.0f;
    float pointRadius = 0.0f;
    float spotFalloffCosine = 0.0f;
    float spotMaxCosine = 0.0f;
    float3 specularColor;
    float shadowOffset = 0.0f;
    float attenuationExponent = 0.0f;
    float flickerIntensity = 0.0f;
    uint32_t groupBits = 0;
};

// Four float3 take 48 bytes and eight 4-byte scalars take 32, which gives 80 with no padding. A
// field added, resized or reordered has to be matched by whatever reads these bytes.
static_assert(sizeof(PointLight) == 80);
static_assert(offsetof(PointLight, position) == 0);
static_assert(offsetof(PointLight, direction) == 12);
static_assert(offsetof(PointLight, diffuseColor) == 24);
static_assert(offsetof(PointLight, attenuationRadius) == 36);
static_assert(offsetof(PointLight, pointRadius) == 40);
static_assert(offsetof(PointLight, spotFalloffCosine) == 44);
static_assert(offsetof(PointLight, spotMaxCosine) == 48);
static_assert(offsetof(PointLight, specularColor) == 52);
static_assert(offsetof(PointLight, shadowOffset) == 64);
static_assert(offsetof(PointLight, attenuationExponent) == 68);
static_assert(offsetof(PointLight, flickerIntensity) == 72);
static_assert(offsetof(PointLight, groupBits) == 76);

} // namespace XELU::interop
