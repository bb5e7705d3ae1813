#pragma once

// How the reports classify events by stage (names compared exactly).

#include "xelu/profiler/event.hpp"

namespace XELU {

// A name longer than 15 bytes beginning "FrameProduction.".
bool isFrameProductionStage(const Event& event);

// One of the six frame-production cadence observations (VI and guest
// intervals, queue starvation, wake deadline misses).
bool isFrameProductionCadenceObservation(const Event& event);

// Work beside the frame: compile and io, the presentation slot's GPU
// completion, and uploads but the upload wait.
bool isConcurrentBackgroundStage(const Event& event);

// A "Workload.InterpolationBatch" duration with more frames (argument0)
// than ceil(target rate / source rate) (argument1's low and high halves).
bool isInterpolationBurstStage(const Event& event);

// A non-zero duration of category cpu, gpu, wait, pacing or upload that is
// none of the enclosing spans, background stages, cadence observations,
// presentation observation series or render-worker spans.
bool isCriticalPathStage(const Event& event);

} // namespace XELU
