#!/usr/bin/env python3
"""Compiles every source that the build does not compile on its own, alone,
at syntax level: the sources of unity batches, and the sources that start
from the test programs' precompiled header (which GCC only has). A source
that needs a header it does not include then fails here instead of only in
a build with batching off, or with clang.

  check_sources_alone.py --build-dir DIR --root DIR [--jobs N] [--cache DIR]

It reads DIR/compile_commands.json. A source checked before with the same
command and the same text of itself and of every file it included is not
checked again: the results are kept in the cache folder (JORVO_SOURCE_CHECK_CACHE,
else ~/.cache/jorvo/sources-alone), so a run after a small change costs
little, and a cold one pays for every source.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

# What the build adds to a command that a source compiled alone for its
# syntax has no use for: outputs, dependency files, and the precompiled
# header (with its check).
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD", "-Winvalid-pch", "-fpch-preprocess"}
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"\s*$', re.MULTILINE)


def is_unity_batch(path):
    return "/Unity/unity_" in path


def is_precompiled_header(path):
    return os.path.basename(path).startswith("cmake_pch.")


def compiler_arguments(entry):
    """The command of an entry as a list, with the launcher in front of the
    compiler (env VAR=... ccache) taken off."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    while args:
        head = os.path.basename(args[0])
        if head in ("env", "ccache") or ("=" in args[0] and not args[0].startswith("-")):
            args = args[1:]
            continue
        break
    return args


def alone_command(args, source):
    """The command that compiles one source for its syntax only, without the
    batch's file, its outputs or the precompiled header."""
    out = [args[0]]
    i = 1
    uses_pch = False
    while i < len(args):
        arg = args[i]
        if arg in DROPPED_WITH_VALUE:
            i += 2
            continue
        if arg in DROPPED:
            i += 1
            continue
        if arg == "-include" and i + 1 < len(args) and is_precompiled_header(args[i + 1]):
            uses_pch = True
            i += 2
            continue
        if arg.startswith("-include") and is_precompiled_header(arg[len("-include"):]):
            uses_pch = True
            i += 1
            continue
        if not arg.startswith("-") and (arg.endswith((".c", ".cc", ".cpp", ".cxx")) or is_unity_batch(arg)):
            i += 1
            continue
        out.append(arg)
        i += 1
    out += ["-fsyntax-only", source]
    return out, uses_pch


def sources_to_check(database):
    """(source, command, folder) for every source the build compiles in a
    batch or with the precompiled header."""
    checks = []
    seen = set()
    for entry in database:
        file = entry["file"]
        if is_precompiled_header(file):
            continue
        args = compiler_arguments(entry)
        if is_unity_batch(file):
            text = Path(file).read_text()
            sources = UNITY_INCLUDE.findall(text)
        else:
            sources = [file]
        for source in sources:
            command, uses_pch = alone_command(args, source)
            if not is_unity_batch(file) and not uses_pch:
                continue  # the build compiles it alone as it is
            key = (source, tuple(command))
            if key not in seen:
                seen.add(key)
                checks.append((source, command, entry["directory"]))
    return checks


class Cache:
    """Results of passed checks, by the command and the texts the source
    read. Paths under the root are kept relative to it, so that clones of
    the tree share the results."""

    def __init__(self, folder, root):
        self.folder = Path(folder) if folder else None
        self.root = str(Path(root).resolve())
        self.file_hashes = {}

    def _relative(self, text):
        return text.replace(self.root + "/", "<root>/")

    def _hash_file(self, path):
        known = self.file_hashes.get(path)
        if known is None:
            try:
                known = hashlib.sha256(Path(path).read_bytes()).hexdigest()
            except OSError:
                known = "missing"
            self.file_hashes[path] = known
        return known

    def _key(self, command, directory):
        text = self._relative(json.dumps([directory, command]))
        return hashlib.sha256(text.encode()).hexdigest()

    def passed_before(self, command, directory):
        if self.folder is None:
            return False
        record = self.folder / (self._key(command, directory) + ".json")
        try:
            files = json.loads(record.read_text())
        except (OSError, ValueError):
            return False
        root_of = lambda p: p.replace("<root>/", self.root + "/")
        return all(self._hash_file(root_of(path)) == digest for path, digest in files.items())

    def record_pass(self, command, directory, depfile):
        if self.folder is None:
            return
        files = {}
        for path in parse_depfile(depfile, directory):
            files[self._relative(path)] = self._hash_file(path)
        self.folder.mkdir(parents=True, exist_ok=True)
        record = self.folder / (self._key(command, directory) + ".json")
        # A whole record or none: written aside, then renamed over.
        with tempfile.NamedTemporaryFile("w", dir=self.folder, delete=False, suffix=".tmp") as out:
            json.dump(files, out)
        os.replace(out.name, record)


def parse_depfile(text, directory):
    """The files of a make-style dependency file, as absolute paths."""
    body = text.replace("\\\n", " ")
    _, _, deps = body.partition(": ")
    paths = []
    for part in re.split(r"(?<!\\) ", deps):
        part = part.strip()
        if part:
            paths.append(os.path.normpath(os.path.join(directory, part.replace("\\ ", " "))))
    return paths


def check_one(source, command, directory, cache):
    if cache.passed_before(command, directory):
        return source, None, True
    with tempfile.TemporaryDirectory() as scratch:
        depfile = os.path.join(scratch, "deps.d")
        result = subprocess.run(
            command + ["-MD", "-MF", depfile, "-MT", "checked"],
            cwd=directory,
            capture_output=True,
            text=True,
        )
        if result.returncode != 0:
            return source, (result.stdout + result.stderr).strip(), False
        cache.record_pass(command, directory, Path(depfile).read_text())
    return source, None, False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--cache", default=os.environ.get(
        "JORVO_SOURCE_CHECK_CACHE", os.path.join(os.path.expanduser("~"), ".cache", "jorvo", "sources-alone")))
    options = parser.parse_args()

    database = json.loads((Path(options.build_dir) / "compile_commands.json").read_text())
    checks = sources_to_check(database)
    cache = Cache(options.cache or None, options.root)
    failures = []
    reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for source, error, cached in pool.map(lambda c: check_one(*c, cache), checks):
            if error is not None:
                failures.append(source)
                print(f"{source} does not compile on its own:\n{error}\n", flush=True)
            reused += cached
    print(f"sources alone: {len(checks)} checked ({reused} unchanged since they last passed), "
          f"{len(failures)} failed")
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(f"sources alone: {used.ru_utime + used.ru_stime:.0f} s of processor time in the compilers")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
