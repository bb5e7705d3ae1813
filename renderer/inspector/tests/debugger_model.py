#!/usr/bin/env python3
"""A model of the draw-call debugger's colouring and picking, written from
the rules of the debugger rather than from its code.

  debugger_model.py colors  < fixture.json   -> {"colors": ..., "stats": ..., "address": ...}
  debugger_model.py pick    < fixture.json   -> {"lists": [[[pair, projection, call], ...], ...]}

Single-precision arithmetic is modelled by rounding every result of an
operation to the nearest float32 (one IEEE operation at a time).
"""
import json
import math
import struct
import sys

PERSPECTIVE, ORTHOGRAPHIC, RECTANGLE, TRIANGLE = 1, 2, 3, 4


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def to_byte(c):
    # c x 255 clamped to [0, 255], the nearest integer, an exact half going
    # toward zero.
    v = f32(c * 255.0)
    v = min(v, 255.0) if v > 0.0 else 0.0
    return int(math.ceil(v - 0.5))


def rgba8(r, g, b, a):
    return (to_byte(r) << 24) | (to_byte(g) << 16) | (to_byte(b) << 8) | to_byte(a)


def pseudo_random(seed):
    seed = (seed * 1664525 + 1013904223) % (1 << 32)
    return seed, (seed & 0xFFFFFF) / float(1 << 24)


HOVER = rgba8(1.0, 0.0, 1.0, 0.5)
NATIVE_ALL = rgba8(0.25, 0.75, 0.25, 0.5)
NATIVE_ANY = rgba8(0.25, 0.25, 0.75, 0.5)
NATIVE_NONE = rgba8(0.75, 0.25, 0.25, 0.5)
NATIVE_IGNORED = rgba8(0.25, 0.25, 0.25, 0.5)
GROUP_IGNORED = rgba8(0.25, 0.25, 0.25, 0.5)
AUTO_BASE = (0.0, 0.0, 0.25, 0.5)
ASSIGNED_BASE = (0.25, 0.0, 0.0, 0.5)


def group_color(fixture, call):
    index = call["minWorld"]
    group = fixture["worldGroups"][index]
    gid = fixture["groupIds"][group]
    if gid == 0:
        return GROUP_IGNORED
    seed = index if gid == 0xFFFFFFFF else gid
    seed, r1 = pseudo_random(seed)
    seed, r2 = pseudo_random(seed)
    if gid == 0xFFFFFFFF:
        r, g, b, a = AUTO_BASE
        return rgba8(r, f32(g + f32(0.25 * r2)), f32(b + f32(0.75 * r1)), a)
    r, g, b, a = ASSIGNED_BASE
    return rgba8(f32(r + f32(0.75 * r2)), f32(g + f32(0.25 * r1)), b, a)


def sampler_color(fixture, call):
    count = call["tileCount"]
    if count == 0:
        return NATIVE_IGNORED
    native = sum(1 for t in range(count) if fixture["rdpNative"][call["tileIndex"] + t])
    if native == count:
        return NATIVE_ALL
    return NATIVE_ANY if native > 0 else NATIVE_NONE


def colors(fixture):
    hover = fixture.get("hover", [0, 0, 0])
    stats = {"drawCalls": 0, "triangles": 0, "framebufferPairs": len(fixture["pairs"]), "rdramSynchronizations": 0}
    address = fixture.get("address", 0)
    result = []
    for j, pair in enumerate(fixture["pairs"]):
        if j == fixture.get("viewFramebuffer", -1):
            address = pair["depth"] if fixture.get("viewDepthBuffer", False) else pair["color"]
        if j == len(fixture["pairs"]) - 1 or pair.get("sync", False):
            stats["rdramSynchronizations"] += 1
        pair_colors = []
        for k, projection in enumerate(pair["projections"]):
            projection_colors = []
            for l, call in enumerate(projection["calls"]):
                stats["drawCalls"] += 1
                stats["triangles"] += call.get("tri", 0)
                if [j, k, l] == hover:
                    color = fixture["previous"]
                elif fixture.get("viewNativeSamplers", False):
                    color = sampler_color(fixture, call)
                elif fixture.get("viewTransformGroups", False) and projection["type"] in (PERSPECTIVE, ORTHOGRAPHIC):
                    color = group_color(fixture, call)
                else:
                    color = 0
                projection_colors.append(color)
            pair_colors.append(projection_colors)
        result.append(pair_colors)
    return {"colors": result, "stats": stats, "address": address}


