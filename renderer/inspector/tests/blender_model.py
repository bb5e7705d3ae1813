#!/usr/bin/env python3
"""The debugger's analysis of the RDP blender, written from its rules: for
every value of the blender's 16 bits of the other-mode low word (bits
16-31), each cycle type (0-3) and force blend off and on, one line:

  bits cycle force used computed simple approximation shown p0 o0 f0 p1 o1 f1
"""
import sys


def inputs(low, cycle):
    if cycle == 0:
        return (low >> 30) & 3, (low >> 26) & 3, (low >> 22) & 3, (low >> 18) & 3
    return (low >> 28) & 3, (low >> 24) & 3, (low >> 20) & 3, (low >> 16) & 3


def analyse(low, cycle_type, force):
    flags = [[0, 0, 0], [0, 0, 0]]  # passthrough, overflow, framebuffer
    if cycle_type in (2, 3):
        return 0, 0, 1, 0, 0, flags
    if cycle_type == 0 and not force:
        return 1, 0, 1, 0, 0, flags
    n = 1 if cycle_type == 0 else (2 if force else 1)
    used = 1 if cycle_type == 0 else 2
    for c in range(n):
        p, a, m, b = inputs(low, c)
        passthrough = a == 3 or b == 3 or (b == 0 and p == m)
        flags[c] = [int(passthrough), int(not passthrough and b != 0), int(p == 1 or m == 1)]
    hidden = (1, 0, 0)  # simple, approximation, shown
    exact = (0, 0, 1)

    def approximation_test():
        p0, a0, m0, b0 = inputs(low, 0)
        p1, a1, m1, b1 = inputs(low, 1)
        if p0 == 0 and m0 == 1:
            if m1 == 1 and a0 == 0 and b0 == 0 and p1 == 0 and a1 == 0 and b1 == 0:
                return 0, 1, 1
        elif not (m0 == 1 and p0 in (2, 3)):
            return exact
        if b0 != 0 or p1 != 0:
            return exact
        return 0, 2 if (m1 == 1 and b1 == 0) else 0, 1

    def cycle1_check():
        o1, f1 = flags[1][1], flags[1][2]
        if not o1:
            return hidden
        return approximation_test() if f1 else hidden

    p0, o0, f0 = flags[0]
    if not o0:
        outcome = approximation_test() if (f0 and not p0) else cycle1_check()
    elif not f0:
        outcome = cycle1_check() if n == 2 else hidden
    else:
        outcome = approximation_test() if n == 2 else exact
    return (used, n) + outcome + (flags,)


lines = []
for value in range(1 << 16):
    low = value << 16
    for cycle_type in range(4):
        for force in (0, 1):
            used, computed, simple, approximation, shown, flags = analyse(low | (force << 14), cycle_type, force)
            lines.append(" ".join(str(x) for x in (value, cycle_type, force, used, computed, simple, approximation,
                                                     shown, *flags[0], *flags[1])))
sys.stdout.write("\n".join(lines) + "\n")
