// Frame matching: the scenes of a game frame, the pairing of its workloads
// and scenes with the previous frame's, transforms paired by group id, and the
// upload of the velocity arrays matching wrote.
#include <algorithm>

#include "xelu/frame/game_frame.hpp"
#include "xelu/gpu/buffer_uploader.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/draw_buffers.hpp"

namespace XELU {

namespace {

// Projections whose view and projection matrices differ by no more than this
// (summed over the elements) share a scene.
constexpr float SameCameraThreshold = 1e-6f;

// Scratch storage that keeps its capacity between calls, one set per thread. Each container is
// cleared or reassigned before it is filled, so nothing carries over from one call to the next.
thread_local GameFrame::ModifiedMap workloadsModified;
thread_local std::vector<MatchCandidate> sceneCandidates;
thread_local std::vector<bool> curScenesMatched;
thread_local std::vector<bool> prevScenesMatched;
thread_local std::vector<BufferUploader::Upload> uploads;

const FramebufferPair& pairOf(const WorkloadQueue& queue, uint32_t workloadIndex, uint32_t fbPairIndex) {
    return queue.workloads[workloadIndex].fbPairs[fbPairIndex];
}

// One transformIndex serves both the view and the projection array of a workload, here and in
// projOf. The returned reference points into the workload's vector and lasts only until that
// vector is resized.
const float4x4& viewOf(const WorkloadQueue& queue, const GameIndices::Projection& p) {
    return queue.workloads[p.workloadIndex].drawData.viewTransforms[projectionOf(queue, p).transformIndex];
}

const float4x4& projOf(const WorkloadQueue& queue, const GameIndices::Projection& p) {
    return queue.workloads[p.workloadIndex].drawData.projTransforms[projectionOf(queue, p).transformIndex];
}

// Uses assign rather than resize, because resize would keep the records an earlier match left in
// the slots that already exist.
template <typename T>
void resetRecords(std::vector<T>& records, size_t count) {
    records.assign(count, T{});
}

// Greedy one-to-one pairing. Every current scene is scored against every previous one, the list is
// sorted, and a candidate is taken only if both its scenes are still free. If the sorted order is
// (0,0), (1,0), (0,1), (1,1), then 0 pairs with 0, the next two are skipped, and 1 pairs with 1
// whatever its score, as there is no upper limit here. With unequal counts the surplus scenes stay
// unpaired, and an empty list on either side pairs nothing.
void pairScenes(GameFrame& frame, WorkloadQueue& queue, const GameFrame& prevFrame, const std::vector<GameScene>& cur,
                const std::vector<GameScene>& prev, bool& tilesUploaded, bool& lookAtUploaded) {
    sceneCandidates.clear();
    for (uint32_t i = 0; i < cur.size(); i++) {
        // The first projection stands for the whole scene: set creates a scene with one projection
        // in it and admits others only if they agree with that one, so front() is valid and
        // represents the camera.
        const GameIndices::Projection& c = cur[i].projections.front();
        for (uint32_t k = 0; k < prev.size(); k++) {
            const GameIndices::Projection& p = prev[k].projections.front();
            const float score = matrixDifference(viewOf(queue, c), viewOf(queue, p)) +
                                matrixDifference(projOf(queue, c), projOf(queue, p));
            sceneCandidates.push_back({i, k, score});
        }
    }

    curScenesMatched.assign(cur.size(), false);
    prevScenesMatched.assign(prev.size(), false);
    // Stable, so candidates that compare equal keep the order they were pushed in, lower current
    // index first and then lower previous index. Repeated cameras therefore pair the same way in
    // each run.
    std::stable_sort(sceneCandidates.begin(), sceneCandidates.end());
    // matchScene keeps its own candidate list; this one is walked meanwhile.
    for (const MatchCandidate& candidate : sceneCandidates) {
        if (curScenesMatched[candidate.curIndex] || prevScenesMatched[candidate.prevIndex]) {
            continue;
        }
        frame.matchScene(queue, prevFrame, cur[candidate.curIndex], prev[candidate.prevIndex], workloadsModified,
                         tilesUploaded, lookAtUploaded);
        curScenesMatched[candidate.curIndex] = true;
        prevScenesMatched[candidate.prevIndex] = true;
    }
}

// Counts the transforms whose group has a nonzero id, and how many of them were mapped. The size
// check matters for workloads without a partner in the previous frame: match gives them no
// records, so their transforms count as unmapped instead of being read out of bounds.
template <typename Records, typename Groups>
void countMapped(const std::vector<uint32_t>& groupIndices, const Groups& groups, const Records& records,
                 uint64_t& count, uint64_t& mapped) {
    for (size_t i = 0; i < groupIndices.size(); i++) {
        if (groups[groupIndices[i]].id == 0) {
            continue;
        }
        count++;
        if ((i < records.size()) && records[i].mapped) {
            mapped++;
        }
    }
}

// Each profiler value packs two 32-bit counts, the total in the upper half and the mapped part in
// the lower. Ten view-projections with eight mapped are recorded as (10 << 32) | 8.
void recordInterpolationProfile(const WorkloadQueue& queue, const GameFrame& frame) {
    for (uint32_t w : frame.workloadIndices) {
        const Workload& workload = queue.workloads[w];
        const DrawData& d = workload.drawData;
        const GameFrameMap::WorkloadMap& map = frame.frameMap.workloadMaps[w];
        uint64_t viewCount = 0, viewMapped = 0, worldCount = 0, worldMapped = 0;
        countMapped(d.viewProjTransformGroupIndices, d.transformGroups, map.viewProjections, viewCount, viewMapped);
        countMapped(d.worldTransformGroupIndices, d.transformGroups, map.transforms, worldCount, worldMapped);
        const uint32_t* c = d.interpolationCounters;
        const uint64_t id = workload.submittedId;
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Workload.InterpolationCoverage", id,
                                                   (viewCount << 32) | viewMapped, (worldCount << 32) | worldMapped);
        // The counters are 32 bits wide, so they must be widened before the shift; shifting a
        // 32-bit value by 32 is undefined.
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Workload.InterpolationDynamicVertices",
                                                   id, (uint64_t(c[0]) << 32) | c[1], (uint64_t(c[2]) << 32) | c[3]);
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame,
                                                   "Workload.InterpolationDynamicVertexCounts", id,
                                                   (uint64_t(c[4]) << 32) | c[5], c[6]);
        const uint64_t rectangles = std::count_if(d.rectangleMatches.begin(), d.rectangleMatches.end(),
                                                  [](const DrawData::RectangleMatch& m) { return m.matched; });
        PerformanceProfiler::recordCounter("Workload.InterpolationRectangles.Mapped", double(rectangles), id, 0, 0);
    }
}

