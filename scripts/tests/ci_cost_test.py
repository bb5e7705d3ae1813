#!/usr/bin/env python3
"""scripts/ci-cost.sh on a small build folder made here, its whole report
held against one worked out by hand.

The folder's build log has a step that ran twice (the later time counts),
a step with two outputs (counted once), a generated source that belongs to
the target compiling it, a test fixture without a target, the build
system's own step; its last CTest run has two tests. A second folder, a
ThreadSanitizer build of part of the same tree, counts with it in the
estimate of both builds and test runs together on two cores.
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ci-cost.sh")

TABLE = "lib/a:\nlib/b: lib/a\n"

MANIFEST = """\
build lib/a/CMakeFiles/a.dir/Unity/unity_0_cxx.cxx.o: CXX_COMPILER__a_RelWithDebInfo /src/lib/a/a.cpp
build lib/a/liba.a: CXX_STATIC_LIBRARY_LINKER__a_RelWithDebInfo lib/a/CMakeFiles/a.dir/Unity/unity_0_cxx.cxx.o
build lib/a/CMakeFiles/a_tests.dir/Unity/unity_0_cxx.cxx.o: CXX_COMPILER__a_tests_RelWithDebInfo /src/lib/a/tests/a_test.cpp
build lib/a/a_tests: CXX_EXECUTABLE_LINKER__a_tests_RelWithDebInfo lib/a/CMakeFiles/a_tests.dir/Unity/unity_0_cxx.cxx.o
build lib/b/gen/table.c lib/b/gen/table.h: CUSTOM_COMMAND /src/lib/b/make_table.py
build cmake_object_order_depends_target_b: phony || lib/b/gen/table.c lib/b/gen/table.h
build lib/b/CMakeFiles/b.dir/gen/table.c.o: C_COMPILER__b_RelWithDebInfo lib/b/gen/table.c
build lib/b/tests/fixture.bin: CUSTOM_COMMAND /src/lib/b/tests/make_fixture.py
build build.ninja: RERUN_CMAKE
"""

# start, end (ms), output, command hash
LOG = [
    (0, 4000, "lib/a/CMakeFiles/a.dir/Unity/unity_0_cxx.cxx.o", "h1"),
    (0, 2000, "build.ninja", "h0"),
    (2000, 62000, "lib/a/CMakeFiles/a_tests.dir/Unity/unity_0_cxx.cxx.o", "h2"),
    (62000, 67000, "lib/a/a_tests", "h3"),
    (100, 10100, "lib/b/gen/table.c", "h4"),
    (100, 10100, "lib/b/gen/table.h", "h4"),
    (10100, 30100, "lib/b/CMakeFiles/b.dir/gen/table.c.o", "h5"),
    (0, 3000, "lib/b/tests/fixture.bin", "h6"),
    # a's batch again, after a change: 25 s
    (70000, 95000, "lib/a/CMakeFiles/a.dir/Unity/unity_0_cxx.cxx.o", "h1"),
    (95000, 96000, "lib/a/liba.a", "h7"),
]

LAST_TEST = """\
Start testing: Dec 16 05:42 UTC
----------------------------------------------------------
1/2 Testing: a_tests
1/2 Test: a_tests
Command: "/build/lib/a/a_tests"
Output:
----------------------------------------------------------
[ PASSED ] 3 tests.
<end of output>
Test time =  41.25 sec
----------------------------------------------------------
Test Passed.

