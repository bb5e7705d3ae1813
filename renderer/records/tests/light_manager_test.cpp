// Light estimation from N64 light records: directional accumulation, the
// estimated sun and the ambient average.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "xelu/records/light_manager.hpp"

namespace XELU {
namespace {

// One light in readable form; rdramLights turns it into its 16-byte record. The direction is
// signed, with 127 standing for 1.0.
struct N64Light {
    uint8_t r, g, b;
    bool point;
    int8_t x, y, z;
};

// Light records as RDRAM holds them: guest byte k of the set at host offset k ^ 3.
std::vector<uint8_t> rdramLights(std::initializer_list<N64Light> lights) {
    std::vector<uint8_t> bytes(lights.size() * 16, 0);
    size_t base = 0;
    for (const N64Light& light : lights) {
        // XOR with 3 reverses the bytes within each 32-bit word, so guest byte 0 lands at offset 3
        // and byte 4 at offset 7. The base is a multiple of 16, so a write stays inside its own
        // record.
        auto put = [&](size_t k, uint8_t value) { bytes[(base + k) ^ 3] = value; };
        put(0, light.r);
        put(1, light.g);
        put(2, light.b);
        put(3, light.point ? 1 : 0);
        // The colour is stored twice in a record, at bytes 0 to 2 and again at 4 to 6. Bytes not
        // written here stay zero from the vector's construction.
        put(4, light.r);
        put(5, light.g);
        put(6, light.b);
        put(8, uint8_t(light.x));
        put(9, uint8_t(light.y));
        put(10, uint8_t(light.z));
        base += 16;
    }
    return bytes;
}

void expectFloat3(const interop::float3& value, float x, float y, float z) {
    EXPECT_FLOAT_EQ(value.x, x);
    EXPECT_FLOAT_EQ(value.y, y);
    EXPECT_FLOAT_EQ(value.z, z);
}

TEST(LightManagerSun, OneWhiteLightSeenTwiceMakesOneStrongDirection) {
    const std::vector<uint8_t> lights = rdramLights({{255, 255, 255, false, 0, 127, 0}});
    LightManager manager;
    manager.processLight(lights, 0, false);
    manager.processLight(lights, 0, false);
    ASSERT_EQ(manager.directionalLights.size(), 1u);
    // White weighs 1 + 1 + 1 = 3 per sighting, so two sightings give 6. Each colour is added
    // multiplied by its weight, which makes every channel of the sum 3 + 3 = 6.
    EXPECT_FLOAT_EQ(manager.directionalLights[0].weight, 6.0f);
    EXPECT_FLOAT_EQ(manager.directionalLights[0].colorSum.x, 6.0f);
    EXPECT_FLOAT_EQ(manager.directionalLights[0].colorSum.y, 6.0f);
    EXPECT_FLOAT_EQ(manager.directionalLights[0].colorSum.z, 6.0f);
    EXPECT_FLOAT_EQ(manager.directionalLights[0].direction.y, 1.0f);

    const interop::PointLight sun = manager.estimatedSunLight(2.0f, 1000.0f);
    expectFloat3(sun.position, 0.0f, 1000.0f, 0.0f);
    expectFloat3(sun.direction, 0.0f, 1.0f, 0.0f);
    // The weighted sum divided by the weight gives back white, 6 / 6 = 1, which the intensity 2
    // then scales.
    expectFloat3(sun.diffuseColor, 2.0f, 2.0f, 2.0f);
    expectFloat3(sun.specularColor, 1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(sun.pointRadius, 10.0f);
    // Compared by bit pattern, so even a change in the last bit of rounding fails.
    EXPECT_EQ(std::bit_cast<uint32_t>(sun.attenuationRadius), 0x51ba43b7u);
    EXPECT_EQ(sun.spotFalloffCosine, 1.0f);
    EXPECT_EQ(sun.spotMaxCosine, 1.0f);
    EXPECT_EQ(sun.shadowOffset, 0.0f);
    EXPECT_EQ(sun.attenuationExponent, 1.0f);
    EXPECT_EQ(sun.flickerIntensity, 0.0f);
    EXPECT_EQ(sun.groupBits, 1u);
}

// A black light gets an entry but has weight 0, so it is treated like having seen no light at all.
TEST(LightManagerSun, WithoutAWeightedLightTheDefaultSunShines) {
    const std::vector<uint8_t> lights = rdramLights({{0, 0, 0, false, 0, 127, 0}});
    for (bool seen : {false, true}) {
        LightManager manager;
        if (seen) {
            manager.processLight(lights, 0, false);
            ASSERT_EQ(manager.directionalLights.size(), 1u);
        }
        const interop::PointLight sun = manager.estimatedSunLight(3.0f, 100.0f);
        expectFloat3(sun.direction, 0.5f, 1.0f, 0.0f);
        expectFloat3(sun.diffuseColor, 0.8f * 3.0f, 0.7f * 3.0f, 0.6f * 3.0f);
        // The default direction has length sqrt(1.25), about 1.118. At distance 100 that gives x =
        // 50 / 1.118 = 44.72, while the direction itself is returned at its full length.
        expectFloat3(sun.position, 44.72136f, 89.44272f, 0.0f);
    }
}

TEST(LightManagerSun, TheHeaviestDirectionWinsAndItsDirectionIsNormalisedForThePosition) {
    // Weights from r^2 + g^2 + b^2 of the colours / 255.
    const std::vector<uint8_t> lights = rdramLights({
        {255, 0, 0, false, 127, 0, 0},     // weight 1
        {255, 255, 0, false, 64, 64, -64}, // weight 2: the sun
        {0, 255, 255, false, 0, 0, 127},   // weight 2, later: not strictly heavier
    });
    LightManager manager;
    for (uint32_t i = 0; i < 3; i++) {
        manager.processLight(lights, i, false);
    }
    ASSERT_EQ(manager.directionalLights.size(), 3u);
    const interop::PointLight sun = manager.estimatedSunLight(1.0f, 10.0f);
    // The direction bytes are divided by 127 and returned without normalising; the position uses
    // the unit vector, so each coordinate has magnitude 10 / sqrt(3), about 5.77.
    const float d = 64.0f / 127.0f;
    expectFloat3(sun.direction, d, d, -d);
    const float n = 1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(sun.position.x, 10.0f * n, 1e-5f);
    EXPECT_NEAR(sun.position.y, 10.0f * n, 1e-5f);
    EXPECT_NEAR(sun.position.z, -10.0f * n, 1e-5f);
    expectFloat3(sun.diffuseColor, 1.0f, 1.0f, 0.0f);
}

// A light is left out when it is a point light and point lighting is on. Otherwise entries are
// keyed by the three direction bytes: one differing byte makes a second entry, while another
// colour adds to the existing one.
TEST(LightManagerRecording, PointLightsAndDistinctDirections) {
    struct Case {
        const char* label;
        std::vector<N64Light> lights;
        bool pointLighting;
        size_t entries;
    } cases[] = {
        {"point light with point lighting", {{255, 255, 255, true, 0, 127, 0}}, true, 0},
        {"point light without point lighting", {{255, 255, 255, true, 0, 127, 0}}, false, 1},
        {"directional light with point lighting", {{255, 255, 255, false, 0, 127, 0}}, true, 1},
        {"one direction byte differs", {{9, 9, 9, false, 0, 127, 0}, {9, 9, 9, false, 0, 127, 1}}, false, 2},
        {"same direction, other colour", {{9, 9, 9, false, 0, 127, 0}, {90, 0, 9, false, 0, 127, 0}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes;
        for (const N64Light& light : c.lights) {
            const std::vector<uint8_t> one = rdramLights({light});
            // Records can be built singly and joined because each is 16 bytes, so the byte
            // reversal does not cross from one to the next.
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        LightManager manager;
        for (uint32_t i = 0; i < c.lights.size(); i++) {
            manager.processLight(bytes, i, c.pointLighting);
        }
        EXPECT_EQ(manager.directionalLights.size(), c.entries);
    }
}

TEST(LightManagerAmbient, TheAverageAmbientColourScaledByIntensity) {
    const std::vector<uint8_t> lights =
        rdramLights({{255, 255, 255, false, 0, 127, 0}, {51, 102, 255, false, 0, 0, 0}, {153, 0, 51, false, 0, 0, 0}});
    LightManager manager;
    // With no ambient light recorded the result is black, not a division by a count of zero.
    expectFloat3(manager.estimatedAmbientLight(2.0f), 0.0f, 0.0f, 0.0f);
    manager.processAmbientLight(lights, 1);
    manager.processAmbientLight(lights, 2);
    EXPECT_EQ(manager.ambientCount, 2);
    const interop::float3 ambient = manager.estimatedAmbientLight(2.0f);
    // The bytes 51 and 153 are 0.2 and 0.6 of 255; their average 0.4 times the intensity 2 gives
    // 0.8.
    EXPECT_NEAR(ambient.x, (0.2f + 0.6f) / 2 * 2, 1e-6f);
    EXPECT_NEAR(ambient.y, (0.4f + 0.0f) / 2 * 2, 1e-6f);
    EXPECT_NEAR(ambient.z, (1.0f + 0.2f) / 2 * 2, 1e-6f);

    // Adds a directional entry so that the reset below has both kinds of state to clear.
    manager.processLight(lights, 0, false);
    manager.reset();
    EXPECT_TRUE(manager.directionalLights.empty());
    EXPECT_EQ(manager.ambientCount, 0);
}

TEST(LightManagerRecording, AnIndexPastTheRecordsIsRefused) {
    const std::vector<uint8_t> lights = rdramLights({{255, 255, 255, false, 0, 127, 0}});
    LightManager manager;
    // The set holds one record, so index 1 is the first invalid one. The exception must come
    // before anything is recorded.
    EXPECT_THROW(manager.processLight(lights, 1, false), std::out_of_range);
    EXPECT_THROW(manager.processAmbientLight(lights, 1), std::out_of_range);
    EXPECT_TRUE(manager.directionalLights.empty());
}

} // namespace
} // namespace XELU
