#!/usr/bin/env python3
"""A small, deliberately plain BPS encoder used as an independent oracle.

usage: bps_encode.py SOURCE TARGET PATCH [METADATA]
"""
import sys
import zlib


def number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def signed(value):
    return number((abs(value) << 1) | (1 if value < 0 else 0))


def encode(source, target, metadata=b""):
    out = bytearray(b"BPS1")
    out += number(len(source)) + number(len(target)) + number(len(metadata)) + metadata
    literal = bytearray()
    source_offset = 0
    target_offset = 0

    def action(command, length):
        return number(((length - 1) << 2) | command)

    def flush():
        nonlocal literal
        if literal:
            out.extend(action(1, len(literal)) + literal)
            literal = bytearray()

    # First position of every 8-byte string of the source, and of the target
    # as far as it has been encoded.
    source_index = {}
    for p in range(len(source) - 7):
        source_index.setdefault(source[p:p + 8], p)
    target_index = {}
    indexed = 0

    i = 0
    while i < len(target):
        while indexed + 8 <= i:
            target_index.setdefault(target[indexed:indexed + 8], indexed)
            indexed += 1
        # Same position in the source.
        k = 0
        while i + k < len(target) and i + k < len(source) and target[i + k] == source[i + k]:
            k += 1
        if k >= 4:
            flush()
            out += action(0, k)
            i += k
            continue
        # A run that repeats the previous byte of the target.
        if i > 0:
            k = 0
            while i + k < len(target) and target[i + k] == target[i - 1 + k]:
                k += 1
            if k >= 4:
                flush()
                out += action(3, k) + signed(i - 1 - target_offset)
                target_offset = i - 1 + k
                i += k
                continue
        key = target[i:i + 8] if i + 8 <= len(target) else None
        # The same bytes earlier in the target.
        where = target_index.get(key, -1) if key else -1
        if where >= 0:
            k = 8
            while i + k < len(target) and target[i + k] == target[where + k]:
                k += 1
            flush()
            out += action(3, k) + signed(where - target_offset)
            target_offset = where + k
            i += k
            continue
        # The same bytes elsewhere in the source.
        where = source_index.get(key, -1) if key else -1
        if where >= 0:
            k = 8
            while i + k < len(target) and where + k < len(source) and target[i + k] == source[where + k]:
                k += 1
            flush()
            out += action(2, k) + signed(where - source_offset)
            source_offset = where + k
            i += k
            continue
        literal.append(target[i])
        i += 1
    flush()
    out += zlib.crc32(source).to_bytes(4, "little")
    out += zlib.crc32(target).to_bytes(4, "little")
    out += zlib.crc32(bytes(out)).to_bytes(4, "little")
    return bytes(out)


if __name__ == "__main__":
    src = open(sys.argv[1], "rb").read()
    dst = open(sys.argv[2], "rb").read()
    meta = sys.argv[4].encode() if len(sys.argv) > 4 else b""
    open(sys.argv[3], "wb").write(encode(src, dst, meta))
