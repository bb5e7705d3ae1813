"""Reads the geometry profiler's files the way an outside checker would,
written from the file formats alone (struct, zlib, numpy).

  geometry_files.py records FILE EVENT_VALUE [--dump]
      A records file ("N64GEO1"): its header, count and size, every record's
      kind (0 to 26, never 14, 25 or 26) and reserved word, and its CRC-32
      against the outcome event's value. Prints one line:
        "workload W output O count N kinds K:n,K:n crc ok"
      and with --dump one line per record: "kind key value".
  geometry_files.py depth FILE EVENT_VALUE WIDTH HEIGHT
      A depth file: width x height pairs of little-endian float32 (minimum,
      maximum), its Adler-32 against the upper half of the event's value.
      Prints "samples S adler ok" and then one line per row of "min/max"
      pairs written with repr, so that the caller compares exactly.
Any fault prints "bad: ..." and exits 1.
"""
import struct
import sys
import zlib

RECORD = struct.Struct("<IIQQ")
NEVER_WRITTEN = {14, 25, 26}


def fail(text):
    print("bad: " + text)
    sys.exit(1)


def records(path, event_value, dump):
    data = open(path, "rb").read()
    if len(data) < 32:
        fail("%d bytes, shorter than the header" % len(data))
    magic, workload, output, count = struct.unpack_from("<8sQQQ", data, 0)
    if magic != b"N64GEO1\0":
        fail("magic %r" % magic)
    if len(data) != 32 + 24 * count:
        fail("%d bytes for %d records" % (len(data), count))
    crc = zlib.crc32(data)
    if crc != event_value:
        fail("crc %d, event %d" % (crc, event_value))
    kinds = {}
    lines = []
    for i in range(count):
        kind, reserved, key, value = RECORD.unpack_from(data, 32 + 24 * i)
        if kind > 26 or kind in NEVER_WRITTEN:
            fail("record %d of kind %d" % (i, kind))
        if reserved != 0:
            fail("record %d reserved %d" % (i, reserved))
        kinds[kind] = kinds.get(kind, 0) + 1
        if dump:
            lines.append("%d %d %d" % (kind, key, value))
    listed = ",".join("%d:%d" % (k, kinds[k]) for k in sorted(kinds))
    print("workload %d output %d count %d kinds %s crc ok" % (workload, output, count, listed))
    for line in lines:
        print(line)


def depth(path, event_value, width, height):
    import numpy

    data = open(path, "rb").read()
    if len(data) != width * height * 8:
        fail("%d bytes for %dx%d" % (len(data), width, height))
    adler = zlib.adler32(data)
    if adler != event_value >> 32:
        fail("adler %d, event %d" % (adler, event_value >> 32))
    pairs = numpy.frombuffer(data, dtype="<f4").reshape(height, width, 2)
    print("samples %d adler ok" % (event_value & 0xFFFFFFFF))
    for row in pairs:
        print(" ".join("%r/%r" % (float(p[0]), float(p[1])) for p in row))


def main(argv):
    if len(argv) >= 3 and argv[0] == "records":
        records(argv[1], int(argv[2]), "--dump" in argv[3:])
    elif len(argv) == 5 and argv[0] == "depth":
        depth(argv[1], int(argv[2]), int(argv[3]), int(argv[4]))
    else:
        fail("usage: records FILE VALUE [--dump] | depth FILE VALUE WIDTH HEIGHT")


if __name__ == "__main__":
    main(sys.argv[1:])