def round_half_away(x):
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def cross(ax, ay, bx, by):
    return f32(f32(ax * by) - f32(ay * bx))


def weights(p, a, b, c):
    """Barycentric weights (u, v) of corners b and c: p = a + u (b - a) + v (c - a),
    solved by Cramer's rule."""
    bax, bay = f32(b[0] - a[0]), f32(b[1] - a[1])
    cax, cay = f32(c[0] - a[0]), f32(c[1] - a[1])
    pax, pay = f32(p[0] - a[0]), f32(p[1] - a[1])
    d = cross(bax, bay, cax, cay)
    nu = cross(pax, pay, cax, cay)
    nv = cross(bax, bay, pax, pay)
    return divide(nu, d), divide(nv, d)


def divide(n, d):
    if d == 0.0:
        if n == 0.0 or math.isnan(n):
            return math.nan
        return math.copysign(math.inf, n) * (1 if math.copysign(1.0, d) > 0 else -1)
    return f32(n / d)


def corner(fixture, projection, call, t, v):
    if projection["type"] in (PERSPECTIVE, ORTHOGRAPHIC):
        vertex = fixture["faces"][call["faceStart"] + 3 * t + v]
        x, y, z, _ = fixture["screen"][vertex]
        return x, y, z
    x, y, z, w = fixture["tri"][call["triStart"] + 3 * t + v]
    return divide(x, w), divide(y, w), divide(z, w)


def pick_one(fixture, point):
    x, y = point
    rx, ry = round_half_away(f32(4.0 * x)), round_half_away(f32(4.0 * y))
    total = sum(len(p["calls"]) for pair in fixture["pairs"] for p in pair["projections"])
    candidates = []
    n = 0
    for j, pair in enumerate(fixture["pairs"]):
        for k, projection in enumerate(pair["projections"]):
            for l, call in enumerate(projection["calls"]):
                if projection["type"] == RECTANGLE:
                    ulx, uly, lrx, lry = call["rect"]
                    if lrx >= ulx and lry >= uly and ulx <= rx <= lrx and uly <= ry <= lry:
                        candidates.append((f32(1.0 - f32(float(n) / float(total))), (j, k, l)))
                    n += 1
                    continue
                for t in range(call["tri"]):
                    a, b, c = (corner(fixture, projection, call, t, v) for v in range(3))
                    u, v = weights((x, y), a, b, c)
                    if u >= 0.0 and v >= 0.0 and f32(u + v) <= 1.0:
                        depth = f32(f32(a[2] + f32(f32(b[2] - a[2]) * u)) + f32(f32(c[2] - a[2]) * v))
                        if 0.0 <= depth <= 1.0:
                            candidates.append((depth, (j, k, l)))
                            break
            if projection["type"] != RECTANGLE:
                n += len(projection["calls"])
    if not candidates:
        return None
    candidates.sort(key=lambda entry: entry[0])
    listed, seen = [], set()
    for depth, call in candidates:
        if call not in seen:
            seen.add(call)
            listed.append([depth, list(call)])
    return listed


def pick(fixture):
    return {"lists": [pick_one(fixture, point) for point in fixture["points"]]}


if __name__ == "__main__":
    fixture = json.load(sys.stdin)
    json.dump({"colors": colors, "pick": pick}[sys.argv[1]](fixture), sys.stdout)
