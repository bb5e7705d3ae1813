// The recording interface: the queries of the configuration, the durations
// with their filters and the per-thread sampler, GPU durations, instants,
// counters, metadata, thread names, render workers and the scope.
#include "xelu/profiler/performance_profiler.hpp"

#if !(defined(XELU_PROFILER_COMPILED_OUT) && XELU_PROFILER_COMPILED_OUT)

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>

#include "recording_internal.hpp"
#include "xelu/profiler/profiler_state.hpp"
#include "xelu/profiler/recorder.hpp"

namespace XELU {
namespace {

using ProfilerDetail::configured;
using ProfilerDetail::eventName;
using ProfilerDetail::InFlight;
using ProfilerDetail::processNotConfigured;
using ProfilerDetail::processNotRecording;
using ProfilerDetail::recording;
using ProfilerDetail::setEventName;

// These limits count bytes, and the exact limit is still accepted. The entry limit holds back new
// keys only: a key already present can be updated when the table is full.
constexpr std::size_t MetadataKeyLimit = 256;
constexpr std::size_t MetadataValueLimit = 4096;
constexpr std::size_t MetadataEntryLimit = 2048;

template <std::size_t N>
bool oneOf(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Kept with low overhead on, whatever their length.
constexpr std::array<std::string_view, 14> LowOverheadDurations = {
    "Workload.InterpolationBatch",
    "Renderer.Frame",
    "FrameProduction.RuntimeVIInterval",
    "FrameProduction.ScreenUpdateActionWork",
    "FrameProduction.GraphicsTaskActionWork",
    "FrameProduction.PresentQueueStarvation",
    "FrameProduction.GuestGraphicsTaskInterval",
    "FrameProduction.GuestGraphicsWaitAfterCompletion",
    "Present.EstimatedDisplayedFrameInterval",
    "Present.PresentWaitCompletionInterval",
    "Present.ActualScanoutInterval",
    "Present.DisplayVBlankInterval",
    "Present.DesktopOutputChangeInterval",
    "Present.SwapChainImageReleaseObservationInterval",
};

// Presentation waits: these and every name beginning "Present.".
constexpr std::array<std::string_view, 11> PresentationWaits = {
    "RenderWorker.QueueMutexWait",           "RenderWorker.QueueSubmitWithSemaphores",
    "Renderer.InterpolationBatchFenceDrain", "Renderer.InterpolationWorkerReuseWait",
    "Workload.InterpolationTargetWait",      "Workload.PresentationQueueHandoff",
    "Workload.PresentationTargetClaimWait",  "Workload.PresentationEventQueueWait",
    "Workload.FirstPresentationQueueWait",   "Workload.PresentationSetCommitWait",
    "Workload.PreviousPresentWait",
};

// With low overhead off, these are kept at any length: they pass the minimum duration and are not
// handed to the sampler.
constexpr std::array<std::string_view, 12> CadenceIntervals = {
    "Present.ActualScanoutInterval",
    "Present.DesktopOutputChangeInterval",
    "Present.DisplayVBlankInterval",
    "Present.EstimatedDisplayedFrameInterval",
    "Present.PresentWaitCompletionInterval",
    "Present.SwapChainImageReleaseObservationInterval",
    "FrameProduction.ScreenUpdateActionQueueDelay",
    "FrameProduction.GraphicsTaskActionQueueDelay",
    "FrameProduction.ScreenUpdateActionWork",
    "FrameProduction.GraphicsTaskActionWork",
    "FrameProduction.WorkloadProducerBackpressure",
    "Workload.InterpolationBatch",
};

// Scopes that read the thread's CPU clock (detailed mode).
constexpr std::array<std::string_view, 10> ThreadCpuScopes = {
    "State.FullSync",
    "Renderer.Frame",
    "Workload.InterpolationBatch",
    "Backend.Vulkan.DriverSubmit",
    "Backend.Vulkan.QueueMutexWait",
    "Present.CommandBuildAndSubmit",
    "Present.OutputFrame",
    "Geometry.DepthQueue",
    "Geometry.DepthRecord",
    "Application.ProcessDisplayLists",
};

// Instants kept with low overhead on: these and every name beginning
// "Host.Context.".
constexpr std::array<std::string_view, 22> LowOverheadInstants = {
    "Host.DiagnosticCaptureContent",
    "Present.CoalescedDuplicateWorkload",
    "Present.CompletionObservation",
    "Present.Dequeued",
    "Present.DiagnosticCaptuvaVureleted",
    "Present.DiagnosticCaptureQueued",
    "Present.Enqueued",
    "Present.FifoRateCalibrated",
    "Present.FifoRateCalibrationObservation",
    "Present.InterpolationBlocked",
    "Present.InterpolationResolved",
    "Present.ManualPacingResult",
    "Present.PendingDepthChanged",
    "Present.Submitted",
    "Present.SwapChainConfigured",
    "State.FullSyncEarlyPresentDecision",
    "Workload.InterpolationCoverage",
    "Workload.InterpolationDecision",
    "Workload.InterpolationDynamicVertexCounts",
    "Workload.InterpolationDynamicVertices",
    "Workload.InterpolationReuseBlocked",
    "Workload.InterpolationSetPublished",
};

// Keys of the recording's identity: set once, then only to the same value.
constexpr std::array<std::string_view, 7> ReservedMetadataKeys = {
    "session_id",         "process_id",         "steady_origin_ns",    "recorder_revision",
    "observation_policy", "terminal_integrity", "process_start_ticks",
};

// Such waits are kept even below the minimum duration when low overhead is off, unlike the backend
// submits below, which are spared only the sampling.
bool isPresentationWait(std::string_view name) {
    return name.starts_with("Present.") || oneOf(name, PresentationWaits);
}

bool isBackendSubmit(std::string_view name) {
    return name == "RenderWorker.QueueSubmit" || name.starts_with("Backend.");
}

// The per-thread sampler of routine durations: of every N consecutive
// routine durations of one (name, category) on a thread, the one at a
// random position of the stratum is kept ("per_producer_event_random_stratum_v1").
constexpr std::uint64_t SamplerHashBasis = 0x14650FB0739D0383ull;
// The multiplier of the 64-bit FNV hash. The hash only chooses where probing starts; names are
// compared in full, so a collision costs time and not correctness.
constexpr std::uint64_t FnvPrime = 0x100000001B3ull;
// The output multiplier of xorshift64*. It is applied to the drawn number only, and the stored
// state stays unmultiplied.
constexpr std::uint64_t XorshiftMultiplier = 0x2545F4914F6CDD1Dull;

// Returns whether this occurrence is the chosen one of its stratum. With an interval of 4 and a
// drawn position of 2, the calls return false, false, true, false; then a new position is drawn
// for the next four. The slots belong to the calling thread's buffer, so they need no lock.
bool sampleRoutineDuration(ProfilerState& state, PerformanceCategory category, std::string_view name) {
    ThreadBuffer* buffer = threadBuffer(state);
    if (buffer == nullptr) {
        state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::uint64_t hash = SamplerHashBasis;
    for (const char c : name) {
        // The cast keeps bytes above 127 from being sign-extended, which would alter the upper
        // bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= FnvPrime;
    }
    DurationSamplerSlot* match = nullptr;
    // Linear probing. Slots are not emptied one by one, so the first empty slot proves that the
    // pair is not stored further on. The category is not part of the hash: one name in two
    // categories starts at the same slot and takes up two of them.
    for (std::size_t probe = 0; probe < DurationSamplerSlots; ++probe) {
        DurationSamplerSlot& slot = buffer->durationSampler[(hash + probe) % DurationSamplerSlots];
        if (slot.name[0] == '\0') {
            // The view need not end in a zero byte, so the terminator is added by hand; the
            // comparison further down reads the slot as a C string. The name must fit into the
            // slot together with that terminator.
            std::memcpy(slot.name, name.data(), name.size());
            slot.name[name.size()] = '\0';
            slot.category = category;
            slot.count = 0;
            // Any identity of the buffer that differs between buffers will do.
            const std::uint64_t identity = static_cast<std::uint64_t>(buffer->id) * 0x9E3779B97F4A7C15ull;
            const std::uint64_t seed = ProfilerDetail::profilerNanoseconds(state) ^ hash ^ identity;
            // A xorshift generator never leaves zero, so a zero seed is replaced.
            slot.randomState = seed != 0 ? seed : 1;
            match = &slot;
            break;
        }
        if (slot.category == category && std::string_view(slot.name) == name) {
            match = &slot;
            break;
        }
    }
    // Every slot belongs to another pair. The duration is then kept instead of being lost
    // unsampled, and the fallback counter shows how often that happened.
    if (match == nullptr) {
        state.routineSamplingCapacityFallback.fetch_add(1, std::memory_order_relaxed);
        state.routineDurationSelected.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const std::uint64_t interval = state.durationSampleInterval;
    const std::uint64_t position = match->count;
    // A new stratum begins: the generator advances once and the position to keep is fixed for the
    // whole stratum.
    if (position == 0) {
        std::uint64_t x = match->randomState;
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        match->randomState = x;
        // The interval is at least 2 here, because keepDuration() returns before sampling for 0
        // and 1; the remainder is therefore defined and lies within the stratum.
        match->selectedPosition = (x * XorshiftMultiplier) % interval;
    }
    // The count moves on whether or not this occurrence is kept, and wraps after the last position
    // of the stratum.
    match->count = position + 1 == interval ? 0 : position + 1;
    if (position != match->selectedPosition) {
        return false;
    }
    state.routineDurationSelected.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Whether a valid duration of `d` ns is recorded.
bool keepDuration(ProfilerState& state, PerformanceCategory category, std::string_view name, std::uint64_t d) {
    // Low overhead replaces all the rules below: a listed name or sufficient length decides, and
    // nothing is sampled.
    if (state.lowOverhead) {
        return oneOf(name, LowOverheadDurations) || d >= state.lowOverheadMinimumDuration;
    }
    const bool gpu = category == PerformanceCategory::Gpu;
    const bool compileOrIo = category == PerformanceCategory::Compile || category == PerformanceCategory::Io;
    const bool cadence = oneOf(name, CadenceIntervals);
    const bool presentationWait = isPresentationWait(name);
    if (d < state.minimumDuration) {
        return cadence || gpu || presentationWait || compileOrIo;
    }
    if (name.starts_with("Queue.") || name.starts_with("State.NativeFramebuffer") ||
        name.starts_with("Renderer.Conforming") || name == "Renderer.CompileConforming" || cadence ||
        isBackendSubmit(name)) {
        return true;
    }
    if (gpu || presentationWait || compileOrIo || d >= state.slowDuration || state.durationSampleInterval <= 1) {
        return true;
    }
    // Counted before the sampler decides, so that together with the selected count it shows what
    // share of the routine durations was kept.
    state.routineDurationEligible.fetch_add(1, std::memory_order_relaxed);
    return sampleRoutineDuration(state, category, name);
}

// A long duration arms the control observer's incident snapshot once.
void checkTrigger(ProfilerState& state, PerformanceCategory category, std::uint64_t d) {
    // Waits and pacing do not arm the snapshot however long they last, and a threshold of 0 turns
    // the trigger off.
    if (state.controlFolder.empty() || state.triggerThreshold == 0 || d < state.triggerThreshold ||
        category == PerformanceCategory::Wait || category == PerformanceCategory::Pacing) {
        return;
    }
    // A deadline of 0 means not armed. This plain load spares later long durations the clock read
    // and the exchange.
    if (state.snapshotDeadline.load(std::memory_order_relaxed) != 0) {
        return;
    }
    std::uint64_t none = 0;
    // Several threads may get here together; the exchange from 0 lets one of them set the
    // deadline, and the others leave it unchanged.
    state.snapshotDeadline.compare_exchange_strong(
        none, ProfilerDetail::profilerNanoseconds(state) + state.postTriggerDelay, std::memory_order_relaxed);
}

// The recording paths below are kept out of line, so that the calls that
// find the profiler off return without setting up their frames.
[[gnu::noinline]] void acceptDuration(ProfilerState& state, PerformanceCategory category, const char* name,
                                      std::uint64_t start, std::uint64_t end, std::uint64_t correlation,
                                      std::uint64_t argument0, std::uint64_t argument1, std::uint64_t threadCpu,
                                      bool threadCpuMeasured, bool threadScope) {
    // A reversed interval is ignored without being counted, unlike the empty name below.
    if (end < start || !recording(state)) {
        return;
    }
    // A scope that began before the present capture window would reach outside it, so it is only
    // counted as interrupted.
    if (start < state.captureWindowStart.load(std::memory_order_relaxed)) {
        state.interruptedScopes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::string_view text = eventName(name);
    if (text.empty()) {
        state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
        state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t d = end - start;
    // The aggregates and the trigger come before the filter on purpose of order: they see every
    // valid duration, including those that keepDuration() leaves out of the event record.
    if (state.aggregates) {
        state.aggregates->observe(text, category, d);
    }
    checkTrigger(state, category, d);
    if (!keepDuration(state, category, text, d)) {
        return;
    }
    Event event{};
    setEventName(event, text);
    // The event carries its start but is appended at its end. An outer scope thus follows its
    // inner ones in the buffer with an earlier timestamp, and stored order is not time order.
    event.timestamp_ns = start;
    event.duration_ns = d;
    event.thread_cpu_duration_ns = threadCpu;
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.category = category;
    event.kind = EventKind::Duration;
    event.thread_cpu_measured = threadCpuMeasured;
    event.thread_scope = threadScope;
    appendEvent(state, event);
}

// An instant; with low overhead on, only the instants that need it unless
// it is critical.
[[gnu::noinline]] void appendInstant(ProfilerState& state, PerformanceCategory category, const char* name,
                                     std::uint64_t correlation, std::uint64_t argument0, std::uint64_t argument1,
                                     bool critical) {
    if (!recording(state)) {
        return;
    }
    // A critical instant skips this filter. What the filter leaves out is not counted as dropped,
    // since it was not wanted in the first place.
    if (state.lowOverhead && !critical) {
        const std::string_view text = eventName(name);
        if (!text.starts_with("Host.Context.") && !oneOf(text, LowOverheadInstants)) {
            return;
        }
    }
    Event event{};
    copyEventName(event, name);
    event.timestamp_ns = ProfilerDetail::profilerNanoseconds(state);
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.category = category;
    event.kind = EventKind::Instant;
    appendEvent(state, event);
}

[[gnu::noinline]] void appendCounter(ProfilerState& state, const char* name, double value, std::uint64_t correlation,
                                     std::uint64_t argument0, std::uint64_t argument1) {
    if (!recording(state)) {
        return;
    }
    // Thins by correlation id and not by call: with an interval of 4, id 8 is recorded and id 9 is
    // not, while id 0, no correlation, always passes this test. The counters of one submission are
    // so kept or left out together, which updateSubmissionIntegrity() needs to complete a sample.
    // The interval must not be 0.
    if (correlation != 0 && correlation % state.counterSampleInterval != 0) {
        return;
    }
    Event event{};
    copyEventName(event, name);
    event.timestamp_ns = ProfilerDetail::profilerNanoseconds(state);
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.value = value;
    event.category = PerformanceCategory::Counter;
    event.kind = EventKind::Counter;
    appendEvent(state, event);
}

[[gnu::noinline]] void appendGpuDuration(ProfilerState& state, const char* name, std::uint64_t gpuStart,
                                         std::uint64_t gpuEnd, std::uint64_t hostEnd, std::uint64_t correlation,
                                         std::uint64_t argument0, std::uint64_t argument1) {
    // Tested before entering the in-flight count, so a call that finds the profiler unconfigured
    // leaves the shared counter alone; the test after entering is the one that counts.
    if (!configured(state)) {
        return;
    }
    const InFlight inFlight(state.inFlight);
    if (!recording(state) || !state.gpuInstrumentation) {
        return;
    }
    // A reversed GPU interval is counted as a loss, while acceptDuration() ignores a reversed host
    // interval silently.
    if (gpuEnd < gpuStart) {
        state.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
        state.droppedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t d = gpuEnd - gpuStart;
    const std::string_view text = eventName(name);
    // GPU durations do not pass through keepDuration(): neither a minimum length nor the sampler
    // applies to them on this path.
    if (state.aggregates) {
        state.aggregates->observe(text, PerformanceCategory::Gpu, d);
    }
    Event event{};
    setEventName(event, text);
    // Places the work on the host's time line by letting it end at `hostEnd`. GPU times 100 to
    // 1300 with a host end of 5000 give a duration of 1200 and a start of 3800. A duration
    // reaching back past the origin starts at 0, since the unsigned subtraction would wrap. The
    // raw GPU times are kept beside it.
    event.timestamp_ns = d < hostEnd ? hostEnd - d : 0;
    event.duration_ns = d;
    event.gpu_start_ns = gpuStart;
    event.gpu_end_ns = gpuEnd;
    event.correlation_id = correlation;
    event.argument0 = argument0;
    event.argument1 = argument1;
    event.category = PerformanceCategory::Gpu;
    event.kind = EventKind::Duration;
    event.gpu_clock = true;
    appendEvent(state, event);
}

// The paths of the public calls past their first test, with the calls' own
// arguments, so that the calls end in a jump to them.
[[gnu::noinline]] void durationPath(PerformanceCategory category, const char* name, std::uint64_t start,
                                    std::uint64_t end, std::uint64_t correlation, std::uint64_t argument0,
                                    std::uint64_t argument1) {
    // The caller supplied the times, so no thread CPU time is known and the event is not marked as
    // a scope of one thread.
    acceptDuration(state(), category, name, start, end, correlation, argument0, argument1, 0, false, false);
}

[[gnu::noinline]] void instantPath(PerformanceCategory category, const char* name, std::uint64_t correlation,
                                   std::uint64_t argument0, std::uint64_t argument1) {
    appendInstant(state(), category, name, correlation, argument0, argument1, false);
}

[[gnu::noinline]] void criticalInstantPath(PerformanceCategory category, const char* name, std::uint64_t correlation,
                                           std::uint64_t argument0, std::uint64_t argument1) {
    appendInstant(state(), category, name, correlation, argument0, argument1, true);
}

[[gnu::noinline]] void counterPath(const char* name, double value, std::uint64_t correlation, std::uint64_t argument0,
                                   std::uint64_t argument1) {
    appendCounter(state(), name, value, correlation, argument0, argument1);
}

[[gnu::noinline]] void gpuDurationPath(const char* name, std::uint64_t gpuStart, std::uint64_t gpuEnd,
                                       std::uint64_t hostEnd, std::uint64_t correlation, std::uint64_t argument0,
                                       std::uint64_t argument1) {
    appendGpuDuration(state(), name, gpuStart, gpuEnd, hostEnd, correlation, argument0, argument1);
}

std::uint64_t threadCpuNanoseconds() {
    timespec now{};
    // Zero stands for a failed read; PerformanceScope treats it as no measurement.
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

bool measuresThreadCpu(const ProfilerState& state, const char* name) {
    // The passive ring rules the measurement out before the name is looked at, and a null name is
    // never measured. The bounded length keeps the read within EventNameCapacity bytes.
    return !state.passiveRing && name != nullptr &&
           oneOf(std::string_view(name, ::strnlen(name, EventNameCapacity)), ThreadCpuScopes);
}

} // namespace

// ---- Queries ----

bool PerformanceProfiler::enabled() { return recording(state()); }

bool PerformanceProfiler::captureEnabled() { return recording(state()); }

// The name plays no part: filtering needs the length of the duration, which is known only when it
// ends.
bool PerformanceProfiler::shouldRecordDuration(const char*) { return recording(state()); }

CaptureMode PerformanceProfiler::mode() { return state().mode; }

bool PerformanceProfiler::lowOverheadEnabled() {
    // Low overhead is reported only for a configured state, so a leftover setting has no effect by
    // itself.
    const ProfilerState& current = state();
    return configured(current) && current.lowOverhead;
}

bool PerformanceProfiler::gpuInstrumentationConfigured() {
    const ProfilerState& current = state();
    return configured(current) && current.gpuInstrumentation;
}

bool PerformanceProfiler::gpuInstrumentationEnabled() {
    const ProfilerState& current = state();
    return recording(current) && current.gpuInstrumentation;
}

std::uint32_t PerformanceProfiler::gpuFrameSampleInterval() {
    // Clamped and not cut off: an interval of 4294967297 would otherwise turn into 1 and sample
    // every frame.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(state().gpuFrameSampleInterval, std::numeric_limits<std::uint32_t>::max()));
}

bool PerformanceProfiler::shouldMeasureThreadCpu(const char* name) { return measuresThreadCpu(state(), name); }

std::uint64_t PerformanceProfiler::nowNanoseconds() {
    const ProfilerState& current = state();
    // Time since the state's origin, the scale on which event timestamps are written; 0 when the
    // profiler is not configured.
    return configured(current) ? ProfilerDetail::profilerNanoseconds(current) : 0;
}

std::uint64_t PerformanceProfiler::currentThreadCpuNanoseconds() { return threadCpuNanoseconds(); }

// ---- Counters ----

void PerformanceProfiler::noteGPUQueryCommand(std::uint64_t count) {
    // These totals are added up without asking whether the profiler is configured or capturing.
    // Relaxed order suffices, as no other data is published through them.
    state().gpuQueryCommands.fetch_add(count, std::memory_order_relaxed);
}

void PerformanceProfiler::noteBackendFenceStatusQuery(std::uint64_t count) {
    state().backendFenceStatusQueries.fetch_add(count, std::memory_order_relaxed);
}

void PerformanceProfiler::noteSecondaryGraphicsDevice(std::uint64_t count) {
    state().secondaryGraphicsDevices.fetch_add(count, std::memory_order_relaxed);
}

void PerformanceProfiler::noteFramePathAllocation(std::uint64_t count) {
    state().framePathAllocations.fetch_add(count, std::memory_order_relaxed);
}

void PerformanceProfiler::noteDisplaySubmission() {}

// ---- Recording ----

void PerformanceProfiler::recordDuration(PerformanceCategory category, const char* name, std::uint64_t start,
                                         std::uint64_t end, std::uint64_t correlation, std::uint64_t argument0,
                                         std::uint64_t argument1) {
    // A first test for the common case of a profiler that is off. acceptDuration() asks again with
    // the state it works on.
    if (processNotRecording()) {
        return;
    }
    durationPath(category, name, start, end, correlation, argument0, argument1);
}

void PerformanceProfiler::recordAcceptedDuration(PerformanceCategory category, const char* name, std::uint64_t start,
                                                 std::uint64_t end, std::uint64_t correlation, std::uint64_t argument0,
                                                 std::uint64_t argument1, std::uint64_t threadCpu,
                                                 bool threadCpuMeasured, bool threadScope) {
    if (processNotRecording()) {
        return;
    }
    acceptDuration(state(), category, name, start, end, correlation, argument0, argument1, threadCpu, threadCpuMeasured,
                   threadScope);
}

void PerformanceProfiler::recordGPUDuration(const char* name, std::uint64_t gpuStart, std::uint64_t gpuEnd,
                                            std::uint64_t hostEnd, std::uint64_t correlation, std::uint64_t argument0,
                                            std::uint64_t argument1) {
    // Asks only whether the profiler is configured; whether it is recording is tested in
    // appendGpuDuration(), once the call is in flight.
    if (processNotConfigured()) {
        return;
    }
    gpuDurationPath(name, gpuStart, gpuEnd, hostEnd, correlation, argument0, argument1);
}

void PerformanceProfiler::recordInstant(PerformanceCategory category, const char* name, std::uint64_t correlation,
                                        std::uint64_t argument0, std::uint64_t argument1) {
    if (processNotRecording()) {
        return;
    }
    instantPath(category, name, correlation, argument0, argument1);
}

void PerformanceProfiler::recordCriticalInstant(PerformanceCategory category, const char* name,
                                                std::uint64_t correlation, std::uint64_t argument0,
                                                std::uint64_t argument1) {
    if (processNotRecording()) {
        return;
    }
    criticalInstantPath(category, name, correlation, argument0, argument1);
}

void PerformanceProfiler::recordCounter(const char* name, double value, std::uint64_t correlation,
                                        std::uint64_t argument0, std::uint64_t argument1) {
    if (processNotRecording()) {
        return;
    }
    counterPath(name, value, correlation, argument0, argument1);
}

void PerformanceProfiler::setMetadata(std::string_view key, std::string_view value) {
    if (processNotConfigured()) {
        return;
    }
    ProfilerDetail::setMetadataIn(state(), key, value);
}

void PerformanceProfiler::setThreadName(const char* name) {
    if (processNotConfigured()) {
        return;
    }
    ProfilerDetail::setThreadNameIn(state(), name);
}

void PerformanceProfiler::registerRenderWorker(std::uint64_t workerId, std::string_view name,
                                               std::uint64_t logicalQueueId, std::uint64_t nativeQueueId,
                                               std::uint32_t commandListType) {
    if (processNotConfigured()) {
        return;
    }
    ProfilerState& current = state();
    if (!configured(current)) {
        return;
    }
    // The flag is tested on both sides of this line: before it to leave the shared count alone
    // when the profiler is off, after it because finishing may have cleared the flag in the
    // meantime.
    const InFlight inFlight(current.inFlight);
    if (!configured(current)) {
        return;
    }
    // The strict limit leaves one byte for the terminator added below.
    if (name.size() >= RenderWorkerNameCapacity || !validUTF8(name, false)) {
        current.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The increment gives each worker a record of its own without a lock. The count keeps rising
    // past the end of the table, so whoever reads it must limit it to RenderWorkerRecords.
    const std::uint32_t index = current.renderWorkerCount.fetch_add(1, std::memory_order_relaxed);
    if (index >= RenderWorkerRecords) {
        current.renderWorkerMetadataDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    RenderWorkerRecord& record = current.renderWorkers[index];
    record.workerId = workerId;
    record.logicalQueueId = logicalQueueId;
    record.nativeQueueId = nativeQueueId;
    record.commandListType = commandListType;
    std::memcpy(record.name, name.data(), name.size());
    record.name[name.size()] = '\0';
}

// ---- The scope ----

PerformanceScope::PerformanceScope(PerformanceCategory category, const char* name, std::uint64_t correlation,
                                   std::uint64_t argument0, std::uint64_t argument1)
        : category(category), name(name), correlation(correlation), argument0(argument0), argument1(argument1) {
    ProfilerState& current = state();
    // Decided once, at construction: a scope opened while nothing is recorded stays inactive, even
    // if a capture starts before it ends.
    if (recording(current)) {
        begin(current);
    }
}

void PerformanceScope::begin(ProfilerState& current) {
    active = true;
    // Remembered so that end() can tell whether it runs on the thread that began the scope. Asking
    // for the index first also keeps its assignment out of the measured time.
    producerThreadIndex = ProfilerDetail::producerThreadIndex(current);
    start = ProfilerDetail::profilerNanoseconds(current);
    measureThreadCpu = measuresThreadCpu(current, name);
    if (measureThreadCpu) {
        threadCpuStart = threadCpuNanoseconds();
        // A reading of 0 means that the clock failed, and end() then reports no CPU time.
        threadCpuValid = threadCpuStart != 0;
    }
}

void PerformanceScope::end() {
    // Makes a second call harmless to the record: a scope is reported at most once for each
    // begin().
    if (!active) {
        return;
    }
    active = false;
    ProfilerState& current = state();
    // The CPU clock belongs to one thread, so a difference between two threads would mean nothing.
    // A scope ended elsewhere is still recorded, but without CPU time and with `thread_scope`
    // false.
    const bool sameThread =
        producerThreadIndex != 0 && ProfilerDetail::producerThreadIndex(current) == producerThreadIndex;
    bool cpuValid = threadCpuValid && sameThread;
    std::uint64_t cpu = 0;
    if (cpuValid) {
        const std::uint64_t now = threadCpuNanoseconds();
        // A failed or backward reading drops only the CPU time; the unsigned difference would
        // otherwise wrap to a huge value.
        if (now == 0 || now < threadCpuStart) {
            cpuValid = false;
        } else {
            cpu = now - threadCpuStart;
        }
    }
    // The remaining rules, such as a capture that stopped or restarted during the scope, are
    // applied there.
    acceptDuration(current, category, name, start, ProfilerDetail::profilerNanoseconds(current), correlation, argument0,
                   argument1, cpu, cpuValid, sameThread);
}

namespace ProfilerDetail {

void recordInstantIn(ProfilerState& state, PerformanceCategory category, const char* name, std::uint64_t correlation,
                     std::uint64_t argument0, std::uint64_t argument1, bool critical) {
    appendInstant(state, category, name, correlation, argument0, argument1, critical);
}

void setMetadataIn(ProfilerState& current, std::string_view key, std::string_view value) {
    if (!configured(current)) {
        return;
    }
    const auto reject = [&] { current.rejectedEvents.fetch_add(1, std::memory_order_relaxed); };
    // Both texts are checked before the lock is taken, so refused input does not hold up other
    // threads.
    if (key.size() > MetadataKeyLimit || value.size() > MetadataValueLimit || !validUTF8(key, true) ||
        !validUTF8(value, true)) {
        reject();
        return;
    }
    const std::string keyText(key);
    std::lock_guard lock(current.metadataMutex);
    const auto found = current.metadata.find(keyText);
    if (found == current.metadata.end()) {
        if (current.metadata.size() >= MetadataEntryLimit) {
            reject();
            return;
        }
        current.metadata.emplace(keyText, std::string(value));
        return;
    }
    // Setting a reserved key again to its present value is accepted and changes nothing. With "41"
    // stored under `process_id`, a later "42" is rejected and "41" stays. Other keys take the
    // newest value.
    if (oneOf(key, ReservedMetadataKeys) && found->second != value) {
        reject();
        return;
    }
    found->second.assign(value);
}

void setThreadNameIn(ProfilerState& current, const char* name) {
    if (!configured(current)) {
        return;
    }
    const InFlight inFlight(current.inFlight);
    if (!configured(current)) {
        return;
    }
    // A null name is given the length that the next test refuses, so the view over the null
    // pointer is never built.
    const std::size_t length = name != nullptr ? ::strnlen(name, EventNameCapacity) : EventNameCapacity;
    if (length >= EventNameCapacity || !validUTF8(std::string_view(name, length), false)) {
        current.rejectedEvents.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Assigns an index if the thread has none yet, so a thread can be named before its first
    // event.
    const std::uint32_t index = ProfilerDetail::producerThreadIndex(current);
    // A thread beyond the table simply stays unnamed; its events are not affected.
    if (index > current.maximumThreads || index > ThreadNameEntries) {
        return;
    }
    ThreadNameEntry& entry = current.threadNames[index - 1];
    // The first name stays. Were it replaced, writeJournalEvent() could read the text while it was
    // changing.
    if (entry.written.load(std::memory_order_acquire)) {
        return;
    }
    std::memcpy(entry.name, name, length);
    entry.name[length] = '\0';
    // Set last, with release: writeJournalEvent() loads the flag with acquire and so reads the
    // complete name. The index belongs to one thread, which is therefore the only writer of the
    // entry here.
    entry.written.store(true, std::memory_order_release);
}

} // namespace ProfilerDetail

} // namespace XELU

#endif
