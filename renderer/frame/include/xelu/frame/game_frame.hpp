#pragma once

// The render thread's record of one game frame, kept so that the next game
// frame can be matched against it for frame interpolation. Matching decides,
// for every view-projection transform, world transform, RDP tile, look-at and
// keyed rectangle of the current frame, which one of the previous frame it
// continues, and carries the interpolation state over (a rigid body, or a
// delta). The frame preparation reads the resulting map to blend each
// displayed instant between the two game frames.
//
// Workloads are addressed by their slot index (0 to 3) in the workload
// queue's ring. Only the render thread matches; the scratch containers are
// thread-local and reused from frame to frame.

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "xelu/common/math.hpp"
#include "xelu/presets/preset_scene.hpp"
#include "xelu/frame/rigid_body.hpp"
#include "xelu/frame/workload_queue.hpp"

namespace XELU {

class BufferUploader;
class RenderWorker;

struct GameIndices {
    struct FramebufferPair {
        uint32_t workloadIndex = 0;
        uint32_t fbPairIndex = 0;
    };

    struct Projection {
        uint32_t workloadIndex = 0;
        uint32_t fbPairIndex = 0;
        uint32_t projectionIndex = 0; // Position in the pair's projection list.
    };
};

// The projection a game index names.
inline const Projection& projectionOf(const WorkloadQueue& queue, const GameIndices::Projection& p) {
    return queue.workloads[p.workloadIndex].fbPairs[p.fbPairIndex].projections[p.projectionIndex];
}

// Projections that share a target and a camera. The first is the scene's
// reference projection.
struct GameScene {
    std::vector<GameIndices::Projection> projections;
};

struct GameFrameMap {
    struct TransformMap {
        RigidBody rigidBody;
        uint32_t prevIndex = 0; // Index in the previous workload's array.
        bool mapped = false;
    };

    struct ViewProjectionMap {
        RigidBody rigidBody;
        uint32_t prevIndex = 0;
        bool mapped = false;
    };

    // Coordinates as x = uls, y = ult, z = lrs, w = lrt (10.2 texels).
    struct TileMap {
        interop::float4 delta;          // The per-frame movement carried to the next match.
        interop::float4 previousCoords; // Where the blend starts.
        bool mapped = false;
    };

    // Current minus previous look-at vectors, fourth component 0.
    struct LookAtMap {
        interop::float4 deltaX;
        interop::float4 deltaY;
        bool mapped = false;
    };

    struct WorkloadMap {
        std::vector<ViewProjectionMap> viewProjections; // Per entry of viewProjTransforms.
        std::vector<TransformMap> transforms;           // Per entry of worldTransforms.
        std::vector<TileMap> tiles;                     // Per entry of rdpTiles.
        std::vector<LookAtMap> lookAts;                 // Per entry of rspLookAts.
        // Per entry of the previous workload's arrays: already taken by a match.
        std::vector<bool> prevTransformsMatched;
        std::vector<bool> prevTilesMatched;
        std::vector<bool> prevLookAtsMatched;
        uint32_t prevWorkloadId = 0; // The previous frame's workload this one was matched against.
        bool mapped = false;         // This workload took part in a match.
    };

    std::vector<WorkloadMap> workloadMaps; // By workload index.
};

// The velocity arrays of a workload that matching has written.
struct ModifiedBuffers {
    bool positions = false;
    bool texcoords = false;

    bool any() const { return positions || texcoords; }
    ModifiedBuffers& operator|=(const ModifiedBuffers& other) {
        positions = positions || other.positions;
        texcoords = texcoords || other.texcoords;
        return *this;
    }
};

struct MatchCandidate {
    uint32_t curIndex = 0;
    uint32_t prevIndex = 0;
    float score = 0.0f;

