#!/usr/bin/env python3
"""Checks the bytes of a summary report ("z64uzivuruz-summary-v1") against
the layout the format fixes: the first two lines, every top-level member in
its order with its form (compact, spaced, multi-line, the two own forms),
the members of every object in order and of the right kinds, exactly three
decimals on every floating-point value, the closing lines; then reads it
with Python's json.

    summary_layout.py SUMMARY.json [--shared-context absent]

Exit status 0 and "layout ok" when it holds, else 1 and what differs.
"""

import json
import re
import sys

U = "unsigned"
F = "float"
B = "bool"
S = "text"

FLOAT_TEXT = re.compile(r"-?[0-9]+\.[0-9]{3}")
UNSIGNED_TEXT = re.compile(r"0|[1-9][0-9]*")


def obj(*members):
    return ("object", members)


def arr(element):
    return ("array", element)


def mapping(value):
    return ("map", value)


def fields(kind, *names):
    return tuple((name, kind) for name in names)


PERCENTILES = fields(F, "p50_ms", "p95_ms", "p99_ms", "max_ms")
SNAPSHOT = ("nullable", obj(*fields(U, "workload_id", "set_id", "presented", "available", "claimed", "queued",
                                    "count", "target_index"),
                            *fields(B, "skipped", "generated", "producer_complete", "consumer_complete")))

SHARED_CONTEXT = [
    ("xelu_event_vocabulary_revision", "compact", U),
    ("gpu_sample_interval", "compact", U),
    ("render_workers", "compact", arr(obj(("worker_id", U), ("name", S), ("logical_queue_id", U),
                                          ("native_queue_id", U), ("command_list_type", U)))),
    ("render_worker_metadata_dropped", "compact", U),
    ("observer_invariants", "compact", obj(*fields(U, "secondary_graphics_devices", "gpu_query_commands",
                                                   "backend_fence_status_queries", "frame_path_allocations"),
                                           *fields(B, "host_sampler", "external_display_sampler",
                                                   "control_thread_enabled"))),
    ("storage", "compact", obj(*fields(U, "maximum_named_threads", "registered_threads", "maximum_render_workers",
                                       "registered_render_workers", "event_capacity", "allocated_buffers",
                                       "reserved_bytes", "event_bytes"), ("reserved_bytes_scope", S))),
    ("sampled_frame_counters", "compact", arr(S)),
    ("sampled_gpu_stage_counters", "compact", arr(S)),
    ("interpolation_batch_counters", "compact", arr(S)),
]

COVERAGE_BOOLEANS_FIRST = fields(B, "cpu_phases", "thread_cpu_time_spans", "frame_production_and_backpressure",
                                 "buffered_queue_id_correlation", "output_marker_every_present",
                                 "critical_presentation_slow_stages_complete",
                                 "cadence_observations_excluded_from_causes",
                                 "rate_aware_interpolation_classification", "completed_scanout_timing",
                                 "desktop_output_change_timing", "display_vblank_timing", "fifo_display_queue_model",
                                 "fifo_pending_depth_underrun_detection", "present_wait_completion_timing",
                                 "swapchain_image_release_observation_timing", "physical_scanout_observed",
                                 "displayed_output_observed", "graphics_action_queue_and_work_timing",
                                 "source_frame_deadline_accounting", "micro_stutter_and_long_short_detection",
                                 "aggregate_gpu_transaction_accounting", "gpu_pass_durations", "queue_and_fence_waits",
                                 "shader_compilation_sampled", "resource_uploads_sampled")
COVERAGE = COVERAGE_BOOLEANS_FIRST + (
    ("fast_duration_filter_us", U), ("slow_duration_us", U), ("duration_sample_interval", U),
    ("routine_sampling_applied", B), ("routine_duration_eligible", U), ("routine_duration_selected", U),
    ("routine_sampling_capacity_fallback", U), ("counter_sample_interval", U),
    ("gpu_instrumentation_requested", B), ("gpu_frame_sample_interval", U), ("gpu_cpu_clock_calibrated", B),
    ("host_process_cpu_sampling", B), ("host_process_gpu_sampling", B), ("os_driver_sampling", B),
    ("raw_draw_events_written", B))

