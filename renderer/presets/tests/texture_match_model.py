#!/usr/bin/env python3
"""The texture test of draw-call preset matching, written from its rule:
every placement of up to three hashes from {A, B, C} (each at most once) in
the eight slots, zeros elsewhere. Prints the placements, one per line as
eight characters (0, A, B or C), then a line with one character per pair
(preset placement, drawn placement), the drawn placement varying fastest:
1 when they match, 0 when not."""
import itertools


def placements():
    out = []
    for k in range(4):
        for letters in itertools.combinations("ABC", k):
            for slots in itertools.permutations(range(8), k):
                key = ["0"] * 8
                for letter, slot in zip(letters, slots):
                    key[slot] = letter
                out.append("".join(key))
    return out


def found_before_zero(from_key, in_key):
    # Every non-zero hash of from_key stands in in_key before its first zero.
    prefix = in_key.split("0", 1)[0]
    return all(h in prefix for h in from_key if h != "0")


keys = placements()
print("\n".join(keys))
print("".join("1" if found_before_zero(p, d) and found_before_zero(d, p) else "0" for p in keys for d in keys))
