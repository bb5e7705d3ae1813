#pragma once

// The per draw call material parameters of the renderer's own lighting (108
// bytes). The names are those of the material presets; enabledAttributes is
// only meaningful inside a preset (bit n: the preset overrides field n of
// its list). The draw-call defaults are set where the calls are finalised.

#include <cstddef>
#include <cstdint>

#include "xelu/common/math_types.hpp"

namespace XELU::interop {

struct ExtraParams {
    float rspLightDiffuseMix = 0.0f;
    uint32_t reservedParam = 0; // Holds its place; no preset reads or writes it.
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 0.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 0.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    float3 specularColor;
    float specularExponent = 0.0f;
    float solidAlphaMultiplier = 0.0f;
    float shadowAlphaMultiplier = 0.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 0.0f;
    float3 selfLight;
    uint32_t lightGroupMaskBits = 0;
    float4 diffuseColorMix;
    uint32_t enabledAttributes = 0;
};

static_assert(sizeof(ExtraParams) == 108);
static_assert(offsetof(ExtraParams, rspLightDiffuseMix) == 0);
static_assert(offsetof(ExtraParams, reservedParam) == 4);
static_assert(offsetof(ExtraParams, ignoreNormalFactor) == 8);
static_assert(offsetof(ExtraParams, uvDetailScale) == 12);
static_assert(offsetof(ExtraParams, reflectionFactor) == 16);
static_assert(offsetof(ExtraParams, reflectionFresnelFactor) == 20);
static_assert(offsetof(ExtraParams, roughnessFactor) == 24);
static_assert(offsetof(ExtraParams, refractionFactor) == 28);
static_assert(offsetof(ExtraParams, shadowCatcherFactor) == 32);
static_assert(offsetof(ExtraParams, specularColor) == 36);
static_assert(offsetof(ExtraParams, specularExponent) == 48);
static_assert(offsetof(ExtraParams, solidAlphaMultiplier) == 52);
static_assert(offsetof(ExtraParams, shadowAlphaMultiplier) == 56);
static_assert(offsetof(ExtraParams, depthOrderBias) == 60);
static_assert(offsetof(ExtraParams, depthDecalBias) == 64);
static_assert(offsetof(ExtraParams, shadowRayBias) == 68);
static_assert(offsetof(ExtraParams, selfLight) == 72);
static_assert(offsetof(ExtraParams, lightGroupMaskBits) == 84);
static_assert(offsetof(ExtraParams, diffuseColorMix) == 88);
static_assert(offsetof(ExtraParams, enabledAttributes) == 104);

} // namespace XELU::interop