INTERPRETATION = (
    "Slow-frame diagnoses use only stages measured on the XELU critical presentation path. Concurrent shader, "
    "streaming, and upload work is reported as correlation, not called causal unless the renderer blocks on it. "
    "GPU spans use exact timestamp durations with approximate CPU placement. Cadence detection reports both severe "
    "gaps and smaller long/short micro-stutter pairs. Thread execution reports wall time, on-CPU time, and their "
    "off-CPU remainder for core renderer scopes; that remainder can include explicit or uninstrumented blocking. "
    "Physical scanout is identified separately when the backend exposes it. A controlled before/after capture is "
    "still required to prove that a code change removes the cause.")

MEMBERS = [
    ("capture_mode", "compact", S),
    ("attachments", "compact", obj(*fields(U, "maximum_bytes", "maximum_pending_bytes", "reserved_bytes",
                                           "written_bytes", "pending_high_water_bytes", "active_group",
                                           "window_captures_remaining", "completed", "rejected", "failed",
                                           "groups_completed", "groups_failed"))),
    ("durability", "compact", obj(("journal_schema", S), ("journal_interval_ms", U),
                                  ("live_checkpoint_interval_ms", U), ("journal_healthy", B),
                                  *fields(U, "journal_events_written", "journal_flush_count", "checkpoint_generation",
                                          "events_recorded", "events_retained_for_summary", "events_streamed_only",
                                          "events_dropped", "invalid_events", "trace_events_omitted",
                                          "maximum_stream_bytes", "allocated_stream_bytes",
                                          "stream_capacity_per_thread", "stream_high_water_per_thread",
                                          "maximum_threads"))),
    ("metadata", "compact", mapping(S)),
    ("analysis_scope", "compact", S),
    ("retained_prefix_diagnosis", "compact", S),
    ("diagnosis", "compact", S),
    ("confidence", "compact", S),
    ("primary_stage", "compact", S),
    ("primary_stage_p95_ms", "compact", F),
    ("submission_integrity", "compact", obj(("status", S), ("detected", B), ("required_consecutive_samples", U),
                                            ("collapsed_sample_count", U), ("onset_timestamp_ns", U),
                                            *fields(F, "healthy_draw_calls", "collapsed_draw_calls",
                                                    "healthy_triangles", "collapsed_triangles",
                                                    "healthy_world_pipelines", "collapsed_world_pipelines"))),
    ("budget_ms", "compact", F),
    ("target_hz", "compact", U),
    ("presentation_regimes", "compact", arr(obj(("basis", S), ("physical_scanout", B),
                                                *fields(U, "source_hz", "target_hz", "frames", "intervals",
                                                        "target_sets", "first_timestamp_ns", "last_timestamp_ns"),
                                                ("expected_interval_ms", F), *PERCENTILES,
                                                *fields(U, "irregular_submission_intervals", "long_short_pairs")))),
    ("context_timeline", "compact", arr(obj(("timestamp_ns", U), ("name", S), ("sequence", U), ("argument0", U),
                                            ("argument1", U)))),
    ("host_resources", "compact", obj(
        ("available", B), ("gpu_available", B),
        *fields(F, "system_cpu_p95_percent", "system_cpu_max_percent", "external_cpu_p95_percent",
                "external_cpu_max_percent", "external_gpu_p95_percent", "external_gpu_max_percent",
                "available_memory_p05_mib"),
        *fields(B, "resource_pressure_observed", "external_pressure_observed",
                "contention_correlated_with_deadline_miss"),
        ("correlation_method", S), ("deadline_event_count", U), ("pressure_correlated_sample_window_count", U),
        ("correlated_external_cpu_max_percent", F), ("correlated_external_gpu_max_percent", F),
        ("guest_deschedule_deadline_match_count", U), ("guest_deschedule_max_off_cpu_ms", F),
        ("top_external_processes", arr(obj(("identity", S), *fields(F, "cpu_p95_percent", "cpu_max_percent",
                                                                    "gpu_p95_percent", "gpu_max_percent",
                                                                    "working_set_max_mib")))),
        ("correlated_external_processes", arr(obj(("identity", S), *fields(F, "cpu_percent", "gpu_percent",
                                                                           "working_set_mib")))))),
    ("deadline_correlations", "compact", obj(("causality", S), ("engine_background_stages", arr(obj(
        ("category", S), ("name", S), ("count", U), ("p95_ms", F), ("max_ms", F)))))),
    ("analysis_warmup_frames", "compact", U),
    ("analysis_cooldown_frames", "compact", U),
    ("observed_output_intervals", "observed", obj(("source", S), ("count", U), *PERCENTILES, ("effective_hz", F),
                                                  ("configured_rate_error_percent", F))),
    ("cadence_detection", "compact", obj(("available", B), ("source", S), ("expected_interval_ms", F),
                                         ("tolerance_ms", F), ("micro_stutter_threshold_ms", F),
                                         *fields(U, "early_interval_count", "late_interval_count", "deviation_count",
                                                 "micro_stutter_count", "severe_stutter_count",
                                                 "alternating_long_short_pair_count"),
                                         *fields(F, "micro_stutter_ratio", "alternating_long_short_ratio",
                                                 "rms_error_ms", "max_error_ms"),
                                         ("within_tolerance", B))),
    ("thread_execution", "compact", obj(("available", B), ("clock", S), ("resolution_status", S), ("stages", arr(obj(
        ("name", S), ("count", U), *fields(F, "wall_p50_ms", "wall_p95_ms", "cpu_p50_ms", "cpu_p95_ms",
                                           "off_cpu_p50_ms", "off_cpu_p95_ms", "off_cpu_max_ms")))))),
    ("presentation_event_ownership", "compact", obj(*fields(
        U, "capture_enqueued_count", "capture_dequeued_count", "capture_dequeued_skipped_count",
        "capture_dequeued_coalesced_count", "interpolation_set_published_count", "interpolation_resolved_count",
        "interpolation_resolved_matched_count", "interpolation_resolved_generated_count",
        "interpolation_resolved_consumed_count", "framebuffer_mismatch_count", "framebuffer_mismatch_detected_count",
        "framebuffer_mismatch_presented_count", "framebuffer_mismatch_rejected_count",
        "workload_framebuffer_inventory_count", "workload_framebuffer_owner_matched_count",
        "workload_framebuffer_owner_missing_count", "diagnostic_capture_queued_count",
        "diagnostic_capture_completed_count", "diagnostic_capture_content_count",
        "diagnostic_capture_blank_output_count", "diagnostic_capture_completion_missing_count",
        "early_present_decision_count", "early_present_enabled_count", "early_present_candidate_count",
        "early_present_submitted_count", "early_present_submission_miss_count",
        "coalesced_duplicate_workload_count"))),
    ("manual_pacing_deadline_overshoot", "compact", obj(("count", U), ("tolerance_ms", F),
                                                        ("over_tolerance_count", U), *PERCENTILES)),
    ("fifo_rate_calibration", "compact", obj(("observation_count", U), ("applied", B), ("completion_id", U),
                                             ("advertised_hz", U), ("observed_hz", F), ("effective_hz", U))),
    ("fifo_queue_health", "compact", obj(("available", B), *fields(U, "minimum_required_depth", "observation_count",
                                                                   "minimum_observed_depth",
                                                                   "maximum_observed_depth", "underflow_count"),
                                         ("continuously_saturated", B), ("submission_timing_is_scanout_timing", B))),
    ("scanout_intervals", "spaced", obj(("available", B), ("regime", S), ("target_hz", U), ("target_set_count", U),
                                        ("count", U), *PERCENTILES, ("stutter_count", U))),
    ("scanout_intervals_all_regimes", "compact", obj(("count", U), *PERCENTILES, ("excluded_from_headline", U))),
    ("desktop_output_intervals", "spaced", obj(("available", B), ("source", S), ("count", U), *PERCENTILES,
                                               ("stutter_count", U))),
    ("display_queue_model", "spaced", obj(("available", B), ("source", S), ("vblank_count", U),
                                          ("vblank_p50_ms", F), ("vblank_p95_ms", F), ("displayed_frame_count", U),
                                          *fields(F, "displayed_p50_ms", "displayed_p95_ms", "displayed_p99_ms",
                                                  "displayed_max_ms"),
                                          *fields(U, "displayed_stutter_count", "analysis_underrun_count",
                                                  "raw_underrun_count"))),
    ("presentation_completion_observations", "spaced", obj(("available", B), ("exact_timestamps", B), ("source", S),
                                                           ("count", U), *PERCENTILES, ("stutter_count", U))),
    ("presentation_submission_intervals", "spaced", obj(("count", U), *PERCENTILES, ("stutter_threshold_ms", F),
                                                        ("stutter_count", U), ("late_submission_count", U))),
    ("blocked_wait_snapshots", "compact", obj(("workload_reuse_count", U), ("present_interpolation_count", U),
                                              ("simultaneous_cycle_detected", B),
                                              ("impossible_present_target_detected", B),
                                              ("closest_separation_ms", F), ("workload", SNAPSHOT),
                                              ("present", SNAPSHOT), ("impossible_present", SNAPSHOT))),
    ("runtime_vi_intervals", "spaced", obj(("count", U), ("nominal_hz", U), ("deadline_ms", F), *PERCENTILES,
                                           ("deadline_miss_count", U))),
    ("runtime_vi_wake_deadline_misses", "spaced", obj(("count", U), *PERCENTILES, ("skipped_retrace_count", U))),
    ("interpolation_deadlines", "spaced", obj(("count", U), ("miss_count", U), ("miss_ratio", F),
                                              ("active_work_excludes_presentation_synchronization", B),
                                              ("source_hz", U), ("deadline_ms", F),
                                              *fields(F, "utilization_p50", "utilization_p95", "utilization_p99",
                                                      "utilization_max"),
                                              ("wall_miss_count", U), ("wall_miss_ratio", F),
                                              ("wall_utilization_p95", F), ("excluded_synchronization_p95_ms", F))),
    ("interpolation_coverage", "compact", obj(
        ("available", B), ("samples", U), ("view_projection_gap", B), ("dynamic_vertex_gap", B),
        ("view_projections", obj(("mapped", U), ("total", U), ("ratio", F))),
        ("transforms", obj(("mapped", U), ("total", U), ("ratio", F))),
        ("dynamic_vertices", obj(*fields(U, "samples", "changed_transforms", "interpolated_transforms",
                                         "skipped_transforms", "count_mismatch_transforms", "changed_vertices",
                                         "interpolated_vertices", "skipped_vertices"), ("coverage_ratio", F))))),
    ("gpu_interpolation_transactions", "compact", obj(("available", B), ("sample_interval", U),
                                                      ("observed_transactions", U), ("complete_transactions", U),
                                                      ("complete_ratio", F), *PERCENTILES, ("utilization_p95", F),
                                                      ("deadline_miss_count", U), ("deadline_miss_ratio", F))),
    ("interpolation_batch_sizes", "compact", arr(obj(("frames", U), ("count", U),
                                                     *fields(F, "wall_p50_ms", "wall_p95_ms", "active_p50_ms",
                                                             "active_p95_ms"),
                                                     *fields(U, "active_deadline_miss_count",
                                                             "gpu_observed_transactions",
                                                             "gpu_complete_transactions"),
                                                     *fields(F, "gpu_p95_ms", "gpu_p99_ms", "gpu_max_ms"),
                                                     ("gpu_deadline_miss_count", U)))),
    ("slow_gpu_interpolation_transactions", "compact", arr(obj(("workload_id", U), ("frames", U), ("gpu_ms", F),
                                                               ("deadline_ms", F)))),
    ("interpolation_decisions", "compact", obj(*fields(U, "count", "frame_matching", "paused", "rate_eligible",
                                                       "target_available", "presentation_superseded", "generated",
                                                       "environment_disabled"))),
    ("gpu_frame_p95_ms", "compact", F),
    ("pacing_wait_p95_ms", "compact", F),
    ("events_recorded", "compact", U),
    ("events_retained_for_summary", "compact", U),
    ("events_streamed_only", "compact", U),
    ("events_dropped", "compact", U),
    ("stutter_analysis", "stutter", obj(("threshold_ms", F), ("count", U),
                                        ("causes", mapping(obj(("excess_frame_time_ms", F)))))),
    ("slow_frames", "lines", obj(*fields(U, "timestamp_ns", "present_id", "workload_id", "target_set_id"),
                                 ("interval_ms", F), ("diagnosis", S), ("primary_stage", S),
                                 *fields(F, "primary_stage_ms", "primary_overlap_ms", "primary_evidence_ms"),
                                 ("primary_evidence_basis", S), ("pacing_overlap_ms", F),
                                 ("concurrent_background_stage", S), ("concurrent_background_overlap_ms", F),
                                 ("confidence", S))),
    ("slow_completion_observations", "lines", obj(*fields(U, "present_id", "workload_id", "target_set_id"),
                                                  ("interval_ms", F))),
    ("slow_scanouts", "lines", obj(*fields(U, "present_id", "workload_id", "target_set_id"), ("interval_ms", F),
                                   ("interpolation_batch_ms", F), ("source_deadline_ms", F),
                                   ("batch_deadline_miss", B), ("gpu_workload_ms", F))),
    ("gpu_stages", "compact", obj(("available", B), ("entries", arr(obj(("name", S), ("count", U),
                                                                        *fields(F, "mean_ms", "p95_ms", "p99_ms",
                                                                                "max_ms")))))),
    ("gpu_draw_breakdown", "compact", obj(("available", B), ("entries", arr(obj(
        ("name", S), ("count", U), *fields(F, "total_ms", "mean_ms", "p95_ms", "max_ms")))))),
    ("gpu_draw_hotspots", "compact", obj(("available", B), ("entries", arr(obj(
        ("name", S), ("shader_hash_low32", S), ("samples", U), ("faces", U),
        *fields(F, "total_ms", "mean_ms", "p95_ms", "max_ms")))))),
    ("producer_evidence", "compact", obj(("scope", S), ("validated", B), ("event_counts", mapping(U)))),
    ("whole_session_scopes", "compact", obj(("basis", S), ("rejected_updates", U), ("storage_bytes", U),
                                            ("shards_per_stage", U), ("stages", arr(obj(
                                                ("name", S), ("category", S),
                                                *fields(U, "count", "total_ns", "min_ns", "max_ns"),
                                                ("arithmetic_overflow", B), ("log2_ns_histogram", arr(U))))))),
    ("coverage", "object_lines", obj(*COVERAGE)),
    ("ranked_stages", "lines", obj(("category", S), ("name", S), ("count", U),
                                   *fields(F, "mean_ms", "p50_ms", "p95_ms", "p99_ms", "max_ms"))),
    ("counters", "lines", obj(("name", S), ("count", U), *fields(F, "mean", "min", "p95", "max", "last"))),
]


