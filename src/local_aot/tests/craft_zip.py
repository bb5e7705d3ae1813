#!/usr/bin/env python3
"""Writes a zip archive for the extraction tests.

Reads a JSON list of entries from standard input; each has "name", and
optionally "data" (text), "mode" (Unix mode bits, default 0o100644) and
"declared_size" (an uncompressed size written into the central directory
in place of the real one) and "corrupt" (true: the first byte of the stored
data is flipped).
"""
import json
import struct
import sys
import zipfile

entries = json.load(sys.stdin)
output = sys.argv[1]
with zipfile.ZipFile(output, "w") as archive:
    for entry in entries:
        info = zipfile.ZipInfo(entry["name"], (1980, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = entry.get("mode", 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, entry.get("data", "").encode())

declared = {e["name"].encode(): e["declared_size"] for e in entries if "declared_size" in e}
if declared:
    data = bytearray(open(output, "rb").read())
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        name_length = struct.unpack_from("<H", data, at + 28)[0]
        name = bytes(data[at + 46:at + 46 + name_length])
        if name in declared:
            struct.pack_into("<I", data, at + 24, declared[name])
        at = data.find(b"PK\x01\x02", at + 46)
    open(output, "wb").write(data)

corrupt = {e["name"].encode() for e in entries if e.get("corrupt")}
if corrupt:
    data = bytearray(open(output, "rb").read())
    at = data.find(b"PK\x03\x04")
    while at >= 0:
        name_length, extra_length = struct.unpack_from("<HH", data, at + 26)
        name = bytes(data[at + 30:at + 30 + name_length])
        if name in corrupt:
            data[at + 30 + name_length + extra_length] ^= 0xFF
        at = data.find(b"PK\x03\x04", at + 30)
    open(output, "wb").write(data)
