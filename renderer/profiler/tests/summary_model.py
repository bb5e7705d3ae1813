#!/usr/bin/env python3
"""An independent model of the summary report's measurements.

Reads a recording as journal lines (one JSON event a line, in the order the
summary visits them: buffer after buffer, each buffer's events in recording
order) and the recorder's settings, works out every number the measurement
phase feeds into the summary (intake, window, series, interpolation batches
and regimes, cadence, tallies, host observations, stage statistics, and the
counts of the stutter lists and deadline correlations), and compares them
with a summary file.

    summary_model.py SETTINGS.json EVENTS.jsonl SUMMARY.json

SETTINGS.json: {"warmup": U, "cooldown": K, "budget_ms": B,
"gpu_frame_sample_interval": N, "gpu_instrumentation": bool,
"metadata": {key: text}}.

Exit status 0 when every modelled member agrees (integers and flags exactly,
numbers within 0.0005), else 1 with the differences on standard output.
"""

import bisect
import json
import math
import sys

CATEGORIES = ["frame", "cpu", "gpu", "wait", "pacing", "upload", "compile", "io", "counter"]
FRAME, CPU, GPU, WAIT, PACING, UPLOAD, COMPILE, IO, COUNTER = range(9)
U64_MAX = (1 << 64) - 1
ENOUGH = 30  # "at least 30 values"


def percentile(values, p):
    if not values:
        return 0.0
    s = sorted(values)
    pos = (len(s) - 1) * p
    lo = math.floor(pos)
    hi = math.ceil(pos)
    w = pos - lo
    return (1 - w) * s[lo] + w * s[hi]


def ms(ns):
    return ns / 1_000_000


def high(v):
    return (v >> 32) & 0xFFFFFFFF


def low(v):
    return v & 0xFFFFFFFF


class E:
    """One journal event."""

    __slots__ = ("name", "raw", "cat", "kind", "ts", "dur", "cpu", "corr", "a0", "a1", "value", "measured", "order")

    def __init__(self, record, order):
        self.name = record["name"]
        self.raw = self.name.encode("utf-8")
        self.cat = CATEGORIES.index(record["category"]) if record["category"] in CATEGORIES else 255
        self.kind = record["kind"]
        self.ts = record["timestamp_ns"]
        self.dur = record["duration_ns"]
        self.cpu = record["thread_cpu_duration_ns"]
        self.corr = record["correlation_id"]
        self.a0 = record["argument0"]
        self.a1 = record["argument1"]
        self.value = float(record["value"])
        self.measured = record["thread_cpu_measured"]
        self.order = order

    @property
    def end(self):
        return self.ts + self.dur


def by_time(events):
    return sorted(events, key=lambda e: e.ts)


def trimmed(events, U, K):
    """Sorted events and the kept index range [first, end)."""
    s = by_time(events)
    m = len(s)
    if K >= m:
        return s, 0, 0
    m2 = m - K
    return s, min(U, m2), m2


def leading_unsigned(text, limit):
    digits = ""
    for c in text:
        if c.isdigit() and c in "0123456789":
            digits += c
        else:
            break
    if not digits:
        return None
    v = int(digits)
    return v if v <= limit else None


