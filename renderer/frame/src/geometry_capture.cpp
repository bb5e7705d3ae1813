/*
 * Writes the vertices, indices and depth-using draws of sampled workloads as profiler records,
 * with one attachment group for each capture. The switches, read from the environment once, decide
 * whether and how often this happens. profileGeometry checks them, opens the group and runs the
 * modify, vertex, index and draw passes; the modify pass must precede the vertex pass because it
 * fills the per-thread scratch that the vertex pass reads. The group is sealed here, or stays open
 * in the lease when the GPU switch is on. The raster context, reset on entry, carries the group
 * and ids beyond the call.
 */
#include "xelu/frame/geometry_capture.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "xelu/draw/geometry_raster.hpp"
#include "xelu/frame/game_frame.hpp"
#include "xelu/profiler/geometry_records.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/records/workload.hpp"

namespace XELU {
namespace GeometryCaptureDetail {
namespace {

constexpr uint32_t DefaultInterval = 64;
constexpr uint32_t MaximumInterval = 4096;
// Also the length of the scratch arrays, so profileGeometry must turn away larger workloads before
// modifyPass writes by vertex number.
constexpr uint64_t MaximumVertices = 32'768;
constexpr uint64_t MaximumIndices = 196'608;
// The output number goes into the upper 32 bits of the record keys; a larger one would lose its
// top bits there.
constexpr uint64_t MaximumOutput = 0xFFFF'FFFFull;

// Bits of a vertex's override flags.
constexpr uint8_t OverrideXY = 1;
constexpr uint8_t OverrideZ = 2;

bool on(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

struct ProcessSwitches {
    std::once_flag read;
    Switches switches;
};

ProcessSwitches& processSwitches() {
    static ProcessSwitches process;
    return process;
}

} // namespace

// Whatever is not a whole number from 1 to 4096 gives the default. "64x" fails because the parse
// stops before the end, and "-1" because strtoul wraps it to a huge value. Zero must never pass,
// as profileGeometry divides by the interval.
uint32_t parseInterval(const char* text) {
    if (text == nullptr) {
        return DefaultInterval;
    }
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would otherwise reject a good value.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value == 0 || value > MaximumInterval) {
        return DefaultInterval;
    }
    return uint32_t(value);
}

Switches readSwitches(const Lookup& lookup) {
    Switches read;
    read.capture = on(lookup("XELU_PROFILE_GEOMETRY"));
    read.gpu = on(lookup("XELU_PROFILE_GEOMETRY_GPU"));
    read.coverage = on(lookup("XELU_PROFILE_GEOMETRY_COVERAGE"));
    read.interval = parseInterval(lookup("XELU_PROFILE_GEOMETRY_INTERVAL"));
    return read;
}

// The environment is read on the first call only; changing a variable later has no effect on the
// running process.
const Switches& switches() {
    ProcessSwitches& process = processSwitches();
    std::call_once(process.read,
                   [&] { process.switches = readSwitches([](const char* name) { return std::getenv(name); }); });
    return process.switches;
}

// Forces the environment read first. Without that, the first later call of switches() would run it
// and overwrite the replacement. The replacement's interval must not be zero, since it skips
// parseInterval.
void setSwitches(const Switches& replacement) {
    (void)switches();
    processSwitches().switches = replacement;
}

// The enabled words follow the switches' dependencies: GPU geometry counts as enabled only with
// capture on, and depth coverage only with both of the others on.
void setProducerMetadata(const Switches& s) {
    const auto word = [](bool value) { return value ? "1" : "0"; };
    PerformanceProfiler::setMetadata("producer.geometry.supported", "1");
    PerformanceProfiler::setMetadata("producer.geometry.enabled", word(s.capture));
    PerformanceProfiler::setMetadata("producer.gpu_geometry.supported", "1");
    PerformanceProfiler::setMetadata("producer.gpu_geometry.position_encoding", "divided-screen-v1");
    PerformanceProfiler::setMetadata("producer.gpu_geometry.enabled", word(s.capture && s.gpu));
    PerformanceProfiler::setMetadata("producer.depth_coverage.supported", "1");
    PerformanceProfiler::setMetadata("producer.depth_coverage.enabled", word(s.capture && s.gpu && s.coverage));
}

// Keeps the exact bit patterns, NaNs and signed zeros included, with the first float in the upper
// half: (1.0f, 0.0f) becomes 0x3F80000000000000.
uint64_t floatPair(float first, float second) {
    return (uint64_t(std::bit_cast<uint32_t>(first)) << 32) | std::bit_cast<uint32_t>(second);
}

void setContractMetadata() {
    PerformanceProfiler::setMetadata("geometry_contract", "n64-geometry-v1");
    PerformanceProfiler::setMetadata("geometry_numeric_encoding", "xelu-binary-records-v1");
    PerformanceProfiler::setMetadata("geometry_position_stage", "CPU_INPUT_WITH_OPTIONAL_FENCE_RETIRED_GPU_READBACK");
}

// Takes a position through world, view-projection, divide and viewport. Overrides replace the
// finished screen values, so w stays that of the transform. A w of zero is not caught: the
// division's infinities or NaNs go on into the result.
ScreenPosition rebuildPosition(interop::float3 position, const interop::float4x4& world,
                               const interop::float4x4& viewProjection, interop::float3 viewportScale,
                               interop::float3 viewportTranslate, uint8_t overrides, uint32_t xyOverride,
                               uint32_t zOverride) {
    const interop::float4x4 m = interop::mul(world, viewProjection);
    const interop::float4 c = interop::mul(interop::float4{position.x, position.y, position.z, 1.0f}, m);
    ScreenPosition screen;
    screen.x = (c.x / c.w) * viewportScale.x + viewportTranslate.x;
    // Clip y points up and screen y down, hence the sign. With c.y 1, c.w 2, scale 120 and
    // translate 120, y is -0.5 * 120 + 120 = 60.
    screen.y = (-c.y / c.w) * viewportScale.y + viewportTranslate.y;
    screen.z = (c.z / c.w) * viewportScale.z + viewportTranslate.z;
    screen.w = c.w;
    if ((overrides & OverrideXY) != 0) {
        // Each half is a signed 16-bit number in quarter pixels; the casts through 16 bits restore
        // the sign. 0xFFFC0008 gives x = -4 / 4 = -1 and y = 8 / 4 = 2.
        screen.x = float(int16_t(uint16_t(xyOverride >> 16))) / 4.0f;
        screen.y = float(int16_t(uint16_t(xyOverride))) / 4.0f;
    }
    if ((overrides & OverrideZ) != 0) {
        // Unsigned with 16 fraction bits: 0x00018000 gives 1.5.
        screen.z = float(zOverride) * (1.0f / 65536.0f);
    }
    return screen;
}

} // namespace GeometryCaptureDetail

namespace {

using GeometryCaptureDetail::floatPair;
using GeometryCaptureDetail::MaximumIndices;
using GeometryCaptureDetail::MaximumOutput;
using GeometryCaptureDetail::MaximumVertices;
using GeometryCaptureDetail::OverrideXY;
using GeometryCaptureDetail::OverrideZ;
using GeometryCaptureDetail::ScreenPosition;

// The override words and flags of every vertex a capture may have; made on
// a thread's first capture and kept until the thread ends.
struct OverrideScratch {
    uint32_t xy[MaximumVertices] = {};
    uint32_t z[MaximumVertices] = {};
    uint8_t flags[MaximumVertices] = {};
};

OverrideScratch& overrideScratch() {
    thread_local std::unique_ptr<OverrideScratch> scratch;
    if (scratch == nullptr) {
        // On the heap, so that a thread which never captures carries just the pointer and not
        // nearly 300 KB of arrays.
        scratch = std::make_unique<OverrideScratch>();
    }
    return *scratch;
}

// The configuration word of "Geometry.Config": bits 4 and 6 always set, the
// weight's bit pattern in the upper half.
uint64_t configurationWord(bool interpolatedTransforms, bool interpolatedProjections, bool gpu, bool coverage,
                           float weight) {
    uint64_t word = (1u << 4) | (1u << 6);
    word |= interpolatedTransforms ? 1u : 0u;
    word |= interpolatedProjections ? 2u : 0u;
    // Coverage shows only together with the GPU bits. Everything on with a weight of 1 gives
    // 0x3F8000000000007F; everything off leaves 0x50 in the lower half.
    if (gpu) {
        word |= (1u << 2) | (1u << 5);
        word |= coverage ? (1u << 3) : 0u;
    }
    return word | (uint64_t(std::bit_cast<uint32_t>(weight)) << 32);
}

// The modify list's overrides into the scratch, with a record for every
// entry of no vertex and every override given twice.
void modifyPass(const DrawData& d, uint64_t output, size_t vertexCount, OverrideScratch& scratch,
                GeometryRecords& records) {
    // Clearing the flags is enough: xy and z may still hold words of an earlier capture, but
    // rebuildPosition uses them only where a flag is set.
    std::fill_n(scratch.flags, vertexCount, uint8_t(0));
    const std::vector<uint32_t>& words = d.modifyPositions;
    // Entries are pairs of words, and a last word without a partner is ignored. The index i kept
    // in the invalid record is a word offset, so it is even.
    for (size_t i = 0; i + 1 < words.size(); i += 2) {
        const uint32_t code = words[i];
        const uint32_t value = words[i + 1];
        // The low bit picks the kind and the rest is the vertex: code 6 overrides XY of vertex 3,
        // code 7 its Z.
        const uint32_t vertex = code >> 1;
        const uint8_t kind = ((code & 1u) != 0) ? OverrideZ : OverrideXY;
        if (vertex >= vertexCount) {
            records.event("Geometry.InvalidModify", (output << 32) | uint32_t(i), code);
            continue;
        }
        // Only the same kind twice counts as repeated; XY and Z of one vertex may both be given.
        // The later value still wins, since the store below runs either way.
        if ((scratch.flags[vertex] & kind) != 0) {
            records.event("Geometry.RepeatedModify", (output << 32) | vertex, code);
        }
        scratch.flags[vertex] |= kind;
        (kind == OverrideZ ? scratch.z : scratch.xy)[vertex] = value;
    }
}

struct CaptureInputs {
    const Workload& workload;
    const GameFrameMap& frameMap;
    uint32_t workloadIndex;
    uint64_t output;
    float weight;
    bool interpolatedTransforms;
    bool interpolatedProjections;
};

// The matched state of world transform g in the frame map's entry of the
// workload: 0 when the entry or the transform is not there.
uint8_t matchedState(const CaptureInputs& in, uint32_t g) {
    const std::vector<GameFrameMap::WorkloadMap>& maps = in.frameMap.workloadMaps;
    if (in.workloadIndex >= maps.size() || g >= maps[in.workloadIndex].transforms.size()) {
        return 0;
    }
    return maps[in.workloadIndex].transforms[g].mapped ? 1 : 0;
}

// A complete vertex yields ten records and an incomplete one a single Geometry.InvalidVertex,
// whose value is 1 without a view-projection index and 2 when other data is missing.
// profileGeometry's reservation counts on the ten.
void vertexPass(const CaptureInputs& in, size_t vertexCount, const OverrideScratch& scratch, GeometryRecords& records) {
    const DrawData& d = in.workload.drawData;
    for (size_t j = 0; j < vertexCount; ++j) {
        const uint64_t key = (in.output << 32) | uint32_t(j);
        // vertexCount is the size of vertexWorldIndices, so that array needs no check, but this
        // one may be shorter and must be tested before it is read below.
        if (j >= d.vertexViewProjIndices.size()) {
            records.event("Geometry.InvalidVertex", key, 1);
            continue;
        }
        const uint32_t g = d.vertexWorldIndices[j];
        const uint32_t h = d.vertexViewProjIndices[j];
        // The interpolated arrays need to reach g and h only when their flag is set, because the
        // rendered position falls back to the plain transforms otherwise.
        const bool missing = (3 * j + 2 >= d.vertexPositions.size()) || (j >= d.vertexTransformedPositions.size()) ||
                             (j >= d.vertexScreenPositions.size()) || (j >= d.vertexSlotIndices.size()) ||
                             (g >= d.worldTransforms.size()) || (h >= d.viewProjTransforms.size()) ||
                             (h >= d.rspViewports.size()) ||
                             (in.interpolatedTransforms && g >= d.interpolatedWorldTransforms.size()) ||
                             (in.interpolatedProjections && h >= d.curViewProjTransforms.size());
        if (missing) {
            records.event("Geometry.InvalidVertex", key, 2);
            continue;
        }

        const interop::float3 source{d.vertexPositions[3 * j], d.vertexPositions[3 * j + 1],
                                     d.vertexPositions[3 * j + 2]};
        const interop::RSPViewport& viewport = d.rspViewports[h];
        const uint8_t flags = scratch.flags[j];
        // Uses the source position and the uninterpolated transforms, so it can be set against the
        // native screen position; the rendered one below takes velocity and interpolation into
        // account.
        const ScreenPosition rebuilt = GeometryCaptureDetail::rebuildPosition(
            source, d.worldTransforms[g], d.viewProjTransforms[h], viewport.scale, viewport.translate, flags,
            scratch.xy[j], scratch.z[j]);
        interop::float3 moved = source;
        if (3 * j + 2 < d.vertexVelocities.size()) {
            // Steps back along the velocity by the part of the frame not yet reached. With source
            // 10, velocity 4 and weight 0.25 the result is 10 - 4 * 0.75 = 7; weight 1 leaves the
            // source as it is.
            const float missingWeight = 1.0f - in.weight;
            moved = {source.x - d.vertexVelocities[3 * j] * missingWeight,
                     source.y - d.vertexVelocities[3 * j + 1] * missingWeight,
                     source.z - d.vertexVelocities[3 * j + 2] * missingWeight};
        }
        const ScreenPosition rendered = GeometryCaptureDetail::rebuildPosition(
            moved, in.interpolatedTransforms ? d.interpolatedWorldTransforms[g] : d.worldTransforms[g],
            in.interpolatedProjections ? d.curViewProjTransforms[h] : d.viewProjTransforms[h], viewport.scale,
            viewport.translate, flags, scratch.xy[j], scratch.z[j]);
        const interop::float4& native = d.vertexScreenPositions[j];

        // The slot fills the upper half, while g and h share the lower one, so each must fit 16
        // bits for the two to stay apart.
        records.event("Geometry.VertexOwner", key, (uint64_t(d.vertexSlotIndices[j]) << 32) | (g << 16) | h);
        records.event("Geometry.SourceXY", key, floatPair(source.x, source.y));
        records.event("Geometry.SourceZW", key, floatPair(source.z, 1.0f));
        records.event("Geometry.NativeXY", key, floatPair(native.x, native.y));
        records.event("Geometry.NativeZW", key, floatPair(native.z, d.vertexTransformedPositions[j].w));
        records.event("Geometry.RebuiltXY", key, floatPair(rebuilt.x, rebuilt.y));
        records.event("Geometry.RebuiltZW", key, floatPair(rebuilt.z, rebuilt.w));
        records.event("Geometry.RenderXY", key, floatPair(rendered.x, rendered.y));
        records.event("Geometry.RenderZW", key, floatPair(rendered.z, rendered.w));
        // Bit 0 is the matched state and bits 2 and 3 are the override flags: a matched vertex
        // with both overrides gives 13.
        records.event("Geometry.VertexState", key, (uint64_t(flags) << 2) | matchedState(in, g));
    }
}

void indexPass(const DrawData& d, uint64_t output, GeometryRecords& records) {
    const std::vector<uint32_t>& indices = d.faceIndices;
    for (size_t i = 0; i < indices.size(); i += 2) {
        // An odd count leaves the last index alone, and all ones marks the absent partner. Five
        // indices give records at offsets 0, 2 and 4.
        const uint32_t second = (i + 1 < indices.size()) ? indices[i + 1] : 0xFFFF'FFFFu;
        records.event("Geometry.IndexPair", (output << 32) | uint32_t(i), (uint64_t(indices[i]) << 32) | second);
    }
}

// The draws that can test or write depth, numbered across the workload;
// answers how many were taken.
uint32_t drawPass(const Workload& workload, uint64_t output, GeometryRecords& records) {
    uint32_t d = 0;
    // The smaller of count and size bounds this loop and the two inside it, so entries beyond the
    // count are left out and a count beyond the vector cannot read past its end.
    const uint32_t pairCount = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t p = 0; p < pairCount; ++p) {
        const FramebufferPair& pair = workload.fbPairs[p];
        const uint32_t projectionCount = std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t k = 0; k < projectionCount; ++k) {
            const Projection& projection = pair.projections[k];
            if (projection.type == Projection::Type::Rectangle) {
                continue;
            }
            const uint32_t callCount =
                std::min<uint32_t>(projection.gameCallCount, uint32_t(projection.gameCalls.size()));
            for (uint32_t c = 0; c < callCount; ++c) {
                const GameCall& gameCall = projection.gameCalls[c];
                const DrawCall& call = gameCall.drawCall;
                // Depth compare (bit 4) or depth update (bit 5).
                if ((call.otherModeL & 0x30u) == 0) {
                    continue;
                }
                // d rises only for draws that are recorded, so the keys have no gaps and the last
                // d is the total that Geometry.End reports.
                const uint64_t key = (output << 32) | d;
                const interop::RDPParams& rdp = call.rdpParams;
                records.event("Geometry.DrawRange", key,
                              (uint64_t(gameCall.faceIndicesStart) << 32) | uint32_t(call.triangleCount * 3));
                records.event("Geometry.DrawOwner", key,
                              (uint64_t(pair.colorAddress) << 32) | projection.transformIndex);
                records.event("Geometry.DrawMode", key, (uint64_t(call.otherModeH) << 32) | call.otherModeL);
                // Since d skips draws, the call index and pair number kept here lead from a record
                // back to its place in the workload.
                records.event("Geometry.DrawIdentity", key, (uint64_t(call.callIndex) << 32) | p);
                // The RDP's 64-bit combine mode holds the command's second
                // word in its upper half; exchanged, the first word leads.
                records.event("Geometry.DrawCombiner", key, (uint64_t(call.combine.L) << 32) | call.combine.H);
                records.event("Geometry.DrawAlpha", key, floatPair(rdp.primColor.w, rdp.envColor.w));
                records.event("Geometry.DrawAlphaCompare", key, floatPair(rdp.blendColor.w, rdp.primLOD.x));
                ++d;
            }
        }
    }
    return d;
}