class Failure(Exception):
    pass


def scan_string(text, i):
    """Index after the JSON string starting at text[i]."""
    assert text[i] == '"'
    i += 1
    while text[i] != '"':
        i += 2 if text[i] == "\\" else 1
    return i + 1


def scan_value(text, i):
    """Index after the JSON value starting at text[i]."""
    c = text[i]
    if c == '"':
        return scan_string(text, i)
    if c in "[{":
        depth = 0
        while True:
            c = text[i]
            if c == '"':
                i = scan_string(text, i)
                continue
            if c in "[{":
                depth += 1
            elif c in "]}":
                depth -= 1
                if depth == 0:
                    return i + 1
            i += 1
    m = re.compile(r"-?[0-9.eE+]+|true|false|null").match(text, i)
    if not m:
        raise Failure(f"no value at {text[i:i + 40]!r}")
    return m.end()


def members_of(text, separator, colon):
    """The (key, raw value) pairs of a one-line object whose members are
    joined by `separator` and whose keys are followed by `colon`."""
    if not (text.startswith("{") and text.endswith("}")):
        raise Failure(f"not an object: {text[:60]!r}")
    pairs = []
    i = 1
    if text == "{}":
        return pairs
    while True:
        end = scan_string(text, i)
        key = json.loads(text[i:end])
        expected_colon = colon(key) if callable(colon) else colon
        if not text.startswith(expected_colon, end):
            raise Failure(f"after {key!r}: {text[end:end + 4]!r} instead of {expected_colon!r}")
        i = end + len(expected_colon)
        end = scan_value(text, i)
        pairs.append((key, text[i:end]))
        i = end
        if text[i] == "}" and i == len(text) - 1:
            return pairs
        sep = separator(len(pairs)) if callable(separator) else separator
        if not text.startswith(sep, i):
            raise Failure(f"after {key!r}: {text[i:i + 4]!r} instead of {sep!r}")
        i += len(sep)


