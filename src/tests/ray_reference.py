#!/usr/bin/env python3
"""Where rays meet the demo level's room, in double precision: the room is
the box [-half, half] x [floor, ceiling] x [-half, half] whose six faces are
each two triangles. Arguments: half floor ceiling, then for each ray
ox oy oz dx dy dz distance. Prints one line per ray: "hit x y z nx ny nz"
with the unit normal facing into the room, or "miss"."""
import sys


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def triangles(half, floor, ceiling):
    """Each face as two triangles, with its inward normal."""
    faces = [
        ([0, 1, 0], [[-half, floor, -half], [half, floor, -half], [half, floor, half], [-half, floor, half]]),
        ([0, -1, 0], [[-half, ceiling, -half], [half, ceiling, -half], [half, ceiling, half], [-half, ceiling, half]]),
        ([1, 0, 0], [[-half, floor, -half], [-half, ceiling, -half], [-half, ceiling, half], [-half, floor, half]]),
        ([-1, 0, 0], [[half, floor, -half], [half, ceiling, -half], [half, ceiling, half], [half, floor, half]]),
        ([0, 0, 1], [[-half, floor, -half], [half, floor, -half], [half, ceiling, -half], [-half, ceiling, -half]]),
        ([0, 0, -1], [[-half, floor, half], [half, floor, half], [half, ceiling, half], [-half, ceiling, half]]),
    ]
    for normal, q in faces:
        yield normal, (q[0], q[1], q[2])
        yield normal, (q[0], q[2], q[3])


def meet(origin, ray, tri):
    a, b, c = tri
    e1, e2 = sub(b, a), sub(c, a)
    p = cross(ray, e2)
    det = dot(e1, p)
    if abs(det) < 1e-12:
        return None
    s = sub(origin, a)
    u = dot(s, p) / det
    if u < 0 or u > 1:
        return None
    q = cross(s, e1)
    v = dot(ray, q) / det
    if v < 0 or u + v > 1:
        return None
    t = dot(e2, q) / det
    return t if 0 <= t <= 1 else None


def main():
    values = [float(v) for v in sys.argv[1:]]
    half, floor, ceiling = values[:3]
    rays = values[3:]
    for k in range(0, len(rays), 7):
        o = rays[k:k + 3]
        d = rays[k + 3:k + 6]
        distance = rays[k + 6]
        ray = [d[i] * distance for i in range(3)]
        best = None
        for normal, tri in triangles(half, floor, ceiling):
            t = meet(o, ray, tri)
            if t is not None and (best is None or t < best[0]):
                best = (t, normal)
        if best is None:
            print("miss")
        else:
            t, n = best
            print("hit " + " ".join(repr(o[i] + t * ray[i]) for i in range(3)) + " " + " ".join(str(v) for v in n))


main()
