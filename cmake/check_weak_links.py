#!/usr/bin/env python3
"""Checks that no built component's program or library carries a weak
definition of a function that another built component defines for real.

Arguments: --libraries LIB... --programs PROGRAM...
          [--kept-out SOURCE... --kept-out-reasons FILE --source-dir DIR --binary-dir DIR]
A function that one static library defines strongly (global) may not be
defined weak in any other library, nor end up weak in a program: the
program would then run whichever body the link order picked. Inline
functions and template instances are weak everywhere and never strong in a
library, so they do not count.

The same hole has a second form: a test that brings its own definition of a
library's function, so that the archive member holding the real one stays out
of its link. In a unity build such a source has to be kept out of its batch
(SKIP_UNITY_BUILD_INCLUSION). Every source kept out of a batch must therefore
be listed with its reason in the reasons file ("PATH: REASON", paths relative
to the source folder, or "<build>/PATH" for generated sources); one kept out
for any other reason fails the check: a test replaces a body through an
explicit seam (an interface, a factory, a function pointer set at start).
"""
import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


def defined_symbols(path):
    """(strong, weak) sets of the functions an ELF file or archive defines:
    global ones (nm's T) and weak ones (nm's W). Read with readelf, which
    lists a symbol table about twice as fast as nm and does not sort it."""
    out = subprocess.run(["readelf", "--syms", "--wide", path], check=True, capture_output=True,
                         text=True).stdout
    strong, weak = set(), set()
    for line in out.splitlines():
        # "Num: Value Size Type Bind Vis Ndx Name"; a table's header and an
        # archive member's "File:" line have other words in those places.
        parts = line.split()
        if len(parts) < 8 or parts[3] != "FUNC" or parts[6] == "UND":
            continue
        name = parts[7].split("@", 1)[0]
        if parts[4] == "GLOBAL":
            strong.add(name)
        elif parts[4] == "WEAK":
            weak.add(name)
    return strong, weak


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def read_reasons(path):
    """{source: reason} from a reasons file; '#' starts a comment line."""
    reasons = {}
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            source, sep, reason = line.partition(":")
            if not sep or not reason.strip():
                raise SystemExit(f"{path}:{number}: expected 'PATH: REASON'")
            reasons[source.strip()] = reason.strip()
    return reasons


def shown_path(path, source_dir, binary_dir):
    """A kept-out source as the reasons file names it."""
    path = os.path.normpath(path)
    for root, prefix in ((binary_dir, "<build>/"), (source_dir, "")):
        if root and os.path.commonpath([path, os.path.normpath(root)]) == os.path.normpath(root):
            return prefix + os.path.relpath(path, root)
    return path


def unexplained_kept_out(kept_out, reasons, source_dir, binary_dir):
    """The kept-out sources the reasons file does not list, sorted."""
    shown = {shown_path(path, source_dir, binary_dir) for path in kept_out}
    return sorted(shown - reasons.keys())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--libraries", nargs="*", default=[])
    parser.add_argument("--programs", nargs="*", default=[])
    parser.add_argument("--kept-out", nargs="*", default=[])
    parser.add_argument("--kept-out-reasons")
    parser.add_argument("--source-dir", default="")
    parser.add_argument("--binary-dir", default="")
    args = parser.parse_args()

    kept_out_faults = []
    if args.kept_out_reasons:
        reasons = read_reasons(args.kept_out_reasons)
        kept_out_faults = unexplained_kept_out(args.kept_out, reasons, args.source_dir, args.binary_dir)
    for source in kept_out_faults:
        print(f"kept out of its unity batch without a reason: {source} "
              f"(a test that replaces it at link time needs an explicit seam; "
              f"another reason goes into {args.kept_out_reasons})")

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
    if kept_out_faults:
        return 1
    print(f"no weak links in {len(args.libraries)} libraries and {len(args.programs)} programs; "
          f"{len(args.kept_out)} sources kept out of unity batches, each with its reason")
    return 0


if __name__ == "__main__":
    sys.exit(main())