def elements_of(text):
    if not (text.startswith("[") and text.endswith("]")):
        raise Failure(f"not an array: {text[:60]!r}")
    items = []
    i = 1
    if text == "[]":
        return items
    while True:
        end = scan_value(text, i)
        items.append(text[i:end])
        i = end
        if i == len(text) - 1:
            return items
        if text[i] != ",":
            raise Failure(f"array elements joined by {text[i:i + 3]!r}")
        i += 1


def check_value(path, raw, spec, separator=",", colon=":"):
    """A compact value (or, at the top, one of its own separators) of its kind."""
    if spec == U:
        if not UNSIGNED_TEXT.fullmatch(raw):
            raise Failure(f"{path}: {raw!r} is no unsigned integer")
    elif spec == F:
        if not FLOAT_TEXT.fullmatch(raw):
            raise Failure(f"{path}: {raw!r} has not exactly three decimals")
    elif spec == B:
        if raw not in ("true", "false"):
            raise Failure(f"{path}: {raw!r} is no boolean")
    elif spec == S:
        if not raw.startswith('"') or scan_string(raw, 0) != len(raw):
            raise Failure(f"{path}: {raw!r} is no text")
        json.loads(raw)
    elif spec[0] == "nullable":
        if raw != "null":
            check_value(path, raw, spec[1])
    elif spec[0] == "array":
        for n, item in enumerate(elements_of(raw)):
            check_value(f"{path}[{n}]", item, spec[1])
    elif spec[0] == "map":
        for key, value in members_of(raw, ",", ":"):
            check_value(f"{path}.{key}", value, spec[1])
    elif spec[0] == "object":
        pairs = members_of(raw, separator, colon)
        keys = [k for k, _ in pairs]
        expected = [k for k, _ in spec[1]]
        if keys != expected:
            raise Failure(f"{path}: members {keys} instead of {expected}")
        for (key, value), (_, kind) in zip(pairs, spec[1]):
            check_value(f"{path}.{key}", value, kind)
    else:
        raise Failure(f"{path}: unknown kind {spec!r}")


