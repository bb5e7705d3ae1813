#!/usr/bin/env python3
"""The grapple's geometry written out from its rules, in double precision,
for the tests to compare with. One query a line on standard input, one
answer a line on standard output:

  watch px py pz fx fy fz        -> x y z (the cable's start point)
  bounds y floor1 floor2 top h   -> below above | fail
  route qx qy qz dx dz below above ax ay az bx by bz cx cy cz ...
                                 -> lx ly lz cx cy cz | decline
  anchor ox oy oz dx dy dz wall_z radius
                                 -> x y z (where a pull at the wall across
                                    x at wall_z that the ray meets ends)
  landing px py pz x0 x1 z0 z1 top floor stand
                                 -> x y z (where a body let go at p comes to
                                    rest: straight down onto a ledge of
                                    height top over [x0,x1] x [z0,z1], else
                                    onto the floor, stand above it)
"""
import math
import sys

EPS = 0.0001


def length(v):
    return math.sqrt(sum(c * c for c in v))


def scale(v, s):
    return [c * s for c in v]


def add(a, b):
    return [x + y for x, y in zip(a, b)]


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def usable(l):
    return math.isfinite(l) and l > EPS


def watch(p, f):
    fl = length(f)
    if not usable(fl):
        return [p[0] - 0.36, p[1], p[2]]
    f = scale(f, 1 / fl)

    def down(u):
        ul = length(u)
        return scale(u, -0.77 / ul) if usable(ul) else [0.0, 0.0, 0.0]

    r = [-f[2], 0.0, f[0]]
    rl = length(r)
    if usable(rl):
        side = scale(r, 1 / rl)
        if length(side) >= 0.99:
            return add(add(add(p, scale(f, 2)), scale(side, -0.36)), down(cross(side, f)))
    return add(add(add(p, scale(f, 2)), [-0.36, 0, 0]), down([0, -f[2], f[1]]))


def bounds(y, f1, f2, top, h):
    floor = (f1 + f2) / 2
    if not all(math.isfinite(v) for v in (y, floor, top, h)) or not (floor <= y <= top) or not h > 0:
        return None
    below = max(y - floor, h)
    above = max(top - y, 1.0)
    return below, above


def walls(q, h, triangles):
    for a, b, c in triangles:
        n = cross(sub(b, a), sub(c, a))
        nl = length(n)
        if not usable(nl):
            continue
        n = scale(n, 1 / nl)
        if abs(n[1]) >= 0.75:
            continue
        denom = dot(h, n)
        if abs(denom) < EPS:
            continue
        t = dot(sub(a, q), n) / denom
        if not math.isfinite(t) or t < 0:
            continue
        yield (a, b, c), n, denom, t


def route(q, destination, below, above, triangles):
    h = [destination[0] - q[0], 0.0, destination[1] - q[2]]
    hl = length(h)
    if not usable(hl):
        return None
    h = scale(h, 1 / hl)
    lift, tmax = q[1], 0.0
    for triangle, _, _, t in walls(q, h, triangles):
        for v in triangle:
            lift = max(lift, v[1] + below + 0.1)
        tmax = max(tmax, t)
    if not (tmax > 0 and lift > q[1]):
        return None
    lifted = [q[0], lift, q[2]]
    for (a, _, _), n, denom, _ in walls(q, h, triangles):
        turned = scale(n, -1) if denom >= 0 else n
        t_lift = dot(sub(a, lifted), n) / denom
        m = scale(turned, -1)
        ml = length(m)
        m = scale(m, 1 / ml) if usable(ml) else [0.0, 0.0, 0.0]
        clearance = 0.55 * math.sqrt(m[0] ** 2 + m[2] ** 2) + (below if m[1] >= 0 else above) * abs(m[1]) + 0.1
        tmax = max(tmax, t_lift + clearance / abs(denom))
    return lifted, [q[0] + h[0] * tmax, lift, q[2] + h[2] * tmax]


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        values = [float(w) for w in words[1:]]
        if words[0] == "watch":
            print("%.9f %.9f %.9f" % tuple(watch(values[0:3], values[3:6])))
        elif words[0] == "bounds":
            b = bounds(*values)
            print("fail" if b is None else "%.9f %.9f" % b)
        elif words[0] == "route":
            q, destination, below, above = values[0:3], values[3:5], values[5], values[6]
            points = values[7:]
            triangles = [[points[i:i + 3], points[i + 3:i + 6], points[i + 6:i + 9]] for i in range(0, len(points), 9)]
            r = route(q, destination, below, above, triangles)
            print("decline" if r is None else "%.9f %.9f %.9f %.9f %.9f %.9f" % tuple(r[0] + r[1]))
        elif words[0] == "anchor":
            o, d, wall_z, radius = values[0:3], values[3:6], values[6], values[7]
            t = (wall_z - o[2]) / d[2]
            anchor = add(o, scale(d, t))
            # The wall's normal turned to face the ray's origin; horizontal,
            # so the standing point is the radius in front of it.
            n = [0.0, 0.0, -1.0 if o[2] < wall_z else 1.0]
            print("%.9f %.9f %.9f" % tuple(add(anchor, scale(n, radius))))
        elif words[0] == "landing":
            p, (x0, x1, z0, z1, top, floor, stand) = values[0:3], values[3:10]
            over = x0 <= p[0] <= x1 and z0 <= p[2] <= z1
            ground = top if over and p[1] - stand >= top else floor
            print("%.9f %.9f %.9f" % (p[0], ground + stand, p[2]))
        else:
            raise SystemExit("unknown query " + words[0])
        sys.stdout.flush()


if __name__ == "__main__":
    main()
