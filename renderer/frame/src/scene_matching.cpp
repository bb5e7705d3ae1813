// Scene matching: within one pair of scenes, the view matrix, the world
// transforms drawn by game calls of equal call hash, the tiles they sample and
// the look-at vectors of calls that generate texture coordinates.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <xxhash.h>

#include "xelu/frame/game_frame.hpp"

namespace XELU {

namespace {

// A GameCallMap packs one call into 64 bits: bits 0 to 9 hold the projection's position in its
// scene, bits 10 to 29 the call index, and bits 30 to 32 the flags. That allows 1024 projections
// and 1048576 calls; higher bits are masked off.
constexpr uint64_t ProjectionBits = 10;
constexpr uint64_t CallBits = 20;
constexpr uint64_t OrderingBit = uint64_t(1) << 30;
constexpr uint64_t TileBit = uint64_t(1) << 31;
constexpr uint64_t TileHashBit = uint64_t(1) << 32;

// Geometry-mode bits of lighting and texture-coordinate generation: only
// calls with both use the look-at vectors.
constexpr uint32_t LookAtGeometryMask = 0x60000;

using IndexPairs = std::set<std::pair<uint32_t, uint32_t>>;

// Scratch storage kept per thread, so that scenes matched one after another reuse it and threads
// do not share it. matchScene clears each container before filling it.
thread_local GameFrame::CallHashMap curCallHashMap;
thread_local GameFrame::CallHashMap prevCallHashMap;
// The sets drop pairs proposed by more than one call and iterate by current index, then previous
// index, which fixes the order in which ties and first claims are settled.
thread_local IndexPairs transformCheckSet;
thread_local IndexPairs tileCheckSet;
thread_local IndexPairs lookAtCheckSet;
thread_local std::vector<MatchCandidate> matchCandidates;

const TransformGroup& worldGroup(const DrawData& d, uint32_t worldIndex) {
    return d.transformGroups[d.worldTransformGroupIndices[worldIndex]];
}

const TransformGroup& viewGroup(const DrawData& d, uint32_t transformIndex) {
    return d.transformGroups[d.viewProjTransformGroupIndices[transformIndex]];
}

// The world transforms a call uses, clipped to the workload's transforms.
std::pair<uint32_t, uint32_t> worldRange(const DrawData& d, const DrawCall& call) {
    // With no transforms the subtraction wraps to the largest value and the limit has no effect,
    // which is why the loops over this range also test the index against the size.
    const uint32_t last = std::min<uint32_t>(call.maxWorldIndex, uint32_t(d.worldTransformGroupIndices.size()) - 1);
    return {call.minWorldIndex, last};
}

// Folds the group ids in order, so the sequence matters: ids 1, 2 give 35, while 2, 1 give 67. An
// empty range gives 0.
uint32_t transformIdHash(const DrawData& d, const DrawCall& call) {
    uint32_t h = 0;
    const auto [first, last] = worldRange(d, call);
    for (uint32_t i = first; (i <= last) && (i < d.worldTransformGroupIndices.size()); i++) {
        h = (h * 33) ^ worldGroup(d, i).id;
    }
    return h;
}

// One group is enough to set a flag for the whole call. The automatic id turns on ordering by
// itself, a real id needs ordering mode 1, and tile mode 2 sets both tile flags.
GameCallFlags callFlags(const DrawData& d, const DrawCall& call) {
    GameCallFlags flags;
    const auto [first, last] = worldRange(d, call);
    for (uint32_t i = first; (i <= last) && (i < d.worldTransformGroupIndices.size()); i++) {
        const TransformGroup& g = worldGroup(d, i);
        const bool realId = (g.id != TransformGroup::NoId) && (g.id != TransformGroup::AutomaticId);
        flags.ordering = flags.ordering || (g.id == TransformGroup::AutomaticId) || (realId && (g.orderingMode == 1));
        flags.tile = flags.tile || (g.tileMode != 0);
        flags.tileHash = flags.tileHash || (g.tileMode == 2);
    }
    return flags;
}

// Not clipped like worldRange, so matchScene checks each index it derives from this count. A
// minimum above the maximum means no transforms; 3 to 5 gives 3.
uint32_t worldCount(const DrawCall& call) {
    return (call.maxWorldIndex < call.minWorldIndex) ? 0 : uint32_t(call.maxWorldIndex - call.minWorldIndex + 1);
}

// The look-at a call's first vertex uses, or none.
bool firstLookAt(const DrawData& d, const GameCall& call, uint32_t& lookAt) {
    if (call.faceIndicesStart >= d.faceIndices.size()) {
        return false;
    }
    const uint32_t vertex = d.faceIndices[call.faceIndicesStart];
    if (vertex >= d.vertexLookAtIndices.size()) {
        return false;
    }
    // The low two bits are not part of the index: a stored 13 means look-at 3.
    lookAt = uint32_t(d.vertexLookAtIndices[vertex]) >> 2;
    return true;
}

// The remainder in C++ takes the sign of the dividend, so -3 with period 16 gives -3 and is
// shifted to 13.
int64_t positiveModulo(int64_t a, int64_t period) {
    const int64_t r = a % period;
    return (r < 0) ? (r + period) : r;
}

// Follows one tile coordinate. The prediction previous + delta landing on
// the current value modulo the mask period keeps a steady scroll's delta
// across wraps; a jump of at least twice the mask is taken as a wrap too.
void followCoordinate(float current, float previous, float& delta, int32_t mask, int32_t clampMirror) {
    const long a = std::lroundf(current);
    // Example with mask 16, so period 64: previous 60 and delta 6 predict 66, which equals a
    // current value of 2 modulo 64, and the delta stays 6.
    const long b = std::lroundf(previous + delta);
    const float d = current - previous;
    bool same = false;
    if (clampMirror == 0) {
        if (mask == 0) {
            same = (a == b);
        } else {
            const int64_t period = int64_t(4) * mask;
            same = positiveModulo(a, period) == positiveModulo(b, period);
        }
    }
    // Mask 16 accepts differences below 32. With mask 0 the limit is 0, so the carried delta is
    // never replaced.
    if (!same && (std::fabs(d) < 2.0f * float(mask))) {
        delta = d;
    }
}

// Leaves out the corner coordinates, because those are what a scrolling tile changes from one
// frame to the next.
bool sameTileLayout(const interop::RDPTile& a, const interop::RDPTile& b) {
    return (a.fmt == b.fmt) && (a.siz == b.siz) && (a.stride == b.stride) && (a.masks == b.masks) &&
           (a.maskt == b.maskt) && (a.cms == b.cms) && (a.cmt == b.cmt) && (a.shifts == b.shifts) &&
           (a.shiftt == b.shiftt);
}

} // namespace

// Projection 2 and call 3 with only the ordering flag give 2 + 3 * 1024 + 2^30. The gameCallMap
// functions below undo this and must use the same bit layout.
GameCallMap makeGameCallMap(uint32_t projectionPosition, uint32_t callIndex, GameCallFlags flags) {
    GameCallMap map = uint64_t(projectionPosition) & ((uint64_t(1) << ProjectionBits) - 1);
    map |= (uint64_t(callIndex) & ((uint64_t(1) << CallBits) - 1)) << ProjectionBits;
    map |= flags.ordering ? OrderingBit : 0;
    map |= flags.tile ? TileBit : 0;
    map |= flags.tileHash ? TileHashBit : 0;
    return map;
}

uint32_t gameCallMapProjection(GameCallMap map) { return uint32_t(map & ((uint64_t(1) << ProjectionBits) - 1)); }

uint32_t gameCallMapCall(GameCallMap map) {
    return uint32_t((map >> ProjectionBits) & ((uint64_t(1) << CallBits) - 1));
}

GameCallFlags gameCallMapFlags(GameCallMap map) {
    return {(map & OrderingBit) != 0, (map & TileBit) != 0, (map & TileHashBit) != 0};
}

// Calls with the same combiner, modes, triangle count and transform ids share a hash, however
// their matrices differ. The record holds seven 32-bit words without padding, so no undefined
// bytes enter the hash.
uint64_t GameFrame::hashFromCall(const GameCall& call, uint32_t transformIdHash) {
    const DrawCall& c = call.drawCall;
    const uint32_t record[7] = {c.combine.L,    c.combine.H,     c.otherModeL,   c.otherModeH,
                                c.geometryMode, c.triangleCount, transformIdHash};
    static_assert(sizeof(record) == 28);
    return XXH3_64bits(record, sizeof(record));
}

// Adds to the map without clearing it, so several projections can be gathered. projectionPosition
// is the place within the scene's list, which matchScene later uses to find the projection again.
void GameFrame::buildCallHashMap(uint32_t projectionPosition, const Workload& workload, const Projection& projection,
                                 CallHashMap& hashMap) {
    const DrawData& d = workload.drawData;
    for (uint32_t j = 0; j < projection.gameCallCount; j++) {
        const GameCall& call = projection.gameCalls[j];
        const uint64_t hash = hashFromCall(call, transformIdHash(d, call.drawCall));
        hashMap.emplace(hash, makeGameCallMap(projectionPosition, j, callFlags(d, call.drawCall)));
    }
}

// Matches in stages: views first, then calls by hash, which propose index pairs, then world
// transforms, tiles and look-ats, which accept pairs and write records into this frame's map. The
// previous frame's records supply the motion carried forward. The two upload flags are only ever
// raised here, so results from several scenes add up.
void GameFrame::matchScene(WorkloadQueue& queue, const GameFrame& prevFrame, const GameScene& curScene,
                           const GameScene& prevScene, ModifiedMap& modifiedMap, bool& tilesUploaded,
                           bool& lookAtUploaded) {
    if (curScene.projections.empty() || prevScene.projections.empty()) {
        return;
    }
    const GameIndices::Projection& curReference = curScene.projections.front();
    const GameIndices::Projection& prevReference = prevScene.projections.front();
    if (curReference.workloadIndex >= frameMap.workloadMaps.size()) {
        return;
    }
    GameFrameMap::WorkloadMap& map = frameMap.workloadMaps[curReference.workloadIndex];
    // A workload that took no part in the workload pairing has no records to
    // fill (a frame with more workloads than the previous one).
    if (!map.mapped) {
        return;
    }
    // The records made when the previous frame was itself the current one, indexed by its own
    // transform and tile indices. Null means there is no earlier motion to carry over.
    const GameFrameMap::WorkloadMap* prevMap = nullptr;
    if (prevFrame.matched && (prevReference.workloadIndex < prevFrame.frameMap.workloadMaps.size()) &&
        prevFrame.frameMap.workloadMaps[prevReference.workloadIndex].mapped) {
        prevMap = &prevFrame.frameMap.workloadMaps[prevReference.workloadIndex];
    }
    Workload& curWorkload = queue.workloads[curReference.workloadIndex];
    const Workload& prevWorkload = queue.workloads[prevReference.workloadIndex];

    curCallHashMap.clear();
    prevCallHashMap.clear();

    // Views: the first projection whose view can be followed decides the
    // scene's view record, which every later projection of the scene shares.
    bool viewMatched = false;
    uint32_t matchedView = 0;
    for (uint32_t i = 0; i < curScene.projections.size(); i++) {
        const GameIndices::Projection& indices = curScene.projections[i];
        const Workload& workload = queue.workloads[indices.workloadIndex];
        const Projection& projection = projectionOf(queue, indices);
        // Done before the early exits below, so calls are hashed even where the view cannot be
        // followed.
        buildCallHashMap(i, workload, projection, curCallHashMap);

        const uint32_t t = projection.transformIndex;
        if (t >= map.viewProjections.size()) {
            continue;
        }
        GameFrameMap::ViewProjectionMap& view = map.viewProjections[t];
        if (viewMatched) {
            view = map.viewProjections[matchedView];
            continue;
        }
        if (i >= prevScene.projections.size()) {
            continue;
        }
        // Already recorded, so it serves as the scene's view as it stands; updating it again would
        // advance its rigid body twice in one frame.
        if (view.mapped) {
            viewMatched = true;
            matchedView = t;
            continue;
        }

        const GameIndices::Projection& prevIndices = prevScene.projections[i];
        const Workload& prevProjectionWorkload = queue.workloads[prevIndices.workloadIndex];
        const uint32_t u = projectionOf(queue, prevIndices).transformIndex;
        const TransformGroup& curGroup = viewGroup(workload.drawData, t);
        const TransformGroup& prevGroup = viewGroup(prevProjectionWorkload.drawData, u);
        bool matchedNow = false;
        TransformGroup modes = curGroup;
        // The automatic id matches whatever the previous group's id is, with plain blending forced
        // on; the missing id gets no match. Real ids must be equal and keep their own modes.
        if ((curGroup.id == TransformGroup::NoId) || (curGroup.id == TransformGroup::AutomaticId)) {
            matchedNow = (curGroup.id == TransformGroup::AutomaticId);
            modes.positionMode = 1;
            modes.rotationMode = 1;
            modes.scaleMode = 1;
            modes.skewMode = 1;
            modes.decompose = false;
        } else {
            matchedNow = (curGroup.id == prevGroup.id);
        }

        view.mapped = matchedNow;
        if (!matchedNow) {
            // Forgets the old motion, so a later match does not judge its first step against it.
            view.rigidBody = RigidBody();
            continue;
        }
        if ((prevMap != nullptr) && (u < prevMap->viewProjections.size())) {
            // Copied before the updates, because they compare with the stored velocity and switch
            // decomposition slots.
            view.rigidBody = prevMap->viewProjections[u].rigidBody;
        }
        const float4x4& previous = prevProjectionWorkload.drawData.viewTransforms[u];
        const float4x4& current = workload.drawData.viewTransforms[t];
        view.rigidBody.updateLinear(previous, current, modes.positionMode);
        view.rigidBody.updateAngular(previous, current, modes.rotationMode, modes.scaleMode, modes.skewMode);
        view.rigidBody.updateDecomposition(current, modes.decompose);
        view.prevIndex = u;
        viewMatched = true;
        matchedView = t;
    }

    // Every previous projection is gathered, whatever its position, so a call can match one from a
    // different projection.
    for (uint32_t i = 0; i < prevScene.projections.size(); i++) {
        const GameIndices::Projection& indices = prevScene.projections[i];
        buildCallHashMap(i, queue.workloads[indices.workloadIndex], projectionOf(queue, indices), prevCallHashMap);
    }

    transformCheckSet.clear();
    tileCheckSet.clear();
    lookAtCheckSet.clear();

    // Only calls of equal hash (the same kind of draw) propose pairs.
    for (const auto& [hash, e] : curCallHashMap) {
        const GameIndices::Projection& xIndices = curScene.projections[gameCallMapProjection(e)];
        const DrawData& xd = queue.workloads[xIndices.workloadIndex].drawData;
        const GameCall& x = projectionOf(queue, xIndices).gameCalls[gameCallMapCall(e)];
        const GameCallFlags ef = gameCallMapFlags(e);
        const auto [first, last] = prevCallHashMap.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            const GameCallMap f = it->second;
            const GameIndices::Projection& yIndices = prevScene.projections[gameCallMapProjection(f)];
            const DrawData& yd = queue.workloads[yIndices.workloadIndex].drawData;
            const GameCall& y = projectionOf(queue, yIndices).gameCalls[gameCallMapCall(f)];
            const GameCallFlags ff = gameCallMapFlags(f);

            const uint32_t n = worldCount(x.drawCall);
            // Transforms are paired by their offset within the call, which needs equal counts: 4
            // to 6 against 9 to 11 proposes (4, 9), (5, 10) and (6, 11).
            if ((n > 0) && (n == worldCount(y.drawCall)) && ef.ordering && ff.ordering) {
                for (uint32_t k = 0; k < n; k++) {
                    const uint32_t ic = x.drawCall.minWorldIndex + k;
                    const uint32_t ip = y.drawCall.minWorldIndex + k;
                    if ((ic >= xd.worldTransformGroupIndices.size()) || (ip >= yd.worldTransformGroupIndices.size())) {
                        break;
                    }
                    const TransformGroup& gc = worldGroup(xd, ic);
                    const TransformGroup& gp = worldGroup(yd, ip);
                    // Checked again for each pair, since the call's ordering flag may come from
                    // just one of its groups.
                    if ((gc.id == gp.id) && ((gc.id == TransformGroup::AutomaticId) ||
                                             ((gc.id != TransformGroup::NoId) && (gc.orderingMode == 1)))) {
                        transformCheckSet.emplace(ic, ip);
                    }
                }
            }

            const uint32_t tiles = x.drawCall.tileCount;
            if ((tiles > 0) && (tiles == y.drawCall.tileCount) && ef.tile && ff.tile) {
                for (uint32_t k = 0; k < tiles; k++) {
                    const uint32_t ic = x.drawCall.tileIndex + k;
                    const uint32_t ip = y.drawCall.tileIndex + k;
                    // The content comparison applies only if both calls ask for it. A mismatch
                    // skips that one tile and the rest of the call is still tried.
                    if (ef.tileHash && ff.tileHash) {
                        if ((ic >= xd.callTiles.size()) || (ip >= yd.callTiles.size()) ||
                            (xd.callTiles[ic].tmemHashOrID != yd.callTiles[ip].tmemHashOrID)) {
                            continue;
                        }
                    }
                    tileCheckSet.emplace(ic, ip);
                }
            }

            uint32_t lc = 0, lp = 0;
            if (((x.drawCall.geometryMode & LookAtGeometryMask) == LookAtGeometryMask) &&
                ((y.drawCall.geometryMode & LookAtGeometryMask) == LookAtGeometryMask) && firstLookAt(xd, x, lc) &&
                firstLookAt(yd, y, lp)) {
                lookAtCheckSet.emplace(lc, lp);
            }
        }
    }

