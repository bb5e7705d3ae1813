#!/usr/bin/env python3
"""The radial menu's labels and font texture, written from the rules of the
menu font independently of the C++ code.

  radial_view_reference.py quads ATLAS FONT_SIZE WIDTH HEIGHT TEXT_HEX
      one line per glyph quad: x y width height u0 v0 u1 v1
  radial_view_reference.py texture ATLAS OUT
      the 2048 x 768 RGBA texture, raw bytes
  radial_view_reference.py widths N W H F D
      each label's largest width in pixels, one a line

ATLAS is the atlas as the menu font stores it: 4096 bytes of texels, 96
glyph records of five bytes (x, y, width, height, signed y offset), the
space advance and the signed letter spacing.
"""
import math
import struct
import sys


def f32(v):
    """v rounded to a 32-bit float, as each float operation of the labels
    rounds (one rounding of the exact double result is the float's)."""
    return struct.unpack("<f", struct.pack("<f", v))[0]


def read_atlas(path):
    data = open(path, "rb").read()
    assert len(data) == 4096 + 5 * 96 + 2
    texels = data[:4096]
    glyphs = [struct.unpack("<BBBBb", data[4096 + 5 * i:4096 + 5 * i + 5]) for i in range(96)]
    space = data[4576]
    spacing = struct.unpack("<b", data[4577:4578])[0]
    return texels, glyphs, space, spacing


def glyph_index(byte):
    return byte - 33 if 33 <= byte <= 126 else ord("?") - 33


def quads(atlas, font_size, w, h, text):
    _, glyphs, space, spacing = atlas
    text = bytes(b if 0x20 <= b <= 0x7E else ord("?") for b in text)
    width = 0.0
    top = 0.0
    bottom = 0.0
    for b in text:
        if b == 0x20:
            width = f32(width + space)
            continue
        gx, gy, gw, gh, off = glyphs[glyph_index(b)]
        width = f32(width + max(0, spacing + gw))
        top = min(top, -off)
        bottom = max(bottom, gh - off)
    if text and text[-1] != 0x20:
        width = f32(width - spacing)
    width = max(0.0, width)
    natural = f32(f32(width * 0.125) * font_size)
    fit = f32(w / natural) if natural > 1 else w
    fit = min(max(fit, 0.0), 1.0)
    s = f32(f32(0.125 * font_size) * fit)
    y0 = f32(f32(h - f32((bottom - top) * s)) / 2)
    if not y0 > 0:
        y0 = 0.0
    x = 0.0
    out = []
    for b in text:
        if b == 0x20:
            x = f32(x + f32(space * s))
            continue
        g = glyph_index(b)
        gx, gy, gw, gh, off = glyphs[g]
        u0 = f32(((g % 16) * 32 + 1) / 512)
        v0 = f32(((g // 16) * 32 + 1) / 192)
        out.append((x, f32(f32((-off - top) * s) + y0), f32(gw * s), f32(gh * s), u0, v0,
                    f32(u0 + f32(gw / 512)), f32(v0 + f32(gh / 192))))
        x = f32(x + f32(max(0, spacing + gw) * s))
    return out


def texture(atlas):
    texels, glyphs, _, _ = atlas
    image = bytearray(b"\xff\xff\xff\x00" * (2048 * 768))
    for i, (gx, gy, gw, gh, _) in enumerate(glyphs):
        cx, cy = 128 * (i % 16), 128 * (i // 16)
        for row in range(min(gh, 30)):
            for k in range(min(gw, 30)):
                tx, ty = gx + k, gy + row
                if tx >= 128 or ty >= 64:
                    continue
                byte = texels[ty * 64 + tx // 2]
                v = byte >> 4 if tx % 2 == 0 else byte & 15
                x, y = cx + 4 + 4 * k, cy + 4 + 4 * row
                for by in range(4):
                    for bx in range(4):
                        image[((y + by) * 2048 + x + bx) * 4 + 3] = v * 17
    return bytes(image)


def centre(n, j):
    theta = 2 * math.pi * j / n
    r = 0.42 if n <= 20 or j % 2 == 0 else 0.31
    return r * math.sin(theta) + 0.5, 0.5 - r * math.cos(theta)


def widths(n, W, H, F, d):
    out = []
    for j in range(n):
        cj = centre(n, j)
        m = math.inf
        for k in range(n):
            ck = centre(n, k)
            if k != j and abs(cj[1] - ck[1]) * 0.9 * H < (1.5 * F + 14) * d + 6 * d:
                m = min(m, abs(cj[0] - ck[0]) * 0.9 * W - 6 * d)
        out.append(max(1.0, min(0.24 * 0.9 * W, m)))
    return out


def main():
    command = sys.argv[1]
    if command == "quads":
        atlas = read_atlas(sys.argv[2])
        for q in quads(atlas, f32(float(sys.argv[3])), f32(float(sys.argv[4])), f32(float(sys.argv[5])),
                       bytes.fromhex(sys.argv[6])):
            print(" ".join(repr(v) for v in q))
    elif command == "texture":
        open(sys.argv[3], "wb").write(texture(read_atlas(sys.argv[2])))
    elif command == "widths":
        n, W, H, F, d = int(sys.argv[2]), *map(float, sys.argv[3:7])
        for v in widths(n, W, H, F, d):
            print(repr(v))


if __name__ == "__main__":
    main()
