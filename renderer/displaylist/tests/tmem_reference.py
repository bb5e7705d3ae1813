#!/usr/bin/env python3
"""TMEM bytes that tile, block and palette loads leave, computed straight from
the load rules (every row written, no shortcuts) for the C++ loads to match.

RDRAM holds 32-bit words in host byte order: the N64 byte at offset a lies at
host offset a ^ 3. The test fills host offset i with rdram_byte(i)."""

import json
import sys

TMEM_BYTES = 4096
HALF = 2048
RDRAM_BYTES = 0x10000


def rdram_byte(i):
    return (((i * 2654435761) & 0xFFFFFFFF) >> 16) & 0xFF


RDRAM = bytes(rdram_byte(i) for i in range(RDRAM_BYTES))


def n64(a):
    return RDRAM[a ^ 3]


def put_word(tmem, t, b, odd, rgba32):
    x = 4 if odd else 0
    if rgba32:
        for k, (lo, hi) in enumerate(zip((b[0], b[1], b[4], b[5]), (b[2], b[3], b[6], b[7]))):
            a = ((t + k) ^ x) % HALF
            tmem[a] = lo
            tmem[a + HALF] = hi
    else:
        for k in range(8):
            tmem[((t + k) ^ x) % TMEM_BYTES] = b[k]


def is_rgba32(tile):
    return tile["fmt"] == 0 and tile["siz"] == 3


def load_tile(tmem, tile, tex):
    rgba32 = is_rgba32(tile)
    span = HALF if rgba32 else TMEM_BYTES
    step = 4 if rgba32 else 8
    row_bytes = (tex["width"] << tex["siz"]) >> 1
    uls, ult, lrs, lrt = (tile[k] >> 2 for k in ("uls", "ult", "lrs", "lrt"))
    start = tex["address"] + ult * row_bytes + ((uls << tex["siz"]) >> 1)
    words = ((lrs - uls) >> (4 - tile["siz"])) + 1
    row_t = (tile["tmem"] * 8) % span
    for r in range(lrt - ult + 1):
        t = row_t
        src = start + r * row_bytes
        for w in range(words):
            put_word(tmem, t, [n64(src + w * 8 + k) for k in range(8)], r % 2 == 1, rgba32)
            t = (t + step) % span
        row_t = (row_t + tile["line"] * 8) % span


def load_block(tmem, tile, tex):
    rgba32 = is_rgba32(tile)
    span = HALF if rgba32 else TMEM_BYTES
    step = 4 if rgba32 else 8
    row_bytes = (tex["width"] << tex["siz"]) >> 1
    start = tex["address"] + tile["ult"] * row_bytes + ((tile["uls"] << tex["siz"]) >> 1)
    words = ((tile["lrs"] - tile["uls"]) >> (4 - tile["siz"])) + 1
    t = (tile["tmem"] * 8) % span
    acc = 0
    odd = False
    for w in range(words):
        acc += tile["lrt"]
        put_word(tmem, t, [n64(start + w * 8 + k) for k in range(8)], odd, rgba32)
        while acc > 2047:
            t = (t + tile["line"] * 8) % span
            acc -= 2048
            odd = not odd
        t = (t + step) % span


def load_tlut(tmem, tile, tex):
    rgba32 = is_rgba32(tile)
    span = HALF if rgba32 else TMEM_BYTES
    step = 4 if rgba32 else 8
    row_bytes = (tex["width"] << tex["siz"]) >> 1
    uls, ult, lrs, lrt = (tile[k] >> 2 for k in ("uls", "ult", "lrs", "lrt"))
    start = tex["address"] + ult * row_bytes + ((uls << tex["siz"]) >> 1)
    row_t = (tile["tmem"] * 8) % span
    for r in range(lrt - ult + 1):
        t = row_t
        src = start + r * row_bytes
        for e in range(lrs - uls + 1):
            b0, b1 = n64(src + e * 2), n64(src + e * 2 + 1)
            put_word(tmem, t, [b0, b1] * 4, r % 2 == 1, rgba32)
            t = (t + step) % span
        row_t = (row_t + tile["line"] * 32) % span


def case(label, kind, tile, tex):
    full_tile = {"fmt": 0, "siz": 0, "line": 0, "tmem": 0, "uls": 0, "ult": 0, "lrs": 0, "lrt": 0}
    full_tile.update(tile)
    full_tex = {"address": 0, "fmt": 0, "siz": 0, "width": 0}
    full_tex.update(tex)
    tmem = bytearray(TMEM_BYTES)
    {"tile": load_tile, "block": load_block, "tlut": load_tlut}[kind](tmem, full_tile, full_tex)
    return {"label": label, "kind": kind, "tile": full_tile, "texture": full_tex, "tmem": tmem.hex()}


def q(v):
    """Whole texels as 10.2 fixed point."""
    return v << 2