class Model:
    def __init__(self, settings, events):
        self.U = settings["warmup"]
        self.K = settings["cooldown"]
        self.configured_budget = settings["budget_ms"]
        self.gpu_sample_interval = settings.get("gpu_frame_sample_interval", 1)
        self.gpu_instrumentation = settings.get("gpu_instrumentation", False)
        self.metadata = settings.get("metadata", {})
        self.events = events
        self.intake()
        self.analysis_window()
        self.series()
        self.interpolation()
        self.cadence()
        self.fifo_and_blocked()
        self.host()
        self.stages()
        self.correlations()

    # ---- intake ----
    def intake(self):
        self.durations = []
        self.presents = []
        names = ["scanout", "desktop", "vblank", "displayed", "presentwait", "release", "vi", "wake", "batch"]
        self.lists = {n: [] for n in names}
        duration_lists = {
            "Present.ActualScanoutInterval": "scanout",
            "Present.DesktopOutputChangeInterval": "desktop",
            "Present.DisplayVBlankInterval": "vblank",
            "Present.EstimatedDisplayedFrameInterval": "displayed",
            "Present.PresentWaitCompletionInterval": "presentwait",
            "Present.SwapChainImageReleaseObservationInterval": "release",
            "FrameProduction.RuntimeVIInterval": "vi",
            "FrameProduction.RuntimeVIWakeDeadlineMiss": "wake",
            "Workload.InterpolationBatch": "batch",
        }
        self.manual = []
        self.decisions = []
        self.reuse_blocked = []
        self.present_blocked = []
        self.pending_depth = []
        self.host_context = []
        self.counters = {}
        self.stage_stats = {}  # (cat, name) -> [durations]
        self.thread_exec = {}  # name -> (wall, cpu, off)
        self.sync_waits = {}
        self.gpu_workloads = {}  # a0 -> [ms, spans]
        self.hotspots = {}  # (name, hash) -> dict
        self.observations = {}  # sample -> dict
        self.all_names = {}
        t = self.t = {}
        for k in ["enqueued", "dequeued", "dequeued_skipped", "dequeued_coalesced", "published", "resolved",
                  "matched", "generated", "consumed", "mismatch", "mismatch_presented", "mismatch_rejected",
                  "inventory", "owner_matched", "owner_missing", "capture_queued", "capture_completed",
                  "capture_content", "capture_blank", "early_decisions", "early_enabled", "early_candidates",
                  "early_submitted", "early_misses", "coalesced_duplicates", "raw_underruns",
                  "coverage_samples", "vp_total", "vp_mapped", "tf_total", "tf_mapped", "dyn_samples",
                  "changed_transforms", "interpolated_transforms", "skipped_transforms", "mismatch_transforms",
                  "changed_vertices", "interpolated_vertices", "skipped_vertices", "fifo_observations"]:
            t[k] = 0
        self.fifo_applied = False
        self.fifo_completion = 0
        self.fifo_advertised = 0
        self.fifo_observed = 0.0
        self.fifo_calibrated = 0
        sync_names = {"Workload.PresentationQueueHandoff", "Workload.PresentationEventQueueWait",
                      "Workload.FirstPresentationQueueWait", "Workload.InterpolationReuseWait",
                      "Workload.PresentationTargetClaimWait", "Workload.PresentationSetCommitWait",
                      "Renderer.PresentationQueueWait"}
        for e in self.events:
            self.all_names[e.raw] = self.all_names.get(e.raw, 0) + 1
            if e.kind == 1:
                if len(e.raw) > 12 and e.raw.startswith(b"Host.Context."):
                    self.host_context.append(e)
                if e.cat == FRAME and e.name == "Present.Submitted":
                    self.presents.append(e)
                    continue
                self.instant(e)
            elif e.kind == 2:
                self.counters.setdefault(e.name, []).append(e.value)
                self.host_counter(e)
            elif e.kind == 0:
                if e.dur == 0:
                    continue
                d = ms(e.dur)
                self.durations.append(e)
                self.stage_stats.setdefault((e.cat, e.raw), []).append(d)
                if e.measured:
                    wall, cpu, off = self.thread_exec.setdefault(e.raw, ([], [], []))
                    c = ms(e.cpu)
                    wall.append(d)
                    cpu.append(c)
                    off.append(d - c if d - c > 0 else 0.0)
                if e.name in duration_lists:
                    self.lists[duration_lists[e.name]].append(e)
                if e.name in sync_names:
                    self.sync_waits[e.corr] = self.sync_waits.get(e.corr, 0.0) + d
                if e.name == "GPU.Frame" and e.a0 != 0:
                    acc = self.gpu_workloads.setdefault(e.a0, [0.0, 0])
                    acc[0] += d
                    acc[1] += 1
                if len(e.raw) > 8 and e.raw.startswith(b"GPU.Draw."):
                    h = self.hotspots.setdefault((e.raw, low(e.a1)),
                                                 {"samples": 0, "faces": 0, "total": 0.0, "durations": []})
                    h["samples"] += 1
                    h["faces"] += high(e.a1)
                    h["total"] += d
                    h["durations"].append(d)
        self.host_context = by_time(self.host_context)

    def instant(self, e):
        t = self.t
        n = e.name
        if n == "Workload.InterpolationDecision":
            self.decisions.append(e)
        elif n == "Workload.InterpolationReuseBlocked":
            self.reuse_blocked.append(e)
        elif n == "Present.InterpolationBlocked":
            self.present_blocked.append(e)
        elif n == "Present.PendingDepthChanged":
            self.pending_depth.append(e)
        elif n == "Present.ManualPacingResult":
            self.manual.append(e)
        elif n == "Workload.InterpolationCoverage":
            t["coverage_samples"] += 1
            t["vp_total"] += high(e.a0)
            t["vp_mapped"] += low(e.a0)
            t["tf_total"] += high(e.a1)
            t["tf_mapped"] += low(e.a1)
        elif n == "Workload.InterpolationDynamicVertices":
            t["dyn_samples"] += 1
            t["changed_transforms"] += high(e.a0)
            t["interpolated_transforms"] += low(e.a0)
            t["skipped_transforms"] += high(e.a1)
            t["mismatch_transforms"] += low(e.a1)
        elif n == "Workload.InterpolationDynamicVertexCounts":
            t["changed_vertices"] += high(e.a0)
            t["interpolated_vertices"] += low(e.a0)
            t["skipped_vertices"] += low(e.a1)
        elif n == "Present.Enqueued":
            t["enqueued"] += 1
        elif n == "Present.Dequeued":
            t["dequeued"] += 1
            t["dequeued_skipped"] += e.a1 & 1
            t["dequeued_coalesced"] += (e.a1 >> 1) & 1
        elif n == "Workload.InterpolationSetPublished":
            t["published"] += 1
        elif n == "Present.InterpolationResolved":
            f = e.a0
            bit = lambda b: (f >> b) & 1
            t["resolved"] += 1
            t["matched"] += bit(0)
            t["generated"] += bit(1)
            t["consumed"] += bit(2)
            if bit(3):
                t["mismatch"] += 1
                if bit(2):
                    t["mismatch_presented"] += 1
                else:
                    t["mismatch_rejected"] += 1
            t["inventory"] += bit(4)
            if bit(5):
                t["owner_matched"] += 1
            elif bit(4):
                t["owner_missing"] += 1
        elif n == "Present.DiagnosticCaptureQueued":
            t["capture_queued"] += 1
        elif n == "Present.DiagnosticCaptuvaVureleted":
            t["capture_completed"] += 1
        elif n == "Host.DiagnosticCaptureContent":
            t["capture_content"] += 1
            if low(e.a0) > 100 * high(e.a0):
                t["capture_blank"] += 1
        elif n == "State.FullSyncEarlyPresentDecision":
            f = e.a0
            t["early_decisions"] += 1
            t["early_enabled"] += f & 1
            if f & 4:
                t["early_candidates"] += 1
            if f & 8:
                t["early_submitted"] += 1
            if (f & 4) and (f & 1) and not (f & 8):
                t["early_misses"] += 1
        elif n == "Present.CoalescedDuplicateWorkload":
            t["coalesced_duplicates"] += 1
        elif n == "Present.DisplayQueueUnderrun":
            t["raw_underruns"] += e.a0
        elif n == "Present.FifoRateCalibrationObservation":
            t["fifo_observations"] += 1
            self.fifo_completion = e.corr
            self.fifo_advertised = low(e.a0)
            self.fifo_observed = e.a1 / 1000
        elif n == "Present.FifoRateCalibrated":
            self.fifo_applied = True
            self.fifo_completion = e.corr
            self.fifo_advertised = low(e.a0)
            self.fifo_calibrated = low(e.a1)

    def host_counter(self, e):
        whole = {"Host.SystemCPUPercent": "system", "Host.ExternalCPUPercent": "ext_cpu",
                 "Host.ExternalGPUPercent": "ext_gpu", "Host.AvailableMemoryMiB": "memory"}
        prefixes = [(b"Host.ProcessCPU.", "cpu"), (b"Host.ProcessGPU.", "gpu"), (b"Host.ProcessMemoryMiB.", "ws")]
        hit = e.name in whole or any(e.raw.startswith(p) for p, _ in prefixes)
        if not hit:
            return
        o = self.observations.setdefault(e.corr, {"ts": 0, "processes": {}})
        o["ts"] = max(o["ts"], e.ts)
        if e.name in whole:
            o[whole[e.name]] = e.value
            return
        for p, field in prefixes:
            if e.raw.startswith(p):
                identity = e.raw[len(p):]
                proc = o["processes"].setdefault(identity, {"cpu": 0.0, "gpu": 0.0, "ws": 0.0})
                proc[field] = e.value
                return

    # ---- window ----
    def analysis_window(self):
        self.presents = by_time(self.presents)
        n = len(self.presents)
        U, K = self.U, self.K
        self.start = self.end = 0
        self.window = False
        if K >= n:
            self.effective_warmup = 0
            self.retained = 0
        else:
            self.retained = n - K
            if self.retained <= U:
                self.effective_warmup = self.retained if self.retained < U else U
            else:
                self.effective_warmup = U
                self.window = True
                self.start = self.presents[U].ts
                self.end = self.presents[self.retained - 1].ts
        self.cooldown_frames = n - self.retained

    def in_window(self, e):
        if self.start == 0:
            return True
        return e.ts + e.dur >= self.start and e.ts <= self.end

    # ---- series ----
    def series(self):
        p = self.presents
        self.submission = []
        self.first_interval = max(self.effective_warmup, 1)
        for i in range(self.first_interval, self.retained):
            if p[i - 1].ts < p[i].ts:
                self.submission.append(ms(p[i].ts - p[i - 1].ts))
        self.trim = {}
        self.values = {}
        for key in ["scanout", "desktop", "vblank", "displayed", "presentwait", "release"]:
            s, a, b = trimmed(self.lists[key], self.U, self.K)
            self.trim[key] = (s, a, b)
            self.values[key] = [ms(e.dur) for e in s[a:b]]
        s, a, b = self.trim["vblank"]
        self.analysis_underruns = sum(e.a1 for e in s[a:b])
        self.vi = [ms(e.dur) for e in self.lists["vi"] if self.in_window(e)]
        kept_wake = [e for e in self.lists["wake"] if self.in_window(e)]
        self.wake = [ms(e.dur) for e in kept_wake]
        self.skipped_retraces = sum(e.a0 for e in kept_wake)
        self.overshoots = [e.a1 / 1_000_000 for e in self.manual if self.in_window(e)]

    # ---- interpolation ----
    def interpolation(self):
        s, a, b = trimmed(self.lists["batch"], self.U, self.K)
        self.batches_sorted = s
        self.utilization = []
        self.wall_utilization = []
        self.excluded_sync = []
        self.batch_misses = 0
        self.batch_wall_misses = 0
        sources = {}
        targets = {}
        self.sizes = {}
        self.tx_observed = 0
        self.tx_complete = 0
        self.tx_ms = []
        self.tx_utilization = []
        self.gpu_misses = 0
        self.slow_tx = []
        self.gpu_miss_ends = []
        for e in s[a:b]:
            src = high(e.a1)
            if not (e.a0 > 1 and src != 0):
                continue
            deadline = 1000 / src
            wall = ms(e.dur)
            sync = self.sync_waits.get(e.corr, 0.0)
            active = wall - sync if wall - sync > 0 else 0.0
            self.excluded_sync.append(sync)
            self.utilization.append(active / deadline)
            self.wall_utilization.append(wall / deadline)
            sources[src] = sources.get(src, 0) + 1
            targets[low(e.a1)] = targets.get(low(e.a1), 0) + 1
            size = self.sizes.setdefault(low(e.a0), {"wall": [], "active": [], "gpu": [], "active_misses": 0,
                                                     "gpu_misses": 0, "observed": 0, "complete": 0})
            size["wall"].append(wall)
            size["active"].append(active)
            if active > deadline:
                size["active_misses"] += 1
                self.batch_misses += 1
            if wall > deadline:
                self.batch_wall_misses += 1
            acc = self.gpu_workloads.get(e.corr)
            if acc is not None:
                self.tx_observed += 1
                size["observed"] += 1
                if acc[1] == e.a0:
                    self.tx_complete += 1
                    size["complete"] += 1
                    self.tx_ms.append(acc[0])
                    size["gpu"].append(acc[0])
                    u = acc[0] / deadline
                    self.tx_utilization.append(u)
                    if u > 1:
                        size["gpu_misses"] += 1
                        self.gpu_misses += 1
                        self.gpu_miss_ends.append(e.ts + e.dur)
                        self.slow_tx.append({"workload_id": e.corr, "frames": low(e.a0), "gpu_ms": acc[0],
                                             "deadline_ms": deadline})
        self.slow_tx.sort(key=lambda x: -x["gpu_ms"])

        def dominant(tally):
            best, count = 0, 0
            for rate in sorted(tally):
                if tally[rate] > count:
                    best, count = rate, tally[rate]
            return best

        self.source_hz = dominant(sources)
        self.target_hz = dominant(targets)

        # Regimes over every batch and every present.
        regime_of = {}
        for e in s:
            if e.a0 > 1:
                regime_of[e.corr] = (high(e.a1), low(e.a1))
        regimes = {}
        previous = None
        for p in self.presents:
            pair = regime_of.get(p.a0, (0, 0))
            r = regimes.setdefault(pair, {"frames": 0, "first": 0, "last": 0, "intervals": [], "sets": set()})
            r["frames"] += 1
            r["sets"].add(p.a1)
            if r["first"] == 0:
                r["first"] = p.ts
            r["last"] = p.ts
            if previous is not None:
                previous_pair = regime_of.get(previous.a0, (0, 0))
                if previous_pair == pair and previous.ts < p.ts:
                    r["intervals"].append(ms(p.ts - previous.ts))
            previous = p
        self.regimes = sorted(sorted(regimes.items()), key=lambda kv: kv[1]["first"])

        ids = set()
        for e in s[a:b]:
            if e.a0 > 1 and high(e.a1) == self.source_hz and low(e.a1) == self.target_hz:
                ids.add(e.corr)
        self.target_sets = {p.a1 for p in self.presents if p.a1 != 0 and p.a0 in ids}
        ss, sa, sb = self.trim["scanout"]
        self.filtered = self.target_hz != 0 and len(self.target_sets) > 0
        if self.filtered:
            self.dominant_scanout = [ms(e.dur) for e in ss[sa:sb] if e.a1 in self.target_sets]
        else:
            self.dominant_scanout = [ms(e.dur) for e in ss[sa:sb]]
        self.dominant_submission = []
        p = self.presents
        for i in range(self.first_interval, self.retained):
            if p[i - 1].ts < p[i].ts and (not self.filtered or (p[i - 1].a1 in self.target_sets and
                                                                p[i].a1 in self.target_sets)):
                self.dominant_submission.append(ms(p[i].ts - p[i - 1].ts))

    # ---- cadence ----
    def cadence(self):
        v = self.values
        if len(self.dominant_scanout) >= ENOUGH:
            self.source, self.observed = "completed_scanout", self.dominant_scanout
        elif len(v["desktop"]) >= ENOUGH:
            self.source, self.observed = "desktop_output_change", v["desktop"]
        elif len(v["displayed"]) >= ENOUGH:
            self.source, self.observed = "dwm_vblank_fifo_queue_model", v["displayed"]
        else:
            self.source, self.observed = "presentation_submission", self.dominant_submission
        if len(v["presentwait"]) >= ENOUGH:
            self.completion_source, self.completion = "VK_KHR_present_wait", v["presentwait"]
        else:
            self.completion = v["release"]
            self.completion_source = ("swapchain_image_release_observation" if len(v["release"]) >= ENOUGH
                                      else "unavailable")
        x = self.observed
        self.p50 = percentile(x, 0.5)
        self.p95 = percentile(x, 0.95)
        self.budget = 1000 / self.target_hz if self.target_hz != 0 else self.configured_budget
        self.effective_hz = 1000 / self.p50 if self.p50 > 0 else 0.0
        self.rate_error = ((self.target_hz - self.effective_hz) / self.target_hz * 100
                           if self.target_hz != 0 and self.effective_hz > 0 else 0.0)
        self.tolerance = max(0.05 * self.budget, 0.5)
        self.micro = max(1.1 * self.p50, 1.1 * self.budget)
        self.severe = max(1.5 * self.p50, 1.5 * self.budget)
        c = self.cad = {"early": 0, "late": 0, "deviation": 0, "micro": 0, "severe": 0, "pairs": 0}
        sign = []
        squares = 0.0
        largest = 0.0
        for xi in x:
            err = xi - self.budget
            if err < -self.tolerance:
                c["early"] += 1
                c["deviation"] += 1
                sign.append(-1)
            elif err > self.tolerance:
                c["late"] += 1
                c["deviation"] += 1
                sign.append(1)
            else:
                sign.append(0)
            if xi > self.micro:
                c["micro"] += 1
            if xi > self.severe:
                c["severe"] += 1
            squares += err * err
            largest = max(largest, abs(err))
        for i in range(1, len(sign)):
            if sign[i - 1] * sign[i] == -1:
                c["pairs"] += 1
        n = len(x)
        self.rms = math.sqrt(squares / n) if n else 0.0
        self.max_error = largest if n else 0.0
        self.micro_ratio = c["micro"] / n if n else 0.0
        self.pair_ratio = c["pairs"] / n if n else 0.0
        self.within = (c["severe"] == 0 and n >= ENOUGH and self.p95 <= self.budget + self.tolerance and
                       self.tolerance >= self.rms and self.micro_ratio <= 0.001 and self.pair_ratio <= 0.002)
        self.vblank_observed = len(v["vblank"]) >= ENOUGH
        self.displayed_observed = len(v["displayed"]) >= ENOUGH
        self.over_tolerance = sum(1 for o in self.overshoots if o > self.tolerance)

    # ---- FIFO health and blocked waits ----
    def fifo_and_blocked(self):
        value = self.metadata.get("minimum_presentation_backlog")
        depth = leading_unsigned(value, 0xFFFFFFFF) if value is not None else None
        self.min_depth = 1 if depth is None else depth
        self.fifo_mode = self.metadata.get("swapchain_present_mode") == "fifo"
        depths = [low(e.a1) for e in self.pending_depth if self.start <= e.ts <= self.end]
        self.depth_count = len(depths)
        self.depth_min = min(depths) if depths else 0
        self.depth_max = max(depths) if depths else 0
        self.underflows = sum(1 for d in depths if d < self.min_depth)
        self.saturated = bool(depths) and self.fifo_mode and len(depths) > 29 and self.underflows == 0
        reuse = by_time(self.reuse_blocked)
        present = by_time(self.present_blocked)
        self.impossible = None
        for e in present:
            count = (e.a1 >> 32) & 0xFF
            target = (e.a1 >> 40) & 0xFF
            if count >= 1 and target >= count and not (e.a1 >> 48) & 1:
                self.impossible = e
                break
        best = U64_MAX
        pair = (None, None)
        i = j = 0
        while i < len(reuse) and j < len(present):
            d = abs(reuse[i].ts - present[j].ts)
            if d < best:
                best = d
                pair = (reuse[i], present[j])
            if reuse[i].ts < present[j].ts:
                i += 1
            else:
                j += 1
        self.separation = best
        self.pair = pair

    # ---- host ----
    def host(self):
        series = lambda name: self.counters.get(name, [])
        self.gpu_available = self.metadata.get("host_gpu_sampling") not in (None, "unavailable",
                                                                            "unavailable_platform")
        self.system_p95 = percentile(series("Host.SystemCPUPercent"), 0.95)
        ext_cpu = percentile(series("Host.ExternalCPUPercent"), 0.95)
        ext_gpu = percentile(series("Host.ExternalGPUPercent"), 0.95)
        memory = series("Host.AvailableMemoryMiB")
        if ext_cpu >= 25:
            self.external_pressure = True
        elif self.gpu_available and ext_gpu >= 25:
            self.external_pressure = True
        elif memory:
            self.external_pressure = percentile(memory, 0.05) < 512
        else:
            self.external_pressure = False
        self.resource_pressure = self.system_p95 >= 90 or self.external_pressure
        contributors = {}
        for name in sorted(self.counters, key=lambda n: n.encode()):
            raw = name.encode()
            values = self.counters[name]
            if len(raw) < 16:
                continue
            if raw.startswith(b"Host.ProcessCPU."):
                ident, fields = raw[16:], {"cpu_p95": percentile(values, 0.95), "cpu_max": percentile(values, 1)}
            elif raw.startswith(b"Host.ProcessGPU."):
                ident, fields = raw[16:], {"gpu_p95": percentile(values, 0.95), "gpu_max": percentile(values, 1)}
            elif len(raw) >= 22 and raw.startswith(b"Host.ProcessMemoryMiB."):
                ident, fields = raw[22:], {"ws_max": percentile(values, 1)}
            else:
                continue
            if not ident:
                continue
            c = contributors.setdefault(ident, {"cpu_p95": 0.0, "cpu_max": 0.0, "gpu_p95": 0.0, "gpu_max": 0.0,
                                                "ws_max": 0.0})
            c.update(fields)
        self.contributors = sorted(sorted(contributors.items()), key=lambda kv: -max(kv[1]["cpu_p95"],
                                                                                       kv[1]["gpu_p95"]))

    # ---- stages ----
    def stages(self):
        keys = sorted(self.stage_stats)
        self.ranked = sorted(keys, key=lambda k: -percentile(self.stage_stats[k], 0.95))
        self.gpu_frame = next((k for k in self.ranked if k == (GPU, b"GPU.Frame")), None)
        excluded = {b"Present.ActualScanoutInterval", b"Present.DesktopOutputChangeInterval",
                    b"Present.DisplayVBlankInterval", b"Present.EstimatedDisplayedFrameInterval",
                    b"Present.PresentWaitCompletionInterval", b"Present.SwapChainImageReleaseObservationInterval"}
        best = -1
        self.pacing = None
        for k in self.ranked:
            if k[0] == PACING and k[1] not in excluded:
                p = percentile(self.stage_stats[k], 0.95)
                if p > best:
                    best, self.pacing = p, k
        self.ranked_threads = sorted(sorted(self.thread_exec), key=lambda n: -percentile(self.thread_exec[n][2], 0.95))

    # ---- stutter lists and correlations ----
    def stutters(self, key, extra=None):
        s, a, b = self.trim[key]
        chosen = [e for e in s[a:b] if ms(e.dur) > self.severe and (extra is None or extra(e))]
        return sorted(chosen, key=lambda e: -e.dur)

    def correlations(self):
        flt = (lambda e: e.a1 in self.target_sets) if self.filtered else None
        self.scanout_stutters = self.stutters("scanout", flt)
        self.desktop_stutters = self.stutters("desktop")
        self.displayed_stutters = self.stutters("displayed")
        presentwait = self.stutters("presentwait")
        release = self.stutters("release")
        if len(self.dominant_scanout) >= ENOUGH:
            self.completion_stutters = self.scanout_stutters
        elif len(self.values["presentwait"]) >= ENOUGH:
            self.completion_stutters = presentwait
        else:
            self.completion_stutters = release
        self.submission_stutters = sum(1 for x in self.submission if x > self.severe)
        self.late_submissions = sum(1 for x in self.submission if x > 1.5 * self.budget)
        self.vi_misses = sum(1 for x in self.vi if x > 25)

        def overlaps_window(e):
            return not self.window or (e.ts + e.dur >= self.start and e.ts <= self.end)

        guest = set()
        for e in self.lists["vi"]:
            if ms(e.dur) > 25 and overlaps_window(e):
                guest.add(e.ts + e.dur)
        for e in self.lists["wake"]:
            if e.a0 != 0 and overlaps_window(e):
                guest.add(e.ts + e.dur)
        guest = sorted(guest)
        lookback = max(25.0, self.budget) * 1_000_000
        self.guest_matches = 0
        self.guest_max_off = 0.0
        for d in guest:
            matched = False
            for e in self.durations:
                if e.name not in ("State.FullSync", "Application.ProcessDisplayLists") or not e.measured:
                    continue
                if e.ts > d:
                    continue
                if d > lookback and e.ts + e.dur < d - lookback:
                    continue
                if not overlaps_window(e):
                    continue
                off = ms(e.dur - min(e.cpu, e.dur))
                self.guest_max_off = max(self.guest_max_off, off)
                if off > 0.5 * self.budget:
                    matched = True
            if matched:
                self.guest_matches += 1
        wake_p95 = percentile(self.wake, 0.95)
        offs = [percentile(self.thread_exec[n][2], 0.95) for n in self.ranked_threads
                if len(self.thread_exec[n][2]) >= ENOUGH]
        largest_off = max(offs) if offs else 0.0
        overshoot = not self.within and self.over_tolerance > 2
        self.manual_deschedule = (overshoot and percentile(self.overshoots, 0.95) > max(1.0, self.tolerance) and
                                  largest_off > 0.5 * self.budget)
        deadlines = set(guest) | set(self.gpu_miss_ends)
        if self.manual_deschedule:
            for e in self.manual:
                if e.a1 / 1_000_000 > max(1.0, self.tolerance) and (not self.window or
                                                                   self.start <= e.ts <= self.end):
                    deadlines.add(e.ts)
        self.deadlines = sorted(deadlines)

        observed = sorted(sorted((o for o in self.observations.items() if o[1]["ts"] != 0)),
                          key=lambda kv: kv[1]["ts"])
        times = [o[1]["ts"] for o in observed]
        counted = set()
        self.correlated_cpu = 0.0
        self.correlated_gpu = 0.0
        processes = {}
        for d in self.deadlines:
            i = bisect.bisect_left(times, d)
            if i == len(times):
                continue
            lower = max(times[0] - 1_250_000_000, 0) if i == 0 else times[i - 1]
            if not (lower < d <= times[i]):
                continue
            sample, o = observed[i]
            pressure = (("ext_cpu" in o and o["ext_cpu"] >= 25) or
                        (self.gpu_available and "ext_gpu" in o and o["ext_gpu"] >= 25) or
                        ("memory" in o and o["memory"] < 512))
            if not pressure or sample in counted:
                continue
            counted.add(sample)
            self.correlated_cpu = max(self.correlated_cpu, o.get("ext_cpu", 0.0))
            self.correlated_gpu = max(self.correlated_gpu, o.get("ext_gpu", 0.0))
            for ident, values in o["processes"].items():
                p = processes.setdefault(ident, {"cpu": 0.0, "gpu": 0.0, "ws": 0.0})
                for k in p:
                    p[k] = max(p[k], values[k])
        self.pressure_windows = len(counted)
        self.correlated_processes = sorted(sorted(processes.items()), key=lambda kv: -max(kv[1]["cpu"],
                                                                                            kv[1]["gpu"]))

        if 25 > 2 * self.budget:
            before, after = 25.0, max(self.budget, 1.0)
        else:
            before, after = 2 * self.budget, self.budget
        taken = set()
        background = {}
        for d in self.deadlines:
            lo = max(d - before * 1_000_000, 0)
            hi = d + after * 1_000_000
            for e in self.durations:
                if e.cat not in (UPLOAD, COMPILE, IO) or e.order in taken:
                    continue
                if e.ts <= hi and e.ts + e.dur >= lo and overlaps_window(e):
                    taken.add(e.order)
                    background.setdefault((e.cat, e.raw), []).append(ms(e.dur))
        self.background = sorted(sorted(background.items()), key=lambda kv: -max(kv[1]))

    # ---- the members ----
    def expected(self):
        """Members as the summary prints them; lists whose order is free among equal keys are marked."""
        pct = lambda xs: {"p50_ms": percentile(xs, 0.5), "p95_ms": percentile(xs, 0.95),
                          "p99_ms": percentile(xs, 0.99), "max_ms": percentile(xs, 1)}
        t = self.t
        v = self.values
        out = {}
        out["budget_ms"] = self.budget
        out["target_hz"] = self.target_hz
        regimes = []
        for (src, tgt), r in self.regimes:
            xs = r["intervals"]
            expected_interval = 1000 / tgt if tgt != 0 else percentile(xs, 0.5)
            tol = max(0.12 * expected_interval, 0.75)
            longer = [x > expected_interval + tol for x in xs]
            shorter = [x < expected_interval - tol for x in xs]
            pairs = sum(1 for i in range(1, len(xs))
                        if (longer[i - 1] and shorter[i]) or (shorter[i - 1] and longer[i]))
            regimes.append(dict({"basis": "present_submission", "physical_scanout": False, "source_hz": src,
                                 "target_hz": tgt, "frames": r["frames"], "intervals": len(xs),
                                 "target_sets": len(r["sets"]), "first_timestamp_ns": r["first"],
                                 "last_timestamp_ns": r["last"], "expected_interval_ms": expected_interval},
                                **pct(xs), irregular_submission_intervals=sum(longer), long_short_pairs=pairs))
        out["presentation_regimes"] = regimes
        out["context_timeline"] = [{"timestamp_ns": e.ts, "name": e.name, "sequence": e.corr, "argument0": e.a0,
                                    "argument1": e.a1} for e in self.host_context]
        series = lambda name: self.counters.get(name, [])
        out["host_resources"] = {
            "available": len(series("Host.SystemCPUPercent")) > 0,
            "gpu_available": self.gpu_available,
            "system_cpu_p95_percent": self.system_p95,
            "system_cpu_max_percent": percentile(series("Host.SystemCPUPercent"), 1),
            "external_cpu_p95_percent": percentile(series("Host.ExternalCPUPercent"), 0.95),
            "external_cpu_max_percent": percentile(series("Host.ExternalCPUPercent"), 1),
            "external_gpu_p95_percent": percentile(series("Host.ExternalGPUPercent"), 0.95),
            "external_gpu_max_percent": percentile(series("Host.ExternalGPUPercent"), 1),
            "available_memory_p05_mib": percentile(series("Host.AvailableMemoryMiB"), 0.05),
            "resource_pressure_observed": self.resource_pressure,
            "external_pressure_observed": self.external_pressure,
            "correlation_method": "resource_sample_window_overlap",
            "deadline_event_count": len(self.deadlines),
            "pressure_correlated_sample_window_count": self.pressure_windows,
            "correlated_external_cpu_max_percent": self.correlated_cpu,
            "correlated_external_gpu_max_percent": self.correlated_gpu,
            "guest_deschedule_deadline_match_count": self.guest_matches,
            "guest_deschedule_max_off_cpu_ms": self.guest_max_off,
            "top_external_processes": Ranked([{"identity": ident.decode(), "cpu_p95_percent": c["cpu_p95"],
                                               "cpu_max_percent": c["cpu_max"], "gpu_p95_percent": c["gpu_p95"],
                                               "gpu_max_percent": c["gpu_max"], "working_set_max_mib": c["ws_max"]}
                                              for ident, c in self.contributors][:8],
                                             lambda x: max(x["cpu_p95_percent"], x["gpu_p95_percent"])),
            "correlated_external_processes": Ranked([{"identity": ident.decode(), "cpu_percent": p["cpu"],
                                                      "gpu_percent": p["gpu"], "working_set_mib": p["ws"]}
                                                     for ident, p in self.correlated_processes][:8],
                                                    lambda x: max(x["cpu_percent"], x["gpu_percent"])),
        }
        out["deadline_correlations"] = {
            "causality": "temporal_overlap_only",
            "engine_background_stages": Ranked([{"category": CATEGORIES[cat], "name": name.decode(),
                                                 "count": len(xs), "p95_ms": percentile(xs, 0.95),
                                                 "max_ms": percentile(xs, 1)}
                                                for (cat, name), xs in self.background][:12],
                                               lambda x: x["max_ms"]),
        }
        out["analysis_warmup_frames"] = self.effective_warmup
        out["analysis_cooldown_frames"] = self.cooldown_frames
        out["observed_output_intervals"] = dict({"source": self.source, "count": len(self.observed)},
                                                **pct(self.observed), effective_hz=self.effective_hz,
                                                configured_rate_error_percent=self.rate_error)
        c = self.cad
        out["cadence_detection"] = {
            "available": len(self.observed) > 0, "source": self.source, "expected_interval_ms": self.budget,
            "tolerance_ms": self.tolerance, "micro_stutter_threshold_ms": self.micro,
            "early_interval_count": c["early"], "late_interval_count": c["late"],
            "deviation_count": c["deviation"], "micro_stutter_count": c["micro"],
            "severe_stutter_count": c["severe"], "alternating_long_short_pair_count": c["pairs"],
            "micro_stutter_ratio": self.micro_ratio, "alternating_long_short_ratio": self.pair_ratio,
            "rms_error_ms": self.rms, "max_error_ms": self.max_error, "within_tolerance": self.within}
        stages = []
        for name in self.ranked_threads:
            wall, cpu, off = self.thread_exec[name]
            stages.append({"name": name.decode(), "count": len(wall), "wall_p50_ms": percentile(wall, 0.5),
                           "wall_p95_ms": percentile(wall, 0.95), "cpu_p50_ms": percentile(cpu, 0.5),
                           "cpu_p95_ms": percentile(cpu, 0.95), "off_cpu_p50_ms": percentile(off, 0.5),
                           "off_cpu_p95_ms": percentile(off, 0.95), "off_cpu_max_ms": percentile(off, 1)})
        out["thread_execution"] = {"available": bool(stages), "clock": "thread_cpu_time",
                                   "resolution_status": "PLATFORM_THREAD_CPU_CLOCK",
                                   "stages": Ranked(stages, lambda x: x["off_cpu_p95_ms"])}
        out["presentation_event_ownership"] = {
            "capture_enqueued_count": t["enqueued"], "capture_dequeued_count": t["dequeued"],
            "capture_dequeued_skipped_count": t["dequeued_skipped"],
            "capture_dequeued_coalesced_count": t["dequeued_coalesced"],
            "interpolation_set_published_count": t["published"], "interpolation_resolved_count": t["resolved"],
            "interpolation_resolved_matched_count": t["matched"],
            "interpolation_resolved_generated_count": t["generated"],
            "interpolation_resolved_consumed_count": t["consumed"], "framebuffer_mismatch_count": t["mismatch"],
            "framebuffer_mismatch_detected_count": t["mismatch"],
            "framebuffer_mismatch_presented_count": t["mismatch_presented"],
            "framebuffer_mismatch_rejected_count": t["mismatch_rejected"],
            "workload_framebuffer_inventory_count": t["inventory"],
            "workload_framebuffer_owner_matched_count": t["owner_matched"],
            "workload_framebuffer_owner_missing_count": t["owner_missing"],
            "diagnostic_capture_queued_count": t["capture_queued"],
            "diagnostic_capture_completed_count": t["capture_completed"],
            "diagnostic_capture_content_count": t["capture_content"],
            "diagnostic_capture_blank_output_count": t["capture_blank"],
            "diagnostic_capture_completion_missing_count": max(t["capture_queued"] - t["capture_completed"], 0),
            "early_present_decision_count": t["early_decisions"],
            "early_present_enabled_count": t["early_enabled"],
            "early_present_candidate_count": t["early_candidates"],
            "early_present_submitted_count": t["early_submitted"],
            "early_present_submission_miss_count": t["early_misses"],
            "coalesced_duplicate_workload_count": t["coalesced_duplicates"]}
        out["manual_pacing_deadline_overshoot"] = dict({"count": len(self.overshoots),
                                                        "tolerance_ms": self.tolerance,
                                                        "over_tolerance_count": self.over_tolerance},
                                                       **pct(self.overshoots))
        out["fifo_rate_calibration"] = {
            "observation_count": t["fifo_observations"], "applied": self.fifo_applied,
            "completion_id": self.fifo_completion, "advertised_hz": self.fifo_advertised,
            "observed_hz": self.fifo_observed,
            "effective_hz": self.fifo_calibrated if self.fifo_calibrated != 0 else self.fifo_advertised}
        out["fifo_queue_health"] = {
            "available": self.depth_count > 0 and self.fifo_mode, "minimum_required_depth": self.min_depth,
            "observation_count": self.depth_count, "minimum_observed_depth": self.depth_min,
            "maximum_observed_depth": self.depth_max, "underflow_count": self.underflows,
            "continuously_saturated": self.saturated, "submission_timing_is_scanout_timing": False}
        out["scanout_intervals"] = dict({"available": len(self.dominant_scanout) >= ENOUGH,
                                         "regime": "dominant_steady_interpolation", "target_hz": self.target_hz,
                                         "target_set_count": len(self.target_sets),
                                         "count": len(self.dominant_scanout)},
                                        **pct(self.dominant_scanout), stutter_count=len(self.scanout_stutters))
        out["scanout_intervals_all_regimes"] = dict(
            {"count": len(v["scanout"])}, **pct(v["scanout"]),
            excluded_from_headline=max(len(v["scanout"]) - len(self.dominant_scanout), 0))
        out["desktop_output_intervals"] = dict({"available": len(v["desktop"]) >= ENOUGH,
                                                "source": "dxgi_output_duplication", "count": len(v["desktop"])},
                                               **pct(v["desktop"]), stutter_count=len(self.desktop_stutters))
        out["display_queue_model"] = {
            "available": self.vblank_observed and self.displayed_observed,
            "source": "dwm_composition_timing_fifo_queue_model", "vblank_count": len(v["vblank"]),
            "vblank_p50_ms": percentile(v["vblank"], 0.5), "vblank_p95_ms": percentile(v["vblank"], 0.95),
            "displayed_frame_count": len(v["displayed"]), "displayed_p50_ms": percentile(v["displayed"], 0.5),
            "displayed_p95_ms": percentile(v["displayed"], 0.95),
            "displayed_p99_ms": percentile(v["displayed"], 0.99), "displayed_max_ms": percentile(v["displayed"], 1),
            "displayed_stutter_count": len(self.displayed_stutters),
            "analysis_underrun_count": self.analysis_underruns, "raw_underrun_count": t["raw_underruns"]}
        out["presentation_completion_observations"] = dict(
            {"available": len(v["presentwait"]) >= ENOUGH or len(v["release"]) >= ENOUGH, "exact_timestamps": False,
             "source": self.completion_source, "count": len(self.completion)}, **pct(self.completion),
            stutter_count=len(self.completion_stutters))
        out["presentation_submission_intervals"] = dict(
            {"count": len(self.submission)}, **pct(self.submission), stutter_threshold_ms=self.severe,
            stutter_count=self.submission_stutters, late_submission_count=self.late_submissions)

        def snapshot(e):
            if e is None:
                return None
            f = e.a1
            return {"workload_id": e.corr, "set_id": e.a0, "presented": f & 0xFF, "available": (f >> 8) & 0xFF,
                    "claimed": (f >> 16) & 0xFF, "queued": (f >> 24) & 0xFF, "count": (f >> 32) & 0xFF,
                    "target_index": (f >> 40) & 0xFF, "skipped": bool((f >> 48) & 1),
                    "generated": bool((f >> 49) & 1), "producer_complete": bool((f >> 50) & 1),
                    "consumer_complete": bool((f >> 51) & 1)}

        both = self.pair[0] is not None and self.pair[1] is not None
        out["blocked_wait_snapshots"] = {
            "workload_reuse_count": len(self.reuse_blocked), "present_interpolation_count": len(self.present_blocked),
            "simultaneous_cycle_detected": both and self.separation <= 150_000_000,
            "impossible_present_target_detected": self.impossible is not None,
            "closest_separation_ms": ms(self.separation) if both else 0.0,
            "workload": snapshot(self.pair[0]), "present": snapshot(self.pair[1]),
            "impossible_present": snapshot(self.impossible)}
        out["runtime_vi_intervals"] = dict({"count": len(self.vi), "nominal_hz": 60, "deadline_ms": 25.0},
                                           **pct(self.vi), deadline_miss_count=self.vi_misses)
        out["runtime_vi_wake_deadline_misses"] = dict({"count": len(self.wake)}, **pct(self.wake),
                                                      skipped_retrace_count=self.skipped_retraces)
        ratio = lambda a, xs: a / len(xs) if xs else 0.0
        out["interpolation_deadlines"] = {
            "count": len(self.utilization), "miss_count": self.batch_misses,
            "miss_ratio": ratio(self.batch_misses, self.utilization),
            "active_work_excludes_presentation_synchronization": True, "source_hz": self.source_hz,
            "deadline_ms": 1000 / self.source_hz if self.source_hz else 0.0,
            "utilization_p50": percentile(self.utilization, 0.5),
            "utilization_p95": percentile(self.utilization, 0.95),
            "utilization_p99": percentile(self.utilization, 0.99),
            "utilization_max": percentile(self.utilization, 1), "wall_miss_count": self.batch_wall_misses,
            "wall_miss_ratio": ratio(self.batch_wall_misses, self.wall_utilization),
            "wall_utilization_p95": percentile(self.wall_utilization, 0.95),
            "excluded_synchronization_p95_ms": percentile(self.excluded_sync, 0.95)}
        vp_gap = t["coverage_samples"] > 29 and t["vp_total"] != 0 and t["vp_mapped"] * 100 < t["vp_total"] * 99
        dyn_gap = (t["dyn_samples"] > 29 and t["changed_vertices"] > 99 and
                   t["skipped_vertices"] * 100 >= t["changed_vertices"])
        out["interpolation_coverage"] = {
            "available": t["coverage_samples"] > 0, "samples": t["coverage_samples"],
            "view_projection_gap": vp_gap, "dynamic_vertex_gap": dyn_gap,
            "view_projections": {"mapped": t["vp_mapped"], "total": t["vp_total"],
                                 "ratio": t["vp_mapped"] / t["vp_total"] if t["vp_total"] else 0.0},
            "transforms": {"mapped": t["tf_mapped"], "total": t["tf_total"],
                           "ratio": t["tf_mapped"] / t["tf_total"] if t["tf_total"] else 0.0},
            "dynamic_vertices": {
                "samples": t["dyn_samples"], "changed_transforms": t["changed_transforms"],
                "interpolated_transforms": t["interpolated_transforms"],
                "skipped_transforms": t["skipped_transforms"],
                "count_mismatch_transforms": t["mismatch_transforms"], "changed_vertices": t["changed_vertices"],
                "interpolated_vertices": t["interpolated_vertices"], "skipped_vertices": t["skipped_vertices"],
                "coverage_ratio": (t["interpolated_vertices"] / t["changed_vertices"]
                                   if t["changed_vertices"] else 1.0)}}
        out["gpu_interpolation_transactions"] = {
            "available": len(self.tx_ms) > 0, "sample_interval": self.gpu_sample_interval,
            "observed_transactions": self.tx_observed, "complete_transactions": self.tx_complete,
            "complete_ratio": self.tx_complete / self.tx_observed if self.tx_observed else 0.0,
            **pct(self.tx_ms), "utilization_p95": percentile(self.tx_utilization, 0.95),
            "deadline_miss_count": self.gpu_misses, "deadline_miss_ratio": ratio(self.gpu_misses, self.tx_utilization)}
        out["interpolation_batch_sizes"] = [
            {"frames": frames, "count": len(s["wall"]), "wall_p50_ms": percentile(s["wall"], 0.5),
             "wall_p95_ms": percentile(s["wall"], 0.95), "active_p50_ms": percentile(s["active"], 0.5),
             "active_p95_ms": percentile(s["active"], 0.95), "active_deadline_miss_count": s["active_misses"],
             "gpu_observed_transactions": s["observed"], "gpu_complete_transactions": s["complete"],
             "gpu_p95_ms": percentile(s["gpu"], 0.95), "gpu_p99_ms": percentile(s["gpu"], 0.99),
             "gpu_max_ms": percentile(s["gpu"], 1), "gpu_deadline_miss_count": s["gpu_misses"]}
            for frames, s in sorted(self.sizes.items())]
        out["slow_gpu_interpolation_transactions"] = Ranked(self.slow_tx[:20], lambda x: x["gpu_ms"])
        decisions = {"count": len(self.decisions)}
        for bit, key in enumerate(["frame_matching", "paused", "rate_eligible", "target_available",
                                   "presentation_superseded", "generated", "environment_disabled"]):
            decisions[key] = sum(1 for e in self.decisions if (e.a0 >> bit) & 1)
        out["interpolation_decisions"] = decisions
        out["gpu_frame_p95_ms"] = percentile(self.stage_stats[self.gpu_frame], 0.95) if self.gpu_frame else 0.0
        out["pacing_wait_p95_ms"] = percentile(self.stage_stats[self.pacing], 0.95) if self.pacing else 0.0
        out["stutter_analysis"] = {"threshold_ms": self.micro}
        out["slow_completion_observations"] = Ranked(
            [{"present_id": e.corr, "workload_id": e.a0, "target_set_id": e.a1, "interval_ms": ms(e.dur)}
             for e in self.completion_stutters[:20]], lambda x: x["interval_ms"])
        out["slow_scanouts"] = Ranked([self.slow_scanout(e) for e in self.scanout_stutters[:20]],
                                      lambda x: x["interval_ms"])
        ranked = lambda k: self.stage_stats[k]
        gpu_entries = [k for k in self.ranked if k[0] == GPU]
        out["gpu_stages"] = {"available": bool(gpu_entries), "entries": Ranked(
            [{"name": k[1].decode(), "count": len(ranked(k)), "mean_ms": sum(ranked(k)) / len(ranked(k)),
              "p95_ms": percentile(ranked(k), 0.95), "p99_ms": percentile(ranked(k), 0.99),
              "max_ms": percentile(ranked(k), 1)} for k in gpu_entries[:40]], lambda x: x["p95_ms"])}
        draws = sorted([k for k in gpu_entries if k[1].startswith(b"GPU.Draw.")], key=lambda k: -sum(ranked(k)))
        out["gpu_draw_breakdown"] = {"available": bool(draws), "entries": Ranked(
            [{"name": k[1].decode(), "count": len(ranked(k)), "total_ms": sum(ranked(k)),
              "mean_ms": sum(ranked(k)) / len(ranked(k)), "p95_ms": percentile(ranked(k), 0.95),
              "max_ms": percentile(ranked(k), 1)} for k in draws], lambda x: x["total_ms"])}
        hot = sorted(self.hotspots.items(), key=lambda kv: -kv[1]["total"])[:40]
        out["gpu_draw_hotspots"] = {"available": bool(self.hotspots), "entries": Ranked(
            [{"name": name.decode(), "shader_hash_low32": "%08X" % h, "samples": s["samples"], "faces": s["faces"],
              "total_ms": s["total"], "mean_ms": s["total"] / s["samples"],
              "p95_ms": percentile(s["durations"], 0.95), "max_ms": percentile(s["durations"], 1)}
             for (name, h), s in hot], lambda x: x["total_ms"])}
        out["producer_evidence"] = {"scope": "retained_events", "validated": False,
                                    "event_counts": {name.decode(): count
                                                     for name, count in sorted(self.all_names.items())}}
        displayed_output = len(self.dominant_scanout) >= ENOUGH or len(v["desktop"]) >= ENOUGH
        has = lambda cat: any(k[0] == cat for k in self.ranked)
        prefix = lambda p: any(name.startswith(p) for name in self.all_names)
        out["coverage"] = {
            "cpu_phases": has(CPU), "thread_cpu_time_spans": bool(self.ranked_threads),
            "frame_production_and_backpressure": prefix(b"FrameProduction."),
            "buffered_queue_id_correlation": False, "output_marker_every_present": False,
            "critical_presentation_slow_stages_complete": False,
            "cadence_observations_excluded_from_causes": True, "rate_aware_interpolation_classification": True,
            "completed_scanout_timing": len(self.dominant_scanout) >= ENOUGH,
            "desktop_output_change_timing": len(v["desktop"]) >= ENOUGH,
            "display_vblank_timing": self.vblank_observed,
            "fifo_display_queue_model": self.vblank_observed and self.displayed_observed,
            "fifo_pending_depth_underrun_detection": self.fifo_mode,
            "present_wait_completion_timing": len(v["presentwait"]) >= ENOUGH,
            "swapchain_image_release_observation_timing": len(v["release"]) >= ENOUGH,
            "physical_scanout_observed": len(self.dominant_scanout) >= ENOUGH,
            "displayed_output_observed": displayed_output,
            "graphics_action_queue_and_work_timing": prefix(b"FrameProduction.GraphicsTaskAction"),
            "source_frame_deadline_accounting": prefix(b"FrameProduction.RuntimeVI"),
            "micro_stutter_and_long_short_detection": prefix(b"Present.Submitted"),
            "aggregate_gpu_transaction_accounting": bool(self.tx_ms),
            "gpu_pass_durations": self.gpu_frame is not None,
            "queue_and_fence_waits": has(WAIT), "shader_compilation_sampled": has(COMPILE),
            "resource_uploads_sampled": has(UPLOAD),
            "gpu_instrumentation_requested": self.gpu_instrumentation,
            "gpu_frame_sample_interval": self.gpu_sample_interval,
            "host_process_cpu_sampling": len(series("Host.SystemCPUPercent")) > 0,
            "host_process_gpu_sampling": self.gpu_available}
        out["ranked_stages"] = Ranked(
            [{"category": CATEGORIES[k[0]], "name": k[1].decode(), "count": len(ranked(k)),
              "mean_ms": sum(ranked(k)) / len(ranked(k)), "p50_ms": percentile(ranked(k), 0.5),
              "p95_ms": percentile(ranked(k), 0.95), "p99_ms": percentile(ranked(k), 0.99),
              "max_ms": percentile(ranked(k), 1)} for k in self.ranked[:40]], lambda x: x["p95_ms"])
        counters = []
        for name in sorted(self.counters, key=lambda n: n.encode()):
            xs = self.counters[name]
            total = 0.0
            for x in xs:
                total += x
            counters.append({"name": name, "count": len(xs), "mean": total / len(xs), "min": percentile(xs, 0),
                             "p95": percentile(xs, 0.95), "max": percentile(xs, 1), "last": xs[-1]})
        out["counters"] = counters
        return out

    def slow_scanout(self, m):
        batch = None
        for e in self.durations:
            if e.name == "Workload.InterpolationBatch" and e.corr == m.a0 and (batch is None or e.dur > batch.dur):
                batch = e
        batch_ms = ms(batch.dur) if batch else 0.0
        src = high(batch.a1) if batch else 0
        deadline = 1000 / src if src else 0.0
        gpu = 0.0
        for e in self.durations:
            if e.name == "GPU.Frame" and e.a0 == m.a0 and (m.a1 == 0 or e.a1 == m.a1):
                gpu += ms(e.dur)
        return {"present_id": m.corr, "workload_id": m.a0, "target_set_id": m.a1, "interval_ms": ms(m.dur),
                "interpolation_batch_ms": batch_ms, "source_deadline_ms": deadline,
                "batch_deadline_miss": 0 < deadline < batch_ms, "gpu_workload_ms": gpu}


