#!/usr/bin/env python3
"""The format check on small git trees with the tree's .clang-format: each
case writes files (some tracked, some not), runs
cmake/check_format.py and compares its verdict and the lines it prints."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_format.py")
STYLE = os.path.join(HERE, "..", "..", ".clang-format")

FORMATTED = "int f() { return 1; }\n"
DRIFTED = "int  g( ){return 2;}\n"
ASSEMBLER = "/* clang-format off */\n    .macro function name\n\\name:\n    .endm\n"


def run_check(tracked, untracked=()):
    """Writes and commits the tracked files, writes the others; (status, lines)."""
    with tempfile.TemporaryDirectory(prefix="jorvo_format_") as root:
        shutil.copy(STYLE, os.path.join(root, ".clang-format"))
        for path, text in {**tracked, **dict(untracked)}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "--", ".clang-format", *tracked], check=True)
        run = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


class FormatCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("all formatted", {"a/x.cpp": FORMATTED, "b/y.hpp": FORMATTED}, (), 0,
             ["format: 2 files checked, 0 to format"]),
            ("a drifted source and header", {"a/x.cpp": DRIFTED, "b/y.h": DRIFTED, "c/z.c": FORMATTED}, (), 1,
             ["format: a/x.cpp is not as clang-format writes it (clang-format -i a/x.cpp)",
              "format: b/y.h is not as clang-format writes it (clang-format -i b/y.h)",
              "format: 3 files checked, 2 to format"]),
            ("an assembler header that turns the formatter off", {"a/asm.h": ASSEMBLER}, (), 0,
             ["format: 1 files checked, 0 to format"]),
            ("untracked files and other kinds", {"a/x.cpp": FORMATTED, "notes.txt": DRIFTED},
             [("scratch/u.cpp", DRIFTED)], 0,
             ["format: 1 files checked, 0 to format"]),
        ]
        for name, tracked, untracked, status, lines in cases:
            with self.subTest(name):
                self.assertEqual(run_check(tracked, untracked), (status, lines))


if __name__ == "__main__":
    unittest.main()
