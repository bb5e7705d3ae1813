/*
 * Builds workloads by hand and runs the frame matcher over them without a GPU. A builder fills one
 * slot of the queue: groups come before the transforms that name them by index, and pairs,
 * projections and calls nest, each going into the last one opened. Frames are then set to lists of
 * slots, so a single queue holds the data of both the current and the previous frame. The fixture
 * keeps the upload flags that a match reports.
 */
#pragma once

// Synthetic workloads for the matching tests: a builder that appends
// transforms, vertices, framebuffer pairs, projections and calls the way the
// display-list side records them, and glm conversions (glm's column-major
// storage of a column-vector matrix is our row-major row-vector matrix).

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "xelu/frame/game_frame.hpp"

namespace XELU::testing {

// Copies glm's column i into row i without transposing, so a translation ends up in the last row,
// r[3] = {x, y, z, 1}.
inline float4x4 fromGlm(const glm::mat4& m) {
    float4x4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = {m[i][0], m[i][1], m[i][2], m[i][3]};
    }
    return r;
}

inline glm::mat4 toGlm(const float4x4& m) {
    glm::mat4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = glm::vec4(m[i].x, m[i].y, m[i].z, m[i].w);
    }
    return r;
}

// glm applies the rightmost factor first: a point is scaled, then rotated, then moved.
inline glm::mat4 trs(glm::vec3 t, glm::quat q, glm::vec3 s) {
    return glm::translate(glm::mat4(1.0f), t) * glm::mat4_cast(q) * glm::scale(glm::mat4(1.0f), s);
}

inline float4x4 translation(float x, float y, float z) {
    return fromGlm(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)));
}

// The tolerance is absolute and applies to each element; a mismatch does not stop the loop, so all
// differing elements are reported.
inline void expectNear(const float4x4& a, const float4x4& b, float tolerance) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            EXPECT_NEAR(a[i][j], b[i][j], tolerance) << "element " << i << ", " << j;
        }
    }
}

inline TransformGroup groupWithId(uint32_t id, uint8_t orderingMode) {
    TransformGroup g;
    g.id = id;
    g.orderingMode = orderingMode;
    return g;
}

// Appends to one workload of the queue.
class WorkloadBuilder {
public:
    // Creating a builder begins the workload, so take one builder per workload and keep using it.
    // Only references are held, and the workload has to outlive it.
    WorkloadBuilder(Workload& workload, uint64_t id) : w(workload), d(workload.drawData) {
        w.begin(id);
        w.submittedId = id;
        w.texcoordWrap = {1024.0f, 1024.0f, 0.0f, 0.0f};
    }

    uint32_t group(const TransformGroup& g) {
        d.transformGroups.push_back(g);
        return uint32_t(d.transformGroups.size() - 1);
    }

    // The four arrays grow together and share the returned index. The product is view times
    // projection, the order for row vectors.
    uint32_t viewProj(const float4x4& view, const float4x4& proj, uint32_t groupIndex = 0) {
        d.viewTransforms.push_back(view);
        d.projTransforms.push_back(proj);
        d.viewProjTransforms.push_back(interop::mul(view, proj));
        d.viewProjTransformGroupIndices.push_back(groupIndex);
        return uint32_t(d.viewTransforms.size() - 1);
    }

    // A world transform and the vertices loaded with it.
    uint32_t world(const float4x4& m, uint32_t groupIndex = 0, const std::vector<float3>& positions = {},
                   const std::vector<float2>& texcoords = {}) {
        d.worldTransforms.push_back(m);
        d.worldTransformGroupIndices.push_back(groupIndex);
        const uint32_t index = uint32_t(d.worldTransforms.size() - 1);
        // Taken before the vertices are appended, so it names this transform's first vertex. After
        // a first transform with two vertices the next one starts at 2; a transform without
        // vertices still gets an entry.
        d.worldTransformVertexStarts.push_back(uint32_t(d.vertexWorldIndices.size()));
        for (size_t i = 0; i < positions.size(); i++) {
            // Missing texture coordinates become zero, and any beyond the number of positions are
            // ignored.
            const float2 tc = (i < texcoords.size()) ? texcoords[i] : float2{};
            d.vertexPositions.insert(d.vertexPositions.end(), {positions[i].x, positions[i].y, positions[i].z});
            // Velocities start at zero and have as many floats as the positions, so the arrays
            // stay parallel.
            d.vertexVelocities.insert(d.vertexVelocities.end(), {0.0f, 0.0f, 0.0f});
            d.vertexTexcoords.insert(d.vertexTexcoords.end(), {tc.x, tc.y});
            d.vertexTexcoordVelocities.insert(d.vertexTexcoordVelocities.end(), {0.0f, 0.0f});
            // Indices are stored in 16 bits, so a workload built here can have at most 65536 world
            // transforms.
            d.vertexWorldIndices.push_back(uint16_t(index));
            d.vertexLookAtIndices.push_back(0);
        }
        return index;
    }

