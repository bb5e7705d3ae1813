#!/usr/bin/env python3
"""Reads modernization sections of save states, written from the section's
layout alone: for each file named on the command line, one line

  <file>: schema=2 arenas=8 world=W valid=V visible=S attached=A id=HEX
          camera=x,y,z/x,y,z line=x,y,z/x,y,z/x,y,z/x,y,z
          arena=BASE,TASK,USED,HEXBYTES ... (eight times)

(on one line, floats as %.9g) or

  <file>: refused <text>

with the text a restore gives for a section it cannot read."""
import math
import struct
import sys

ARENAS = 8
ARENA_SIZE = 0x100000
TASK_RECORD = 0x798


class Refused(Exception):
    pass


class Cursor:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if len(self.data) - self.at < n:
            raise Refused("Truncated save-state section")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def f32(self):
        return struct.unpack("<f", self.take(4))[0]


def fits_rdram(address, n):
    return (address - 0x80000000) & 0xFFFFFFFF <= 0x7FFFFF and 0x80800000 - address >= n


def read(data):
    c = Cursor(data)
    schema, count = c.u32(), c.u32()
    if schema != 2 or count != ARENAS:
        raise Refused("Invalid render arena state schema")
    flags = [c.u32() & 1 for _ in range(4)]
    attachment = c.u64()
    vectors = []
    for _ in range(6):
        v = [c.f32() for _ in range(3)]
        if not all(math.isfinite(x) for x in v):
            raise Refused("Invalid saved camera or grapple publication")
        vectors.append(v)
    arenas = []
    for _ in range(ARENAS):
        base, task, used, length = c.u32(), c.u32(), c.u32(), c.u32()
        if length > ARENA_SIZE or length > len(data) - c.at:
            raise Refused("Invalid state owner extent")
        block = c.take(length)
        if used != length or used % 8 != 0 or (task != 0 and not fits_rdram(task, TASK_RECORD)):
            raise Refused("Incompatible render command arena state")
        arenas.append((base, task, used, block))
    if c.at != len(data):
        raise Refused("Trailing save-state section data")

    def vec(v):
        return ",".join("%.9g" % x for x in v)

    text = "schema=%d arenas=%d world=%d valid=%d visible=%d attached=%d id=%X" % (
        schema, count, flags[0], flags[1], flags[2], flags[3], attachment)
    text += " camera=%s/%s" % (vec(vectors[0]), vec(vectors[1]))
    text += " line=%s" % "/".join(vec(v) for v in vectors[2:])
    for base, task, used, block in arenas:
        text += " arena=%08X,%08X,%X,%s" % (base, task, used, block.hex().upper())
    return text


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            print("%s: %s" % (path, read(data)))
        except Refused as e:
            print("%s: refused %s" % (path, e))


if __name__ == "__main__":
    main()
