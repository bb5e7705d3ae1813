#!/usr/bin/env python3
"""Checks a save-state file's frame, written independently of the program's
decoder: the 96-byte header ("JORVOSTA", format 2, ten sections, game-state
ABI 1, the file's size), the CRC-32 of the whole file with bytes 92 to 95
taken as zero, and ten section records numbered 1 to 10 that fill the file
exactly. Prints "ok" and exits 0, or names the first fault and exits 1."""
import struct
import sys
import zlib


def check(data):
    if len(data) < 96 or data[:8] != b"JORVOSTA":
        return "signature"
    fmt, count = struct.unpack_from("<II", data, 8)
    if fmt != 2 or count != 10:
        return "format %d sections %d" % (fmt, count)
    abi, size, crc = struct.unpack_from("<IQI", data, 80)
    if abi != 1:
        return "abi %d" % abi
    if size != len(data):
        return "size %d of %d" % (size, len(data))
    if zlib.crc32(data[:92] + b"\0\0\0\0" + data[96:]) & 0xFFFFFFFF != crc:
        return "crc"
    cursor = 96
    for number in range(1, 11):
        if cursor + 8 > len(data):
            return "section %d missing" % number
        found, length = struct.unpack_from("<II", data, cursor)
        if found != number or length == 0 or cursor + 8 + length > len(data):
            return "section %d record" % number
        cursor += 8 + length
    if cursor != len(data):
        return "trailing bytes"
    return None


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        fault = check(f.read())
    print(fault or "ok")
    sys.exit(1 if fault else 0)
