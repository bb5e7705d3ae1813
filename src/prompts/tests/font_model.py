"""A numpy model of the game font enlargement, written from its definition:
glyph boxes, 4-bit intensities, the twenty MMPX rules in order (2x), then
the clamped Catmull-Rom pass (4x) in single precision.

    font_model.py reconstruct ATLAS OUT   ATLAS: 4,096 texel bytes, then 96
                                          glyph records of 5 bytes; OUT: the
                                          1024 x 512 RGBA image
    font_model.py dds FILE                prints the DDS header's fields
    font_model.py pack FONTS FOLDER       rewrites the font cache FOLDER's
                                          five images from the atlases of
                                          FONTS (demo/tools/fonts.py's
                                          output), each a DDS file of the
                                          enlarged image under the name
                                          FOLDER/xelu.json gives it, and
                                          their digests in FOLDER/cache.json
                                          (xxhsum -H3)
"""

import json
import os
import struct
import subprocess
import sys

import numpy as np

W, H = 128, 64


def boxes_of(glyphs):
    box = np.zeros((H, W, 4), dtype=np.int64)
    box[:, :] = (0, 0, W, H)
    for x, y, w, h, _ in glyphs:
        if x + w > W or y + h > H:
            raise ValueError("glyph exceeds its atlas")
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                b = box[yy, xx]
                box[yy, xx] = (max(b[0], x), max(b[1], y), min(b[2], x + w), min(b[3], y + h))
    return box


def intensities(texels):
    t = np.frombuffer(texels, dtype=np.uint8)
    out = np.empty(W * H, dtype=np.int64)
    out[0::2] = t >> 4
    out[1::2] = t & 15
    return (out * 17).reshape(H, W)


def mmpx(img, box):
    out = np.zeros((2 * H, 2 * W), dtype=np.int64)
    for y in range(H):
        for x in range(W):
            x0, y0, x1, y1 = box[y, x]

            def px(dx, dy):
                return int(img[min(max(y + dy, y0), y1 - 1), min(max(x + dx, x0), x1 - 1)])

            A, B, C = px(-1, -1), px(0, -1), px(1, -1)
            D, E, F = px(-1, 0), px(0, 0), px(1, 0)
            G, Hh, I = px(-1, 1), px(0, 1), px(1, 1)
            P, Q, R, S = px(0, -2), px(-2, 0), px(2, 0), px(0, 2)
            J = K = L = M = E
            if any(v != E for v in (A, B, C, D, F, G, Hh, I)):
                if D == B and D != Hh and D != F and (E >= D or E == A) and E in (A, C, G) and \
                        (E < D or A != D or E != P or E != Q):
                    J = D
                if B == F and B != D and B != Hh and (E >= B or E == C) and E in (A, C, I) and \
                        (E < B or C != B or E != P or E != R):
                    K = B
                if Hh == D and Hh != F and Hh != B and (E >= Hh or E == G) and E in (A, G, I) and \
                        (E < Hh or G != Hh or E != S or E != Q):
                    L = Hh
                if F == Hh and F != B and F != D and (E >= F or E == I) and E in (C, G, I) and \
                        (E < F or I != Hh or E != R or E != S):
                    M = F
                if E != F and E == C == I == D == Q and F == B == Hh and F != px(3, 0):
                    K = M = F
                if E != D and E == A == G == F == R and D == B == Hh and D != px(-3, 0):
                    J = L = D
                if E != Hh and E == G == I == B == P and Hh == D == F and Hh != px(0, 3):
                    L = M = Hh
                if E != B and E == A == C == Hh == S and B == D == F and B != px(0, -3):
                    J = K = B
                if B < E and E == G == Hh == I == S and E not in (A, D, C, F):
                    J = K = B
                if Hh < E and E == A == B == C == P and E not in (D, G, I, F):
                    L = M = Hh
                if F < E and E == A == D == G == Q and E not in (B, C, I, Hh):
                    K = M = F
                if D < E and E == C == F == I == R and E not in (B, A, G, Hh):
                    J = L = D
                if Hh != B and Hh not in (A, E, C) and Hh == G == F == R and Hh != D and Hh != px(2, -1):
                    L = M
                if Hh != B and Hh not in (A, E, C) and Hh == I == D == Q and Hh != F and Hh != px(-2, -1):
                    M = L
                if Hh != B and B not in (I, G, E) and B == A == F == R and B != D and B != px(2, 1):
                    J = K
                if Hh != B and B not in (I, G, E) and B == C == D == Q and B != F and B != px(-2, 1):
                    K = J
                if F != D and D not in (I, E, C) and D == A == Hh == S and D != B and D != px(1, 2):
                    J = L
                if F != D and D not in (I, E, C) and D == G == B == P and D != Hh and D != px(1, -2):
                    L = J
                if F != D and F not in (E, A, G) and F == C == Hh == S and F != B and F != px(-1, 2):
                    K = M
                if F != D and F not in (E, A, G) and F == I == B == P and F != Hh and F != px(-1, -2):
                    M = K
            out[2 * y, 2 * x], out[2 * y, 2 * x + 1] = J, K
            out[2 * y + 1, 2 * x], out[2 * y + 1, 2 * x + 1] = L, M
    return out


