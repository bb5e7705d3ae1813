#!/usr/bin/env python3
"""The guest-address check on small trees: each case writes a few sources,
runs cmake/check_guest_addresses.py and compares its verdict and the
literals it names with what the rule allows."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_guest_addresses.py")


def run_check(files):
    """Writes the tree, runs the check; (exit status, fault lines, closing line)."""
    with tempfile.TemporaryDirectory(prefix="jorvo_guest_addresses_") as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        lines = done.stdout.splitlines()
        return done.returncode, lines[:-1], lines[-1] if lines else ""


class GuestAddresses(unittest.TestCase):
    def test_each_source_against_the_rule(self):
        cases = [
            # label, path, text, faults expected (substrings, one per fault)
            ("a plain reader", "src/a/src/a.cpp", "auto r = GuestRecord::at(rdram, p, 4);\n", []),
            ("the end of RDRAM", "src/a/src/a.cpp", "bool ok = p < 0x80800000u;\n",
             ["src/a/src/a.cpp:1: 0x80800000u (the end of RDRAM)"]),
            ("the mask, upper case", "src/a/src/a.hpp", "\nx = p & 0x1FFFFFFF;\n",
             ["src/a/src/a.hpp:2: 0x1FFFFFFF (the physical-address mask)"]),
            ("the mask, lower case with ull", "src/a/src/a.cpp", "x = p & 0x1fffffffull;\n",
             ["0x1fffffffull (the physical-address mask)"]),
            ("the segment mask", "src/a/a.cpp", "s = p & 0xE0000000u;\n", ["0xE0000000u (the segment mask)"]),
            ("KSEG1 and the last byte on one line", "src/a/a.cpp", "a = 0xA0000000u; b = 0x807FFFFF;\n",
             ["0xA0000000u (the start of KSEG1)", "0x807FFFFF (the last byte of RDRAM)"]),
            ("in a comment too", "src/a/a.cpp", "// ends at 0x80800000\n", ["0x80800000 (the end of RDRAM)"]),
            ("a longer number is another value", "src/a/a.cpp", "x = 0x808000001; y = 0x180800000;\n", []),
            ("a fixed game address", "src/a/a.cpp", "constexpr std::uint32_t players = 0x8010A500;\n", []),
            ("GuestRecord's header", "src/game_records/include/jorvo/game_records/guest_record.hpp", "// 0x80800000\n", []),
            ("GuestRecord's source", "src/game_records/src/guest_record.cpp", "m = 0x1FFFFFFFu;\n", []),
            ("another game-records source", "src/game_records/src/other.cpp", "m = 0x1FFFFFFFu;\n",
             ["src/game_records/src/other.cpp:1"]),
            ("a test fixture", "src/a/tests/a_test.cpp", "w(0x80800000 - 4);\n", []),
            ("a benchmark", "src/a/bench/a.cpp", "w(0x80800000 - 4);\n", []),
            ("outside src", "lib/Velmora/memory/include/m.hpp", "x = 0x1FFFFFFFu;\n", []),
            ("not a C or C++ file", "src/a/notes.py", "END = 0x80800000\n", []),
        ]
        for label, path, text, expected in cases:
            with self.subTest(label):
                status, faults, closing = run_check({path: text})
                self.assertEqual(status, 1 if expected else 0, faults)
                self.assertEqual(len(faults), len(expected), faults)
                for want, line in zip(expected, faults):
                    self.assertIn(want, line)
                self.assertTrue(closing.endswith(f"{len(expected)} literals outside guest memory and GuestRecord"),
                                closing)

    def test_an_empty_tree_passes(self):
        status, faults, closing = run_check({"README": "nothing here\n"})
        self.assertEqual((status, faults), (0, []))
        self.assertEqual(closing, "guest address: 0 files checked, 0 literals outside guest memory and GuestRecord")


if __name__ == "__main__":
    unittest.main()
