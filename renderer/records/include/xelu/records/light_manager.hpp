#pragma once

// Watches the N64 lights of the draw calls of one projection and estimates a
// sun from them: the strongest light direction, coloured by the
// intensity-weighted average colour of the lights that shone along it.

#include <cstdint>
#include <span>
#include <vector>

#include "xelu/common/math_types.hpp"
#include "xelu/shaders/interop/point_light.hpp"

namespace XELU {

class LightManager {
public:
    // One distinct light direction.
    struct alignas(16) Directional {
        interop::float4 direction; // Signed direction bytes / 127; w 0.
        interop::float4 colorSum;  // Sum of colour x intensity; w 0.
        float weight = 0.0f;       // Sum of intensities.
    };

    // N64 light records are 16 bytes in RDRAM byte order (byte k at host
    // offset k ^ 3): bytes 0-2 colour, byte 3 non-zero for a point light,
    // bytes 8-10 signed direction.
    static constexpr uint32_t LightRecordSize = 16;

    std::vector<Directional> directionalLights;
    interop::float4 ambientSum; // Sum of the ambient colours (0 to 1); w 0.
    int32_t ambientCount = 0;

    void reset();
    // lights holds the light set's records in order; an index past its end
    // throws std::out_of_range.
    void processLight(std::span<const uint8_t> lights, uint32_t index, bool pointLighting);
    void processDirLight(std::span<const uint8_t> lights, uint32_t index);
    void processPointLight(std::span<const uint8_t> lights, uint32_t index);
    void processAmbientLight(std::span<const uint8_t> lights, uint32_t index);
    interop::PointLight estimatedSunLight(float intensity, float distance) const;
    // The average ambient colour times intensity; black when none was seen.
    interop::float3 estimatedAmbientLight(float intensity) const;
};

} // namespace XELU