// Both sets of metadata go out once per process, so a later setSwitches does not change the
// enabled words already published.
std::once_flag producerMetadataSet;
std::once_flag contractMetadataSet;

} // namespace

// Answers for its own switch alone: it can be true while capture is off. The same holds for
// geometryCoverageEnabled.
bool geometryGPUEnabled() { return GeometryCaptureDetail::switches().gpu; }

bool geometryCoverageEnabled() { return GeometryCaptureDetail::switches().coverage; }

// True only when all records were accepted. On true with the GPU switch on, the lease still holds
// an open group that has to be sealed later; once the new group has been asked for, every other
// way out leaves the lease empty.
bool profileGeometry(const Workload& workload, const GameFrameMap& frameMap, uint32_t workloadIndex, uint64_t output,
                     float weight, bool interpolatedTransforms, bool interpolatedProjections,
                     AttachmentGroupLease& lease) {
    GeometryRasterContext& raster = geometryRasterContext();
    // Cleared before the first return, so a workload that is not captured cannot leave the raster
    // context pointing at the group of an earlier one.
    raster.capture = false;
    raster.group = 0;
    const GeometryCaptureDetail::Switches& s = GeometryCaptureDetail::switches();
    std::call_once(producerMetadataSet, [&] { GeometryCaptureDetail::setProducerMetadata(s); });
    if (!s.capture || !PerformanceProfiler::captureEnabled()) {
        return false;
    }
    const uint64_t workloadId = workload.submittedId;
    // With an interval of 64, the workloads with ids 0, 64, 128 and so on are captured.
    if (workloadId % s.interval != 0) {
        return false;
    }

    const DrawData& d = workload.drawData;
    const uint64_t vertexCount = d.vertexWorldIndices.size();
    const uint64_t indexCount = d.faceIndices.size();
    if (output > MaximumOutput || vertexCount > MaximumVertices || indexCount > MaximumIndices) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, "Geometry.Rejected", workloadId,
                                                   output, (vertexCount << 32) | indexCount);
        return false;
    }

    const uint64_t group = PerformanceProfiler::beginAttachmentGroup(workloadId, output);
    // A group still in the lease was never completed, so it is sealed as failed, even if the new
    // group is then refused. The lease is emptied first so that it never names a sealed group.
    if (lease.group != 0) {
        const uint64_t stale = lease.group;
        lease.group = 0;
        PerformanceProfiler::sealAttachmentGroup(stale, false);
    }
    lease.group = group;
    if (group == 0) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Counter, "Profiler.GeometryNotAdmitted",
                                                   workloadId, output, 0);
        return false;
    }

    GeometryRecords records(workloadId, output, group, false);
    // Half a record per index, ten per vertex and 1024 for the draws and the rest: 300 vertices
    // and 900 indices reserve 450 + 3000 + 1024 = 4474.
    records.reserve(std::min<uint64_t>(GeometryRecords::RecordLimit, indexCount / 2 + 10 * vertexCount + 1024));
    raster = {s.gpu, group, workloadId, output};
    PerformanceScope scope(PerformanceCategory::Cpu, "Geometry.Capture", workloadId, 0, 0);
    std::call_once(contractMetadataSet, GeometryCaptureDetail::setContractMetadata);

    records.event("Geometry.Begin", output, (vertexCount << 32) | indexCount);
    records.event("Geometry.Config", output,
                  configurationWord(interpolatedTransforms, interpolatedProjections, s.gpu, s.coverage, weight));
    OverrideScratch& scratch = overrideScratch();
    modifyPass(d, output, vertexCount, scratch, records);
    const CaptureInputs inputs{
        workload, frameMap, workloadIndex, output, weight, interpolatedTransforms, interpolatedProjections};
    vertexPass(inputs, vertexCount, scratch, records);
    indexPass(d, output, records);
    const uint32_t draws = drawPass(workload, output, records);

    // Geometry.End is written only after a successful finish, so its presence marks a complete set
    // of CPU records.
    if (records.finish()) {
        records.event("Geometry.End", output, (vertexCount << 32) | draws);
        // Without the GPU switch nothing more is to join the group, so it is sealed as good at
        // once.
        if (!s.gpu) {
            lease.group = 0;
            PerformanceProfiler::sealAttachmentGroup(group, true);
        }
        return true;
    }
    // The raster context was already set up for this group; it must be switched off before the
    // group is sealed, or later work could still add to it.
    raster.capture = false;
    lease.group = 0;
    PerformanceProfiler::sealAttachmentGroup(group, false);
    return false;
}

} // namespace XELU
