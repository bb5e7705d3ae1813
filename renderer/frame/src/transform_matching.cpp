// Transform matching: one matched pair of world transforms carries its rigid
// body over and gets the vertex and texture-coordinate deltas of the
// vertices it moves; and the placement distance that scores candidate pairs.
#include <algorithm>
#include <cmath>
#include <limits>

#include <xxhash.h>

#include "xelu/frame/game_frame.hpp"
#include "xelu/profiler/performance_profiler.hpp"

namespace XELU {

namespace {

constexpr float MinimumW = 1e-6f;

// The interpolation counters that open each workload's draw data.
enum Counter : uint32_t {
    // The values index DrawData::interpolationCounters, so their order is the layout of that
    // array.
    ChangedTransforms = 0,
    ChangedInterpolated = 1,
    ChangedNotInterpolated = 2,
    CountMismatches = 3,
    ChangedVertices = 4,
    ChangedInterpolatedVertices = 5,
    ChangedNotInterpolatedVertices = 6,
};

struct VertexRange {
    uint32_t start = 0;
    uint32_t count = 0;
};

// The vertices loaded with world transform i: up to the next transform's
// first vertex, or to the end of the workload's vertices. Kept inside the
// vertex arrays whatever the starts say.
VertexRange vertexRange(const DrawData& d, uint32_t i) {
    const size_t vertexCount = d.vertexWorldIndices.size();
    const std::vector<uint32_t>& starts = d.worldTransformVertexStarts;
    // With starts {0, 4, 10} and 12 vertices, transform 1 gets start 4 and count 6, and transform
    // 2 gets start 10 and count 2. An index past the list gives an empty range at the end, and a
    // next start that lies below this one gives count 0.
    const size_t start = std::min<size_t>((i < starts.size()) ? starts[i] : vertexCount, vertexCount);
    size_t end = ((i + 1) < starts.size()) ? starts[i + 1] : vertexCount;
    end = std::clamp<size_t>(end, start, vertexCount);
    return {uint32_t(start), uint32_t(end - start)};
}

uint64_t hashFloats(const std::vector<float>& array, size_t first, size_t count) {
    // A range that does not fit hashes to 0, so two such ranges compare as equal and count as
    // unchanged.
    if (first + count > array.size()) {
        return 0;
    }
    return XXH3_64bits(array.data() + first, count * sizeof(float));
}

float determinant3x3(const float4x4& m) {
    const float3 r0{m[0].x, m[0].y, m[0].z};
    const float3 r1{m[1].x, m[1].y, m[1].z};
    const float3 r2{m[2].x, m[2].y, m[2].z};
    return dot(r0, cross(r1, r2));
}

float3 xyz(float4 v) { return {v.x, v.y, v.z}; }

float3 normalized(float3 v) { return v / length(v); }

float4 perspectiveDivide(float4 v) {
    // Close to the camera plane the division would blow up, so the vector is returned undivided,
    // with its own w.
    if (std::fabs(v.w) < MinimumW) {
        return v;
    }
    return {v.x / v.w, v.y / v.w, v.z / v.w, 1.0f};
}

// A texture coordinate that moved by more than half the wrap point wrapped:
// the nearest equivalent step is taken instead.
float unwrapped(float d, float wrap) {
    // With a wrap of 64, a step of 60 rounds to one whole turn and becomes -4, while a step of 20
    // is under half the wrap and stays.
    if (std::fabs(d) > 0.5f * wrap) {
        d -= float(std::lroundf(d / wrap)) * wrap;
    }
    return d;
}

} // namespace

// The matrices are dealt with first and the vertices after, with early returns between the stages.
// A pair whose vertices cannot be compared therefore still has its transform interpolated.
void GameFrame::matchTransform(Workload& cur, const Workload& prev, GameFrameMap::WorkloadMap& curMap,
                               const GameFrameMap::WorkloadMap* prevMap, uint32_t curIndex, uint32_t prevIndex,
                               ModifiedBuffers& modified) {
    GameFrameMap::TransformMap& record = curMap.transforms[curIndex];
    if (prevMap != nullptr) {
        // Copied before the updates below, so that they continue from the motion gathered up to
        // the previous frame. Without a previous map the body already in the record is used.
        record.rigidBody = prevMap->transforms[prevIndex].rigidBody;
    }

    DrawData& c = cur.drawData;
    const DrawData& p = prev.drawData;
    const TransformGroup& group = c.transformGroups[c.worldTransformGroupIndices[curIndex]];
    const float4x4& prevMatrix = p.worldTransforms[prevIndex];
    const float4x4& curMatrix = c.worldTransforms[curIndex];
    RigidBody& body = record.rigidBody;
    body.updateLinear(prevMatrix, curMatrix, group.positionMode);
    body.updateAngular(prevMatrix, curMatrix, group.rotationMode, group.scaleMode, group.skewMode);
    body.updatePerspective(prevMatrix, curMatrix, group.perspectiveMode);
    body.updateDecomposition(curMatrix, group.decompose);

    // TransformProcessor reads prevIndex and mapped to pick the matrix to blend from. They are set
    // ahead of the vertex count test, so a mismatch there costs only the vertex and
    // texture-coordinate deltas.
    record.prevIndex = prevIndex;
    record.mapped = true;
    curMap.prevTransformsMatched[prevIndex] = true;

    const VertexRange cr = vertexRange(c, curIndex);
    const VertexRange pr = vertexRange(p, prevIndex);
    const uint32_t n = cr.count;
    const bool profiling = (n > 0) && PerformanceProfiler::captureEnabled();
    uint32_t* counters = c.interpolationCounters;
    if (n != pr.count) {
        if (profiling) {
            counters[CountMismatches]++;
        }
        return;
    }

    // Hashing both vertex ranges costs time, so it is done only if vertex deltas, texcoordMode 2
    // or the profiler need the answer. Otherwise positionsChanged stays false without a
    // comparison.
    const bool vertexStep = (group.vertexMode != 0) || (group.texcoordMode == 2);
    bool positionsChanged = false;
    if (vertexStep || profiling) {
        const uint64_t hc = hashFloats(c.vertexPositions, size_t(3) * cr.start, size_t(3) * n);
        const uint64_t hp = hashFloats(p.vertexPositions, size_t(3) * pr.start, size_t(3) * n);
        positionsChanged = (hc != hp);
    }

    // There are three floats per vertex, and the two ranges may start at different places in their
    // arrays. For start 4 and count 6 the floats 12 to 29 are written, so the velocity list must
    // hold at least 30.
    if (positionsChanged && (group.vertexMode != 0) && (size_t(3) * (cr.start + n) <= c.vertexVelocities.size())) {
        for (size_t k = 0; k < size_t(3) * n; k++) {
            c.vertexVelocities[size_t(3) * cr.start + k] =
                c.vertexPositions[size_t(3) * cr.start + k] - p.vertexPositions[size_t(3) * pr.start + k];
        }
        modified.positions = true;
    }

    if (profiling && positionsChanged) {
        counters[ChangedTransforms]++;
        counters[ChangedVertices] += n;
        // The split follows vertexMode alone, and each changed transform adds to the total and to
        // exactly one of the two halves.
        if (group.vertexMode != 0) {
            counters[ChangedInterpolated]++;
            counters[ChangedInterpolatedVertices] += n;
        } else {
            counters[ChangedNotInterpolated]++;
            counters[ChangedNotInterpolatedVertices] += n;
        }
    }

    if (group.texcoordMode == 0) {
        return;
    }
    // Scrolling is only followed on vertices that stand still.
    if ((group.texcoordMode == 2) && positionsChanged) {
        modified.texcoords = true;
        return;
    }
    const uint64_t htc = hashFloats(c.vertexTexcoords, size_t(2) * cr.start, size_t(2) * n);
    const uint64_t htp = hashFloats(p.vertexTexcoords, size_t(2) * pr.start, size_t(2) * n);
    // Equal coordinates, or a velocity list too short for this range, leave the stored velocities
    // untouched.
    if ((htc == htp) || (size_t(2) * (cr.start + n) > c.vertexTexcoordVelocities.size())) {
        modified.texcoords = true;
        return;
    }

    const interop::float4& wrap = cur.texcoordWrap;
    for (size_t j = 0; j < n; j++) {
        const size_t ci = size_t(2) * (cr.start + j);
        const size_t pi = size_t(2) * (pr.start + j);
        // There are two floats per vertex, and each axis is unwrapped with its own wrap point from
        // the current workload.
        c.vertexTexcoordVelocities[ci] = unwrapped(c.vertexTexcoords[ci] - p.vertexTexcoords[pi], wrap.x);
        c.vertexTexcoordVelocities[ci + 1] = unwrapped(c.vertexTexcoords[ci + 1] - p.vertexTexcoords[pi + 1], wrap.y);
    }
    modified.texcoords = true;
}

TransformMatchResult computeTransformMatch(const float4x4& curWorld, const float4x4& curViewProj,
                                           const float4x4& prevWorld, const float4x4& prevViewProj,
                                           const RigidBody* prevBody) {
    TransformMatchResult result;
    // A negative product means that just one of the two matrices mirrors its axes, which no
    // rotation can turn into the other. Such a pair is ruled out before any distance is computed;
    // a zero determinant passes this test.
    if (determinant3x3(prevWorld) * determinant3x3(curWorld) < 0.0f) {
        result.screenDistance = Unmatchable;
        result.worldDistance = Unmatchable;
        result.angleDifference = Unmatchable;
        result.valid = false;
        return result;
    }

    const float4 c = curWorld[3];
    const float4 p = prevWorld[3];
    float3 predicted = xyz(p);
    if (prevBody != nullptr) {
        // The previous body's velocity moves the expected place along. For a previous x of 10, a
        // velocity of 3 and a current x of 14, the distance is 1 instead of 4.
        predicted += xyz(prevBody->linearVelocity);
    }
    result.worldDistance = length(xyz(c) - predicted);

    const float4 cScreen = perspectiveDivide(mul(c, curViewProj));
    // Each position is projected with the view-projection of its own frame, so an object that the
    // camera follows scores close to 0 even if it travels far in the world. The velocity is not
    // applied here.
    const float4 pScreen = perspectiveDivide(mul(p, prevViewProj));
    result.screenDistance = length(xyz(cScreen) - xyz(pScreen));

    float angle = 0.0f;
    for (size_t k = 0; k < 3; k++) {
        // Rows are normalized so that scale does not count. Each row adds 0 for the same direction
        // up to 2 for the opposite one, so the sum runs from 0 to 6; a half turn about one axis
        // flips two rows and gives 4.
        angle += 1.0f - dot(normalized(xyz(curWorld[k])), normalized(xyz(prevWorld[k])));
    }
    result.angleDifference = angle;
    result.valid = true;
    return result;
}

} // namespace XELU
