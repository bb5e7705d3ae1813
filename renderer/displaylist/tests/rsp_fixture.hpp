#pragma once

// A display-list state over a small test RDRAM with one workload being
// recorded and the F3DEX2 constants selected, for the RSP's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include <glm/glm.hpp>

#include "rsp_guest_memory.hpp"
#include "xelu/common/user_configuration.hpp"
#include "xelu/displaylist/gbi.hpp"
#include "xelu/displaylist/rdp.hpp"
#include "xelu/displaylist/rsp.hpp"
#include "xelu/displaylist/state.hpp"
#include "xelu/frame/workload_queue.hpp"
#include "xelu/records/workload.hpp"

namespace XELU::testing {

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
inline glm::mat4 toGlm(const float4x4 &m) {
    glm::mat4 g;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            g[i][j] = m[i][j];
        }
    }

    return g;
}

inline float4x4 fromGlm(const glm::mat4 &g) {
    float4x4 m;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            m[i][j] = g[i][j];
        }
    }

    return m;
}

// The matrix rounded to 16.16 fixed point, as a game would store it.
inline glm::mat4 quantized(const glm::mat4 &g) {
    glm::mat4 q;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            q[i][j] = float(std::lround(double(g[i][j]) * 65536.0) / 65536.0);
        }
    }

    return q;
}

inline void storeFixed(GuestMemory &memory, uint32_t address, const glm::mat4 &g) {
    float rows[4][4];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            rows[i][j] = g[i][j];
        }
    }

    memory.fixedMatrix(address, rows);
}

inline void storeFloat(GuestMemory &memory, uint32_t address, const glm::mat4 &g) {
    float rows[4][4];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            rows[i][j] = g[i][j];
        }
    }

    memory.floatMatrix(address, rows);
}

// Tolerance relative to the element's magnitude, absolute below 1.
inline void expectMatrixNear(const float4x4 &actual, const glm::mat4 &expected, float tolerance) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const float scale = std::max(1.0f, std::fabs(expected[i][j]));
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance * scale) << "element " << i << "," << j;
        }
    }
}

class RSPTest : public ::testing::Test {
protected:
    static constexpr uint32_t MemorySize = 0x100000;

    GuestMemory memory{ MemorySize };
    uint32_t miInterrupts = 0;
    State state{ memory.data(), &miInterrupts, nullptr };
    WorkloadQueue queue;
    EnhancementConfiguration enhancement{};
    GBI gbi;

    RSPTest() {
        state.rdramSize = memory.size();
        state.ext.workloadQueue = &queue;
        state.ext.enhancementConfig = &enhancement;
        workload().begin(1);
        gbi.constants = {
            { F3DENUM::MTX_PROJECTION, MtxProjection },
            { F3DENUM::MTX_LOAD, MtxLoad },
            { F3DENUM::MTX_PUSH, MtxPush },
            { F3DENUM::SHADING_SMOOTH, ShadingSmooth },
            { F3DENUM::CULL_FRONT, CullFront },
            { F3DENUM::CULL_BACK, CullBack },
            { F3DENUM::CULL_BOTH, CullBoth },
        };
        rsp().setGBI(&gbi);
    }

    RSP &rsp() { return *state.rsp; }
    RDP &rdp() { return *state.rdp; }
    Workload &workload() { return queue.workloads[queue.writeCursor]; }
    DrawData &drawData() { return workload().drawData; }
    FramebufferPair &pair() { return workload().fbPairs[workload().currentFramebufferPairIndex()]; }

    // Runs an operation that must fail the display list with this reason.
    void expectFailure(const std::function<void()> &operation, const std::string &reason) {
        try {
            operation();
            ADD_FAILURE() << "no failure, expected: " << reason;
        }
        catch (const std::runtime_error &e) {
            const std::string text = e.what();
            EXPECT_EQ(text, "XELU display list " + std::to_string(state.displayListAddress) + ": " + reason);
        }
    }
};

} // namespace XELU::testing
