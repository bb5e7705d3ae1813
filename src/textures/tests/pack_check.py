#!/usr/bin/env python3
"""Checks a generated texture archive against what it must hold, computed
here from the tiles the walk handed out (texture_model.py decodes, enlarges
and packs them) and read with Python's zipfile.

    pack_check.py ARCHIVE TILES

TILES holds the walk's tiles in order, each a header '<QIIIBBHHB3x' (key,
width, height, tlut, fmt, siz, line, tmem, palette) and 4096 bytes of
texture memory. Prints "ok" or the first difference and exits 1."""

import json
import os
import struct
import sys
import zipfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import texture_model  # noqa: E402

HEADER = "<QIIIBBHHB3x"


def fail(message):
    print(message)
    sys.exit(1)


def main():
    archive, tiles_path = sys.argv[1:3]
    data = open(tiles_path, "rb").read()
    order = []
    images = {}
    at = 0
    while at < len(data):
        key, width, height, tlut, fmt, siz, line, tmem, palette = struct.unpack_from(HEADER, data, at)
        at += struct.calcsize(HEADER)
        memory = data[at:at + 4096]
        at += 4096
        pixels = texture_model.decode(width, height, tlut, fmt, siz, line, tmem, palette, memory)
        if key in images:
            if images[key][2] != pixels:
                fail(f"key {key:016x} met with other pixels")
            continue
        order.append(key)
        images[key] = (width, height, pixels)

    raw = open(archive, "rb").read()
    end = raw.rfind(b"PK\x05\x06")
    if end < 0 or raw[end - 20:end - 16] != b"PK\x06\x07" or raw.find(b"PK\x06\x06") < 0:
        fail("no ZIP64 end record and locator before the end record")

    names = [f"{key:016x}.dds" for key in order] + ["xelu.json"]
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        if [i.filename for i in infos] != names:
            fail(f"entries {[i.filename for i in infos][:4]}... not {names[:4]}...")
        for info in infos:
            if info.date_time != (1980, 1, 1, 0, 0, 0) or info.compress_type != zipfile.ZIP_DEFLATED:
                fail(f"{info.filename}: date {info.date_time}, method {info.compress_type}")
            if info.extra or info.comment:
                fail(f"{info.filename}: extra data or a comment")
        for key in order:
            width, height, pixels = images[key]
            img = np.frombuffer(pixels, dtype=np.uint8).reshape(height, width, 4)
            expected = texture_model.dds(texture_model.material(img))
            if z.read(f"{key:016x}.dds") != expected:
                fail(f"{key:016x}.dds differs from the model")
        database = z.read("xelu.json").decode()
    records = [{"hashes": {"xelu": f"{k:016x}"}, "path": f"{k:016x}", "preserveOriginalAlpha": True} for k in order]
    expected = json.dumps({"configuration": {"autoPath": "xelu", "configurationVersion": 3, "hashVersion": 6,
                                             "defaultOperation": "stream", "defaultShift": "half"},
                           "textures": records}, separators=(",", ":"))
    if database != expected:
        fail("the database differs")
    print("ok")


if __name__ == "__main__":
    main()
