#pragma once

// The names of the counters the renderer samples per frame, as the reports
// list them.

#include <array>
#include <string_view>

namespace XELU::PerformanceEventNames {

extern const std::array<std::string_view, 106> SampledRendererFrameCounters;
extern const std::array<std::string_view, 96> SampledRendererPairExtentCounters;
extern const std::array<std::string_view, 12> SampledRendererGPUStageCounters;
extern const std::array<std::string_view, 4> WorkloadInterpolationBatchCounters;

} // namespace XELU::PerformanceEventNames