CASES = [
    # Tile loads, one per texel size, with odd widths, odd addresses and
    # rows that run past the end of TMEM.
    case("tile 4-bit", "tile", {"fmt": 2, "siz": 0, "line": 4, "tmem": 0, "lrs": q(63), "lrt": q(15)},
         {"address": 0x1000, "siz": 0, "width": 64}),
    case("tile 8-bit odd width and address, wraps", "tile",
         {"fmt": 4, "siz": 1, "line": 3, "tmem": 500, "uls": q(3), "ult": q(2), "lrs": q(20), "lrt": q(6)},
         {"address": 0x1003, "siz": 1, "width": 37}),
    case("tile 16-bit odd width, wraps", "tile",
         {"fmt": 0, "siz": 2, "line": 8, "tmem": 480, "uls": q(1), "ult": q(1), "lrs": q(30), "lrt": q(7)},
         {"address": 0x2002, "siz": 2, "width": 33}),
    case("tile 32-bit RGBA split in halves, wraps", "tile",
         {"fmt": 0, "siz": 3, "line": 5, "tmem": 250, "uls": q(2), "lrs": q(12), "lrt": q(8)},
         {"address": 0x3000, "siz": 3, "width": 17}),
    case("tile 32-bit non-RGBA stays whole", "tile",
         {"fmt": 3, "siz": 3, "line": 4, "tmem": 10, "lrs": q(7), "lrt": q(5)},
         {"address": 0x3400, "siz": 3, "width": 8}),
    case("tile fractional coordinates", "tile",
         {"fmt": 0, "siz": 2, "line": 2, "tmem": 64, "uls": 5, "ult": 7, "lrs": 63, "lrt": 30},
         {"address": 0x3800, "siz": 2, "width": 20}),
    case("tile rows on two TMEM positions", "tile",
         {"fmt": 0, "siz": 2, "line": 256, "tmem": 0, "lrs": q(63), "lrt": q(63)},
         {"address": 0x4000, "siz": 2, "width": 64}),
    case("tile rows wrap many times, odd count", "tile",
         {"fmt": 2, "siz": 1, "line": 64, "tmem": 7, "lrs": q(40), "lrt": q(50)},
         {"address": 0x5000, "siz": 1, "width": 41}),
    case("tile 32-bit RGBA rows wrap many times", "tile",
         {"fmt": 0, "siz": 3, "line": 128, "tmem": 3, "lrs": q(5), "lrt": q(30)},
         {"address": 0x6000, "siz": 3, "width": 6}),
    case("tile line 0", "tile",
         {"fmt": 0, "siz": 2, "line": 0, "tmem": 100, "lrs": q(7), "lrt": q(4)},
         {"address": 0x6800, "siz": 2, "width": 8}),
    # Block loads.
    case("block 4-bit dxt 0", "block", {"fmt": 2, "siz": 0, "line": 0, "tmem": 0, "lrs": 255, "lrt": 0},
         {"address": 0x7000, "siz": 0, "width": 32}),
    case("block 8-bit dxt 1024 toggles every second word", "block",
         {"fmt": 4, "siz": 1, "line": 2, "tmem": 16, "lrs": 127, "lrt": 1024},
         {"address": 0x7400, "siz": 1, "width": 16}),
    case("block 16-bit odd dxt, wraps", "block",
         {"fmt": 0, "siz": 2, "line": 3, "tmem": 490, "uls": 4, "ult": 2, "lrs": 200, "lrt": 683},
         {"address": 0x7800, "siz": 2, "width": 10}),
    case("block 32-bit RGBA", "block",
         {"fmt": 0, "siz": 3, "line": 2, "tmem": 200, "lrs": 95, "lrt": 512},
         {"address": 0x8000, "siz": 3, "width": 16}),
    case("block 2048 texels", "block",
         {"fmt": 0, "siz": 2, "line": 1, "tmem": 300, "lrs": 2047, "lrt": 1500},
         {"address": 0x9000, "siz": 2, "width": 64}),
    # Palette loads.
    case("tlut 16 entries at 256", "tlut", {"fmt": 0, "siz": 0, "tmem": 256, "lrs": q(15)},
         {"address": 0xA000, "siz": 2, "width": 16}),
    case("tlut 256 entries wraps", "tlut", {"fmt": 0, "siz": 0, "tmem": 400, "lrs": q(255)},
         {"address": 0xA100, "siz": 2, "width": 256}),
    case("tlut rows", "tlut", {"fmt": 0, "siz": 0, "line": 2, "tmem": 300, "uls": q(1), "lrs": q(9), "lrt": q(3)},
         {"address": 0xA400, "siz": 2, "width": 11}),
    case("tlut into a 32-bit RGBA descriptor", "tlut", {"fmt": 0, "siz": 3, "line": 1, "tmem": 500, "lrs": q(20), "lrt": q(2)},
         {"address": 0xA800, "siz": 2, "width": 21}),
    case("tlut rows wrap many times", "tlut", {"fmt": 0, "siz": 0, "line": 64, "tmem": 5, "lrs": q(3), "lrt": q(20)},
         {"address": 0xAC00, "siz": 2, "width": 4}),
]

if __name__ == "__main__":
    with open(sys.argv[1], "w") as out:
        json.dump({"rdramBytes": RDRAM_BYTES, "cases": CASES}, out, indent=1)
