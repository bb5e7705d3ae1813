#!/usr/bin/env python3
"""Writes the zip fixtures of the pack file-system tests into a folder.

Reads payload.bin and payload.zst (a Zstandard frame of payload.bin) from
that folder. methods.xpk is written by the zipfile module; handmade.xpk is
assembled field by field for what zipfile cannot write (method 93, ZIP64
records, damaged and oversized entries)."""

import struct
import sys
import zipfile
import zlib
from pathlib import Path

folder = Path(sys.argv[1])
payload = (folder / "payload.bin").read_bytes()
frame = (folder / "payload.zst").read_bytes()


def methods_archive(path):
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("stored.bin", payload, zipfile.ZIP_STORED)
        archive.writestr("deflated.bin", payload, zipfile.ZIP_DEFLATED)
        archive.writestr("lzma.bin", payload, zipfile.ZIP_LZMA)
        archive.writestr("bzip2.bin", payload, zipfile.ZIP_BZIP2)
        archive.mkdir("folder")
        marked = zipfile.ZipInfo("marked-directory")
        marked.external_attr = 0x10
        archive.writestr(marked, b"not a file")
        archive.writestr("Textures\\image.png", b"image bytes")
        archive.writestr("dup.txt", b"first")
        with __import__("warnings").catch_warnings():
            __import__("warnings").simplefilter("ignore")
            archive.writestr("dup.txt", b"second")
        archive.writestr("pack/xelu.json", b"{}", zipfile.ZIP_DEFLATED)
        archive.writestr("pack/sub/b.png", b"b image")
        archive.writestr("packfile.png", b"not in the base folder")
        archive.writestr("other/a.png", b"not in the base folder")
        for outside in ("../evil.png", "/absolute.png", "a/../../climb.png", "pack/../escape.png", "..\\back.png"):
            archive.writestr(zipfile.ZipInfo(outside), b"outside")
    names = [info.filename for info in zipfile.ZipFile(path).infolist()]
    assert "../evil.png" in names and "/absolute.png" in names, names


def handmade_archive(path):
    entries = [
        dict(name="zstd.bin", method=93, data=frame, crc=zlib.crc32(payload), usize=len(payload)),
        dict(name="zip64.bin", method=0, data=payload, crc=zlib.crc32(payload), usize=len(payload), zip64=True),
        dict(name="mismatch.bin", method=0, data=payload + b"!", crc=zlib.crc32(payload), usize=len(payload)),
        dict(name="corrupt.bin", method=0, data=bytes([payload[0] ^ 1]) + payload[1:], crc=zlib.crc32(payload),
             usize=len(payload)),
        dict(name="huge.bin", method=8, data=zlib.compress(b"tiny")[2:-4], crc=zlib.crc32(b"tiny"), usize=0xFFFFFFF0),
        dict(name="huge64.bin", method=0, data=b"tiny", crc=zlib.crc32(b"tiny"), usize=1 << 40, zip64=True),
        dict(name="no-local-header.bin", method=0, data=b"tiny", crc=zlib.crc32(b"tiny"), usize=4, offset=3),
        # Sizes under the cap that the stored bytes cannot produce: a 2-byte
        # Deflate stream declaring nearly 2 GiB, a stored entry declaring
        # more than it stores, a Zstandard frame declaring more than it
        # states.
        dict(name="bomb.bin", method=8, data=zlib.compress(b"")[2:-4], crc=0, usize=0x7FFFFFF0),
        dict(name="short-stored.bin", method=0, data=b"tiny", crc=zlib.crc32(b"tiny"), usize=1000),
        dict(name="zstd-overstated.bin", method=93, data=frame, crc=zlib.crc32(payload), usize=len(payload) + 1),
    ]
    out = bytearray()
    central = bytearray()
    for entry in entries:
        name = entry["name"].encode()
        data = entry["data"]
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, entry["method"], 0, 0, entry["crc"],
                           min(len(data), 0xFFFFFFFF), min(entry["usize"], 0xFFFFFFFF), len(name), 0)
        out += name + data
        wide = entry.get("zip64", False)
        extra = struct.pack("<HHQQQ", 1, 24, entry["usize"], len(data), offset) if wide else b""
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, entry["method"], 0, 0, entry["crc"],
                               0xFFFFFFFF if wide else len(data), 0xFFFFFFFF if wide else entry["usize"],
                               len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF if wide else entry.get("offset", offset))
        central += name + extra
    directory_offset = len(out)
    out += central
    zip64_end = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 63, 63, 0, 0, len(entries), len(entries), len(central),
                       directory_offset)
    out += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    path.write_bytes(bytes(out))


methods_archive(folder / "methods.xpk")
handmade_archive(folder / "handmade.xpk")
