#!/usr/bin/env python3
"""Checks that no built component's program or library carries a weak
definition of a function that another built component defines for real.

Arguments: --libraries LIB... --programs PROGRAM...
A symbol that one static library defines strongly (nm type T) may not be
defined weak (W) in any other library, nor end up weak in a program: the
program would then run whichever body the link order picked. Inline
functions and template instances are weak everywhere and never strong in a
library, so they do not count.
"""
import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def defined_symbols(path):
    """(strong, weak) sets of defined text symbols in an ELF file or archive."""
    out = subprocess.run(["nm", "--defined-only", path], check=True, capture_output=True, text=True).stdout
    strong, weak = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        _, kind, name = parts
        if kind == "T":
            strong.add(name)
        elif kind == "W":
            weak.add(name)
    return strong, weak


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--libraries", nargs="*", default=[])
    parser.add_argument("--programs", nargs="*", default=[])
    args = parser.parse_args()

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        library_symbols = list(pool.map(defined_symbols, args.libraries))
        program_symbols = list(pool.map(defined_symbols, args.programs))

    owner = {}
    weak_in = {}
    for lib, (strong, weak) in zip(args.libraries, library_symbols):
        for name in strong:
            owner.setdefault(name, lib)
        weak_in[lib] = weak

    faults = []
    for lib, weak in weak_in.items():
        for name in sorted(weak & owner.keys()):
            faults.append((lib, name, owner[name]))
    for program, (_, weak) in zip(args.programs, program_symbols):
        for name in sorted(weak & owner.keys()):
            faults.append((program, name, owner[name]))

    if faults:
        readable = demangle([name for _, name, _ in faults])
        for (where, _, lib), name in zip(faults, readable):
            print(f"weak link: {where} holds a weak {name}, defined by {lib}")
        print(f"{len(faults)} weak definitions of built functions")
        return 1
    print(f"no weak links in {len(args.libraries)} libraries and {len(args.programs)} programs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