// The upload keeps a raw pointer to the array's data and to the destination, so the array must not
// be resized or freed before the upload is submitted. The range counts floats, not bytes.
BufferUploader::Upload velocityUpload(const std::vector<float>& array, BufferPair& destination) {
    BufferUploader::Upload upload;
    upload.data = array.data();
    upload.range = {0, array.size()};
    upload.stride = sizeof(float);
    upload.bufferFlags = vondo::RenderBufferFlag::FORMATTED;
    upload.formats = {vondo::RenderFormat::R32_FLOAT};
    upload.bufferPair = &destination;
    return upload;
}

} // namespace

// Rebuilds the frame from workload slots of the queue, and must run before match. Clearing matched
// also tells the next frame's match that this frame has no usable pairing records until match has
// run on it.
void GameFrame::set(WorkloadQueue& queue, const uint32_t* indices, uint32_t count) {
    matched = false;
    perspectiveScenes.clear();
    orthographicScenes.clear();
    workloadIndices.assign(indices, indices + count);

    for (uint32_t w : workloadIndices) {
        const Workload& workload = queue.workloads[w];
        for (uint32_t p = 0; p < workload.fbPairCount; p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            for (uint32_t k = 0; k < pair.projectionCount; k++) {
                const GameIndices::Projection projection{w, p, k};
                std::vector<GameScene>* scenes = nullptr;
                switch (pair.projections[k].type) {
                case Projection::Type::Perspective: scenes = &perspectiveScenes; break;
                case Projection::Type::Orthographic: scenes = &orthographicScenes; break;
                // This continue belongs to the projection loop, so projections of other types join
                // no scene and take no part in matching.
                default: continue;
                }
                // The first compatible scene wins, and the comparison is with that scene's first
                // projection only, so small differences can't add up along a chain. With view
                // differences of 0, 0.9e-6 and 1.8e-6 from the first camera, the second joins it
                // but the third starts a new scene, though it is close to the second.
                auto scene = std::find_if(scenes->begin(), scenes->end(),
                                          [&](const GameScene& s) { return isSceneCompatible(queue, s, projection); });
                if (scene != scenes->end()) {
                    scene->projections.push_back(projection);
                } else {
                    scenes->push_back(GameScene{{projection}});
                }
            }
        }
    }

    presetScene = PresetScene();

    // Lights are copied from a projection's own workload into that projection, which changes the
    // workload itself. Orthographic projections get none.
    for (const GameScene& scene : perspectiveScenes) {
        for (const GameIndices::Projection& p : scene.projections) {
            Workload& workload = queue.workloads[p.workloadIndex];
            Projection& projection = workload.fbPairs[p.fbPairIndex].projections[p.projectionIndex];
            for (const interop::PointLight& light : workload.pointLights) {
                projection.addPointLight(light);
            }
        }
    }

    // Cleared first so that every slot gets a fresh map. The maps are indexed by ring slot, not by
    // position in workloadIndices, hence one for each slot even when the frame has fewer
    // workloads.
    frameMap.workloadMaps.clear();
    frameMap.workloadMaps.resize(WorkloadQueue::WorkloadCount);
}