    DrawData& cd = curWorkload.drawData;
    const DrawData& pd = prevWorkload.drawData;

    // World transforms: scored by placement, best first.
    const float4x4& curViewProj = cd.viewProjTransforms[projectionOf(queue, curReference).transformIndex];
    const float4x4& prevViewProj = pd.viewProjTransforms[projectionOf(queue, prevReference).transformIndex];
    matchCandidates.clear();
    for (const auto& [ic, ip] : transformCheckSet) {
        if ((ic >= cd.worldTransforms.size()) || (ip >= pd.worldTransforms.size()) ||
            (ip >= map.prevTransformsMatched.size())) {
            continue;
        }
        const RigidBody* prevBody =
            ((prevMap != nullptr) && (ip < prevMap->transforms.size())) ? &prevMap->transforms[ip].rigidBody : nullptr;
        const TransformMatchResult r =
            computeTransformMatch(cd.worldTransforms[ic], curViewProj, pd.worldTransforms[ip], prevViewProj, prevBody);
        if (!r.valid) {
            continue;
        }
        float score = 0.0f;
        for (float term : {r.worldDistance, r.angleDifference, r.screenDistance}) {
            // A term at or above Unmatchable is left out of the sum, so 2, Unmatchable and 0.5
            // score 2.5.
            if (term < Unmatchable) {
                score += term;
            }
        }
        matchCandidates.push_back({ic, ip, score});
    }
    // Stable, so candidates that compare equal keep the set's order and the result is repeatable.
    std::stable_sort(matchCandidates.begin(), matchCandidates.end());
    ModifiedBuffers modified;
    for (const MatchCandidate& candidate : matchCandidates) {
        // The best candidate claims both of its transforms. Sorted (1, 4), (1, 5), (2, 5): once
        // the first is recorded, the second is skipped and the third remains possible.
        if (map.transforms[candidate.curIndex].mapped || map.prevTransformsMatched[candidate.prevIndex]) {
            continue;
        }
        const GameFrameMap::WorkloadMap* prevRecords =
            ((prevMap != nullptr) && (candidate.prevIndex < prevMap->transforms.size())) ? prevMap : nullptr;
        matchTransform(curWorkload, prevWorkload, map, prevRecords, candidate.curIndex, candidate.prevIndex, modified);
    }
    if (modified.any()) {
        // Combined rather than assigned, because an earlier scene may have marked buffers of the
        // same workload.
        modifiedMap[curReference.workloadIndex] |= modified;
    }

