#!/usr/bin/env python3
"""Reference model of tile decoding, enlargement, material detail and DDS
packing, written from their definitions with numpy (not from the C++ code).

    texture_model.py decode INPUT OUTPUT
    texture_model.py images INPUT OUTPUT

decode: INPUT holds tiles, each a header '<IIIBBHHB3x' (width, height, tlut,
fmt, siz, line, tmem, palette) and 4096 bytes of texture memory; OUTPUT gets
per tile a byte 1 and the RGBA8 pixels, or a byte 0 for a refused layout.

images: INPUT holds cases, each a header '<BIII' (operation 0 enlarge, 1
material, 2 dds; scale; width; height), a length word and the pixel bytes;
OUTPUT gets per case a byte 1, a length word and the result, or a byte 0.
"""

import struct
import sys

import numpy as np

F = np.float32


# ---------------------------------------------------------------- decoding

def rgba5551(v):
    def expand(field):
        return (field * 255 + 15) // 31
    return (expand(v >> 11), expand((v >> 6) & 31), expand((v >> 1) & 31), 255 if v & 1 else 0)


def decode(width, height, tlut, fmt, siz, line, tmem, palette, memory):
    if not (1 <= width <= 256 and 1 <= height <= 256 and 1 <= line <= 511 and tmem <= 511 and siz <= 3
            and fmt <= 4 and fmt != 1 and palette <= 15 and tlut in (0, 0x8000, 0xC000)):
        return None
    rgba32 = fmt == 0 and siz == 3
    mask = 0x7FF if (tlut or rgba32) else 0xFFF
    o = line * 8

    def address(i, q):
        p = i * o + q
        r, c = divmod(p, o)
        return (tmem * 8 + r * o + ((c // 4) ^ (i & 1)) * 4 + (c & 3)) & mask

    def byte(i, q):
        return memory[address(i, q)]

    def entry(addr):
        v = memory[addr & 0xFFF] << 8 | memory[(addr + 1) & 0xFFF]
        if tlut == 0x8000:
            return rgba5551(v)
        return (v >> 8, v >> 8, v >> 8, v & 0xFF)

    out = bytearray()
    for i in range(height):
        for j in range(width):
            if rgba32:
                red, green = address(i, 2 * j), address(i, 2 * j + 1)
                if tlut:
                    pixel = entry(0x800 + memory[red] * 8)
                else:
                    pixel = (memory[red], memory[green], memory[red | 0x800], memory[green | 0x800])
            else:
                q = (j << siz) >> 1
                a = byte(i, q)
                x = a >> 4 if j % 2 == 0 else a & 0xF
                if tlut:
                    pixel = entry((palette * 128 + x * 8 + 0x800) & 0xFFF if siz == 0 else 0x800 + a * 8)
                elif siz == 0:
                    if fmt == 3:
                        v = ((x >> 1) * 255 + 3) // 7
                        pixel = (v, v, v, 255 if x & 1 else 0)
                    elif fmt == 2:
                        pixel = (palette * 16 + x,) * 4
                    else:
                        pixel = (x * 17,) * 4
                elif siz == 1:
                    pixel = ((a >> 4) * 17,) * 3 + ((a & 0xF) * 17,) if fmt == 3 else (a,) * 4
                elif siz == 2:
                    f = byte(i, q + 1)
                    if fmt == 0:
                        pixel = rgba5551(a << 8 | f)
                    elif fmt == 3:
                        pixel = (a, a, a, f)
                    else:
                        pixel = (a, f, a, f)
                else:
                    if j % 2 == 0:
                        intensity, second = byte(i, q + 2), byte(i, q + 3)
                    else:
                        intensity, second = a, byte(i, q + 1)
                    pixel = (intensity, second, intensity, second)
            out += bytes(pixel)
    return bytes(out)


# ---------------------------------------------------------------- enlargement

def cubic(p0, p1, p2, p3, t):
    d0, d1, d2 = p1 - p0, p2 - p1, p3 - p2
    with np.errstate(divide="ignore", invalid="ignore"):
        m1 = np.where(d0 * d1 <= 0, F(0), F(2) * d0 * d1 / (d0 + d1)).astype(F)
        m2 = np.where(d1 * d2 <= 0, F(0), F(2) * d1 * d2 / (d1 + d2)).astype(F)
    t2 = t * t
    t3 = t2 * t
    v = (F(2) * t3 - F(3) * t2 + F(1)) * p1 + (t3 - F(2) * t2 + t) * m1 + (F(3) * t2 - F(2) * t3) * p2 \
        + (t3 - t2) * m2
    return np.clip(v, np.minimum(p1, p2), np.maximum(p1, p2)).astype(F)


def sample_positions(count, scale, size):
    s = (np.arange(count, dtype=F) + F(0.5)) / F(scale) - F(0.5)
    base = np.floor(s)
    t = (s - base).astype(F)
    first = base.astype(np.int64) - 1
    return [np.clip(first + k, 0, size - 1) for k in range(4)], t


def round_half_away(v):
    v = v.astype(np.float64)
    return (np.sign(v) * np.floor(np.abs(v) + 0.5)).astype(np.uint8)


def enlarge(img, scale):
    """img: uint8 (h, w, 4)."""
    h, w, _ = img.shape
    if not (1 <= w <= 4096 and 1 <= h <= 4096):
        return None
    if not (1 <= scale <= 16) or max(w, h) > 4096 // scale:
        return None
    src = img.astype(F)
    cols, tx = sample_positions(w * scale, scale, w)
    rows = cubic(*(src[:, c, :] for c in cols), tx[None, :, None])
    lines, ty = sample_positions(h * scale, scale, h)
    out = cubic(*(rows[r, :, :] for r in lines), ty[:, None, None])
    return round_half_away(out)


def sharpened(img):
    h, w, _ = img.shape
    out = img.copy()
    if w <= 4 or h <= 4:
        return out
    i = img.astype(np.int64)
    y = (54 * i[:, :, 0] + 183 * i[:, :, 1] + 19 * i[:, :, 2] + 128) >> 8
    k3 = np.outer([1, 2, 1], [1, 2, 1])
    k5 = np.outer([1, 4, 6, 4, 1], [1, 4, 6, 4, 1])
    for py in range(2, h - 2):
        for px in range(2, w - 2):
            b3 = int((y[py - 1:py + 2, px - 1:px + 2] * k3).sum())
            b5 = int((y[py - 2:py + 3, px - 2:px + 3] * k5).sum())
            d = (16 * int(y[py, px]) - b3) * 48 + (16 * b3 - b5) * 5
            delta = (abs(d) + 512) >> 10
            delta = max(-20, min(20, -delta if d < 0 else delta))
            for c in range(3):
                near = i[py - 1:py + 2, px - 1:px + 2, c]
                lo, hi = int(near.min()), int(near.max())
                margin = 2 if hi - lo >= 32 else (hi - lo) // 16
                out[py, px, c] = max(max(lo - margin, 0), min(min(hi + margin, 255), int(i[py, px, c]) + delta))
    return out


def material(img):
    plain = enlarge(img, 9)
    if plain is None:
        return None
    sharp = enlarge(sharpened(img), 9)
    h, w, _ = plain.shape
    if w <= 36 or h <= 36:
        return plain
    yy, xx = np.mgrid[0:h, 0:w]
    d = np.minimum(np.minimum(xx, yy), np.minimum(w - 1 - xx, h - 1 - yy))
    inside = d >= 18
    s = (d - 18).astype(F) / F(9)
    weight = np.where(s > 1, F(1), (F(3) - F(2) * s) * (s * s)).astype(F)
    p = plain[:, :, :3].astype(F)
    q = sharp[:, :, :3].astype(F)
    blended = round_half_away((q - p) * weight[:, :, None] + p)
    out = plain.copy()
    out[:, :, :3] = np.where(inside[:, :, None], blended, plain[:, :, :3])
    return out


# ---------------------------------------------------------------- DDS

def coverage(source, target):
    """weights[o, c]: the overlap of output o with source c, in units of
    1/target of a source pixel."""
    weights = np.zeros((target, source), dtype=np.int64)
    for o in range(target):
        for c in range(source):
            overlap = min((c + 1) * target, (o + 1) * source) - max(c * target, o * source)
            weights[o, c] = max(overlap, 0)
    return weights


def dds(img):
    h, w, _ = img.shape
    if not (1 <= w <= 4096 and 1 <= h <= 4096):
        return None
    levels = max(w, h).bit_length()
    header = struct.pack("<4sIIIIIII44xII4s20xI16xIIIII", b"DDS ", 124, 0x0002100F, h, w, w * 4, 0, levels,
                         32, 4, b"DX10", 0x00401008, 28, 3, 0, 1, 0)
    assert len(header) == 148
    out = bytearray(header) + img.tobytes()
    level = img.astype(np.int64)
    for _ in range(1, levels):
        lh, lw, _ = level.shape
        nh, nw = max(1, lh // 2), max(1, lw // 2)
        wy, wx = coverage(lh, nh), coverage(lw, nw)
        area = lw * lh
        reduced = np.empty((nh, nw, 4), dtype=np.int64)
        for c in range(4):
            reduced[:, :, c] = (wy @ level[:, :, c] @ wx.T + area // 2) // area
        level = reduced
        out += level.astype(np.uint8).tobytes()
    return bytes(out)


# ---------------------------------------------------------------- files

def main():
    mode, source, target = sys.argv[1:4]
    data = open(source, "rb").read()
    out = bytearray()
    at = 0
    if mode == "decode":
        while at < len(data):
            fields = struct.unpack_from("<IIIBBHHB3x", data, at)
            at += struct.calcsize("<IIIBBHHB3x")
            memory = data[at:at + 4096]
            at += 4096
            pixels = decode(*fields, memory)
            out += b"\0" if pixels is None else b"\1" + pixels
    else:
        while at < len(data):
            operation, scale, width, height, length = struct.unpack_from("<BIIII", data, at)
            at += struct.calcsize("<BIIII")
            raw = data[at:at + length]
            at += length
            result = None
            if len(raw) == width * height * 4 and width and height:
                img = np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 4)
                if operation == 0:
                    result = enlarge(img, scale)
                elif operation == 1:
                    result = material(img)
                else:
                    result = dds(img)
            if result is None:
                out += b"\0"
            else:
                payload = result if isinstance(result, bytes) else result.tobytes()
                out += b"\1" + struct.pack("<I", len(payload)) + payload
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
