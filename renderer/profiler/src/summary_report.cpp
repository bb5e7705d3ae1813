// The summary report's file: the members in their fixed order, each
// top-level member on a line of its own (five arrays and "coverage" over
// several lines), numbers in decimal, floating-point values with three
// decimals from "primary_stage_p95_ms" on, names and metadata escaped.

#include "xelu/profiler/summary_report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "jorvo/files/exclusive_file.hpp"
#include "summary_detail.hpp"
#include "summary_writer.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/recorder.hpp"
#include "xelu/profiler/report_helpers.hpp"
#include "xelu/profiler/summary_analysis.hpp"
#include "xelu/profiler/summary_diagnosis.hpp"
#include "xelu/profiler/summary_scopes.hpp"

namespace XELU {

using namespace SummaryDetail;
using namespace SummaryReport;

namespace {

// Equal to 64 MiB. Here it is only printed, as "maximum_pending_bytes", so that a reader can set
// "pending_high_water_bytes" against it; nothing in this file enforces it.
constexpr std::uint64_t AttachmentPendingLimit = 67'108'864; // one group's reservation

// Written between quotes without escaping, so the text must stay free of double quotes,
// backslashes and line breaks, or the JSON breaks.
constexpr const char* Interpretation =
    "Slow-frame diagnoses use only stages measured on the XELU critical presentation path. Concurrent shader, "
    "streaming, and upload work is reported as correlation, not called causal unless the renderer blocks on it. "
    "GPU spans use exact timestamp durations with approximate CPU placement. Cadence detection reports both severe "
    "gaps and smaller long/short micro-stutter pairs. Thread execution reports wall time, on-CPU time, and their "
    "off-CPU remainder for core renderer scopes; that remainder can include explicit or uninstrumented blocking. "
    "Physical scanout is identified separately when the backend exposes it. A controlled before/after capture is "
    "still required to prove that a code change removes the cause.";

} // namespace

namespace SummaryReport {

// Copies the attachment and journal counters once, so the rejected and failed counts that decide
// completeness are the same ones the report prints. The loads are relaxed and separate: each value
// is whole, but together they are no single snapshot if other threads are still counting.
ObserverValues observerValues(const ProfilerState& state) {
    const AttachmentWriter& writer = state.attachments;
    // Binds to 64-bit unsigned atomics only; a member of another atomic type needs a load of its
    // own, as the two written out below have.
    const auto read = [](const std::atomic<std::uint64_t>& value) { return value.load(std::memory_order_relaxed); };
    ObserverValues values;
    values.maximumBytes = writer.maximumBytes;
    values.reservedBytes = read(writer.reservedBytes);
    values.writtenBytes = read(writer.writtenBytes);
    values.pendingHighWaterBytes = read(writer.pendingHighWaterBytes);
    values.activeGroup = read(writer.activeGroup);
    values.windowCapturesRemaining = writer.windowCapturesRemaining.load(std::memory_order_relaxed);
    values.completed = read(writer.completed);
    values.rejected = read(writer.rejected);
    values.failed = read(writer.failed);
    values.groupsCompleted = read(writer.groupsCompleted);
    values.groupsFailed = read(writer.groupsFailed);
    values.journalHealthy = state.journalHealthy.load(std::memory_order_relaxed);
    values.journalEventsWritten = read(state.journalEventsWritten);
    values.journalFlushCount = read(state.journalFlushCount);
    values.checkpointGeneration = read(state.liveGeneration);
    return values;
}

// Settles the totals and the rolling and complete flags before a byte is written, because the
// wording of several members, from "capture_mode" on, depends on them.
SummaryWriter::SummaryWriter(std::ostream& out, const ProfilerState& state, const std::vector<ThreadBuffer*>& buffers,
                             const SummaryAnalysis& analysis, const SummaryDiagnosis& diagnosis)
        : out(out), state(state), buffers(buffers), a(analysis), d(diagnosis), observers(observerValues(state)) {
    for (const ThreadBuffer* buffer : buffers) {
        counts.retained += buffer->retainedCount.load(std::memory_order_acquire);
        counts.streamedOnly += buffer->streamedCount.load(std::memory_order_acquire);
    }
    counts.recorded = recordedEventCount(buffers);
    counts.dropped = droppedEventCount(state, buffers);
    // The presence of a passive ring alone marks the recording as rolling. The flag also guards
    // the ring pointer, which is dereferenced below only when it is set.
    rolling = state.passiveRing != nullptr;
    // The audio callbacks' buffers hold only streamed events, which the
    // journal keeps and the summary never reads: they leave the summary
    // complete.
    std::uint64_t streamedRead = 0;
    // A second sum beside counts.streamedOnly, which takes in every buffer. With 500 streamed
    // events in an audio buffer and none elsewhere, the report prints 500 as
    // "events_streamed_only" while streamedRead stays 0 and does not clear the complete flag.
    for (const ThreadBuffer* buffer : buffers) {
        if (buffer->threadName() != AudioCallbackBufferName) {
            streamedRead += buffer->streamedCount.load(std::memory_order_acquire);
        }
    }
    // One streamed, dropped or rejected event, or one rejected or failed attachment, is enough to
    // make the summary partial. A rolling recording must also still hold everything its ring was
    // given: 1000 submitted with 800 retained is incomplete, 1000 with 1000 is not.
    complete = streamedRead == 0 && counts.dropped == 0 && state.rejectedEvents.load(std::memory_order_relaxed) == 0 &&
               observers.rejected == 0 && observers.failed == 0 &&
               (!rolling || counts.retained >= state.passiveRing->submitted());
}

// The call order is the member order in the file, and it also carries stream state: writeVerdict
// switches the shared stream to three fixed decimals, which the later sections rely on. The
// interpretation comes last because it closes the outer object and so has no comma after it.
void SummaryWriter::write() {
    out << "{\n  \"schema\": \"z64uzivuruz-summary-v1\",\n";
    writeSharedContext(out, state);
    writeHeader();
    writeIntervals();
    writeInterpolation();
    writeStages();
    out << "  \"interpretation\": \"" << Interpretation << "\"\n}\n";
}

// From "capture_mode" to "analysis_cooldown_frames".
void SummaryWriter::writeHeader() {
    writeCapture();
    writeVerdict();
    writePresentationRegimes();
    writeHostResources();
}

// From "capture_mode" to "metadata": how the recording was made and kept.
void SummaryWriter::writeCapture() {
    // The rolling test comes first, so each of the other two settings counts in one branch only: a
    // rolling recording with lowOverhead set and no GPU instrumentation is "passive", and
    // gpuInstrumentation does not alter the name of a recording that is not rolling.
    member("capture_mode") << '"'
                           << (rolling ? (state.gpuInstrumentation ? "sparse_gpu" : "passive")
                                       : (state.lowOverhead ? "low_overhead" : "detailed"))
                           << '"';
    end();
    member("attachments");
    {
        // Nothing closes the object explicitly: it ends with the life of this variable. The inner
        // block makes that happen before end() finishes the member, a pattern repeated in the
        // sections below, so statements must not be moved across these braces.
        Object o(out);
        o.number("maximum_bytes", observers.maximumBytes)
            .number("maximum_pending_bytes", AttachmentPendingLimit)
            .number("reserved_bytes", observers.reservedBytes)
            .number("written_bytes", observers.writtenBytes)
            .number("pending_high_water_bytes", observers.pendingHighWaterBytes)
            .number("active_group", observers.activeGroup);
        o.key("window_captures_remaining") << observers.windowCapturesRemaining;
        o.number("completed", observers.completed)
            .number("rejected", observers.rejected)
            .number("failed", observers.failed)
            .number("groups_completed", observers.groupsCompleted)
            .number("groups_failed", observers.groupsFailed);
    }
    end();
    member("durability");
    {
        Object o(out);
        // The recorded, retained, streamed and dropped counts are those the constructor gathered,
        // and the journal figures come from the copied observers. The rejected events and the
        // stream high-water mark are loaded at this point instead.
        o.word("journal_schema", "xelu-performance-journal-v1")
            .number("journal_interval_ms", state.journalIntervalMs)
            .number("live_checkpoint_interval_ms", state.liveCheckpointIntervalMs)
            .flag("journal_healthy", observers.journalHealthy)
            .number("journal_events_written", observers.journalEventsWritten)
            .number("journal_flush_count", observers.journalFlushCount)
            .number("checkpoint_generation", observers.checkpointGeneration)
            .number("events_recorded", counts.recorded)
            .number("events_retained_for_summary", counts.retained)
            .number("events_streamed_only", counts.streamedOnly)
            .number("events_dropped", counts.dropped)
            .number("invalid_events", state.rejectedEvents.load(std::memory_order_relaxed))
            .number("trace_events_omitted", omittedTraceEvents(state, buffers))
            .number("maximum_stream_bytes", state.streamBytes)
            .number("allocated_stream_bytes", state.streamBytesUsed)
            .number("stream_capacity_per_thread", state.streamCapacity)
            .number("stream_high_water_per_thread", state.streamHighWaterMark.load(std::memory_order_relaxed))
            .number("maximum_threads", state.maximumThreads);
    }
    end();
    member("metadata");
    {
        Object o(out);
        for (const auto& [key, value] : state.metadata) {
            // Metadata is free text on both sides, so key and value are each escaped; a stray
            // quote in either would end the JSON string early.
            o.key(jsonEscape(key)) << '"' << jsonEscape(value) << '"';
        }
    }
    end();
}

// From "analysis_scope" to "target_hz".
void SummaryWriter::writeVerdict() {
    const SummaryVerdict& verdict = d.verdict;
    // Completeness is tested before the kind of recording, so a rolling ring that has lost nothing
    // still reports "ALL_RECORDED_EVENTS". The window and prefix labels appear only once something
    // was left out.
    member("analysis_scope") << '"'
                             << (complete  ? "ALL_RECORDED_EVENTS"
                                 : rolling ? "ROLLING_EVENT_WINDOW"
                                           : "RETAINED_EVENT_PREFIX_ONLY")
                             << '"';
    end();
    // Printed whatever the completeness, so the finding for a partial recording is not lost when
    // "diagnosis" below replaces it with a marker. The text goes out unescaped and must therefore
    // need no escaping, unlike the stage name further down.
    member("retained_prefix_diagnosis") << '"' << verdict.diagnosis << '"';
    end();
    // A partial recording gets a marker here in place of a finding, because events outside the
    // retained ones could change the verdict. "confidence" follows the same rule and turns to
    // "partial".
    member("diagnosis") << '"'
                        << (complete  ? verdict.diagnosis
                            : rolling ? "PARTIAL_ROLLING_WINDOW"
                                      : "INCOMPLETE_SUMMARY_USE_DURABLE_JOURNAL")
                        << '"';
    end();
    member("confidence") << '"' << (complete ? verdict.confidence : "partial") << '"';
    end();
    member("primary_stage") << '"' << jsonEscape(verdict.primaryStage) << '"';
    end();
    // Stays in force on the shared stream for everything written after it, so a double such as
    // 16.66667 comes out as 16.667. Integers are unaffected. Moving this line, or a section that
    // streams doubles, across it changes the number format.
    out << std::fixed << std::setprecision(3);
    // Adding 0.0 turns a negative zero into a plain zero, so the file shows 0.000 and not -0.000.
    // The addition binds tighter than the stream operator. The hand-written doubles of
    // "observed_output_intervals" do the same.
    member("primary_stage_p95_ms") << verdict.primaryStageP95 + 0.0;
    end();

    const SubmissionIntegrityCopy& integrity = a.submissionIntegrity;
    member("submission_integrity");
    {
        Object o(out);
        // The order of the tests matters. A detected collapse is reported even from a partial
        // recording, since what was seen did happen. Without complete samples there is nothing to
        // judge, so a complete recording with 0 of them is "UNOBSERVED_REQUIRED_PRODUCERS". The
        // absence of a collapse is claimed only when the recording is complete.
        o.word("status", integrity.detected               ? "WORLD_SUBMISSION_COLLAPSE"
                         : integrity.completeSamples == 0 ? "UNOBSERVED_REQUIRED_PRODUCERS"
                         : complete                       ? "NO_SUSTAINED_GAMEPLAY_COLLAPSE"
                                                          : "RETAINED_PREFIX_ONLY")
            .flag("detected", integrity.detected)
            .number("required_consecutive_samples", std::uint64_t{6})
            .number("collapsed_sample_count", integrity.collapsedSamples)
            .number("onset_timestamp_ns", integrity.onsetTimestamp)
            .number("healthy_draw_calls", integrity.healthyDrawCalls)
            .number("collapsed_draw_calls", integrity.collapsedDrawCalls)
            .number("healthy_triangles", integrity.healthyTriangles)
            .number("collapsed_triangles", integrity.collapsedTriangles)
            .number("healthy_world_pipelines", integrity.healthyWorldPipelines)
            .number("collapsed_world_pipelines", integrity.collapsedWorldPipelines);
    }
    end();
    member("budget_ms") << a.budgetMs;
    end();
    member("target_hz") << a.dominantTargetHz;
    end();
}

// From "presentation_regimes" to "context_timeline".
void SummaryWriter::writePresentationRegimes() {
    member("presentation_regimes");
    {
        Array list(out);
        for (const PresentationRegimeStatistics& regime : a.presentationRegimes) {
            list.next();
            const std::vector<double>& intervals = regime.intervals;
            // A known target rate gives the expected interval directly: 60 Hz gives 16.667 ms. A
            // rate of 0 means none is known; the median of the intervals stands in and the
            // division by zero is avoided.
            const double expected = regime.targetHz != 0 ? 1000.0 / regime.targetHz : percentile(intervals, 0.5);
            // Twelve percent of the expected interval, but at least 0.75 ms, so that high rates do
            // not get a band too narrow to be useful. At 60 Hz it is 2.0 ms, which accepts about
            // 14.667 to 18.667 ms; at 240 Hz twelve percent would be 0.5 ms, so 0.75 applies.
            const double tolerance = std::max(0.12 * expected, 0.75);
            std::uint64_t irregular = 0;
            std::uint64_t pairs = 0;
            const auto longer = [&](double x) { return x > expected + tolerance; };
            const auto shorter = [&](double x) { return x < expected - tolerance; };
            for (std::size_t i = 0; i < intervals.size(); ++i) {
                // The comparison adds 1 for an interval above the upper bound; short intervals
                // enter through the pairs alone. At 60 Hz the series 16.7, 22, 11, 22 gives 2
                // here.
                irregular += longer(intervals[i]);
                // Compares each interval with its predecessor, hence the check for i >= 1, which
                // also keeps the index from wrapping. Pairs may overlap: in 16.7, 22, 11, 22 the
                // 11 forms one pair with the 22 before it and another with the 22 after it, giving
                // 2.
                if (i >= 1 && ((longer(intervals[i - 1]) && shorter(intervals[i])) ||
                               (shorter(intervals[i - 1]) && longer(intervals[i])))) {
                    ++pairs;
                }
            }
            Object o(out);
            // Both values are constants: the regimes are built on the times frames were submitted,
            // and the flag tells a reader not to take them for times on the display.
            o.word("basis", "present_submission")
                .flag("physical_scanout", false)
                .number("source_hz", std::uint64_t{regime.sourceHz})
                .number("target_hz", std::uint64_t{regime.targetHz})
                .number("frames", regime.frames)
                .number("intervals", std::uint64_t{intervals.size()})
                .number("target_sets", std::uint64_t{regime.targetSets.size()})
                .number("first_timestamp_ns", regime.firstTimestamp)
                .number("last_timestamp_ns", regime.lastTimestamp)
                .number("expected_interval_ms", expected)
                .percentiles(intervals)
                .number("irregular_submission_intervals", irregular)
                .number("long_short_pairs", pairs);
        }
    }
    end();
    member("context_timeline");
    {
        Array list(out);
        // Events are listed in the order the analysis holds them and without a cap, unlike the
        // process lists. The pointers are used unchecked, so the analysis must not put a null in
        // this list.
        for (const Event* event : a.hostContextEvents) {
            list.next();
            Object o(out);
            o.number("timestamp_ns", event->timestamp_ns)
                .text("name", eventName(*event))
                .number("sequence", event->correlation_id)
                .number("argument0", event->argument0)
                .number("argument1", event->argument1);
        }
    }
    end();
}

// From "host_resources" to "analysis_cooldown_frames".
void SummaryWriter::writeHostResources() {
    member("host_resources");
    {
        Object o(out);
        // The figures are written whether or not the flags are true, so a reader has to look at
        // "available" and "gpu_available" before trusting a zero. Memory uses the 5th percentile
        // where the loads use the 95th, because for free memory the low end is the bad one.
        o.flag("available", a.hostResourcesAvailable)
            .flag("gpu_available", a.hostGpuAvailable)
            .number("system_cpu_p95_percent", a.systemCpuP95)
            .number("system_cpu_max_percent", a.systemCpuMax)
            .number("external_cpu_p95_percent", a.externalCpuP95)
            .number("external_cpu_max_percent", a.externalCpuMax)
            .number("external_gpu_p95_percent", a.externalGpuP95)
            .number("external_gpu_max_percent", a.externalGpuMax)
            .number("available_memory_p05_mib", a.availableMemoryP05)
            .flag("resource_pressure_observed", a.resourcePressure)
            .flag("external_pressure_observed", a.externalPressure)
            .flag("contention_correlated_with_deadline_miss", d.contentionCorrelated)
            .word("correlation_method", "resource_sample_window_overlap")
            .number("deadline_event_count", std::uint64_t{d.correlationDeadlines.size()})
            .number("pressure_correlated_sample_window_count", std::uint64_t{d.pressureCorrelatedSamples.size()})
            .number("correlated_external_cpu_max_percent", d.correlatedExternalCpuMax)
            .number("correlated_external_gpu_max_percent", d.correlatedExternalGpuMax)
            .number("guest_deschedule_deadline_match_count", d.guestDescheduleMatchCount)
            .number("guest_deschedule_max_off_cpu_ms", d.guestDescheduleMaxOffCpuMs);
        o.key("top_external_processes");
        {
            Array list(out);
            // Prints the leading entries in the order given and does not sort, so the cap keeps
            // the right processes only if the analysis has already put the most important ones
            // first.
            for (std::size_t i = 0; i < std::min(a.hostContributors.size(), ListedProcesses); ++i) {
                const HostContributorSummary& process = a.hostContributors[i];
                list.next();
                Object p(out);
                p.text("identity", process.identity)
                    .number("cpu_p95_percent", process.cpuP95)
                    .number("cpu_max_percent", process.cpuMax)
                    .number("gpu_p95_percent", process.gpuP95)
                    .number("gpu_max_percent", process.gpuMax)
                    .number("working_set_max_mib", process.workingSetMax);
            }
        }
        o.key("correlated_external_processes");
        {
            Array list(out);
            // The same cap, applied to the list from the diagnosis. An entry here has a single
            // load figure per resource where the list above has a percentile and a maximum.
            for (std::size_t i = 0; i < std::min(d.correlatedProcesses.size(), ListedProcesses); ++i) {
                const CorrelatedProcess& process = d.correlatedProcesses[i];
                list.next();
                Object p(out);
                p.text("identity", process.identity)
                    .number("cpu_percent", process.cpuPercent)
                    .number("gpu_percent", process.gpuPercent)
                    .number("working_set_mib", process.workingSetMiB);
            }
        }
    }
    end();
    member("deadline_correlations");
    {
        Object o(out);
        o.word("causality", "temporal_overlap_only");
        o.key("engine_background_stages");
        // Declared after the object that contains it and therefore destroyed before it, which puts
        // the closing bracket ahead of the closing brace. Swapping the two declarations would
        // break the nesting.
        Array list(out);
        for (std::size_t i = 0; i < std::min(d.engineBackgroundStages.size(), ListedBackgroundStages); ++i) {
            const Statistics& stage = d.engineBackgroundStages[i];
            list.next();
            Object s(out);
            s.word("category", categoryName(stage.category))
                .text("name", stage.name)
                .number("count", std::uint64_t{stage.durations.size()})
                .number("p95_ms", percentile(stage.durations, 0.95))
                .number("max_ms", percentile(stage.durations, 1));
        }
    }
    end();
    member("analysis_warmup_frames") << a.window.effectiveWarmup;
    end();
    member("analysis_cooldown_frames") << a.window.cooldownFrames();
    end();
}
// From "observed_output_intervals" to "runtime_vi_wake_deadline_misses".
void SummaryWriter::writeIntervals() {
    writeOutputCadence();
    writeThreadsAndOwnership();
    writeFifoPacing();
    writeScanout();
    writeCompletionAndWaits();
}

// From "observed_output_intervals" to "cadence_detection".
void SummaryWriter::writeOutputCadence() {
    // Built by hand because its spacing is mixed: the count and the percentiles have a blank after
    // the colon, while the source and the last two rates have none. An Object with one separator
    // would not reproduce this text.
    member("observed_output_intervals") << "{\"source\":\"" << a.observedOutputSource
                                        << "\", \"count\": " << a.observedOutput.size()
                                        << ", \"p50_ms\": " << a.observedP50 + 0.0
                                        << ", \"p95_ms\": " << a.observedP95 + 0.0
                                        << ", \"p99_ms\": " << a.observedP99 + 0.0
                                        << ", \"max_ms\": " << a.observedMax + 0.0
                                        << ", \"effective_hz\":" << a.effectiveHz + 0.0
                                        << ", \"configured_rate_error_percent\":" << a.rateErrorPercent + 0.0 << '}';
    end();
    member("cadence_detection");
    {
        Object o(out);
        // One interval is enough here, whereas the scanout members ask for ObservedSeriesMinimum.
        // The counts below are printed either way, so this flag is what separates "no stutter
        // found" from "nothing measured".
        o.flag("available", !a.observedOutput.empty())
            .word("source", a.observedOutputSource)
            .number("expected_interval_ms", a.budgetMs)
            .number("tolerance_ms", a.toleranceMs)
            .number("micro_stutter_threshold_ms", a.microStutterThresholdMs)
            .number("early_interval_count", a.cadence.early)
            .number("late_interval_count", a.cadence.late)
            .number("deviation_count", a.cadence.deviations)
            .number("micro_stutter_count", a.cadence.microStutters)
            .number("severe_stutter_count", a.cadence.severeStutters)
            .number("alternating_long_short_pair_count", a.cadence.alternatingPairs)
            .number("micro_stutter_ratio", a.microStutterRatio)
            .number("alternating_long_short_ratio", a.alternatingPairRatio)
            .number("rms_error_ms", a.rmsErrorMs)
            .number("max_error_ms", a.maxErrorMs)
            .flag("within_tolerance", a.withinTolerance);
    }
    end();
}

// From "thread_execution" to "presentation_event_ownership".
void SummaryWriter::writeThreadsAndOwnership() {
    member("thread_execution");
    {
        Object o(out);
        o.flag("available", !a.rankedThreadExecution.empty())
            .word("clock", "thread_cpu_time")
            .word("resolution_status", "PLATFORM_THREAD_CPU_CLOCK");
        o.key("stages");
        Array list(out);
        // Walks the stages in the ranking the analysis made, so the order in the file carries
        // meaning and should not be changed here.
        for (const ThreadExecutionStatistics* stage : a.rankedThreadExecution) {
            list.next();
            Object s(out);
            // Each percentile is taken from its own series, so the columns of a row can stem from
            // different calls and need not add up. Two calls with wall 10, CPU 8, off-CPU 2 and
            // wall 10, CPU 2, off-CPU 8 have maxima of 10, 8 and 8.
            s.text("name", stage->name)
                .number("count", std::uint64_t{stage->wall.size()})
                .number("wall_p50_ms", percentile(stage->wall, 0.5))
                .number("wall_p95_ms", percentile(stage->wall, 0.95))
                .number("cpu_p50_ms", percentile(stage->onCpu, 0.5))
                .number("cpu_p95_ms", percentile(stage->onCpu, 0.95))
                .number("off_cpu_p50_ms", percentile(stage->offCpu, 0.5))
                .number("off_cpu_p95_ms", percentile(stage->offCpu, 0.95))
                .number("off_cpu_max_ms", percentile(stage->offCpu, 1));
        }
    }
    end();
    member("presentation_event_ownership");
    {
        const PresentationOwnershipTallies& t = a.ownership;
        Object o(out);
        // The tallies are printed as counted, with no check that they balance. The framebuffer
        // mismatch tally appears under two keys, the plain count and the detected count, which
        // must keep the same value; the presented and rejected counts beside them are tallies of
        // their own.
        o.number("capture_enqueued_count", t.enqueued)
            .number("capture_dequeued_count", t.dequeued)
            .number("capture_dequeued_skipped_count", t.dequeuedSkipped)
            .number("capture_dequeued_coalesced_count", t.dequeuedCoalesced)
            .number("interpolation_set_published_count", t.published)
            .number("interpolation_resolved_count", t.resolved)
            .number("interpolation_resolved_matched_count", t.matched)
            .number("interpolation_resolved_generated_count", t.generated)
            .number("interpolation_resolved_consumed_count", t.consumed)
            .number("framebuffer_mismatch_count", t.mismatches)
            .number("framebuffer_mismatch_detected_count", t.mismatches)
            .number("framebuffer_mismatch_presented_count", t.mismatchesPresented)
            .number("framebuffer_mismatch_rejected_count", t.mismatchesRejected)
            .number("workload_framebuffer_inventory_count", t.inventory)
            .number("workload_framebuffer_owner_matched_count", t.ownerMatched)
            .number("workload_framebuffer_owner_missing_count", t.ownerMissing)
            .number("diagnostic_capture_queued_count", a.captures.queued)
            .number("diagnostic_capture_completed_count", a.captures.completed)
            .number("diagnostic_capture_content_count", a.captures.content)
            .number("diagnostic_capture_blank_output_count", a.captures.blank)
            .number("diagnostic_capture_completion_missing_count", a.captures.completionMissing())
            .number("early_present_decision_count", a.earlyPresent.decisions)
            .number("early_present_enabled_count", a.earlyPresent.enabled)
            .number("early_present_candidate_count", a.earlyPresent.candidates)
            .number("early_present_submitted_count", a.earlyPresent.submitted)
            .number("early_present_submission_miss_count", a.earlyPresent.submissionMisses)
            .number("coalesced_duplicate_workload_count", t.coalescedDuplicates);
    }
    end();
}

// From "manual_pacing_deadline_overshoot" to "fifo_queue_health".
void SummaryWriter::writeFifoPacing() {
    member("manual_pacing_deadline_overshoot");
    {
        Object o(out);
        // The percentiles cover every overshoot in the list, not just those over the tolerance.
        // The tolerance printed is the same value that "cadence_detection" shows, so the two
        // members can be compared.
        o.number("count", std::uint64_t{a.manualPacingOvershoots.size()})
            .number("tolerance_ms", a.toleranceMs)
            .number("over_tolerance_count", a.manualPacingOverToleranceCount)
            .percentiles(a.manualPacingOvershoots);
    }
    end();
    member("fifo_rate_calibration");
    {
        const FifoRateCalibration& c = a.fifoCalibration;
        Object o(out);
        // The advertised and effective rates are whole numbers while the observed one is a
        // measurement and may be fractional. The effective rate is asked of the calibration and
        // not stored, so it follows whatever the calibration currently holds.
        o.number("observation_count", c.observations)
            .flag("applied", c.applied)
            .number("completion_id", c.completionId)
            .number("advertised_hz", std::uint64_t{c.advertisedHz})
            .number("observed_hz", c.observedHz)
            .number("effective_hz", std::uint64_t{c.effectiveHz()});
    }
    end();
    member("fifo_queue_health");
    {
        const FifoQueueHealth& h = a.fifoHealth;
        Object o(out);
        // The depths are written even when no health data is available, so a minimum depth means
        // something only together with this flag and the observation count.
        o.flag("available", h.available())
            .number("minimum_required_depth", std::uint64_t{h.minimumRequiredDepth})
            .number("observation_count", h.observations)
            .number("minimum_observed_depth", std::uint64_t{h.minimumDepth})
            .number("maximum_observed_depth", std::uint64_t{h.maximumDepth})
            .number("underflow_count", h.underflows)
            .flag("continuously_saturated", h.continuouslySaturated)
            .flag("submission_timing_is_scanout_timing", false);
    }
    end();
}

// From "scanout_intervals" to "display_queue_model".
void SummaryWriter::writeScanout() {
    member("scanout_intervals");
    {
        Object o(out, ", ");
        // A short series still has its percentiles printed but is marked unavailable, since a few
        // intervals say little about pacing. "desktop_output_intervals" applies the same minimum
        // to its own series.
        o.flag("available", a.dominantScanoutIntervals.size() >= ObservedSeriesMinimum)
            .word("regime", "dominant_steady_interpolation")
            .number("target_hz", std::uint64_t{a.dominantTargetHz})
            .number("target_set_count", std::uint64_t{a.dominantTargetSets.size()})
            .number("count", std::uint64_t{a.dominantScanoutIntervals.size()})
            .percentiles(a.dominantScanoutIntervals)
            .number("stutter_count", std::uint64_t{d.scanoutStutters.size()});
    }
    end();
    member("scanout_intervals_all_regimes");
    {
        const std::size_t all = a.scanoutIntervals.size();
        const std::size_t dominant = a.dominantScanoutIntervals.size();
        Object o(out);
        o.number("count", std::uint64_t{all})
            .percentiles(a.scanoutIntervals)
            .number("excluded_from_headline", std::uint64_t{all > dominant ? all - dominant : 0});
    }
    end();
    member("desktop_output_intervals");
    {
        Object o(out, ", ");
        o.flag("available", a.desktopOutputIntervals.size() >= ObservedSeriesMinimum)
            .word("source", "dxgi_output_duplication")
            .number("count", std::uint64_t{a.desktopOutputIntervals.size()})
            .percentiles(a.desktopOutputIntervals)
            .number("stutter_count", std::uint64_t{d.desktopStutters.size()});
    }
    end();
    member("display_queue_model");
    {
        Object o(out, ", ");
        // Whether the model can be used is decided by the diagnosis, not by a series length tested
        // here. The displayed intervals are the outcome of a queue model fed with composition
        // timing, as the source says, so they are estimates and not observations of the screen.
        o.flag("available", d.displayQueueModelAvailable)
            .word("source", "dwm_composition_timing_fifo_queue_model")
            .number("vblank_count", std::uint64_t{a.vblankIntervals.size()})
            .number("vblank_p50_ms", percentile(a.vblankIntervals, 0.5))
            .number("vblank_p95_ms", percentile(a.vblankIntervals, 0.95))
            .number("displayed_frame_count", std::uint64_t{a.displayedFrameIntervals.size()})
            .number("displayed_p50_ms", percentile(a.displayedFrameIntervals, 0.5))
            .number("displayed_p95_ms", percentile(a.displayedFrameIntervals, 0.95))
            .number("displayed_p99_ms", percentile(a.displayedFrameIntervals, 0.99))
            .number("displayed_max_ms", percentile(a.displayedFrameIntervals, 1))
            .number("displayed_stutter_count", std::uint64_t{d.displayedStutters.size()})
            .number("analysis_underrun_count", a.analysisUnderrunCount)
            .number("raw_underrun_count", a.rawUnderrunCount);
    }
    end();
}

// From "presentation_completion_observations" to "runtime_vi_wake_deadline_misses".
void SummaryWriter::writeCompletionAndWaits() {
    member("presentation_completion_observations");
    {
        Object o(out, ", ");
        // Either of the two wait series reaching the minimum is enough. The count and the
        // percentiles come from completionIntervals, and "source" names where those came from, so
        // the three have to be chosen together in the analysis.
        o.flag("available", a.presentWaitIntervals.size() >= ObservedSeriesMinimum ||
                                a.swapchainReleaseIntervals.size() >= ObservedSeriesMinimum)
            .flag("exact_timestamps", false)
            .word("source", a.completionSource)
            .number("count", std::uint64_t{a.completionIntervals.size()})
            .percentiles(a.completionIntervals)
            .number("stutter_count", std::uint64_t{d.completionStutters->size()});
    }
    end();
    member("presentation_submission_intervals");
    {
        Object o(out, ", ");
        // The threshold printed is the severe stutter threshold of the analysis, so the stutter
        // count beside it can be read against it. Late submissions are counted separately by the
        // diagnosis, and the two numbers are not to be added up.
        o.number("count", std::uint64_t{a.submissionIntervals.size()})
            .percentiles(a.submissionIntervals)
            .number("stutter_threshold_ms", a.severeStutterThresholdMs)
            .number("stutter_count", d.submissionStutterCount)
            .number("late_submission_count", d.lateSubmissionCount);
    }
    end();
    member("blocked_wait_snapshots");
    {
        // A separation between two blocked waits exists only if both were found. Otherwise 0.0 is
        // printed, and a null under "workload" or "present" tells that apart from two waits at the
        // same instant. A real separation of 2'500'000 ns is printed as 2.5 ms.
        const bool pair = a.closestWorkloadBlock != nullptr && a.closestPresentBlock != nullptr;
        Object o(out);
        o.number("workload_reuse_count", std::uint64_t{a.reuseBlockedEvents.size()})
            .number("present_interpolation_count", std::uint64_t{a.presentBlockedEvents.size()})
            .flag("simultaneous_cycle_detected", d.ownershipCycle)
            .flag("impossible_present_target_detected", a.impossiblePresent != nullptr)
            .number("closest_separation_ms", pair ? milliseconds(a.closestSeparationNs) : 0.0);
        // The key is written while the argument is evaluated, before the function body runs, so
        // the value follows it directly. A null event becomes the JSON word null, which keeps all
        // three keys present in each report.
        writeInterpolationEvent(o.key("workload"), a.closestWorkloadBlock);
        writeInterpolationEvent(o.key("present"), a.closestPresentBlock);
        writeInterpolationEvent(o.key("impossible_present"), a.impossiblePresent);
    }
    end();
    member("runtime_vi_intervals");
    {
        Object o(out, ", ");
        // The rate and the deadline are literals, while the number of misses comes from the
        // diagnosis; a different deadline there would have to be repeated here. At 60 Hz an
        // interval lasts 16.667 ms, so 25 ms equals one and a half of them.
        o.number("count", std::uint64_t{a.runtimeVIIntervals.size()})
            .number("nominal_hz", std::uint64_t{60})
            .number("deadline_ms", 25.0)
            .percentiles(a.runtimeVIIntervals)
            .number("deadline_miss_count", d.runtimeVIDeadlineMissCount);
    }
    end();
    member("runtime_vi_wake_deadline_misses");
    {
        Object o(out, ", ");
        // The series holds only the misses, so the percentiles describe how late the late wakes
        // were, not how wakes behave overall. The skipped retraces are a count of their own and
        // not the length of this series.
        o.number("count", std::uint64_t{a.runtimeVIWakeMisses.size()})
            .percentiles(a.runtimeVIWakeMisses)
            .number("skipped_retrace_count", a.skippedRetraceCount);
    }
    end();
}
} // namespace SummaryReport

// Writes one complete JSON object to the stream and nothing around it, leaving the key before it
// and any separator after it to the caller. An empty stage list still gives a valid object with an
// empty array.
void writeWholeSessionScopes(std::ostream& out, std::uint64_t rejectedUpdates,
                             const std::vector<WholeSessionStage>& stages) {
    Object o(out);
    // The basis states that times are inclusive: a scope nested in another adds its time to both,
    // so the stage totals must not be summed to get a session time.
    o.word("basis", "all_enabled_scope_calls_before_filtering_inclusive")
        .number("rejected_updates", rejectedUpdates)
        .number("storage_bytes", std::uint64_t{4'849'728})
        .number("shards_per_stage", std::uint64_t{8});
    o.key("stages");
    Array list(out);
    for (const WholeSessionStage& stage : stages) {
        list.next();
        Object s(out);
        s.text("name", stage.name)
            .word("category", categoryName(stage.category))
            .number("count", stage.count)
            .number("total_ns", stage.totalNs)
            .number("min_ns", stage.minimumNs)
            .number("max_ns", stage.maximumNs)
            .flag("arithmetic_overflow", stage.overflow);
        s.key("log2_ns_histogram");
        Array buckets(out);
        // Empty buckets are written as 0 and not skipped, because a bucket is identified only by
        // its position in the array. The array and then the stage object close at the end of each
        // round, before the next stage begins.
        for (const std::uint64_t bucket : stage.histogram) {
            buckets.next() << bucket;
        }
    }
}

// Analyses the buffers, streams the report into a newly made file and hashes it on the way.
// Returns true only if every byte was accepted and the file closed without error. If the file
// cannot be created the function returns early and leaves the digest as the caller passed it.
bool writeSummary(ProfilerState& state, const std::vector<ThreadBuffer*>& buffers, const std::filesystem::path& path,
                  ProfilerDetail::ContentDigest& digest) {
    // The diagnosis is built from the analysis and the writer reads both, so this order is fixed
    // and the two locals must live until write() has returned. The work is done before the file is
    // created, so an exception in it leaves no half-written report behind.
    const SummaryAnalysis analysis(state, buffers);
    const SummaryDiagnosis diagnosis(analysis, state);

    ProfilerDetail::ensureParentDirectory(path);
    std::unique_ptr<jorvo::files::ExclusiveFile> file;
    // Only a system_error from creating the file becomes a false result. An exception from making
    // the parent directory or from writing the report passes through to the caller.
    try {
        file = std::make_unique<jorvo::files::ExclusiveFile>(path);
    } catch (const std::system_error&) {
        return false;
    }
    // Sits between the stream and the file, so the size and the hash cover the very bytes of the
    // report without reading the file again. It works on a plain pointer; the file is declared
    // first and therefore outlives it.
    ProfilerDetail::HashingOutput hashing(file.get());
    std::ostream out(&hashing);
    SummaryWriter(out, state, buffers, analysis, diagnosis).write();
    // Must come before the state is checked, or a failure on the last buffered bytes would go
    // unnoticed, and before the file is closed and the digest is read, so that both include those
    // bytes.
    out.flush();
    const bool streamed = out.rdstate() == std::ios::goodbit;
    // Kept apart from the check above so that the file is closed even after a failed write;
    // joining the two with && would skip the close. Closing can itself fail, which is why its
    // result counts too.
    const bool closed = file->close();
    // Filled in after a failure as well, when size and hash describe only what went through the
    // stream. Its third value tells the caller whether they stand for a finished file.
    digest = {hashing.bytes(), hashing.hash().hex(), streamed && closed};
    return digest.written;
}

} // namespace XELU
