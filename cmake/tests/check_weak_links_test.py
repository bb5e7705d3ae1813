#!/usr/bin/env python3
"""The weak-link check's hold on sources kept out of unity batches: each case
writes a reasons file, runs cmake/check_weak_links.py with a list of kept-out
sources and compares its verdict and the sources it reports."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_weak_links.py")

REASONS = """\
# a comment
app/src/window.cpp: Xlib's macros
<build>/kit/bundle.c: the archive dependency
"""


def run_check(kept_out, reasons=REASONS):
    """(exit status, the kept-out sources reported) for sources given from the
    source folder, or from the build folder with "<build>/"."""
    with tempfile.TemporaryDirectory(prefix="jorvo_weak_") as root:
        source_dir = os.path.join(root, "src")
        binary_dir = os.path.join(source_dir, "build")
        reasons_file = os.path.join(root, "reasons.txt")
        with open(reasons_file, "w", encoding="utf-8") as out:
            out.write(reasons)
        paths = [os.path.join(binary_dir, p[len("<build>/"):]) if p.startswith("<build>/") else os.path.join(source_dir, p)
                 for p in kept_out]
        done = subprocess.run([sys.executable, CHECK, "--source-dir", source_dir, "--binary-dir", binary_dir,
                               "--kept-out-reasons", reasons_file, "--kept-out", *paths],
                              capture_output=True, text=True)
        reported = [line.split(": ", 1)[1].split(" ", 1)[0] for line in done.stdout.splitlines()
                    if line.startswith("kept out of its unity batch")]
        return done.returncode, reported, done.stdout + done.stderr


class KeptOut(unittest.TestCase):
    def test_each_kept_out_source_against_its_reasons(self):
        cases = [
            # label, kept-out sources, sources reported
            ("none kept out", [], []),
            ("each with a reason", ["app/src/window.cpp", "<build>/kit/bundle.c"], []),
            ("one added for a test's link", ["app/src/window.cpp", "lib/src/hooks.cpp"], ["lib/src/hooks.cpp"]),
            ("a generated one without a reason", ["<build>/kit/stubs.cpp"], ["<build>/kit/stubs.cpp"]),
            ("the same name in another folder", ["lib/src/window.cpp"], ["lib/src/window.cpp"]),
            ("a source, not its generated twin", ["<build>/app/src/window.cpp"], ["<build>/app/src/window.cpp"]),
        ]
        for label, kept_out, expected in cases:
            with self.subTest(label):
                status, reported, output = run_check(kept_out)
                self.assertEqual(reported, expected, output)
                self.assertEqual(status, 1 if expected else 0, output)

    def test_a_line_without_a_reason_is_refused(self):
        for reasons in ("app/src/window.cpp\n", "app/src/window.cpp:   \n"):
            with self.subTest(reasons):
                status, _, output = run_check(["app/src/window.cpp"], reasons)
                self.assertNotEqual(status, 0, output)
                self.assertIn("expected 'PATH: REASON'", output)


def build(folder, name, source, program=False, libraries=()):
    """An archive of one C source, or with `program` a program linked with
    `libraries`."""
    path = os.path.join(folder, name)
    with open(path + ".c", "w", encoding="utf-8") as out:
        out.write(source)
    if program:
        subprocess.run(["cc", "-o", path, path + ".c", *libraries], check=True)
        return path
    subprocess.run(["cc", "-c", "-o", path + ".o", path + ".c"], check=True)
    subprocess.run(["ar", "rcs", path + ".a", path + ".o"], check=True)
    return path + ".a"


STRONG = "void shared_step(void) {}\n"
WEAK = "__attribute__((weak)) void shared_step(void) {}\n"
WEAK_ONLY = "__attribute__((weak)) void spare_step(void) {}\n"
MAIN = "void shared_step(void);\nint main(void) { shared_step(); return 0; }\n"


@unittest.skipUnless(shutil.which("cc") and shutil.which("ar"), "needs a C compiler and ar")
class WeakDefinitions(unittest.TestCase):
    def test_weak_bodies_of_built_functions_against_real_objects(self):
        cases = [
            # label, libraries {name: source}, programs {name: source}, holders reported
            ("each function once", {"liba": STRONG}, {"app": MAIN + "void other(void) {}\n"}, []),
            ("a second library's weak body", {"liba": STRONG, "libb": WEAK}, {}, ["libb.a"]),
            ("a program's weak body", {"liba": STRONG}, {"app": MAIN + WEAK}, ["app"]),
            ("weak everywhere, strong nowhere", {"liba": WEAK_ONLY, "libb": WEAK_ONLY}, {}, []),
        ]
        for label, libraries, programs, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory(prefix="jorvo_weak_") as folder:
                libs = [build(folder, name, source) for name, source in libraries.items()]
                progs = [build(folder, name, source, program=True, libraries=libs) for name, source in programs.items()]
                done = subprocess.run([sys.executable, CHECK, "--libraries", *libs, "--programs", *progs],
                                      capture_output=True, text=True)
                output = done.stdout + done.stderr
                reported = sorted(os.path.basename(line.split(" ")[2]) for line in done.stdout.splitlines()
                                  if line.startswith("weak link: "))
                self.assertEqual(reported, expected, output)
                self.assertEqual(done.returncode, 1 if expected else 0, output)
                if expected:
                    self.assertIn("holds a weak shared_step, defined by " + libs[0], output)


if __name__ == "__main__":
    unittest.main()