    uint32_t pair(uint32_t colorAddress, uint16_t width = 320, uint32_t depthAddress = 0, bool depth = false) {
        w.fbPairCount++;
        // The list only grows while fbPairCount counts those in use, so an entry may be left over
        // from earlier use; hence the reset below.
        if (w.fbPairs.size() < w.fbPairCount) {
            w.fbPairs.resize(w.fbPairCount);
        }
        FramebufferPair& p = w.fbPairs[w.fbPairCount - 1];
        p.reset();
        p.colorAddress = colorAddress;
        p.colorFmt = 0;
        p.colorSiz = 2;
        p.colorWidth = width;
        p.depthAddress = depthAddress;
        p.depthRead = depth;
        p.depthWrite = depth;
        return w.fbPairCount - 1;
    }

    uint32_t projection(Projection::Type type, uint32_t transformIndex) {
        // Needs a pair to have been added, since it works on the one at fbPairCount - 1.
        return w.fbPairs[w.fbPairCount - 1].changeProjection(transformIndex, type);
    }

    // Adds a call to the last projection; its callIndex is the next call.
    GameCall& call(DrawCall drawCall, uint32_t triangleVertexStart = 0, uint32_t faceIndicesStart = 0) {
        GameCall gc;
        // Overwrites any callIndex the caller had set. A pair and a projection have to be open
        // already.
        drawCall.callIndex = w.callCount++;
        gc.drawCall = drawCall;
        gc.triangleVertexStart = triangleVertexStart;
        gc.faceIndicesStart = faceIndicesStart;
        FramebufferPair& p = w.fbPairs[w.fbPairCount - 1];
        p.projections[p.projectionCount - 1].addGameCall(gc);
        p.gameCallCount++;
        d.rdpParams.emplace_back();
        Projection& projection = p.projections[p.projectionCount - 1];
        // Refers to the stored call and not to the local copy, so a test can still adjust it after
        // adding.
        return projection.gameCalls[projection.gameCallCount - 1];
    }

    Workload& w;
    DrawData& d;
};

// Calls made here share one combine value, so they differ only in the arguments unless a test
// changes more.
inline DrawCall callOver(uint16_t minWorld, uint16_t maxWorld, uint32_t triangles = 1) {
    DrawCall c;
    c.minWorldIndex = minWorld;
    c.maxWorldIndex = maxWorld;
    c.triangleCount = triangles;
    c.combine = {0x00FC1234, 0xFF5FFEF8};
    return c;
}

// A queue and the render thread's two alternating frames.
struct MatchingFixture : ::testing::Test {
    std::unique_ptr<WorkloadQueue> queue = std::make_unique<WorkloadQueue>();
    GameFrame frames[2];
    // These start true, so a test that finds one false knows that the match wrote it.
    bool matchUploaded = true;
    bool tilesUploaded = true;
    bool lookAtUploaded = true;

    WorkloadBuilder build(uint32_t slot, uint64_t id) { return WorkloadBuilder(queue->workloads[slot], id); }
    DrawData& data(uint32_t slot) { return queue->workloads[slot].drawData; }

    void setFrame(GameFrame& frame, std::vector<uint32_t> slots) {
        frame.set(*queue, slots.data(), uint32_t(slots.size()));
    }

    // Sets cur to the slots and matches it against prev.
    void matchFrames(GameFrame& cur, const GameFrame& prev, std::vector<uint32_t> slots) {
        // The current frame is set here, but prev must already have been set, by setFrame or an
        // earlier match. The null worker and uploader keep the match on the CPU.
        setFrame(cur, slots);
        cur.match(nullptr, *queue, prev, nullptr, matchUploaded, tilesUploaded, lookAtUploaded);
    }
};

} // namespace XELU::testing
