/*
 * Classifies recorded events by name, category and kind, so that reports can tell the stages of a
 * frame from waits, observations and background work. The tests hold no state and may be called in
 * any order. The critical path test builds on the others: it takes a non-empty duration and
 * strikes out enclosing spans, background work, cadence and presentation observations and render
 * worker spans, then checks the category. Names are matched exactly except where a prefix is
 * tested, so a renamed event silently changes class.
 */
#include "xelu/profiler/stage_predicates.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace XELU {
namespace {

std::string_view nameOf(const Event& event) {
    // The length is bounded by the array's capacity, so a name that fills it without a terminator
    // is still read correctly.
    return std::string_view(event.name, ::strnlen(event.name, EventNameCapacity));
}

template <std::size_t N>
bool oneOf(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

constexpr std::string_view CadenceObservations[] = {
    "FrameProduction.RuntimeVIInterval",         "FrameProduction.PresentQueueStarvation",
    "FrameProduction.WorkloadQueueStarvation",   "FrameProduction.RuntimeVIWakeDeadlineMiss",
    "FrameProduction.GuestGraphicsTaskInterval", "FrameProduction.GuestGraphicsWaitAfterCompletion",
};

// Spans that enclose the work of a frame rather than being a stage of it.
constexpr std::string_view EnclosingSpans[] = {
    "FrameProduction.GraphicsTaskDispatchDelay",
    "FrameProduction.GuestGraphicsSchedulerDelay",
    "Present.Batch",
    "Present.OutputFrame",
    "Application.Setup",
    "Application.ProcessDisplayLists",
    "Renderer.Frame",
    "State.FullSync",
    "State.FullSyncWorkloadAdvance",
    "State.UpdateScreenAndSubmit",
    "GPU.Frame",
    "GPU.Framebuffers",
    "Workload.Process",
    "Workload.InterpolationBatch",
};

// Presentation observation series.
constexpr std::string_view ObservationSeries[] = {
    "Present.ActualScanoutInterval",           "Present.DisplayVBlankInterval",
    "Present.DesktopOutputChangeInterval",     "Present.PresentWaitCompletionInterval",
    "Present.EstimatedDisplayedFrameInterval", "Present.SwapChainImageReleaseObservationInterval",
};

} // namespace

bool isFrameProductionStage(const Event& event) {
    const std::string_view name = nameOf(event);
    return name.size() > 15 && name.starts_with("FrameProduction.");
}

bool isFrameProductionCadenceObservation(const Event& event) { return oneOf(nameOf(event), CadenceObservations); }

// Upload work counts as background, but Renderer.UploadWait does not, which leaves it eligible for
// the critical path.
bool isConcurrentBackgroundStage(const Event& event) {
    const std::string_view name = nameOf(event);
    return event.category == PerformanceCategory::Compile || event.category == PerformanceCategory::Io ||
           name == "Present.PresentationSlotGPUCompletion" ||
           (event.category == PerformanceCategory::Upload && name != "Renderer.UploadWait");
}

bool isInterpolationBurstStage(const Event& event) {
    if (event.kind != EventKind::Duration || nameOf(event) != "Workload.InterpolationBatch") {
        return false;
    }
    const std::uint64_t source = event.argument1 >> 32;        // H
    const std::uint64_t target = event.argument1 & 0xFFFFFFFF; // L
    if (source == 0 || target == 0) {
        return false;
    }
    // The right side is target / source rounded up, and the zero test above protects the division.
    // Source 20 and target 50 give (50 + 19) / 20 = 3, so a batch with argument0 of 4 is a burst
    // and one with 3 is not.
    return event.argument0 > (target + source - 1) / source;
}

bool isCriticalPathStage(const Event& event) {
    if (event.kind != EventKind::Duration || event.duration_ns == 0) {
        return false;
    }
    const std::string_view name = nameOf(event);
    // Enclosing spans would count the time of the stages inside them a second time, and the
    // observation series measure gaps between events, not work.
    if (oneOf(name, EnclosingSpans) || isConcurrentBackgroundStage(event) ||
        isFrameProductionCadenceObservation(event) || oneOf(name, ObservationSeries) ||
        name.starts_with("RenderWorker.")) {
        return false;
    }
    const auto category = static_cast<std::uint8_t>(event.category);
    // The test relies on the numeric order of PerformanceCategory, so inserting or reordering its
    // values changes which stages pass.
    return category >= 1 && category <= 5;
}

} // namespace XELU
