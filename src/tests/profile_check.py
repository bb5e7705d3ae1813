#!/usr/bin/env python3
"""Reads the files a profiled run of the program left beside its output and
prints what the profiler end-to-end test compares, one fact a line.

    profile_check.py detailed FOLDER SUMMARY_MODEL
    profile_check.py passive FOLDER
    profile_check.py gpu FOLDER

FOLDER holds "run.json" (the trace) and the files named after it.
"""

import hashlib
import json
import os
import subprocess
import sys
import tempfile

KINDS = {"X": 0, "i": 1, "C": 2}
GPU_TRACK = 4294967294


def load(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return json.loads(f.read())


def artifacts(folder, receipt):
    """Each artifact against its file: 'name=match', '=mismatch' or '=missing'."""
    files = {"trace": "run.json", "summary": "run.json.summary.json", "startup": "run.json.startup.json",
             "journal": "run.json.journal.jsonl"}
    out = []
    for name, artifact in receipt["artifacts"].items():
        path = os.path.join(folder, files[name])
        if not os.path.exists(path):
            out.append(name + "=missing")
            continue
        data = open(path, "rb").read()
        good = hashlib.sha256(data).hexdigest() == artifact["sha256"] and len(data) == artifact["bytes"]
        out.append(name + ("=match" if good else "=mismatch"))
    return " ".join(out)


def events(trace):
    return [e for e in trace["traceEvents"] if e.get("ph") != "M"]


def model_agrees(trace, model):
    """Feeds the trace's events to the summary's model as journal lines."""
    meta = trace["metadata"]
    texts = {k: v for k, v in meta.items() if isinstance(v, str)}
    folder = tempfile.mkdtemp(prefix="xelu_e2e_model_")
    lines = os.path.join(folder, "events.jsonl")
    with open(lines, "w") as f:
        for e in events(trace):
            a = e["args"]
            kind = KINDS.get(e.get("ph"), 3)
            f.write(json.dumps({
                "name": e["name"], "category": e["cat"], "kind": kind, "timestamp_ns": a["timestamp_ns"],
                "duration_ns": a["duration_ns"], "thread_cpu_duration_ns": a.get("thread_cpu_duration_ns", 0),
                "correlation_id": a["correlation_id"], "argument0": a["argument0"], "argument1": a["argument1"],
                "value": a.get("value", 0) if kind == 2 else 0,
                "thread_cpu_measured": "thread_cpu_duration_ns" in a}) + "\n")
    settings = os.path.join(folder, "settings.json")
    with open(settings, "w") as f:
        json.dump({"warmup": int(os.environ["XELU_E2E_WARMUP"]), "cooldown": int(os.environ["XELU_E2E_COOLDOWN"]),
                   "budget_ms": meta["budget_ms"], "gpu_frame_sample_interval": trace["gpu_sample_interval"] or 1,
                   "gpu_instrumentation": trace["gpu_sample_interval"] != 0, "metadata": texts}, f)
    done = subprocess.run([sys.executable, model, settings, lines, os.path.join(os.environ["XELU_E2E_FOLDER"],
                                                                               "run.json.summary.json")],
                          capture_output=True, text=True)
    return done.stdout.splitlines()[0] if done.stdout else done.stderr.strip()


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    os.environ["XELU_E2E_FOLDER"] = folder
    receipt = load(folder, "run.json.completion.json")
    trace = load(folder, "run.json")
    summary = load(folder, "run.json.summary.json")
    startup = load(folder, "run.json.startup.json")
    names = {e["name"] for e in events(trace)}
    print("schemas", receipt["schema"], trace["schema"], summary["schema"], startup["schema"])
    print("written", receipt["trace_written"], receipt["summary_written"], "verified", receipt["content_verified"])
    print("disposition", receipt["journal_disposition"], ",".join(receipt["artifacts"]))
    print("artifacts", artifacts(folder, receipt))
    print("capture_mode", trace["capture_mode"])
    # jq reads every report, and the journal line by line.
    for name in ("run.json", "run.json.summary.json", "run.json.completion.json", "run.json.startup.json",
                 "run.json.journal.jsonl"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            lines = subprocess.run(["jq", "-c", ".", path], capture_output=True, text=True, check=True).stdout
            if name.endswith(".jsonl") and len(lines.splitlines()) != sum(1 for _ in open(path)):
                print("jq", name, "differs")
    if mode == "detailed":
        journal = os.path.join(folder, "run.json.journal.jsonl")
        if os.path.exists(journal):
            for line in open(journal):
                json.loads(line)
        print("journal", "kept" if os.path.exists(journal) else "removed",
              "live", "kept" if os.path.exists(os.path.join(folder, "run.json.live.json")) else "removed")
        for g in (1, 2):
            base = os.path.join(folder, "run.json.snapshot-%d.json" % g)
            load(folder, base + ".summary.json")
            count = sum(1 for line in open(base + ".journal.jsonl") if json.loads(line))
            print("snapshot", g, "whole", count > 1)
        status = load(folder, "control/status.json")
        print("status", status["result"], status["last_request"], status["snapshot_generation"])
        named = [e for e in trace["traceEvents"] if e.get("ph") == "M" and e["args"]["name"]]
        print("named threads", len(named) >= 3, "host", "Host.SystemCPUPercent" in names)
        print("events", "FrameProduction.RuntimeVI" in names, "Present.Submitted" in names)
        print("scope", summary["analysis_scope"])
        print("model", model_agrees(trace, sys.argv[3]))
    elif mode == "passive":
        print("audio", sum(1 for e in events(trace) if e["name"] == "Audio.CallbackEnd") > 0,
              "journal", os.path.exists(os.path.join(folder, "run.json.journal.jsonl")))
    elif mode == "gpu":
        pairs = sum(1 for e in events(trace) if e["name"] == "GPU.ClockPair" and e["ph"] == "i")
        frames = [e["tid"] for e in events(trace) if e["name"] == "Renderer.Frame"]
        print("clock pairs", pairs > 0, "frames on the gpu track", bool(frames) and all(t == GPU_TRACK for t in frames))


if __name__ == "__main__":
    main()
