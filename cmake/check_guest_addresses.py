#!/usr/bin/env python3
"""Checks that host code under src/ reaches game memory the one checked way.

Arguments: --root SOURCE_ROOT

Guest memory (lib/Velmora/memory) and GuestRecord (src/game_records) own the
rule by which a guest pointer reaches RDRAM: its segments, the mask of its
physical part and the end of RDRAM. Any other source under src/ that writes
one of those values as a literal carries a rule of its own, and the check
names it. Test code (a folder named tests, bench or benchmarks) lays out
fixtures at fixed addresses and is not checked.
"""
import argparse
import os
import re
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inl")
TEST_FOLDERS = {"tests", "bench", "benchmarks"}
OWNERS = {
    "src/game_records/include/jorvo/game_records/guest_record.hpp",
    "src/game_records/src/guest_record.cpp",
}
# The end of RDRAM and its last byte, the mask of an address's physical part,
# the segment mask and the start of KSEG1 (the end of the mapped window).
LITERALS = {
    "80800000": "the end of RDRAM",
    "807fffff": "the last byte of RDRAM",
    "1fffffff": "the physical-address mask",
    "e0000000": "the segment mask",
    "a0000000": "the start of KSEG1",
}
LITERAL = re.compile(r"\b0[xX](" + "|".join(LITERALS) + r")(?:[uU]?[lL]{0,2}|[lL]{1,2}[uU]?)\b", re.IGNORECASE)


def sources(root):
    top = os.path.join(root, "src")
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = sorted(d for d in subfolders if d not in TEST_FOLDERS and not d.startswith("."))
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def faults_in(root, path):
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            for match in LITERAL.finditer(line):
                meaning = LITERALS[match.group(1).lower()]
                found.append(f"guest address: {path}:{number}: {match.group(0)} ({meaning}) outside guest memory "
                             f"and GuestRecord")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    checked = 0
    faults = []
    for path in sources(root):
        checked += 1
        if path not in OWNERS:
            faults.extend(faults_in(root, path))
    for fault in faults:
        print(fault)
    print(f"guest address: {checked} files checked, {len(faults)} literals outside guest memory and GuestRecord")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