// Depth addresses count only when both pairs use depth. A pair without depth is therefore
// compatible with two pairs that have different depth buffers and are not compatible with each
// other, so the relation is not transitive.
bool GameFrame::areFramebufferPairsCompatible(const WorkloadQueue& queue, const GameIndices::FramebufferPair& a,
                                              const GameIndices::FramebufferPair& b) {
    if ((a.workloadIndex == b.workloadIndex) && (a.fbPairIndex == b.fbPairIndex)) {
        return true;
    }
    const FramebufferPair& pa = pairOf(queue, a.workloadIndex, a.fbPairIndex);
    const FramebufferPair& pb = pairOf(queue, b.workloadIndex, b.fbPairIndex);
    const bool aDepth = pa.depthRead || pa.depthWrite;
    const bool bDepth = pb.depthRead || pb.depthWrite;
    if (aDepth && bDepth && (pa.depthAddress != pb.depthAddress)) {
        return false;
    }
    return (pa.colorAddress == pb.colorAddress) && (pa.colorFmt == pb.colorFmt) && (pa.colorSiz == pb.colorSiz) &&
           (pa.colorWidth == pb.colorWidth);
}

bool GameFrame::isSceneCompatible(const WorkloadQueue& queue, const GameScene& scene,
                                  const GameIndices::Projection& projection) {
    const GameIndices::Projection& reference = scene.projections.front();
    const GameIndices::FramebufferPair a{projection.workloadIndex, projection.fbPairIndex};
    const GameIndices::FramebufferPair b{reference.workloadIndex, reference.fbPairIndex};
    if (!areFramebufferPairsCompatible(queue, a, b)) {
        return false;
    }
    // View and projection are tested separately, each against the full threshold. The projection
    // type is not checked here; set does that by choosing the list.
    if (matrixDifference(viewOf(queue, projection), viewOf(queue, reference)) > SameCameraThreshold) {
        return false;
    }
    return matrixDifference(projOf(queue, projection), projOf(queue, reference)) <= SameCameraThreshold;
}

// Sorts world transforms by how they can be matched. Automatic ones go into neither container,
// those without an id go into the list, and those with an id go into the map only with ordering
// mode 0. Transforms with another ordering mode are left out of both, so the id walk in match does
// not see them.
void GameFrame::buildTransformIdMap(const Workload& workload, std::multimap<uint32_t, uint32_t>& idMap,
                                    std::vector<uint32_t>& noIdList) {
    idMap.clear();
    noIdList.clear();
    const DrawData& d = workload.drawData;
    for (uint32_t i = 0; i < d.worldTransforms.size(); i++) {
        const TransformGroup& group = d.transformGroups[d.worldTransformGroupIndices[i]];
        if (group.id == TransformGroup::AutomaticId) {
            continue;
        }
        if (group.id == TransformGroup::NoId) {
            noIdList.push_back(i);
        } else if (group.orderingMode == 0) {
            idMap.emplace(group.id, i);
        }
    }
}

bool GameFrame::isDebuggerCameraEnabled(const WorkloadQueue& queue) const {
    return std::any_of(workloadIndices.begin(), workloadIndices.end(),
                       [&](uint32_t w) { return queue.workloads[w].debuggerCamera.enabled; });
}