class Ranked(list):
    """A list sorted by a key, largest first, whose equal keys may come in any order."""

    def __init__(self, items, key):
        super().__init__(items)
        self.key = key


TOLERANCE = 0.0005 + 1e-9


def compare(path, expected, actual, problems):
    if isinstance(expected, bool) or expected is None or isinstance(expected, str):
        if expected != actual or type(expected) is not type(actual):
            problems.append(f"{path}: expected {expected!r}, file has {actual!r}")
    elif isinstance(expected, int):
        if isinstance(actual, bool) or not isinstance(actual, int) or actual != expected:
            problems.append(f"{path}: expected {expected}, file has {actual!r}")
    elif isinstance(expected, float):
        if isinstance(actual, bool) or not isinstance(actual, (int, float)) or abs(actual - expected) > TOLERANCE:
            problems.append(f"{path}: expected {expected:.6f}, file has {actual!r}")
    elif isinstance(expected, dict):
        if not isinstance(actual, dict):
            problems.append(f"{path}: expected an object, file has {actual!r}")
            return
        if isinstance(expected, dict) and path.endswith("event_counts") and list(actual) != list(expected):
            problems.append(f"{path}: names {list(actual)} instead of {list(expected)}")
        for key, value in expected.items():
            if key not in actual:
                problems.append(f"{path}.{key}: missing")
            else:
                compare(f"{path}.{key}", value, actual[key], problems)
    elif isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            problems.append(f"{path}: expected {len(expected)} elements, file has "
                            f"{len(actual) if isinstance(actual, list) else actual!r}")
            return
        if isinstance(expected, Ranked):
            # Sorted, largest first; equal keys may come in any order, so each
            # element is matched with an expected one of the same key.
            keys = [expected.key(a) for a in actual]
            if any(keys[i] < keys[i + 1] - TOLERANCE for i in range(len(keys) - 1)):
                problems.append(f"{path}: not sorted, largest first: {keys}")
            left = list(expected)
            for i, a in enumerate(actual):
                for j, e in enumerate(left):
                    trial = []
                    compare(f"{path}[{i}]", e, a, trial)
                    if not trial:
                        del left[j]
                        break
                else:
                    trial = []
                    compare(f"{path}[{i}]", expected[i], a, trial)
                    problems.extend(trial or [f"{path}[{i}]: no expected element matches {a!r}"])
        else:
            for i, (e, a) in enumerate(zip(expected, actual)):
                compare(f"{path}[{i}]", e, a, problems)
    else:
        raise TypeError(f"{path}: {expected!r}")


def load_events(path):
    events = []
    with open(path, "rb") as f:
        for order, line in enumerate(f):
            if line.strip():
                events.append(E(json.loads(line), order))
    return events


def main():
    with open(sys.argv[1]) as f:
        settings = json.load(f)
    events = load_events(sys.argv[2])
    with open(sys.argv[3], "rb") as f:
        summary = json.loads(f.read())
    expected = Model(settings, events).expected()
    problems = []
    for key, value in expected.items():
        if key not in summary:
            problems.append(f"{key}: missing from the summary")
        else:
            compare(key, value, summary[key], problems)
    for line in problems[:60]:
        print(line)
    if len(problems) > 60:
        print(f"... and {len(problems) - 60} more")
    if not problems:
        print(f"agree: {len(expected)} members over {len(events)} events")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