def cubic(p0, p1, p2, p3, t):
    f = np.float32
    return p1 + f(0.5) * t * ((p2 - p0) + t * ((f(2) * p0 - f(5) * p1 + f(4) * p2 - p3) +
                                              t * (f(3) * (p1 - p2) + p3 - p0)))


def enlarge(wide, box):
    f = np.float32
    cols = np.arange(8 * W)
    rows = np.arange(8 * H)
    sx = (cols.astype(f) + f(0.5)) * f(2) * f(0.125) - f(0.5)
    sy = (rows.astype(f) + f(0.5)) * f(2) * f(0.125) - f(0.5)
    ix, iy = np.floor(sx).astype(np.int64), np.floor(sy).astype(np.int64)
    tx, ty = (sx - np.floor(sx)).astype(f), (sy - np.floor(sy)).astype(f)
    # Per output pixel: the doubled box of its atlas texel.
    b = box[rows[:, None] // 8, cols[None, :] // 8]
    lo_x, hi_x = 2 * b[..., 0], 2 * b[..., 2] - 1
    lo_y, hi_y = 2 * b[..., 1], 2 * b[..., 3] - 1
    IX = np.broadcast_to(ix[None, :], lo_x.shape)
    IY = np.broadcast_to(iy[:, None], lo_x.shape)
    TX = np.broadcast_to(tx[None, :], lo_x.shape)
    TY = np.broadcast_to(ty[:, None], lo_x.shape)
    wf = wide.astype(f)

    def sample(dx, dy):
        c = np.clip(IX + dx, lo_x, hi_x)
        r = np.clip(IY + dy, lo_y, hi_y)
        return wf[r, c]

    row_values = [cubic(sample(-1, j), sample(0, j), sample(1, j), sample(2, j), TX) for j in (-1, 0, 1, 2)]
    v = cubic(*row_values, TY)
    near = np.stack([sample(0, 0), sample(1, 0), sample(0, 1), sample(1, 1)])
    v = np.clip(v, near.min(axis=0), near.max(axis=0))
    # Halves away from zero, in double precision so that v + 0.5 is exact.
    d = v.astype(np.float64)
    q = np.where(d >= 0, np.floor(d + 0.5), np.ceil(d - 0.5)).astype(np.uint8)
    return np.repeat(q[..., None], 4, axis=2)


def reconstruct(data):
    texels = data[:4096]
    glyphs = [struct.unpack_from("BBBBb", data, 4096 + 5 * k) for k in range(96)]
    box = boxes_of(glyphs)
    return enlarge(mmpx(intensities(texels), box), box).tobytes()


def dds_fields(path):
    data = open(path, "rb").read()
    words = struct.unpack_from("<32I", data, 0)
    names = {0: "magic", 1: "size", 2: "flags", 3: "height", 4: "width", 5: "pitch", 6: "depth", 7: "mips",
             19: "pf_size", 20: "pf_flags", 21: "fourcc", 22: "bits", 23: "r", 24: "g", 25: "b", 26: "a", 27: "caps"}
    others = [i for i in range(32) if i not in names and words[i] != 0]
    for i, name in names.items():
        print(f"{name}={words[i]:#x}")
    print(f"nonzero_other={len(others)} length={len(data)}")


def dds_file(image):
    """A DDS file of a 1024 x 512 RGBA image: the 128-byte header, then the
    pixels as they are."""
    header = [0] * 32
    header[0] = 0x20534444  # "DDS "
    header[1] = 124
    header[2] = 0x100F  # caps, height, width, pitch, pixel format
    header[3] = 8 * H
    header[4] = 8 * W
    header[5] = 8 * W * 4
    header[19] = 32
    header[20] = 0x41  # RGB with alpha
    header[22] = 32
    header[23:27] = [0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000]
    header[27] = 0x1000  # texture
    return struct.pack("<32I", *header) + image


def pack(fonts, folder):
    atlas_size = 4096 + 480 + 2
    data = open(fonts, "rb").read()
    names = [t["path"] for t in json.load(open(os.path.join(folder, "xelu.json")))["textures"]]
    manifest_path = os.path.join(folder, "cache.json")
    manifest = json.load(open(manifest_path))
    for k, name in enumerate(names):
        atlas = data[k * atlas_size:k * atlas_size + 4096 + 480]
        path = os.path.join(folder, name + ".dds")
        open(path, "wb").write(dds_file(reconstruct(atlas)))
        # "XXH3 (file) = digest" or "digest  file", as the version prints it.
        out = subprocess.run(["xxhsum", "-H3", path], capture_output=True, text=True, check=True).stdout
        digest = out.split("= ")[-1].split()[0] if "= " in out else out.split()[0]
        manifest["atlases"][k]["digest"] = int(digest, 16)
    json.dump(manifest, open(manifest_path, "w"), indent=2, sort_keys=True)


if __name__ == "__main__":
    if sys.argv[1] == "reconstruct":
        open(sys.argv[3], "wb").write(reconstruct(open(sys.argv[2], "rb").read()))
    elif sys.argv[1] == "dds":
        dds_fields(sys.argv[2])
    elif sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3])