// Pairs workloads by position, then transforms by id within each pair, then scenes across the
// whole frame. The three flags are cleared on entry, so they describe this call only.
void GameFrame::match(RenderWorker* worker, WorkloadQueue& queue, const GameFrame& prevFrame, BufferUploader* uploader,
                      bool& matchUploaded, bool& tilesUploaded, bool& lookAtUploaded) {
    matchUploaded = false;
    tilesUploaded = false;
    lookAtUploaded = false;
    matched = true;
    workloadsModified.clear();
    if (frameMap.workloadMaps.size() < WorkloadQueue::WorkloadCount) {
        frameMap.workloadMaps.resize(WorkloadQueue::WorkloadCount);
    }

    // With three current and two previous workloads, the third current one keeps the empty map
    // from set and is not marked as mapped.
    const size_t pairedCount = std::min(workloadIndices.size(), prevFrame.workloadIndices.size());
    for (size_t i = 0; i < pairedCount; i++) {
        const uint32_t curIndex = workloadIndices[i];
        const uint32_t prevIndex = prevFrame.workloadIndices[i];
        Workload& cur = queue.workloads[curIndex];
        const Workload& prev = queue.workloads[prevIndex];
        GameFrameMap::WorkloadMap& map = frameMap.workloadMaps[curIndex];
        map.prevWorkloadId = prevIndex;
        map.mapped = true;

        matchRectangles(queue, curIndex, prevIndex);

        std::fill(std::begin(cur.drawData.interpolationCounters), std::end(cur.drawData.interpolationCounters), 0u);
        // The records are sized and indexed by the current workload's arrays, while the matched
        // flags below follow the previous workload's arrays. Mixing up the two index spaces would
        // read the wrong entry or run past the end.
        resetRecords(map.viewProjections, cur.drawData.viewProjTransforms.size());
        resetRecords(map.transforms, cur.drawData.worldTransforms.size());
        resetRecords(map.tiles, cur.drawData.rdpTiles.size());
        resetRecords(map.lookAts, cur.drawData.rspLookAts.size());
        map.prevTransformsMatched.assign(prev.drawData.worldTransforms.size(), false);
        map.prevTilesMatched.assign(prev.drawData.rdpTiles.size(), false);
        map.prevLookAtsMatched.assign(prev.drawData.rspLookAts.size(), false);

        // The map is stored in the workload, because the next frame's match reads it as the
        // previous side of its id walk.
        buildTransformIdMap(cur, cur.transformIdMap, cur.noIdTransforms);

        const GameFrameMap::WorkloadMap* prevMap = nullptr;
        // The previous workload's own pairing is passed on only if that frame was matched and this
        // slot was mapped in it; otherwise matchTransform gets null.
        if (prevFrame.matched && (prevIndex < prevFrame.frameMap.workloadMaps.size()) &&
            prevFrame.frameMap.workloadMaps[prevIndex].mapped) {
            prevMap = &prevFrame.frameMap.workloadMaps[prevIndex];
        }

        // Both maps are ordered by id, equal ids in insertion order: the k-th
        // current transform of an id continues the k-th previous one.
        ModifiedBuffers modified;
        auto c = cur.transformIdMap.begin();
        auto p = prev.transformIdMap.begin();
        // A merge over two sorted maps that advances the side with the smaller id. With current
        // ids 3, 3, 7 and previous ids 3, 5, 7, the first 3 pairs, the second 3 finds 5 and is
        // skipped, 5 is skipped, and the 7s pair.
        while ((c != cur.transformIdMap.end()) && (p != prev.transformIdMap.end())) {
            if (c->first < p->first) {
                ++c;
            } else if (p->first < c->first) {
                ++p;
            } else {
                matchTransform(cur, prev, map, prevMap, c->second, p->second, modified);
                ++c;
                ++p;
            }
        }
        // An entry is made only when something changed, since an empty map is what lets the end of
        // this method skip the upload.
        if (modified.any()) {
            workloadsModified[curIndex] |= modified;
        }

        for (uint32_t index : cur.noIdTransforms) {
            map.transforms[index] = GameFrameMap::TransformMap{};
        }
    }

    // Scenes follow the workload loop because that loop resets the view-projection records, which
    // would wipe out pairings made earlier. The two kinds are paired separately, so a perspective
    // scene can't take an orthographic partner.
    pairScenes(*this, queue, prevFrame, perspectiveScenes, prevFrame.perspectiveScenes, tilesUploaded, lookAtUploaded);
    pairScenes(*this, queue, prevFrame, orthographicScenes, prevFrame.orthographicScenes, tilesUploaded,
               lookAtUploaded);

    // Recorded after both scene passes, so the counts are final, and before the early return, so
    // frames without an upload are profiled too.
    if (PerformanceProfiler::captureEnabled()) {
        recordInterpolationProfile(queue, *this);
    }

    // Without an uploader the arrays stay on the CPU side and nothing counts
    // as uploaded.
    if (workloadsModified.empty() || (uploader == nullptr)) {
        return;
    }
    uploads.clear();
    for (const auto& [w, modified] : workloadsModified) {
        Workload& workload = queue.workloads[w];
        if (modified.positions) {
            uploads.push_back(velocityUpload(workload.drawData.vertexVelocities,
                                             workload.drawBuffers.pairs[DrawBuffers::VertexVelocities]));
        }
        if (modified.texcoords) {
            uploads.push_back(velocityUpload(workload.drawData.vertexTexcoordVelocities,
                                             workload.drawBuffers.pairs[DrawBuffers::VertexTexcoordVelocities]));
        }
    }
    // All workloads go out in one submission. The velocity arrays must stay unchanged from the
    // moment their uploads are built above, as these hold pointers into them.
    uploader->submit(worker, uploads);
    matchUploaded = true;
}

} // namespace XELU
