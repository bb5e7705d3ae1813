#!/usr/bin/env python3
"""The player camera's lens for every field-of-view setting 40 to 100 and
the authored lenses given as float bits on the command line: one line per
pair, "setting authored result" with the two lenses as float bits in
hexadecimal. Double arithmetic, rounded to a float at the end."""

import math
import struct
import sys

HALF_DEGREE = 0.008726646259971648  # pi / 360
TAN_HALF_BASE = 0.5773502691896257   # tan 30 degrees


def as_float(bits):
    return struct.unpack("<f", struct.pack("<I", bits))[0]


def bits_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def lens(setting, authored_bits):
    a = as_float(authored_bits)
    d = float(setting)
    if d == 60.0 or not math.isfinite(a) or a <= 0.0 or a >= 180.0:
        return authored_bits
    if a == 60.0:
        return bits_of(d)
    widened = math.atan(math.tan(a * HALF_DEGREE) * math.tan(d * HALF_DEGREE) / TAN_HALF_BASE)
    return bits_of(widened / HALF_DEGREE)


for setting in range(40, 101):
    for word in sys.argv[1:]:
        authored = int(word, 16)
        print(f"{setting} {authored:08X} {lens(setting, authored):08X}")