def check(data, shared_context=True):
    if not data.endswith(b"\n}\n"):
        raise Failure("the file does not end with a line feed, the line \"}\" and a line feed")
    if b"\r" in data:
        raise Failure("a carriage return")
    text = data.decode("utf-8")
    lines = text.split("\n")
    if lines[0] != "{" or lines[1] != '  "schema": "z64uzivuruz-summary-v1",':
        raise Failure(f"first lines {lines[:2]!r}")
    members = (SHARED_CONTEXT if shared_context else []) + MEMBERS
    n = 2
    for key, form, spec in members:
        prefix = f'  "{key}": '
        if n >= len(lines):
            raise Failure(f"the file ends before {key!r}")
        line = lines[n]
        if not line.startswith(prefix):
            raise Failure(f"line {n + 1}: expected member {key!r}, found {line[:60]!r}")
        value = line[len(prefix):]
        if form in ("lines", "object_lines"):
            opening, closing = ("[", "  ],") if form == "lines" else ("{", "  },")
            if value != opening:
                raise Failure(f"{key}: opens with {value!r}")
            n += 1
            inner = []
            while lines[n] != closing:
                inner.append(lines[n])
                n += 1
                if n == len(lines):
                    raise Failure(f"{key}: no closing line {closing!r}")
            if form == "lines":
                if inner == [""]:
                    inner = []
                elif not inner:
                    raise Failure(f"{key}: an empty array has an empty line between its brackets")
                for i, item in enumerate(inner):
                    ending = "," if i + 1 < len(inner) else ""
                    if not (item.startswith("    ") and item.endswith(ending) and item[4] == "{"):
                        raise Failure(f"{key}[{i}]: line {item[:60]!r}")
                    check_value(f"{key}[{i}]", item[4:len(item) - len(ending)], spec)
            else:
                expected = spec[1]
                if len(inner) != len(expected):
                    raise Failure(f"{key}: {len(inner)} lines for {len(expected)} members")
                for i, (line_text, (inner_key, kind)) in enumerate(zip(inner, expected)):
                    ending = "," if i + 1 < len(inner) else ""
                    head = f'    "{inner_key}": '
                    if not (line_text.startswith(head) and line_text.endswith(ending)):
                        raise Failure(f"{key}: line {line_text!r} for {inner_key!r}")
                    check_value(f"{key}.{inner_key}", line_text[len(head):len(line_text) - len(ending)], kind)
            n += 1
            continue
        if not value.endswith(","):
            raise Failure(f"{key}: the line does not end with a comma")
        value = value[:-1]
        if form == "compact":
            check_value(key, value, spec)
        elif form == "spaced":
            check_value(key, value, spec, separator=", ", colon=":")
        elif form == "observed":
            # "source" compact, then ": " up to "max_ms", then ":" again.
            check_value(key, value, spec, separator=", ",
                        colon=lambda k: ":" if k in ("source", "effective_hz", "configured_rate_error_percent")
                        else ": ")
        elif form == "stutter":
            check_value(key, value, spec, separator=", ", colon=": ")
        else:
            raise Failure(f"{key}: unknown form {form}")
        n += 1
    expected_last = f'  "interpretation": "{INTERPRETATION}"'
    if lines[n] != expected_last:
        raise Failure(f"line {n + 1}: {lines[n][:80]!r} is not the interpretation")
    if lines[n + 1:] != ["}", ""]:
        raise Failure(f"after the interpretation: {lines[n + 1:]!r}")
    document = json.loads(data)
    if not isinstance(document, dict) or len(document) != len(members) + 2:
        raise Failure(f"json reads {len(document)} members")


def main():
    shared_context = "--shared-context" not in sys.argv or sys.argv[sys.argv.index("--shared-context") + 1] != "absent"
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        check(data, shared_context)
    except (Failure, IndexError, ValueError) as failure:
        print(f"layout: {failure}")
        return 1
    print("layout ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
