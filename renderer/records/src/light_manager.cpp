/*
 * Gathers the lights of a projection and turns them into one sun and one ambient colour.
 * Directional lights are merged by direction into running sums, and ambient lights into a single
 * sum with a count. The estimate methods only read these sums, so they can be called repeatedly
 * and reflect all lights processed since the last reset.
 */
#include "xelu/records/light_manager.hpp"

#include <cmath>
#include <stdexcept>

namespace XELU {

namespace {

// Byte k of an N64 light record, which lies in RDRAM byte order.
uint8_t lightByte(std::span<const uint8_t> lights, uint32_t index, uint32_t k) {
    // Widened before multiplying: index 0x10000000 times 16 would wrap to 0 in 32 bits and pass
    // the check below.
    const uint64_t offset = uint64_t(index) * LightManager::LightRecordSize;
    if (offset + LightManager::LightRecordSize > lights.size()) {
        throw std::out_of_range("Light index outside the light records");
    }

    // The XOR reverses bytes within each 32-bit word: byte 8 is read at offset 11, byte 3 at
    // offset 0.
    return lights[offset + (k ^ 3)];
}

} // namespace

void LightManager::reset() {
    directionalLights.clear();
    ambientSum = {};
    ambientCount = 0;
}

void LightManager::processLight(std::span<const uint8_t> lights, uint32_t index, bool pointLighting) {
    // With point lighting off, byte 3 is not consulted and every record counts as directional.
    // With it on, point lights add nothing to the sun.
    if (!pointLighting || (lightByte(lights, index, 3) == 0)) {
        processDirLight(lights, index);
    }
}

void LightManager::processDirLight(std::span<const uint8_t> lights, uint32_t index) {
    const float r = lightByte(lights, index, 0) / 255.0f;
    const float g = lightByte(lights, index, 1) / 255.0f;
    const float b = lightByte(lights, index, 2) / 255.0f;
    // The squared length of the colour, from 0 to 3. White weighs 3 and a grey of 0.5 weighs 0.75,
    // so bright lights dominate the estimate.
    const float intensity = r * r + g * g + b * b;
    const interop::float4 direction = {int8_t(lightByte(lights, index, 8)) / 127.0f,
                                       int8_t(lightByte(lights, index, 9)) / 127.0f,
                                       int8_t(lightByte(lights, index, 10)) / 127.0f, 0.0f};
    const interop::float4 color = {r * intensity, g * intensity, b * intensity, 0.0f};
    for (Directional& light : directionalLights) {
        // Exact comparison works because equal bytes give equal quotients. Directions are not
        // normalised, so (127, 0, 0) and (64, 0, 0) stay separate entries.
        if ((light.direction.x == direction.x) && (light.direction.y == direction.y) &&
            (light.direction.z == direction.z)) {
            light.colorSum += color;
            light.weight += intensity;
            return;
        }
    }

    directionalLights.push_back({direction, color, intensity});
}

void LightManager::processPointLight(std::span<const uint8_t>, uint32_t) {}

void LightManager::processAmbientLight(std::span<const uint8_t> lights, uint32_t index) {
    ambientSum.x += lightByte(lights, index, 0) / 255.0f;
    ambientSum.y += lightByte(lights, index, 1) / 255.0f;
    ambientSum.z += lightByte(lights, index, 2) / 255.0f;
    ambientCount++;
}

interop::PointLight LightManager::estimatedSunLight(float intensity, float distance) const {
    const Directional* strongest = nullptr;
    float strongestWeight = 0.0f;
    for (const Directional& light : directionalLights) {
        // Strictly greater, so the earliest light wins a tie and one of zero weight is never
        // chosen. The division by weight below relies on that.
        if (light.weight > strongestWeight) {
            strongest = &light;
            strongestWeight = light.weight;
        }
    }

    // Used when there are no directional lights or all are black. The normal is this direction
    // divided by its length, the square root of 1.25.
    interop::float3 direction = {0.5f, 1.0f, 0.0f};
    interop::float3 normal = {0.4472136f, 0.8944272f, 0.0f};
    interop::float3 color = {0.8f, 0.7f, 0.6f};
    if (strongest != nullptr) {
        direction = {strongest->direction.x, strongest->direction.y, strongest->direction.z};
        normal = direction / interop::length(direction);
        // Undoes the weighting. Reds of 1.0 and 0.5 weigh 1 and 0.25 and sum to 1.125, which gives
        // 1.125 / 1.25 = 0.9.
        color =
            interop::float3{strongest->colorSum.x, strongest->colorSum.y, strongest->colorSum.z} / strongest->weight;
    }

    interop::PointLight sun;
    // The position uses the unit vector so that distance holds exactly, while the direction field
    // keeps the unnormalised one.
    sun.position = normal * distance;
    sun.direction = direction;
    sun.diffuseColor = color * intensity;
    sun.attenuationRadius = 1.0e11f;
    // Growing with the distance keeps the sun's apparent size constant.
    sun.pointRadius = distance * 0.01f;
    sun.spotFalloffCosine = 1.0f;
    sun.spotMaxCosine = 1.0f;
    sun.specularColor = sun.diffuseColor * 0.5f;
    sun.shadowOffset = 0.0f;
    sun.attenuationExponent = 1.0f;
    sun.flickerIntensity = 0.0f;
    sun.groupBits = 1;
    return sun;
}

interop::float3 LightManager::estimatedAmbientLight(float intensity) const {
    // Avoids dividing by zero.
    if (ambientCount == 0) {
        return {};
    }

    return interop::float3{ambientSum.x, ambientSum.y, ambientSum.z} / float(ambientCount) * intensity;
}

} // namespace XELU