2/2 Testing: b_tests
2/2 Test: b_tests
Output:
----------------------------------------------------------
<end of output>
Test time =   7.50 sec
----------------------------------------------------------
Test Passed.
End testing: Dec 16 05:43 UTC
"""


# The ThreadSanitizer build of a and its tests; its test run is the same.
TSAN_MANIFEST = "".join(line for line in MANIFEST.splitlines(True) if line.startswith("build lib/a/"))

TSAN_LOG = [
    (0, 30000, "lib/a/CMakeFiles/a.dir/Unity/unity_0_cxx.cxx.o", "t1"),
    (30000, 31000, "lib/a/liba.a", "t2"),
    (0, 81000, "lib/a/CMakeFiles/a_tests.dir/Unity/unity_0_cxx.cxx.o", "t3"),
    (81000, 90000, "lib/a/a_tests", "t4"),
]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def make_build(folder, root, manifest, log, last_test):
    write(os.path.join(folder, "CMakeCache.txt"), f"CMAKE_HOME_DIRECTORY:INTERNAL={root}\n")
    write(os.path.join(folder, "build.ninja"), manifest)
    write(os.path.join(folder, ".ninja_log"),
          "# ninja log v5\n" + "".join(f"{s}\t{e}\t0\t{o}\t{h}\n" for s, e, o, h in log))
    targets = [("a", "STATIC_LIBRARY", "lib/a", ""), ("a_tests", "EXECUTABLE", "lib/a", "TRUE"),
               ("b", "STATIC_LIBRARY", "lib/b", "")]
    write(os.path.join(folder, "jorvo_targets.txt"),
          "".join(f"{n}\t{k}\t{root}/{d}\t{t}\t\t\t\n" for n, k, d, t in targets))
    write(os.path.join(folder, "Testing", "Temporary", "LastTest.log"), last_test)


class CiCostTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        root = os.path.join(self.work.name, "src")
        self.build = os.path.join(self.work.name, "build")
        self.tsan = os.path.join(self.work.name, "build-tsan")
        write(os.path.join(root, "cmake", "component_layers.txt"), TABLE)
        make_build(self.build, root, MANIFEST, LOG, LAST_TEST)
        make_build(self.tsan, root, TSAN_MANIFEST, TSAN_LOG, LAST_TEST)

    def tearDown(self):
        self.work.cleanup()

    def report(self, *args, folders=None):
        folders = folders or [self.build]
        result = subprocess.run(["bash", SCRIPT, *args, *folders], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.replace(self.tsan, "TSAN").replace(self.build, "BUILD")

    def test_whole_report(self):
        self.assertEqual(self.report("--top", "4"), """\
build BUILD: 126 s of steps (two cores: about 63 s)
  component                                 program    tests    total
  lib/a                                          26       65       91
  lib/b                                          30        3       33
  (build set-up)                                  2        0        2
  all                                            58       68      126
  slowest 4 targets:
      65.0  a_tests (lib/a, tests)
      30.0  b (lib/b)
      26.0  a (lib/a)
       3.0  (lib/b steps) (lib/b, tests)
tests BUILD: 2 tests, 49 s (ctest -j2: about 24 s)
      41.2  a_tests
       7.5  b_tests
together, 1 build folder: 126 s of steps and 49 s of tests; two cores: about 63 s building and 24 s testing, 87 s (1 min)
""")

    def test_both_builds_together_on_two_cores(self):
        # The first folder's report as it reads alone, the second's after it,
        # then both together.
        alone = self.report("--top", "2").splitlines(True)[:-1]
        both = self.report("--top", "2", folders=[self.build, self.tsan]).splitlines(True)
        self.assertEqual(both[:len(alone)], alone)
        self.assertEqual("".join(both[len(alone):]), """\
build TSAN: 121 s of steps (two cores: about 60 s)
  component                                 program    tests    total
  lib/a                                          31       90      121
  all                                            31       90      121
  slowest 2 targets:
      90.0  a_tests (lib/a, tests)
      31.0  a (lib/a)
tests TSAN: 2 tests, 49 s (ctest -j2: about 24 s)
      41.2  a_tests
       7.5  b_tests
together, 2 build folders: 247 s of steps and 98 s of tests; two cores: about 124 s building and 49 s testing, 172 s (3 min)
""")

    def test_match_sums_a_changes_own(self):
        self.assertEqual(self.report("--match", "^a"), """\
build BUILD: 126 s of steps (two cores: about 63 s)
      65.0  a_tests
      26.0  a
      91.0  matching /^a/ (2 targets)
tests BUILD: 1 tests, 41 s (ctest -j2: about 21 s) matching /^a/
      41.2  a_tests
together, 1 build folder matching /^a/: 91 s of steps and 41 s of tests; two cores: about 46 s building and 21 s testing, 66 s (1 min)
""")


if __name__ == "__main__":
    unittest.main()
