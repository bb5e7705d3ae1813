#!/usr/bin/env python3
"""The layer check on small trees: each case writes a table, a few sources
and a target listing, runs cmake/check_layers.py and compares its verdict
and the uses it reports with what the table allows."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layers.py")

TABLE = """\
# bottom up
base:
mid: base
top: mid
side: base
top (tests): side
"""

HEADERS = {
    "base/include/base/base.hpp": "",
    "mid/include/mid/mid.hpp": '#include "base/base.hpp"\n',
    "top/include/top/top.hpp": '#include "mid/mid.hpp"\n',
    "side/include/side/side.hpp": "",
}


def run_check(files, targets=None, table=TABLE, kept=None):
    """Writes the tree, runs the check; (exit status, reported lines)."""
    with tempfile.TemporaryDirectory(prefix="jorvo_layers_") as root:
        for path, text in {**HEADERS, **files, "layers.txt": table}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        command = [sys.executable, CHECK, "--root", root, "--table", os.path.join(root, "layers.txt")]
        if targets is not None:
            listing = os.path.join(root, "targets.txt")
            with open(listing, "w", encoding="utf-8") as out:
                for name, folder, test, sources, links in targets:
                    includes = ";".join(f"{root}/{c}/include" for c in ("base", "mid", "top", "side"))
                    out.write(f"{name}\tSTATIC_LIBRARY\t{root}/{folder}\t{test}\t{sources}\t{includes}\t{links}\n")
            command += ["--targets", listing]
        if kept is not None:
            listing = os.path.join(root, "kept.txt")
            with open(listing, "w", encoding="utf-8") as out:
                out.write(kept)
            command += ["--kept-prefixes", listing]
        done = subprocess.run(command, capture_output=True, text=True)
        lines = [line for line in done.stdout.splitlines() if line.startswith(("include:", "link:", "layer table:", "prefix:"))]
        return done.returncode, lines


class Includes(unittest.TestCase):
    def test_each_include_against_the_table(self):
        cases = [
            # label, file, text, faults expected (substrings, one per fault)
            ("down one layer", "mid/src/a.cpp", '#include "base/base.hpp"\n', []),
            ("down through a layer", "top/src/a.cpp", '#include "base/base.hpp"\n', []),
            ("own header", "top/src/a.cpp", '#include "top/top.hpp"\n', []),
            ("beside the file", "top/src/a.cpp", '#include "b.hpp"\n', []),
            ("system header", "base/src/a.cpp", "#include <vector>\n#include <gtest/gtest.h>\n", []),
            ("up", "base/src/a.cpp", '#include "mid/mid.hpp"\n', ["base/src/a.cpp (base) includes mid/mid.hpp of mid"]),
            ("up two layers, angle form", "base/src/a.cpp", "#include <top/top.hpp>\n", ["includes top/top.hpp of top"]),
            ("sideways", "mid/src/a.cpp", '#include "side/side.hpp"\n', ["mid/src/a.cpp (mid) includes side/side.hpp of side"]),
            ("tests' extra in the code", "top/src/a.cpp", '#include "side/side.hpp"\n', ["includes side/side.hpp of side"]),
            ("tests' extra in a test", "top/tests/a_test.cpp", '#include "side/side.hpp"\n', []),
            ("a test of another component", "mid/tests/a_test.cpp", '#include "side/side.hpp"\n', ["test code"]),
            ("indented directive", "base/src/a.cpp", '  #  include "mid/mid.hpp"\n', ["includes mid/mid.hpp of mid"]),
        ]
        for label, path, text, expected in cases:
            with self.subTest(label):
                status, lines = run_check({path: text, "top/src/b.hpp": ""})
                self.assertEqual(status, 1 if expected else 0, lines)
                self.assertEqual(len(lines), len(expected), lines)
                for fault, line in zip(expected, lines):
                    self.assertIn(fault, line)

    def test_a_file_outside_every_component_is_reported(self):
        status, lines = run_check({"loose/a.cpp": ""})
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["include: loose/a.cpp lies in no component of the layer table"])


class Links(unittest.TestCase):
    def test_each_link_against_the_table(self):
        libraries = [
            ("base_lib", "base", "", "src/a.cpp", ""),
            ("mid_lib", "mid", "", "src/a.cpp", "base_lib"),
            ("side_lib", "side", "", "src/a.cpp", "base_lib"),
        ]
        cases = [
            # label, target, faults expected
            ("down", ("top_lib", "top", "", "src/a.cpp", "mid_lib;SDL2::SDL2"), []),
            ("up", ("low_lib", "base", "", "src/b.cpp", "$<LINK_ONLY:mid_lib>"), ["low_lib (base) links mid_lib of mid"]),
            ("sideways", ("mid_tool", "mid", "", "src/b.cpp", "side_lib"), ["mid_tool (mid) links side_lib of side"]),
            ("tests' extra, by the test flag", ("top_tests", "top", "TRUE", "a_test.cpp", "side_lib"), []),
            ("tests' extra, by the sources", ("top_fixture", "top", "", "tests/f.cpp", "side_lib"), []),
            ("tests' extra in the code", ("top_lib", "top", "", "src/a.cpp", "side_lib"), ["links side_lib of side"]),
            ("source of a component above", ("base_more", "base", "", "../mid/src/a.cpp", ""),
             ["base_more (base) compiles mid/src/a.cpp of mid"]),
        ]
        for label, target, expected in cases:
            with self.subTest(label):
                status, lines = run_check({}, libraries + [target])
                self.assertEqual(status, 1 if expected else 0, lines)
                self.assertEqual(len(lines), len(expected), lines)
                for fault, line in zip(expected, lines):
                    self.assertIn(fault, line)


class Prefixes(unittest.TestCase):
    def test_each_include_prefix_names_one_component(self):
        cases = [
            # label, extra files, kept listing, faults expected
            ("own prefixes", {}, None, []),
            ("a prefix nested in another's", {"side/include/base/side/x.hpp": ""}, None, []),
            ("a shared prefix", {"side/include/base/x.hpp": ""}, None, ["prefix: base/ holds headers of base and side"]),
            ("two at the root", {"mid/include/x.hpp": "", "top/include/y.hpp": ""}, None,
             ["prefix: the include folder's root holds headers of mid and top"]),
            ("a shared prefix kept", {"side/include/base/x.hpp": ""}, "base/: the kit's paths\n", []),
            ("kept but not shared", {}, "base/: no longer\n", ["prefix: base/ is kept as shared but holds"]),
            ("a kept line without a reason", {}, "base/:\n", ["layer table: "]),
        ]
        for label, files, kept, expected in cases:
            with self.subTest(label):
                status, lines = run_check(files, kept=kept)
                self.assertEqual(status, 1 if expected else 0, lines)
                self.assertEqual(len(lines), len(expected), lines)
                for want, line in zip(expected, lines):
                    self.assertIn(want, line)


class Table(unittest.TestCase):
    def test_a_table_that_is_not_bottom_up_is_refused(self):
        cases = [
            ("a use below its user", "base: mid\nmid:\n", "base builds on mid, which is not above it"),
            ("a component twice", "base:\nbase:\n", "base named twice"),
            ("tests of an unknown component", "base:\nmid (tests): base\n", "tests of mid before its own line"),
            ("tests using an unknown component", "base:\nbase (tests): nowhere\n", "which is not in the table"),
        ]
        for label, table, message in cases:
            with self.subTest(label):
                status, lines = run_check({}, table=table)
                self.assertEqual(status, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(message, lines[0])


if __name__ == "__main__":
    unittest.main()
