#!/usr/bin/env python3
"""The check that every source compiles on its own, on a small tree built in
unity batches: a source that needs a header only an earlier source of its
batch includes (or only the precompiled header brings) builds batched and
fails the check, and passes once it includes what it uses; a source that
passed is checked again when a header it read changes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_sources_alone.py")

CMAKE_LISTS = """\
cmake_minimum_required(VERSION 3.20)
project(small CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
add_library(core STATIC first.cpp second.cpp)
target_include_directories(core PUBLIC include)
add_executable(probe probe.cpp)
target_precompile_headers(probe PRIVATE <vector>)
"""

LOCK = """\
#pragma once
namespace small {
class Lock {
  public:
    int depth() const { return 1; }
};
} // namespace small
"""

FIRST = """\
#include "lock.hpp"
namespace small {
int first() { return Lock{}.depth(); }
} // namespace small
"""

# Uses the lock without including its header: builds only after first.cpp.
SECOND_BATCHED = """\
namespace small {
int second() { return Lock{}.depth() + 1; }
} // namespace small
"""

SECOND_ALONE = '#include "lock.hpp"\n' + SECOND_BATCHED

# Uses std::vector that only the precompiled header brings.
PROBE_PCH = "int main() { std::vector<int> v{1}; return v.size() == 1 ? 0 : 1; }\n"
PROBE_ALONE = "#include <vector>\n" + PROBE_PCH


class SmallTree:
    def __init__(self, root):
        self.root = root
        self.build = os.path.join(root, "build")
        self.cache = os.path.join(root, "cache")
        os.makedirs(os.path.join(root, "include"))
        self.write("CMakeLists.txt", CMAKE_LISTS)
        self.write("include/lock.hpp", LOCK)
        self.write("first.cpp", FIRST)
        self.write("second.cpp", SECOND_ALONE)
        self.write("probe.cpp", PROBE_ALONE)

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as out:
            out.write(text)

    def build_batched(self):
        """The tree's batched build, which must build in every case."""
        for command in (["cmake", "-S", self.root, "-B", self.build, "-G", "Ninja"],
                        ["cmake", "--build", self.build]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                raise AssertionError(done.stdout + done.stderr)

    def check(self):
        """(status, output) of the check on the tree."""
        done = subprocess.run([sys.executable, CHECK, "--build-dir", self.build, "--root", self.root,
                               "--jobs", "2", "--cache", self.cache], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


@unittest.skipIf(shutil.which("ninja") is None, "needs ninja")
class SourcesAlone(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="jorvo_alone_")
        self.tree = SmallTree(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_source_that_compiles_only_in_a_batch_fails(self):
        cases = [
            # label, file, text that builds only batched, fixed text
            ("a header only an earlier source includes", "second.cpp", SECOND_BATCHED, SECOND_ALONE),
            ("a header only the precompiled header brings", "probe.cpp", PROBE_PCH, PROBE_ALONE),
        ]
        for label, name, batched, fixed in cases:
            with self.subTest(label):
                self.tree.write(name, batched)
                self.tree.build_batched()
                status, output = self.tree.check()
                self.assertEqual(status, 1, output)
                failing = [line for line in output.splitlines() if line.endswith("does not compile on its own:")]
                self.assertEqual(failing, [os.path.join(self.tree.root, name) + " does not compile on its own:"],
                                 output)
                self.tree.write(name, fixed)
                self.tree.build_batched()
                status, output = self.tree.check()
                self.assertEqual(status, 0, output)

    def test_a_passed_source_is_checked_again_when_a_header_it_read_changes(self):
        self.tree.build_batched()
        status, output = self.tree.check()
        self.assertEqual(status, 0, output)
        self.assertIn("sources alone: 3 checked (0 unchanged since they last passed), 0 failed", output)
        status, output = self.tree.check()
        self.assertIn("sources alone: 3 checked (3 unchanged since they last passed), 0 failed", output)
        # depth() gone: both users of the lock fail, though only the header changed.
        self.tree.write("include/lock.hpp", LOCK.replace("int depth() const { return 1; }", ""))
        status, output = self.tree.check()
        self.assertEqual(status, 1, output)
        self.assertIn("sources alone: 3 checked (1 unchanged since they last passed), 2 failed", output)


if __name__ == "__main__":
    unittest.main()