    // Tiles: the scroll carried over and its start for this frame's blend.
    for (const auto& [ic, ip] : tileCheckSet) {
        if ((ic >= map.tiles.size()) || (ip >= map.prevTilesMatched.size()) || (ic >= cd.rdpTiles.size()) ||
            (ip >= pd.rdpTiles.size())) {
            continue;
        }
        GameFrameMap::TileMap& tile = map.tiles[ic];
        // Tiles are not scored: the first pair in set order claims both sides. The look-ats below
        // are settled the same way.
        if (tile.mapped || map.prevTilesMatched[ip]) {
            continue;
        }
        const interop::RDPTile& a = cd.rdpTiles[ic];
        const interop::RDPTile& b = pd.rdpTiles[ip];
        if (!sameTileLayout(a, b)) {
            continue;
        }
        if ((prevMap != nullptr) && (ip < prevMap->tiles.size())) {
            // Copies the whole record, mapped mark included, so mapped is set again below.
            tile = prevMap->tiles[ip];
        }
        // Read before followCoordinate changes the delta. The start comes from this carried
        // scroll, not from the previous tile: current 2 with carried 6 starts at -4 and moves on
        // across a wrap, instead of running back from 60 to 2.
        const interop::float4 carried = tile.delta;
        const interop::float4 current{a.uls, a.ult, a.lrs, a.lrt};
        const interop::float4 previous{b.uls, b.ult, b.lrs, b.lrt};
        tile.previousCoords = current - carried;
        followCoordinate(current.x, previous.x, tile.delta.x, a.masks, a.cms);
        followCoordinate(current.y, previous.y, tile.delta.y, a.maskt, a.cmt);
        followCoordinate(current.z, previous.z, tile.delta.z, a.masks, a.cms);
        followCoordinate(current.w, previous.w, tile.delta.w, a.maskt, a.cmt);
        tile.mapped = true;
        map.prevTilesMatched[ip] = true;
        // A tile that did not move asks for no upload on its own.
        if (!(current == previous)) {
            tilesUploaded = true;
        }
    }

    for (const auto& [lc, lp] : lookAtCheckSet) {
        if ((lc >= map.lookAts.size()) || (lp >= map.prevLookAtsMatched.size()) || (lc >= cd.rspLookAts.size()) ||
            (lp >= pd.rspLookAts.size())) {
            continue;
        }
        GameFrameMap::LookAtMap& lookAt = map.lookAts[lc];
        if (lookAt.mapped || map.prevLookAtsMatched[lp]) {
            continue;
        }
        const interop::RSPLookAt& c = cd.rspLookAts[lc];
        const interop::RSPLookAt& p = pd.rspLookAts[lp];
        // Deltas run from the previous vectors to the current ones, so subtracting them from the
        // current gives the previous; w stays 0.
        lookAt.deltaX = {c.x.x - p.x.x, c.x.y - p.x.y, c.x.z - p.x.z, 0.0f};
        lookAt.deltaY = {c.y.x - p.y.x, c.y.y - p.y.y, c.y.z - p.y.z, 0.0f};
        lookAt.mapped = true;
        map.prevLookAtsMatched[lp] = true;
        lookAtUploaded = true;
    }
}

} // namespace XELU
