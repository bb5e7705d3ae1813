#!/usr/bin/env python3
"""Unity batches drawn from a seed (cmake/JorvoUnityBatches.cmake), on a small
tree of one target with twelve sources: every source lands in exactly one
batch of at most eight, a seed repeats its batches in a fresh folder, the
first configure draws a seed and prints it, different seeds draw different
batches, and a source that uses a header only a neighbour includes fails the
build under some seed while the fixed source builds under every one."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MODULE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                       "JorvoUnityBatches.cmake"))
FILLERS = [f"filler_{n}.cpp" for n in range(10)]
SOURCES = ["first.cpp", "second.cpp"] + FILLERS

CMAKE_LISTS = f"""\
cmake_minimum_required(VERSION 3.20)
project(small CXX)
include({MODULE})
add_library(core STATIC {' '.join(SOURCES)})
target_include_directories(core PUBLIC include)
jorvo_shuffle_unity_batches(${{PROJECT_SOURCE_DIR}})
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

FIRST = '#include "lock.hpp"\nnamespace small {\nint first() { return Lock{}.depth(); }\n}\n'
# Uses the lock without including its header: builds only after first.cpp in its batch.
SECOND_BATCHED = "namespace small {\nint second() { return Lock{}.depth() + 1; }\n}\n"
SECOND_ALONE = '#include "lock.hpp"\n' + SECOND_BATCHED
SEEDS = range(1, 9)
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


class SmallTree:
    def __init__(self, root):
        self.root = root
        os.makedirs(os.path.join(root, "include"))
        self.write("CMakeLists.txt", CMAKE_LISTS)
        self.write("include/lock.hpp", LOCK)
        self.write("first.cpp", FIRST)
        self.write("second.cpp", SECOND_ALONE)
        for n, name in enumerate(FILLERS):
            self.write(name, f"int filler_{n}() {{ return {n}; }}\n")

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as out:
            out.write(text)

    def configure(self, folder, seed=None):
        """The configure's output; fails the test when configuring fails."""
        command = ["cmake", "-S", self.root, "-B", os.path.join(self.root, folder), "-G", "Ninja"]
        if seed is not None:
            command.append(f"-DJORVO_UNITY_SEED={seed}")
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(done.stdout + done.stderr)
        return done.stdout + done.stderr

    def build(self, folder):
        """(status, output) of building the folder."""
        done = subprocess.run(["cmake", "--build", os.path.join(self.root, folder)],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def batches(self, folder):
        """The batches the build compiles, each as the list of its sources'
        names in the order of their batch."""
        build = os.path.join(self.root, folder)
        with open(os.path.join(build, "build.ninja"), encoding="utf-8") as ninja:
            names = sorted(set(re.findall(r"CMakeFiles/core\.dir/Unity/(unity_\w+\.cxx)", ninja.read())))
        batches = []
        for name in names:
            with open(os.path.join(build, "CMakeFiles", "core.dir", "Unity", name), encoding="utf-8") as batch:
                batches.append([os.path.basename(path) for path in INCLUDE.findall(batch.read())])
        return batches


@unittest.skipIf(shutil.which("ninja") is None, "needs ninja")
class UnityBatches(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="jorvo_unity_")
        self.tree = SmallTree(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_seed_sorts_every_source_into_one_batch_and_repeats(self):
        output = self.tree.configure("drawn")
        seeds = re.findall(r"Unity batches drawn with seed (\d+) \(-DJORVO_UNITY_SEED=\1 repeats them\)", output)
        self.assertEqual(len(seeds), 1, output)
        drawn = self.tree.batches("drawn")
        self.assertEqual(sorted(len(batch) for batch in drawn), [4, 8])
        self.assertEqual(sorted(sum(drawn, [])), sorted(SOURCES))
        self.tree.configure("repeated", seed=seeds[0])
        self.assertEqual(self.tree.batches("repeated"), drawn)
        # A reconfigure keeps the folder's seed and draws none.
        self.assertNotIn("repeats them", self.tree.configure("drawn"))
        self.assertEqual(self.tree.batches("drawn"), drawn)
        others = set()
        for seed in SEEDS:
            self.tree.configure(f"seed_{seed}", seed=seed)
            others.add(tuple(tuple(batch) for batch in self.tree.batches(f"seed_{seed}")))
        self.assertGreater(len(others), len(SEEDS) // 2)

    def test_a_missing_include_fails_under_some_seed_and_the_fixed_source_under_none(self):
        self.tree.write("second.cpp", SECOND_BATCHED)
        failed = []
        for seed in SEEDS:
            self.tree.configure(f"seed_{seed}", seed=seed)
            status, output = self.tree.build(f"seed_{seed}")
            if status != 0:
                self.assertIn("second.cpp", output)
                failed.append(seed)
        self.assertTrue(failed, "every seed hid the missing include")
        self.tree.write("second.cpp", SECOND_ALONE)
        for seed in SEEDS:
            status, output = self.tree.build(f"seed_{seed}")
            self.assertEqual(status, 0, output)

    def test_a_seed_that_is_not_a_number_stops_the_configure(self):
        done = subprocess.run(["cmake", "-S", self.tree.root, "-B", os.path.join(self.tree.root, "bad"),
                               "-G", "Ninja", "-DJORVO_UNITY_SEED=soon"], capture_output=True, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("JORVO_UNITY_SEED must be a number, got 'soon'", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
