#pragma once

// The geometry profiler's capture of a sampled workload, called by the render
// thread once per workload of the frame it renders, after the frame's
// transform and projection passes: where each vertex lands on screen as
// read, as the renderer computed it, as rebuilt from the matrices and as
// rendered after interpolation; the index list; the state of each draw
// that uses depth. It fills one attachment group of the recorder with the
// records file ".geometry-cpu-W-O.bin" and the capture's instants.
//
// Switched by XELU_PROFILE_GEOMETRY, _GEOMETRY_GPU and _GEOMETRY_COVERAGE
// (each on only for exactly "1") and XELU_PROFILE_GEOMETRY_INTERVAL (capture
// workload ids that are multiples of it, 1 to 4096, default 64), read once
// per process.

#include <cstdint>
#include <functional>

#include "xelu/common/math_types.hpp"
#include "xelu/profiler/geometry_profiler.hpp"

namespace XELU {

struct GameFrameMap;
struct Workload;

// Captures one workload; workloadIndex selects its entry in the frame map,
// output numbers the rendered frame, weight is the frame's interpolation
// weight, and the two flags say whether the frame's transform and
// projection interpolation passes ran. The caller zeroes the lease before
// the call. True when the records file was handed to the recorder; the
// group then stays in the lease when GPU read-back is on, else it is sealed
// as completed.
bool profileGeometry(const Workload& workload, const GameFrameMap& frameMap, uint32_t workloadIndex, uint64_t output,
                     float weight, bool interpolatedTransforms, bool interpolatedProjections,
                     AttachmentGroupLease& lease);

// Whether the screen positions of a capture are read back from the GPU.
bool geometryGPUEnabled();
// Whether the depth targets of a capture are reduced to their coverage.
bool geometryCoverageEnabled();

namespace GeometryCaptureDetail {

struct Switches {
    bool capture = false;
    bool gpu = false;
    bool coverage = false;
    uint32_t interval = 64;
};

using Lookup = std::function<const char*(const char*)>;

// The switches and the interval as the variables that `lookup` answers say.
Switches readSwitches(const Lookup& lookup);
// The interval of a variable's text: 1 to 4096, else 64.
uint32_t parseInterval(const char* text);

// The process's switches, read from the environment on first use.
const Switches& switches();
// Replaces the process's switches (tests); the environment is not read
// after this.
void setSwitches(const Switches& replacement);

// Two floats as their bit patterns, the first in the upper half.
uint64_t floatPair(float first, float second);

// The seven producer entries of the metadata for these switches.
void setProducerMetadata(const Switches& switches);
// The three entries that name the capture's contract.
void setContractMetadata();

// A vertex's position through W and P (row vector times W times P), divided
// and mapped by the viewport (y flipped), with the overrides of its modify
// entries: screen x, y, z and the clip w.
struct ScreenPosition {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};
ScreenPosition rebuildPosition(interop::float3 position, const interop::float4x4& world,
                               const interop::float4x4& viewProjection, interop::float3 viewportScale,
                               interop::float3 viewportTranslate, uint8_t overrides, uint32_t xyOverride,
                               uint32_t zOverride);

} // namespace GeometryCaptureDetail

} // namespace XELU