    // By score alone, so that a stable sort keeps the insertion order of ties.
    bool operator<(const MatchCandidate& other) const { return score < other.score; }
};

// Where a game call lies in its scene, and what it may contribute: bits 0-9
// the projection's position in the scene, 10-29 the call's index in the
// projection (both truncated), 30 ordering, 31 tile, 32 tile hash.
using GameCallMap = uint64_t;

struct GameCallFlags {
    bool ordering = false; // Its transforms may be paired by position.
    bool tile = false;     // Its tiles may be interpolated.
    bool tileHash = false; // Only tiles of equal texture hash.
};

GameCallMap makeGameCallMap(uint32_t projectionPosition, uint32_t callIndex, GameCallFlags flags);
uint32_t gameCallMapProjection(GameCallMap map);
uint32_t gameCallMapCall(GameCallMap map);
GameCallFlags gameCallMapFlags(GameCallMap map);

// The measure of a pair that cannot match: the largest finite float.
inline constexpr float Unmatchable = std::numeric_limits<float>::max();

// How far apart two world transforms are placed. Invalid results (one matrix
// mirrors and the other does not) carry the largest finite float in all three
// measures.
struct TransformMatchResult {
    float screenDistance = 0.0f;
    bool valid = false;
    float worldDistance = 0.0f;
    float angleDifference = 0.0f;
};

TransformMatchResult computeTransformMatch(const float4x4& curWorld, const float4x4& curViewProj,
                                           const float4x4& prevWorld, const float4x4& prevViewProj,
                                           const RigidBody* prevBody);

struct GameFrame {
    using ModifiedMap = std::map<uint32_t, ModifiedBuffers>; // By workload index.
    using CallHashMap = std::multimap<uint64_t, GameCallMap>;

    PresetScene presetScene;
    GameFrameMap frameMap;
    std::vector<GameScene> perspectiveScenes;
    std::vector<GameScene> orthographicScenes;
    std::vector<uint32_t> workloadIndices;
    bool matched = false; // match ran on this frame since its last set.

    // Records the frame's workloads, groups their perspective and orthographic
    // projections into scenes, hands each perspective scene's projections
    // their workload's point lights and resets the map.
    void set(WorkloadQueue& queue, const uint32_t* workloadIndices, uint32_t count);

    // Builds the map against prevFrame. matchUploaded: velocity arrays were
    // uploaded (only with an uploader); tilesUploaded: some matched tile
    // moved; lookAtUploaded: some look-at was matched.
    void match(RenderWorker* worker, WorkloadQueue& queue, const GameFrame& prevFrame, BufferUploader* uploader,
               bool& matchUploaded, bool& tilesUploaded, bool& lookAtUploaded);

    // The projection may join the scene: same target and the same view and
    // projection matrices as the scene's reference projection.
    static bool isSceneCompatible(const WorkloadQueue& queue, const GameScene& scene,
                                  const GameIndices::Projection& projection);
    // The pairs draw into the same target.
    static bool areFramebufferPairsCompatible(const WorkloadQueue& queue, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b);
    // World transforms of explicit group ids paired by id, and those whose
    // group has no id.
    static void buildTransformIdMap(const Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                    std::vector<uint32_t>& noIdList);
    bool isDebuggerCameraEnabled(const WorkloadQueue& queue) const;

    // Matches the views, world transforms, tiles and look-ats of one pair of
    // scenes.
    void matchScene(WorkloadQueue& queue, const GameFrame& prevFrame, const GameScene& curScene,
                    const GameScene& prevScene, ModifiedMap& modifiedMap, bool& tilesUploaded, bool& lookAtUploaded);
    static void buildCallHashMap(uint32_t projectionPosition, const Workload& workload, const Projection& projection,
                                 CallHashMap& hashMap);
    static uint64_t hashFromCall(const GameCall& call, uint32_t transformIdHash);

    // Records that world transform curIndex continues prevIndex: carries the
    // rigid body over and writes the vertex and texture-coordinate deltas of
    // the vertices the transform moves.
    static void matchTransform(Workload& cur, const Workload& prev, GameFrameMap::WorkloadMap& curMap,
                               const GameFrameMap::WorkloadMap* prevMap, uint32_t curIndex, uint32_t prevIndex,
                               ModifiedBuffers& modified);

    // Pairs the keyed rectangles of the current workload with the previous
    // workload's.
    static void matchRectangles(WorkloadQueue& queue, uint32_t curWorkloadId, uint32_t prevWorkloadId);
};

} // namespace XELU
