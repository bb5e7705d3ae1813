#!/usr/bin/env python3
"""scripts/run.sh builds only what the program needs.

The tree is configured in a scratch folder with run.sh's settings (common.sh's
run_settings), and the build tool lists what run.sh's build step would run
from scratch (`ninja -t commands`, the default target). That list must hold
the program, the kit (its generators, its compiler driver, the packing of the
archive the program links), the program's assets, and the demo cartridge must
be there (it is made while the tree is configured); it must hold no test,
benchmark or test fixture: no target of a test or bench folder or named as a
test, no source of such a folder, nothing linked with GoogleTest or Google
Benchmark.

A source that takes in a file with the assembler's .incbin (the kit archive)
compiles without the compiler cache: neither its text nor its command
changes with the file, so a cached object would hold older bytes.
The same reading of the test build this test runs in (--test-build) must find
its test programs, so that the check cannot pass by seeing nothing. Unless that
build was configured with JORVO_BUILD_BENCHMARKS, its default target links no
program with Google Benchmark and compiles none of the benchmarks' fixtures,
while the benchmark programs stay buildable by name.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

TEST_FOLDER = re.compile(r"(^|/)(tests|bench|benchmarks|test-support)/")
TEST_NAME = re.compile(r"(^|_)(tests?|bench|benchmark|fuzz)(_|$)")
TEST_LIBRARY = re.compile(r"lib(gtest|gtest_main|gmock|gmock_main|benchmark|benchmark_main)\.(a|so)\b")
TARGET_FOLDER = re.compile(r"CMakeFiles/([^/\s]+)\.dir/")


def build_commands(build):
    """The commands of a build of the default target from scratch."""
    return subprocess.run(["ninja", "-C", build, "-t", "commands"], check=True, capture_output=True,
                          text=True).stdout.splitlines()


BENCHMARK_LIBRARY = re.compile(r"libbenchmark(_main)?\.(a|so)\b")
BENCH_FOLDER = re.compile(r"(^|/)(bench|benchmarks)/")


def cache_value(build, name):
    """A setting of a configured build folder's CMakeCache.txt, or None."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


def benchmark_faults(build, root, commands):
    """What a test build without JORVO_BUILD_BENCHMARKS builds of the benchmarks."""
    faults = []
    for command in commands:
        if BENCHMARK_LIBRARY.search(command):
            faults.append(f"the test build links a benchmark program: {' '.join(outputs(command))}")
        for source in compiled_sources(build, root, command):
            if BENCH_FOLDER.search(source):
                faults.append(f"the test build compiles a benchmark source: {source}")
    named = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True, capture_output=True,
                           text=True).stdout
    if not re.search(r"(^|/)\w+_bench(mark)?: ", named, re.MULTILINE):
        faults.append("the test build defines no benchmark program to build by name")
    return sorted(set(faults))


def outputs(command):
    try:
        words = shlex.split(command)
    except ValueError:
        words = command.split()
    # What a compiler or linker writes (-o), and a static library (ar qc).
    return [words[i + 1] for i, word in enumerate(words[:-1])
            if word == "-o" or (word == "qc" and i > 0 and words[i - 1].endswith("ar"))]


def relative(build, root, path):
    if not os.path.isabs(path):
        path = os.path.normpath(os.path.join(build, path))
    for base in (build, root):
        if path.startswith(base + "/"):
            return os.path.relpath(path, base)
    return path


def compiled_sources(build, root, command):
    """The sources one compile command reads: a unity batch's included files, or its one source."""
    words = command.split()
    if "-c" not in words:
        return []
    source = words[words.index("-c") + 1]
    full = source if os.path.isabs(source) else os.path.join(build, source)
    if "/Unity/unity_" in source and os.path.exists(full):
        with open(full, encoding="utf-8") as batch:
            return [relative(build, root, m) for m in re.findall(r'#include "([^"]+)"', batch.read())]
    return [relative(build, root, source)]


