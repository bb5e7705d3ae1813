// The summary report's later members: the interpolation deadlines and
// decisions, the stutters, the GPU stages, the coverage and the rankings.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "summary_writer.hpp"
#include "xelu/profiler/summary_scopes.hpp"

namespace XELU::SummaryReport {

// From "interpolation_deadlines" to "interpolation_decisions".
void SummaryWriter::writeInterpolation() {
    // No call closes an Object or an Array, so the closing bracket can only come from its
    // destructor. The inner block ends that lifetime before end() runs; without the block, end()
    // would write into a value that is still open.
    member("interpolation_deadlines");
    {
        Object o(out, ", ");
        // The count is the number of batchUtilization samples, the same series the utilization
        // percentiles below read. The wall and excluded-synchronization percentiles come from
        // series of their own. The flag that active work excludes synchronization is a constant
        // that tells the reader how to take the figures. The deadline is one source frame in
        // milliseconds: 30 Hz gives 1000.0 / 30, about 33.33, and a rate of 0 gives 0 instead of a
        // division by zero.
        o.number("count", std::uint64_t{a.batchUtilization.size()})
            .number("miss_count", a.batchDeadlineMisses)
            .number("miss_ratio", d.missRatio)
            .flag("active_work_excludes_presentation_synchronization", true)
            .number("source_hz", std::uint64_t{a.dominantSourceHz})
            .number("deadline_ms", a.dominantSourceHz != 0 ? 1000.0 / a.dominantSourceHz : 0.0)
            .number("utilization_p50", percentile(a.batchUtilization, 0.5))
            .number("utilization_p95", percentile(a.batchUtilization, 0.95))
            .number("utilization_p99", percentile(a.batchUtilization, 0.99))
            .number("utilization_max", percentile(a.batchUtilization, 1))
            .number("wall_miss_count", a.batchWallDeadlineMisses)
            .number("wall_miss_ratio", d.wallMissRatio)
            .number("wall_utilization_p95", percentile(a.batchWallUtilization, 0.95))
            .number("excluded_synchronization_p95_ms", percentile(a.batchExcludedSync, 0.95));
    }
    end();
    member("interpolation_coverage");
    {
        const InterpolationCoverageTallies& c = a.coverage;
        // The third argument is the result when the whole is 0, so each caller decides what an
        // empty total means. For instance, 30 of 40 gives 0.75 through the floating-point casts,
        // where integer division would give 0.
        const auto share = [](std::uint64_t part, std::uint64_t whole, double none) {
            return whole != 0 ? static_cast<double>(part) / static_cast<double>(whole) : none;
        };
        Object o(out);
        // Availability depends on the sample count alone. With no samples the ratios are still
        // written, so a reader has to check this flag before trusting them.
        o.flag("available", c.samples > 0)
            .number("samples", c.samples)
            .flag("view_projection_gap", d.viewProjectionGap)
            .flag("dynamic_vertex_gap", d.dynamicVertexGap);
        {
            // The key is written on the outer object and the nested Object supplies its value. The
            // block closes that nested object before the outer one receives its next key.
            o.key("view_projections");
            Object v(out);
            v.number("mapped", c.viewProjectionsMapped)
                .number("total", c.viewProjectionsTotal)
                .number("ratio", share(c.viewProjectionsMapped, c.viewProjectionsTotal, 0));
        }
        {
            o.key("transforms");
            Object t(out);
            t.number("mapped", c.transformsMapped)
                .number("total", c.transformsTotal)
                .number("ratio", share(c.transformsMapped, c.transformsTotal, 0));
        }
        {
            o.key("dynamic_vertices");
            Object v(out);
            // Coverage falls back to 1 here, while the two mapped ratios fall back to 0: if no
            // vertices changed, there was nothing to interpolate and so nothing was left
            // uncovered. With 200 changed and 150 interpolated vertices the ratio is 0.75.
            v.number("samples", c.dynamicSamples)
                .number("changed_transforms", c.changedTransforms)
                .number("interpolated_transforms", c.interpolatedTransforms)
                .number("skipped_transforms", c.skippedTransforms)
                .number("count_mismatch_transforms", c.countMismatchTransforms)
                .number("changed_vertices", c.changedVertices)
                .number("interpolated_vertices", c.interpolatedVertices)
                .number("skipped_vertices", c.skippedVertices)
                .number("coverage_ratio", share(c.interpolatedVertices, c.changedVertices, 1));
        }
    }
    end();
    member("gpu_interpolation_transactions");
    {
        Object o(out);
        // Available means that at least one transaction duration was stored, not that a
        // transaction was observed, so the observed count can be above zero while this is false.
        // The complete ratio has its own zero check: 6 complete of 8 observed gives 0.75, none
        // observed gives 0.
        o.flag("available", !a.gpuTransactionMs.empty())
            .number("sample_interval", a.gpuFrameSampleInterval)
            .number("observed_transactions", a.gpuTransactionsObserved)
            .number("complete_transactions", a.gpuTransactionsComplete)
            .number("complete_ratio", a.gpuTransactionsObserved != 0
                                          ? static_cast<double>(a.gpuTransactionsComplete) /
                                                static_cast<double>(a.gpuTransactionsObserved)
                                          : 0.0)
            .percentiles(a.gpuTransactionMs)
            .number("utilization_p95", percentile(a.gpuTransactionUtilization, 0.95))
            .number("deadline_miss_count", a.gpuDeadlineMisses)
            .number("deadline_miss_ratio", d.gpuDeadlineMissRatio);
    }
    end();
    member("interpolation_batch_sizes");
    {
        Array list(out);
        // One entry per batch size, in the order of the container. Wall, active and GPU times are
        // separate sample lists within a size, and the count is taken from the wall list, so it
        // need not equal the number of GPU samples.
        for (const auto& [frames, size] : a.interpolationBatchSizes) {
            list.next();
            Object o(out);
            o.number("frames", std::uint64_t{frames})
                .number("count", std::uint64_t{size.wall.size()})
                .number("wall_p50_ms", percentile(size.wall, 0.5))
                .number("wall_p95_ms", percentile(size.wall, 0.95))
                .number("active_p50_ms", percentile(size.active, 0.5))
                .number("active_p95_ms", percentile(size.active, 0.95))
                .number("active_deadline_miss_count", size.activeDeadlineMisses)
                .number("gpu_observed_transactions", size.gpuTransactionsObserved)
                .number("gpu_complete_transactions", size.gpuTransactionsComplete)
                .number("gpu_p95_ms", percentile(size.gpu, 0.95))
                .number("gpu_p99_ms", percentile(size.gpu, 0.99))
                .number("gpu_max_ms", percentile(size.gpu, 1))
                .number("gpu_deadline_miss_count", size.gpuDeadlineMisses);
        }
    }
    end();
    member("slow_gpu_interpolation_transactions");
    {
        Array list(out);
        // The list is cut, not sorted, here: the entries appear in the order in which
        // slowGpuTransactions already holds them. std::min deduces one type from both arguments,
        // so the limit has to stay a std::size_t.
        for (std::size_t i = 0; i < std::min(a.slowGpuTransactions.size(), ListedSlowFrames); ++i) {
            const GPUInterpolationTransaction& transaction = a.slowGpuTransactions[i];
            list.next();
            Object o(out);
            o.number("workload_id", transaction.workloadId)
                .number("frames", std::uint64_t{transaction.batchFrames})
                .number("gpu_ms", transaction.gpuMs)
                .number("deadline_ms", transaction.deadlineMs);
        }
    }
    end();
    member("interpolation_decisions");
    {
        // One counter for each of the low seven bits of argument0, zeroed before the scan. The
        // bits are tallied independently, so one event can raise several counters: an argument0 of
        // 0x24 has bits 2 and 5 set and counts as both rate_eligible and generated. The sums can
        // therefore exceed the event count.
        std::uint64_t bits[7] = {};
        for (const Event* event : a.interpolationDecisionEvents) {
            for (unsigned bit = 0; bit < 7; ++bit) {
                bits[bit] += bitSet(event->argument0, bit);
            }
        }
        Object o(out);
        // The array index is the bit position in the event, so the fields may change places but
        // each name must keep its index.
        o.number("count", std::uint64_t{a.interpolationDecisionEvents.size()})
            .number("frame_matching", bits[0])
            .number("paused", bits[1])
            .number("rate_eligible", bits[2])
            .number("target_available", bits[3])
            .number("presentation_superseded", bits[4])
            .number("generated", bits[5])
            .number("environment_disabled", bits[6]);
    }
    end();
}

// One scanout stutter with the interpolation batch and GPU time of its
// workload.
void SummaryWriter::writeSlowScanout(const Event& stutter) {
    // Stays null when no batch belongs to the stutter's workload; the batch time, source rate and
    // deadline below then all become 0.
    const Event* batch = nullptr;
    double gpuMs = 0;
    // The whole duration list is scanned for each stutter listed, so the cost grows with the
    // number of listed stutters times the number of events.
    for (const Event* event : a.durationEvents) {
        const std::string_view name = eventName(*event);
        // A batch carries the workload id in correlation_id, while a GPU frame carries it in
        // argument0. If a workload has several batches the longest one is kept, and the strict
        // comparison leaves the first in place on a tie.
        if (name == "Workload.InterpolationBatch" && event->correlation_id == stutter.argument0 &&
            (batch == nullptr || event->duration_ns > batch->duration_ns)) {
            batch = event;
        } else if (name == "GPU.Frame" && event->argument0 == stutter.argument0 &&
                   (stutter.argument1 == 0 || event->argument1 == stutter.argument1)) {
            // GPU time is summed over the matching frames, unlike the batch, where one event wins.
            // A target set of 0 in the stutter matches any set: with frames of 4 ms in set 3 and 6
            // ms in set 5, a stutter for set 3 gets 4 ms and one with set 0 gets 10 ms.
            gpuMs += milliseconds(event->duration_ns);
        }
    }
    const double batchMs = batch != nullptr ? milliseconds(batch->duration_ns) : 0.0;
    // The source rate is packed into the upper half of the batch's argument1, so it is the rate of
    // this batch and not the dominant rate of the run.
    const std::uint32_t sourceHz = batch != nullptr ? highHalf(batch->argument1) : 0;
    // A rate of 0 gives a deadline of 0, which the miss flag below treats as unknown and reports
    // as false. At 60 Hz the deadline is about 16.67 ms, so a 20 ms batch is a miss; a batch
    // exactly on the deadline is not.
    const double deadline = sourceHz != 0 ? 1000.0 / sourceHz : 0.0;
    Object o(out);
    o.number("present_id", stutter.correlation_id)
        .number("workload_id", stutter.argument0)
        .number("target_set_id", stutter.argument1)
        .number("interval_ms", milliseconds(stutter.duration_ns))
        .number("interpolation_batch_ms", batchMs)
        .number("source_deadline_ms", deadline)
        .flag("batch_deadline_miss", deadline > 0 && deadline < batchMs)
        .number("gpu_workload_ms", gpuMs);
}

// The whole-run table of every accepted duration (none in a state the
// start-up did not configure).
void SummaryWriter::writeWholeSessionScopes() {
    if (!state.aggregates) {
        // The table is still written, with no rejections and no rows, so the member keeps a value.
        // The XELU:: prefix is required: inside the class the plain name finds this member
        // function, which hides the namespace function of the same name.
        XELU::writeWholeSessionScopes(out, 0, {});
        return;
    }
    XELU::writeWholeSessionScopes(out, state.aggregates->rejected(), mergeWholeSessionTable(*state.aggregates));
}

// From "gpu_frame_p95_ms" to "counters".
void SummaryWriter::writeStages() {
    // Each call appends straight to the output, so the order of the calls is the order of the
    // members in the report.
    writeStutters();
    writeGpuStages();
    writeCoverage();
    writeRankings();
}

// From "gpu_frame_p95_ms" to "slow_scanouts".
void SummaryWriter::writeStutters() {
    // The statistics pointers may be null, in which case the percentile is reported as 0.
    const auto p95 = [](const Statistics* entry) { return entry != nullptr ? percentile(entry->durations, 0.95) : 0; };
    member("gpu_frame_p95_ms") << p95(a.gpuFrameStatistics);
    end();
    member("pacing_wait_p95_ms") << p95(a.pacingStatistics);
    end();
    member("events_recorded") << counts.recorded;
    end();
    member("events_retained_for_summary") << counts.retained;
    end();
    member("events_streamed_only") << counts.streamedOnly;
    end();
    member("events_dropped") << counts.dropped;
    end();

    // This object is opened by hand because its first fields are streamed directly; the matching
    // brace is written after the causes. Adding 0.0 makes the threshold a floating-point value
    // whatever its arithmetic type. The count covers all slow frames, while the slow_frames list
    // further down is capped.
    member("stutter_analysis") << "{\"threshold_ms\": " << a.microStutterThresholdMs + 0.0
                               << ", \"count\": " << d.slowFrames.size() << ", \"causes\": ";
    {
        // The block makes the causes object close before the hand-written brace closes the one
        // around it. With no causes it is simply an empty object.
        Object causes(out);
        for (const auto& [cause, total] : d.causeTotals) {
            // Causes are data used as keys, so they are escaped here before they reach the key.
            causes.key(jsonEscape(cause));
            Object excess(out);
            excess.number("excess_frame_time_ms", total);
        }
    }
    out << '}';
    end();

    // The callback writes the single entry for the index it is given. Entries keep the order of
    // d.slowFrames, so the cap retains its first elements.
    lines("slow_frames", std::min(d.slowFrames.size(), ListedSlowFrames), [&](std::size_t i) {
        const SlowFrame& frame = d.slowFrames[i];
        Object o(out);
        o.number("timestamp_ns", frame.timestamp_ns)
            .number("present_id", frame.present_id)
            .number("workload_id", frame.workload_id)
            .number("target_set_id", frame.target_set_id)
            .number("interval_ms", frame.interval_ms)
            .text("diagnosis", frame.diagnosis)
            .text("primary_stage", frame.primary_stage)
            .number("primary_stage_ms", frame.primary_stage_ms)
            .number("primary_overlap_ms", frame.primary_overlap_ms)
            .number("primary_evidence_ms", frame.primary_evidence_ms)
            .text("primary_evidence_basis", frame.primary_evidence_basis)
            .number("pacing_overlap_ms", frame.pacing_overlap_ms)
            .text("concurrent_background_stage", frame.concurrent_background_stage)
            .number("concurrent_background_overlap_ms", frame.concurrent_background_overlap_ms)
            .text("confidence", frame.confidence);
    });
    // completionStutters is a pointer and is dereferenced without a check, so it has to be set
    // before this member runs, even if the list it points to is empty.
    const EventList& completion = *d.completionStutters;
    lines("slow_completion_observations", std::min(completion.size(), ListedSlowFrames), [&](std::size_t i) {
        const Event& event = *completion[i];
        Object o(out);
        o.number("present_id", event.correlation_id)
            .number("workload_id", event.argument0)
            .number("target_set_id", event.argument1)
            .number("interval_ms", milliseconds(event.duration_ns));
    });
    lines("slow_scanouts", std::min(d.scanoutStutters.size(), ListedSlowFrames),
          [&](std::size_t i) { writeSlowScanout(*d.scanoutStutters[i]); });
}

// From "gpu_stages" to "gpu_draw_hotspots".
void SummaryWriter::writeGpuStages() {
    member("gpu_stages");
    {
        Object o(out);
        // This looks at the whole ranking for any GPU stage, so it does not depend on the cap
        // applied below.
        o.flag("available", std::any_of(a.rankedStatistics.begin(), a.rankedStatistics.end(),
                                        [](const Statistics& s) { return s.category == PerformanceCategory::Gpu; }));
        o.key("entries");
        Array list(out);
        std::size_t listed = 0;
        for (const Statistics& stage : a.rankedStatistics) {
            // The ranking mixes categories, so the cap counts GPU stages only. Limiting the loop
            // index instead would lose GPU stages that rank behind many CPU or wait stages.
            if (stage.category != PerformanceCategory::Gpu || listed == ListedStages) {
                continue;
            }
            ++listed;
            list.next();
            Object s(out);
            // The mean divides by the number of durations, so a ranked stage is expected to hold
            // at least one.
            s.text("name", stage.name)
                .number("count", std::uint64_t{stage.durations.size()})
                .number("mean_ms", stage.total / static_cast<double>(stage.durations.size()))
                .number("p95_ms", percentile(stage.durations, 0.95))
                .number("p99_ms", percentile(stage.durations, 0.99))
                .number("max_ms", percentile(stage.durations, 1));
        }
    }
    end();
    member("gpu_draw_breakdown");
    {
        std::vector<const Statistics*> draws;
        for (const Statistics& stage : a.rankedStatistics) {
            if (stage.category == PerformanceCategory::Gpu && stage.name.starts_with("GPU.Draw.")) {
                draws.push_back(&stage);
            }
        }
        // The draws are reordered by total time, largest first, and the stable sort keeps equal
        // totals in ranking order. Only pointers move; the ranking itself is untouched. This list
        // has no cap, and its stages can also appear in gpu_stages.
        std::stable_sort(draws.begin(), draws.end(),
                         [](const Statistics* x, const Statistics* y) { return x->total > y->total; });
        Object o(out);
        o.flag("available", !draws.empty());
        o.key("entries");
        Array list(out);
        for (const Statistics* stage : draws) {
            list.next();
            Object s(out);
            s.text("name", stage->name)
                .number("count", std::uint64_t{stage->durations.size()})
                .number("total_ms", stage->total)
                .number("mean_ms", stage->total / static_cast<double>(stage->durations.size()))
                .number("p95_ms", percentile(stage->durations, 0.95))
                .number("max_ms", percentile(stage->durations, 1));
        }
    }
    end();
    member("gpu_draw_hotspots");
    {
        std::vector<const DrawHotspotStatistics*> hotspots;
        for (const auto& [key, hotspot] : a.drawHotspots) {
            hotspots.push_back(&hotspot);
        }
        // The hotspots are sorted through pointers by total time, largest first, with ties left in
        // container order. This has to come before the capped loop below, so that the cap keeps
        // the most expensive ones.
        std::stable_sort(
            hotspots.begin(), hotspots.end(),
            [](const DrawHotspotStatistics* x, const DrawHotspotStatistics* y) { return x->total > y->total; });
        Object o(out);
        o.flag("available", !hotspots.empty());
        o.key("entries");
        Array list(out);
        for (std::size_t i = 0; i < std::min(hotspots.size(), ListedStages); ++i) {
            const DrawHotspotStatistics& hotspot = *hotspots[i];
            // Eight hexadecimal digits and the terminating null. The format pads with zeros, so a
            // value of 0xAB becomes 000000AB and every hash has the same width.
            char hash[9];
            std::snprintf(hash, sizeof hash, "%08" PRIX32, hotspot.shaderHashLow);
            list.next();
            Object s(out);
            s.text("name", hotspot.name)
                .word("shader_hash_low32", hash)
                .number("samples", hotspot.samples)
                .number("faces", hotspot.faces)
                .number("total_ms", hotspot.total)
                .number("mean_ms", hotspot.total / static_cast<double>(hotspot.samples))
                .number("p95_ms", percentile(hotspot.durations, 0.95))
                .number("max_ms", percentile(hotspot.durations, 1));
        }
    }
    end();
}

// From "producer_evidence" to "coverage".
void SummaryWriter::writeCoverage() {
    member("producer_evidence");
    {
        Object o(out);
        // Both values are constants: the counts cover retained events only, and nothing here
        // checks them against what a producer should have emitted.
        o.word("scope", "retained_events").flag("validated", false);
        o.key("event_counts");
        Object names(out);
        for (const auto& [name, count] : a.eventNameCounts) {
            names.number(jsonEscape(name), count);
        }
    }
    end();
    member("whole_session_scopes");
    writeWholeSessionScopes();
    end();

    const auto hasCategory = [&](PerformanceCategory category) {
        return std::any_of(a.rankedStatistics.begin(), a.rankedStatistics.end(),
                           [category](const Statistics& s) { return s.category == category; });
    };
    // Relies on the names being sorted: lower_bound gives the first name not less than the prefix,
    // and any name starting with the prefix sorts from there on, so testing that one entry is
    // enough. The end check covers a prefix that sorts after every name.
    const auto hasPrefix = [&](std::string_view prefix) {
        const auto first = a.eventNameCounts.lower_bound(prefix);
        return first != a.eventNameCounts.end() && std::string_view(first->first).starts_with(prefix);
    };
    // Streaming a bool directly would print 1 or 0 by default, which is not a JSON boolean.
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    // A timing series counts as observed only from ObservedSeriesMinimum intervals upwards. This
    // one result feeds two keys below, completed_scanout_timing and physical_scanout_observed.
    const bool scanoutTiming = a.dominantScanoutIntervals.size() >= ObservedSeriesMinimum;
    // This object is laid out by hand, so its commas are too: each entry ends with one except the
    // last, which closes the object. A key added after the last one must move that closing brace
    // and supply the missing comma.
    member("coverage") << "{\n";
    // Keys with a literal true or false are fixed statements about the profiler; the others are
    // derived from this run or its settings. Routine sampling counts as applied only with low
    // overhead off and an interval above 1. The routine counters are separate relaxed loads, so
    // they are not one consistent snapshot if recording is still going on. The two duration limits
    // are divided by 1000 to give microseconds.
    out << "    \"cpu_phases\": " << flag(hasCategory(PerformanceCategory::Cpu)) << ",\n"
        << "    \"thread_cpu_time_spans\": " << flag(!a.rankedThreadExecution.empty()) << ",\n"
        << "    \"frame_production_and_backpressure\": " << flag(hasPrefix("FrameProduction.")) << ",\n"
        << "    \"buffered_queue_id_correlation\": false,\n"
        << "    \"output_marker_every_present\": false,\n"
        << "    \"critical_presentation_slow_stages_complete\": false,\n"
        << "    \"cadence_observations_excluded_from_causes\": true,\n"
        << "    \"rate_aware_interpolation_classification\": true,\n"
        << "    \"completed_scanout_timing\": " << flag(scanoutTiming) << ",\n"
        << "    \"desktop_output_change_timing\": " << flag(a.desktopOutputIntervals.size() >= ObservedSeriesMinimum)
        << ",\n"
        << "    \"display_vblank_timing\": " << flag(a.vblankObserved) << ",\n"
        << "    \"fifo_display_queue_model\": " << flag(d.displayQueueModelAvailable) << ",\n"
        << "    \"fifo_pending_depth_underrun_detection\": " << flag(a.fifoHealth.fifoMode) << ",\n"
        << "    \"present_wait_completion_timing\": " << flag(a.presentWaitIntervals.size() >= ObservedSeriesMinimum)
        << ",\n"
        << "    \"swapchain_image_release_observation_timing\": "
        << flag(a.swapchainReleaseIntervals.size() >= ObservedSeriesMinimum) << ",\n"
        << "    \"physical_scanout_observed\": " << flag(scanoutTiming) << ",\n"
        << "    \"displayed_output_observed\": " << flag(d.displayedOutputObserved) << ",\n"
        << "    \"graphics_action_queue_and_work_timing\": " << flag(hasPrefix("FrameProduction.GraphicsTaskAction"))
        << ",\n"
        << "    \"source_frame_deadline_accounting\": " << flag(hasPrefix("FrameProduction.RuntimeVI")) << ",\n"
        << "    \"micro_stutter_and_long_short_detection\": " << flag(hasPrefix("Present.Submitted")) << ",\n"
        << "    \"aggregate_gpu_transaction_accounting\": " << flag(!a.gpuTransactionMs.empty()) << ",\n"
        << "    \"gpu_pass_durations\": " << flag(a.gpuFrameStatistics != nullptr) << ",\n"
        << "    \"queue_and_fence_waits\": " << flag(hasCategory(PerformanceCategory::Wait)) << ",\n"
        << "    \"shader_compilation_sampled\": " << flag(hasCategory(PerformanceCategory::Compile)) << ",\n"
        << "    \"resource_uploads_sampled\": " << flag(hasCategory(PerformanceCategory::Upload)) << ",\n"
        << "    \"fast_duration_filter_us\": " << state.minimumDuration / 1000 << ",\n"
        << "    \"slow_duration_us\": " << state.slowDuration / 1000 << ",\n"
        << "    \"duration_sample_interval\": " << state.durationSampleInterval << ",\n"
        << "    \"routine_sampling_applied\": " << flag(!state.lowOverhead && state.durationSampleInterval > 1) << ",\n"
        << "    \"routine_duration_eligible\": " << state.routineDurationEligible.load(std::memory_order_relaxed)
        << ",\n"
        << "    \"routine_duration_selected\": " << state.routineDurationSelected.load(std::memory_order_relaxed)
        << ",\n"
        << "    \"routine_sampling_capacity_fallback\": "
        << state.routineSamplingCapacityFallback.load(std::memory_order_relaxed) << ",\n"
        << "    \"counter_sample_interval\": " << state.counterSampleInterval << ",\n"
        << "    \"gpu_instrumentation_requested\": " << flag(state.gpuInstrumentation) << ",\n"
        << "    \"gpu_frame_sample_interval\": " << state.gpuFrameSampleInterval << ",\n"
        << "    \"gpu_cpu_clock_calibrated\": false,\n"
        << "    \"host_process_cpu_sampling\": " << flag(a.hostResourcesAvailable) << ",\n"
        << "    \"host_process_gpu_sampling\": " << flag(a.hostGpuAvailable) << ",\n"
        << "    \"os_driver_sampling\": false,\n"
        << "    \"raw_draw_events_written\": " << flag(state.keepDrawEvents) << "\n  }";
    end();
}

// "ranked_stages" and "counters".
void SummaryWriter::writeRankings() {
    lines("ranked_stages", std::min(a.rankedStatistics.size(), ListedStages), [&](std::size_t i) {
        const Statistics& stage = a.rankedStatistics[i];
        Object o(out);
        o.word("category", categoryName(stage.category))
            .text("name", stage.name)
            .number("count", std::uint64_t{stage.durations.size()})
            .number("mean_ms", stage.total / static_cast<double>(stage.durations.size()))
            .percentiles(stage.durations);
    });
    // The callback of lines() works by index, so the series are first gathered into a vector. The
    // loop binds by reference, which makes the stored addresses point at the container's own
    // elements; binding by value would leave them dangling.
    std::vector<std::pair<const std::string*, const std::vector<double>*>> series;
    for (const auto& [name, values] : a.counterSeries) {
        series.emplace_back(&name, &values);
    }
    // Unlike the ranked stages, the counters have no cap.
    lines("counters", series.size(), [&](std::size_t i) {
        const std::vector<double>& values = *series[i].second;
        double sum = 0;
        for (const double value : values) {
            sum += value;
        }
        // Fractions 0 and 1 give the smallest and largest value, while last is the final element
        // stored. For 2, 8, 5 the mean is 5, the minimum 2, the maximum 8 and last is 5. Both the
        // mean and back() require a series with at least one value.
        Object o(out);
        o.text("name", *series[i].first)
            .number("count", std::uint64_t{values.size()})
            .number("mean", sum / static_cast<double>(values.size()))
            .number("min", percentile(values, 0))
            .number("p95", percentile(values, 0.95))
            .number("max", percentile(values, 1))
            .number("last", values.back());
    });
}

} // namespace XELU::SummaryReport
