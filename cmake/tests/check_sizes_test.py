#!/usr/bin/env python3
"""The size check on small git trees with small limits (a function of more
than 5 lines, a file of more than 20): each case writes tracked sources and
a kept list, runs cmake/check_sizes.py and compares its verdict and the
lines it prints."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_sizes.py")


def body(lines):
    return "".join(f"    step({n});\n" for n in range(lines))


SHORT = "int f() {\n" + body(3) + "}\n"
# Seven lines from its opening brace to its closing one.
LONG = "namespace a {\nvoid Walker::walk(int x) const {\n" + body(5) + "}\n} // namespace a\n"
# Braces and lines in comments, literals and a preprocessor line, a long
# table, a long class whose members are short, a lambda inside a function.
NOT_FUNCTIONS = """\
#define OPEN {
const char* text = "{ { {";
const char* raw = R"x(
} } }
)x";
// void fake() {
/* void fake() {
   } */
const int table[] = {
    1,
    2,
    3,
    4,
    5,
};
struct Holder {
    int get() const { return value; }
    void set(int v) {
        value = v;
    }
    int value = 0;
};
int apply() {
    return [] {
        return 1;
    }();
}
"""
LONG_TEST = "TEST(Suite, DoesEverything) {\n" + body(6) + "}\n"
MANY_LINES = "".join(f"int v{n} = {n};\n" for n in range(21))


def run_check(files, kept=""):
    """Writes and commits the files and the kept list; (status, lines)."""
    with tempfile.TemporaryDirectory(prefix="jorvo_sizes_") as root:
        for path, text in {**files, "cmake/kept_long.txt": kept}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "--", "."], check=True)
        run = subprocess.run([sys.executable, CHECK, "--root", root, "--function-limit", "5", "--file-limit", "20"],
                             capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


class SizeCheck(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("short functions and files", {"a/x.cpp": SHORT, "b/y.hpp": SHORT}, "", 0,
             ["size: 2 files checked, 0 faults"]),
            ("a long function", {"a/x.cpp": LONG}, "", 1,
             ["size: a/x.cpp:2 Walker::walk has 7 lines, over 5: split it or list it with its reason",
              "size: 1 files checked, 1 faults"]),
            ("a long function with its reason", {"a/x.cpp": LONG},
             "# comment\na/x.cpp Walker::walk: one walk in order\n", 0,
             ["size: 1 files checked, 0 faults"]),
            ("a long test, named by suite and name", {"t/z_test.cpp": LONG_TEST}, "", 1,
             ["size: t/z_test.cpp:1 Suite.DoesEverything has 8 lines, over 5: split it or list it with its reason",
              "size: 1 files checked, 1 faults"]),
            ("braces that open no long function", {"a/n.cpp": NOT_FUNCTIONS}, "a/n.cpp: a fixture of braces\n", 0,
             ["size: 1 files checked, 0 faults"]),
            ("a long file", {"a/big.c": MANY_LINES}, "", 1,
             ["size: a/big.c has 21 lines, over 20: split it or list it with its reason",
              "size: 1 files checked, 1 faults"]),
            ("a long file with its reason", {"a/big.c": MANY_LINES}, "a/big.c: generated values\n", 0,
             ["size: 1 files checked, 0 faults"]),
            ("a listed function that is short now", {"a/x.cpp": SHORT}, "a/x.cpp f: was long\n", 1,
             ["size: a/x.cpp f is listed as long but is not: take it off the list",
              "size: 1 files checked, 1 faults"]),
            ("a listed file that is gone", {"a/x.cpp": SHORT}, "a/gone.cpp: was long\n", 1,
             ["size: a/gone.cpp is listed as long but is not: take it off the list",
              "size: 1 files checked, 1 faults"]),
            ("an entry without its reason", {"a/x.cpp": LONG}, "a/x.cpp Walker::walk:\n", 1,
             ["size: " + "{root}/cmake/kept_long.txt:1: expected 'path [function]: reason'"]),
        ]
        for name, files, kept, status, lines in cases:
            with self.subTest(name):
                got_status, got_lines = run_check(files, kept)
                got_lines = [line.split("/cmake/kept_long.txt", 1)[-1] for line in got_lines]
                lines = [line.split("/cmake/kept_long.txt", 1)[-1] for line in lines]
                self.assertEqual((got_status, got_lines), (status, lines))


if __name__ == "__main__":
    unittest.main()