def test_code(build, root, commands):
    """What in the commands is test code, one line each."""
    found = []
    for command in commands:
        for target in set(TARGET_FOLDER.findall(command)):
            if TEST_NAME.search(target):
                found.append(f"target {target}")
        for source in compiled_sources(build, root, command):
            if TEST_FOLDER.search(source):
                found.append(f"source {source}")
        for output in outputs(command):
            rel = relative(build, root, output)
            if TEST_FOLDER.search(rel) or TEST_NAME.search(os.path.basename(rel).split(".")[0]):
                found.append(f"output {rel}")
        if TEST_LIBRARY.search(command):
            found.append(f"links a test library: {' '.join(outputs(command))}")
    return sorted(set(found))


def cached_incbin_compiles(build, root, commands):
    """The sources taking in a file with .incbin, and those of them compiled through ccache."""
    seen, cached = [], []
    for command in commands:
        for source in compiled_sources(build, root, command):
            full = next((os.path.join(base, source) for base in (build, root)
                         if os.path.isfile(os.path.join(base, source))), None)
            if full is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as text:
                if ".incbin" not in text.read():
                    continue
            seen.append(source)
            if os.path.basename(command.split()[0]) == "ccache":
                cached.append(source)
    return seen, cached


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--test-build", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    settings = subprocess.run(["bash", "-c", 'source "$1/scripts/common.sh"; printf "%s\\n" "${run_settings[@]}"',
                               "-", root], check=True, capture_output=True, text=True).stdout.split()
    faults = []

    # The check sees test code where there is some.
    reference = test_code(os.path.realpath(args.test_build), root, build_commands(args.test_build))
    if not any(line.startswith("target ") for line in reference) or not any(
            line.startswith("links a test library") for line in reference):
        faults.append(f"the test build {args.test_build} shows no test programs to this check")
    if cache_value(args.test_build, "JORVO_BUILD_BENCHMARKS") not in ("ON", "TRUE", "1", "YES"):
        faults += benchmark_faults(os.path.realpath(args.test_build), root, build_commands(args.test_build))

    with tempfile.TemporaryDirectory() as scratch:
        configure = subprocess.run(["cmake", "-S", root, "-B", scratch, "-G", "Ninja", *settings],
                                   capture_output=True, text=True)
        if configure.returncode != 0:
            print(configure.stdout + configure.stderr)
            print(f"FAIL: configuring with run.sh's settings {settings} failed")
            return 1
        commands = build_commands(scratch)
        linked = {relative(scratch, root, o) for c in commands for o in outputs(c)}
        wanted = {
            "the program": "src/jorvo",
            "the code generator": "kit/generators/N64Tolvak/N64Tolvak",
            "the microcode generator": "kit/generators/RSPTolvak/RSPTolvak",
            "the kit's compiler driver": "kit/compiler/zig",
            "the kit archive's library": "kit/archive/libjorvo_kit_archive.a",
        }
        for what, path in wanted.items():
            if path not in linked:
                faults.append(f"{what} ({path}) is not built")
        if not any("make_kit.py" in c for c in commands):
            faults.append("the kit archive is not packed")
        if not any("/src/assets/" in c for c in commands):
            faults.append("the program's assets are not laid out")
        rom = os.path.join(scratch, "demo", "demo.z64")
        if not os.path.isfile(rom) or os.path.getsize(rom) == 0:
            faults.append(f"no demo cartridge at {rom}")
        incbin, cached = cached_incbin_compiles(scratch, root, commands)
        if not incbin:
            faults.append("no source takes in the kit archive with .incbin")
        faults += [f"{source} takes in a file with .incbin but compiles through ccache" for source in cached]
        found = test_code(scratch, root, commands)
        faults += [f"test code in run.sh's build: {line}" for line in found]
        print(f"run.sh's build: {len(commands)} steps")

    for fault in faults:
        print(f"FAIL: {fault}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
