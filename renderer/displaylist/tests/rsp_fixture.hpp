#pragma once

// The RSP's tests: the display-list test state with a microcode family's
// constants, and matrices moved between glm and the N64 layouts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>

#include "display_list_fixture.hpp"
#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/rsp.hpp"

namespace XELU::testing {

// Where the RSP tests keep their records in RDRAM.
constexpr uint32_t MatrixAddress = 0x1000;
constexpr uint32_t ViewportAddress = 0x2000;
constexpr uint32_t LightAddress = 0x3000;
constexpr uint32_t VertexAddress = 0x8000;

inline const glm::mat4 Identity(1.0f);

// Constants of the F3DEX2 family as its command table defines them.
constexpr uint32_t CullFront = 0x200;
constexpr uint32_t CullBack = 0x400;
constexpr uint32_t CullBoth = 0x600;
constexpr uint8_t MtxProjection = 4;
constexpr uint8_t MtxLoad = 2;
constexpr uint8_t MtxPush = 1;
constexpr uint8_t MtxMul = 0;
constexpr uint32_t ShadingSmooth = 0x200000;

// Our matrices are row-major for row vectors; glm's are column-major for
// column vectors, so the same sixteen floats in storage order describe the
// same transform.
inline glm::mat4 toGlm(const float4x4& m) {
    glm::mat4 g;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            g[i][j] = m[i][j];
        }
    }

    return g;
}

inline float4x4 fromGlm(const glm::mat4& g) {
    float4x4 m;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            m[i][j] = g[i][j];
        }
    }

    return m;
}

// The matrix rounded to 16.16 fixed point, as a game would store it.
inline glm::mat4 quantized(const glm::mat4& g) {
    glm::mat4 q;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            q[i][j] = float(std::lround(double(g[i][j]) * 65536.0) / 65536.0);
        }
    }

    return q;
}

inline void storeFixed(GuestMemory& memory, uint32_t address, const glm::mat4& g) {
    float rows[4][4];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            rows[i][j] = g[i][j];
        }
    }

    memory.fixedMatrix(address, rows);
}

inline void storeFloat(GuestMemory& memory, uint32_t address, const glm::mat4& g) {
    float rows[4][4];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            rows[i][j] = g[i][j];
        }
    }

    memory.floatMatrix(address, rows);
}

// Tolerance relative to the element's magnitude, absolute below 1.
inline void expectMatrixNear(const float4x4& actual, const glm::mat4& expected, float tolerance) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const float scale = std::max(1.0f, std::fabs(expected[i][j]));
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance * scale) << "element " << i << "," << j;
        }
    }
}

// The display-list test state with the F3DEX2 family's constants selected.
class RSPTest : public DisplayListTest {
protected:
    GBI gbi;

    RSPTest() {
        gbi.constants = {
            {F3DENUM::MTX_PROJECTION, MtxProjection}, {F3DENUM::MTX_LOAD, MtxLoad},     {F3DENUM::MTX_PUSH, MtxPush},
            {F3DENUM::SHADING_SMOOTH, ShadingSmooth}, {F3DENUM::CULL_FRONT, CullFront}, {F3DENUM::CULL_BACK, CullBack},
            {F3DENUM::CULL_BOTH, CullBoth},
        };
        rsp().setGBI(&gbi);
    }

    RSP& rsp() { return *state.rsp; }
    DrawData& drawData() { return workload().drawData; }
};

} // namespace XELU::testing
