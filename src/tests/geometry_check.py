#!/usr/bin/env python3
"""Reads what the geometry profiler left beside a profiled run's trace and
prints what the geometry end-to-end test compares, one fact a line.

    geometry_check.py FOLDER GEOMETRY_FILES

FOLDER holds "run.json" (the trace) and the files named after it;
GEOMETRY_FILES is the profiler's reader of records and depth files, run on
every file with the checksum of its event.

Lines:
  metadata KEY=VALUE ...            the geometry entries of the trace's metadata
  raster states S submitted S       "some" when the captured draws' raster
                                    instants are in the trace, else "none"
  groups completed C failed F
  files cpu N gpu M depth K
  cube W O x0 y0 ... x7 y7         the native positions of the cube's corners
  agree W O REBUILT GPU             the largest distance of the rebuilt and
                                    the GPU positions from the native ones
  depth W O P WIDTH HEIGHT          the depth file of each pair whose depth
                                    draws use the cube's vertices, then
                                    HEIGHT rows of 0/1: 1 where the pixel's
                                    minimum is below the largest value of
                                    the file (the clear depth)
Any fault prints a line beginning "bad".
"""

import json
import math
import os
import struct
import subprocess
import sys

CUBE_HALF = 50.0


def reader(tool, *args):
    out = subprocess.run([sys.executable, tool] + [str(a) for a in args], capture_output=True, text=True)
    return out.stdout.splitlines()


def floats(value):
    return (struct.unpack("<f", struct.pack("<I", value >> 32))[0],
            struct.unpack("<f", struct.pack("<I", value & 0xFFFFFFFF))[0])


def main(folder, tool):
    trace = json.load(open(os.path.join(folder, "run.json")))
    events = [e for e in trace["traceEvents"] if e.get("ph") != "M" and e["name"].startswith("Geometry.")]

    def named(name):
        return [e["args"] for e in events if e["name"] == name]

    meta = trace["metadata"]
    print("metadata " + " ".join("%s=%s" % (k, meta.get(k)) for k in (
        "producer.geometry.enabled", "producer.gpu_geometry.enabled", "producer.depth_coverage.enabled",
        "producer.gpu_geometry.position_encoding", "geometry_contract", "geometry_numeric_encoding",
        "geometry_position_stage")))
    states = named("Geometry.RasterResolution")
    submitted = named("Geometry.RasterSubmitted")
    print("raster states %s submitted %s" % ("some" if states else "none", "some" if submitted else "none"))

    statuses = [a["argument1"] for a in named("Geometry.AttachmentGroup")]
    print("groups completed %d failed %d" % (statuses.count(1), statuses.count(0)))

    base = os.path.join(folder, "run.json")
    records = {}
    counts = {"cpu": 0, "gpu": 0, "depth": 0}
    for kind, event in (("cpu", "Geometry.BinaryCPU"), ("gpu", "Geometry.BinaryGPU")):
        for a in named(event):
            w, o = a["correlation_id"], a["argument0"]
            lines = reader(tool, "records", "%s.geometry-%s-%d-%d.bin" % (base, kind, w, o), a["argument1"], "--dump")
            if not lines or not lines[0].endswith("crc ok"):
                print("bad %s file %d-%d: %s" % (kind, w, o, lines[:1]))
                continue
            counts[kind] += 1
            records[(kind, w, o)] = [tuple(int(v) for v in line.split()) for line in lines[1:]]

    shapes = {}
    for a in named("Geometry.DepthShape"):
        shapes[(a["correlation_id"], a["argument0"])] = (a["argument1"] >> 32, a["argument1"] & 0xFFFFFFFF)
    depth_maps = []
    for a in named("Geometry.DepthContent"):
        w, identity = a["correlation_id"], a["argument0"]
        o, p = identity >> 32, identity & 0xFFFFFFFF
        if (w, identity) not in shapes:
            print("bad depth %d-%d-%d: no shape" % (w, o, p))
            continue
        width, height = shapes[(w, identity)]
        lines = reader(tool, "depth", "%s.depth-%d-%d-%d.f32" % (base, w, o, p), a["argument1"], width, height)
        if not lines or not lines[0].endswith("adler ok"):
            print("bad depth %d-%d-%d: %s" % (w, o, p, lines[:1]))
            continue
        counts["depth"] += 1
        pairs = [[tuple(float(v) for v in cell.split("/")) for cell in row.split()] for row in lines[1:]]
        clear = max(high for row in pairs for _, high in row)
        depth_maps.append((w, o, p, width, height,
                           ["".join("1" if low < clear else "0" for low, _ in row) for row in pairs]))
    print("files cpu %d gpu %d depth %d" % (counts["cpu"], counts["gpu"], counts["depth"]))

    for (kind, w, o), cpu in sorted(records.items()):
        if kind != "cpu":
            continue
        by_vertex = {}
        for k, key, value in cpu:
            by_vertex.setdefault(key & 0xFFFFFFFF, {})[k] = value
        gpu = {}
        for k, key, value in records.get(("gpu", w, o), []):
            if k == 22:
                gpu[key & 0xFFFFFFFF] = floats(value)
        cube_vertices = set()
        corners = {}
        rebuilt_off = 0.0
        gpu_off = 0.0
        for j, r in by_vertex.items():
            if 1 not in r or 3 not in r:
                continue
            sx, sy = floats(r[1])
            sz, _ = floats(r[2])
            if not all(abs(abs(v) - CUBE_HALF) < 1e-6 for v in (sx, sy, sz)):
                continue
            cube_vertices.add(j)
            corner = (sx > 0) | ((sy > 0) << 1) | ((sz > 0) << 2)
            native = floats(r[3])
            corners.setdefault(corner, native)
            rebuilt_off = max(rebuilt_off, math.dist(native, floats(r[5])))
            if j not in gpu:
                print("bad cube vertex %d of %d-%d has no GPU position" % (j, w, o))
                continue
            gpu_off = max(gpu_off, math.dist(native, gpu[j]))
        if len(corners) != 8:
            continue
        print("cube %d %d %s" % (w, o, " ".join("%.4f %.4f" % corners[i] for i in range(8))))
        print("agree %d %d %.6f %.6f" % (w, o, rebuilt_off, gpu_off))
        # The pairs whose depth draws use the cube's vertices: the index
        # list from its pairs, each draw's range in it and its pair.
        indices = []
        ranges = {}
        pairs_of = {}
        for k, key, value in cpu:
            if k == 10:
                indices.append(value >> 32)
                if value & 0xFFFFFFFF != 0xFFFFFFFF:
                    indices.append(value & 0xFFFFFFFF)
            elif k == 15:
                ranges[key & 0xFFFFFFFF] = (value >> 32, value & 0xFFFFFFFF)
            elif k == 18:
                pairs_of[key & 0xFFFFFFFF] = value & 0xFFFFFFFF
        cube_pairs = {pairs_of[d] for d, (first, count) in ranges.items()
                      if d in pairs_of and cube_vertices & set(indices[first:first + count])}
        for map_w, map_o, p, width, height, rows in depth_maps:
            if (map_w, map_o) == (w, o) and p in cube_pairs:
                print("depth %d %d %d %d %d" % (w, o, p, width, height))
                for row in rows:
                    print(row)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
