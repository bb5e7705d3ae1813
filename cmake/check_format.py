#!/usr/bin/env python3
"""Checks that the tree's C and C++ files are as the formatter writes them.

Arguments: [--root SOURCE_ROOT] [--clang-format PROGRAM]

Runs `clang-format --dry-run -Werror` with the tree's .clang-format over
every C and C++ file git tracks. Names each file that differs and fails when
one does. A file that is not C (an assembler header) says so with a
`/* clang-format off */` line.
"""
import argparse
import os
import re
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inl")
BATCH = 200
# clang-format's lines for a file that differs: "path:line:column: error: ...".
DIFFERS = re.compile(r"^(.+?):\d+:\d+: (?:error|warning): code should be clang-formatted", re.MULTILINE)


def tracked_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    names = [name for name in listed.decode("utf-8").split("\0") if name.endswith(SUFFIXES)]
    return sorted(name for name in names if os.path.isfile(os.path.join(root, name)))



def differing(root, program, names):
    """The names of the files clang-format would change."""
    found = set()
    for start in range(0, len(names), BATCH):
        batch = names[start:start + BATCH]
        run = subprocess.run([program, "--dry-run", "-Werror", *batch], cwd=root, capture_output=True, text=True)
        found.update(DIFFERS.findall(run.stderr))
        if run.returncode != 0 and not found.intersection(batch):
            raise RuntimeError(f"{program} failed:\n{run.stderr}")
    return found


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--clang-format", dest="program", default="clang-format")
    args = parser.parse_args(argv)

    names = tracked_files(args.root)
    drifted = sorted(differing(args.root, args.program, names))
    for name in drifted:
        print(f"format: {name} is not as clang-format writes it (clang-format -i {name})")
    print(f"format: {len(names)} files checked, {len(drifted)} to format")
    return 1 if drifted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
