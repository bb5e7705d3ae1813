#!/usr/bin/env python3
"""Writes replacement images for the image fuzz target's first corpus into
the folder given: PNGs of each colour type and DDS files, legacy and with
the DX10 extension, with and without mipmaps."""
import pathlib
import struct
import sys
import zlib

folder = pathlib.Path(sys.argv[1])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, bits, channels, palette=b""):
    row = bytes((x * 37) & 255 for x in range((width * channels * bits + 7) // 8))
    raw = b"".join(b"\x00" + row for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits, colour_type, 0, 0, 0))
            + (chunk(b"PLTE", palette) if palette else b"") + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def dds(width, height, mips, four_cc, data, dx10=None, bits=0, masks=(0, 0, 0, 0)):
    flags = 0x1007 | (0x20000 if mips > 1 else 0)
    pixel_flags = 0x4 if four_cc else 0x41
    pixel_format = struct.pack("<II4s5I", 32, pixel_flags, four_cc or b"\0\0\0\0", bits, *masks)
    header = struct.pack("<7I44x", 124, flags, height, width, 0, 0, mips) + pixel_format
    header += struct.pack("<5I", 0x1000 | (0x400008 if mips > 1 else 0), 0, 0, 0, 0)
    extension = struct.pack("<5I", dx10, 3, 0, 1, 0) if dx10 is not None else b""
    return b"DDS " + header + extension + data


images = {
    "rgba.png": png(4, 4, 6, 8, 4),
    "grey.png": png(5, 3, 0, 8, 1),
    "grey-alpha.png": png(3, 2, 4, 8, 2),
    "rgb16.png": png(2, 2, 2, 16, 3),
    "palette.png": png(8, 2, 3, 4, 1, bytes(range(48))),
    "dxt1-mips.dds": dds(8, 8, 2, b"DXT1", bytes(range(40))),
    "dxt5.dds": dds(4, 4, 1, b"DXT5", bytes(range(16))),
    "rgba-legacy.dds": dds(4, 2, 1, None, bytes(range(32)), bits=32,
                           masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000)),
    "bc7-dx10.dds": dds(4, 4, 1, b"DX10", bytes(range(16)), dx10=98),
    "rgba-dx10-1d.dds": dds(16, 1, 1, b"DX10", bytes(64), dx10=28),
}
for name, data in images.items():
    (folder / name).write_bytes(data)
