#!/usr/bin/env python3
"""The colour combiner's formula texts, written from the combiner's tables:
reads lines of two hexadecimal words (L H) and prints, for each, the colour
and alpha formulas of cycle 0 and then of cycle 1, one per line."""
import sys

INPUTS = ["C_COMBINED", "C_TEXEL0", "C_TEXEL1", "C_PRIMITIVE", "C_SHADE", "C_ENVIRONMENT"]
COLOR_A = INPUTS + ["C_ONE", "C_NOISE"] + ["C_ZERO"] * 8
COLOR_B = INPUTS + ["C_KEY_CENTER", "C_K4"] + ["C_ZERO"] * 8
COLOR_C = INPUTS + ["C_KEY_SCALE", "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
                    "C_SHADE_ALPHA", "C_ENV_ALPHA", "C_LOD_FRACTION", "C_PRIM_LOD_FRAC", "C_K5"] + ["C_ZERO"] * 16
COLOR_D = INPUTS + ["C_ONE", "C_ZERO"]
ALPHA_ABD = ["A_COMBINED", "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE", "A_SHADE", "A_ENVIRONMENT", "A_ONE", "A_ZERO"]
ALPHA_C = ["A_LOD_FRACTION", "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE", "A_SHADE", "A_ENVIRONMENT", "A_PRIM_LOD_FRAC",
           "A_ZERO"]


def field(word, first, last):
    return (word >> first) & ((1 << (last - first + 1)) - 1)


def text(names, values):
    (a, b, c, d), (na, nb, nc, nd) = values, names
    return f"({na[a]}({a}) - {nb[b]}({b})) * {nc[c]}({c}) + {nd[d]}({d})"


def cycle_texts(low, high, cycle):
    if cycle == 0:
        color = (field(low, 20, 23), field(high, 28, 31), field(low, 15, 19), field(high, 15, 17))
        alpha = (field(low, 12, 14), field(high, 12, 14), field(low, 9, 11), field(high, 9, 11))
    else:
        color = (field(low, 5, 8), field(high, 24, 27), field(low, 0, 4), field(high, 6, 8))
        alpha = (field(high, 21, 23), field(high, 3, 5), field(high, 18, 20), field(high, 0, 2))
    return (text((COLOR_A, COLOR_B, COLOR_C, COLOR_D), color),
            text((ALPHA_ABD, ALPHA_ABD, ALPHA_C, ALPHA_ABD), alpha))


out = []
for line in sys.stdin:
    if not line.strip():
        continue
    low, high = (int(word, 16) for word in line.split())
    for cycle in (0, 1):
        out.extend(cycle_texts(low, high, cycle))
sys.stdout.write("\n".join(out) + "\n")
