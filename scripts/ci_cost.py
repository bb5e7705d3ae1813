#!/usr/bin/env python3
"""What a build folder's last build and test run cost, per component and program.

Usage (through scripts/ci-cost.sh):
  ci_cost.py [--match REGEX] [--top N] BUILD_DIR...

For each build folder:
- the build: the seconds of every step the last time it ran (.ninja_log),
  summed per component of the layer table (cmake/component_layers.txt),
  program code and test code apart, and the slowest targets. A step runs on
  one core, so after a build from an empty folder with ccache off
  (CCACHE_DISABLE=1) and no more jobs than cores, the sum is the cold build's
  CPU seconds and half of it the build's time on two cores.
- the tests: each test's seconds in the last CTest run
  (Testing/Temporary/LastTest.log), longest first.
Then, for all the folders together (the normal and the ThreadSanitizer build
of scripts/test.sh), the builds' and the test runs' seconds and the estimate
on two cores: half of each sum.
--match REGEX: only the targets and tests whose names it matches (for
instance the ones a change adds), with their sums.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake"))
import check_layers  # noqa: E402  (the layer table's components and what counts as test code)

LAYER_TABLE = os.path.join("cmake", "component_layers.txt")
RULE_TARGET = re.compile(r"^[A-Z_]+?__(.+)_(RelWithDebInfo|Release|Debug|MinSizeRel)$")
UTILITY = re.compile(r"(?:^|/)CMakeFiles/([A-Za-z0-9_.+-]+)$")
ORDER = re.compile(r"^cmake_object_order_depends_target_(.+)$")


def unescape(path):
    return path.replace("$ ", " ").replace("$:", ":").replace("$$", "$")


def split_paths(text):
    return [unescape(p) for p in re.split(r"(?<!\$) ", text.strip()) if p and p != "|" and p != "||"]


def read_manifest(build):
    """{output: target} for every step of build.ninja whose target is known."""
    owner, feeds = {}, {}
    with open(os.path.join(build, "build.ninja"), encoding="utf-8") as manifest:
        for line in manifest:
            if not line.startswith("build "):
                continue
            head, _, rest = line[6:].rstrip("\n").partition(": ")
            head = head.split(" | ")[0]
            outputs = split_paths(head)
            rule, _, inputs = rest.partition(" ")
            match = RULE_TARGET.match(rule)
            if match:
                for output in outputs:
                    owner[output] = match.group(1)
                continue
            names = [UTILITY.search(o) for o in outputs] if rule in ("CUSTOM_COMMAND", "phony") else []
            order = ORDER.match(outputs[0]) if rule == "phony" else None
            target = order.group(1) if order else next((m.group(1) for m in names if m), None)
            if target:
                for path in split_paths(inputs):
                    feeds.setdefault(path, target)
    # A custom command's outputs belong to the target that needs them first.
    for path, target in feeds.items():
        owner.setdefault(path, target)
    return owner


def read_ninja_log(build):
    """[(seconds, [outputs])] of every step, as it last ran."""
    latest = {}
    with open(os.path.join(build, ".ninja_log"), encoding="utf-8") as log:
        for line in log:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 5:
                latest[fields[3]] = (int(fields[0]), int(fields[1]), fields[4])
    steps = {}
    for output, key in latest.items():
        steps.setdefault(key, []).append(output)
    return [((end - start) / 1000.0, outputs) for (start, end, _), outputs in steps.items()]


def read_targets(root, build):
    path = os.path.join(build, "jorvo_targets.txt")
    return check_layers.read_targets(root, path) if os.path.exists(path) else {}


def read_test_times(build):
    """{test: seconds} of the last CTest run in the folder."""
    path = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    times, name = {}, None
    if not os.path.exists(path):
        return times
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = re.match(r"^\d+/\d+ Test: (\S+)", line)
            if match:
                name = match.group(1)
                continue
            match = re.match(r"^Test time = +([0-9.]+) sec", line)
            if match and name:
                times[name] = float(match.group(1))
                name = None
    return times


def build_costs(recorded, build, layers):
    """{target or folder: [seconds, component, is test]} of the last build; the target listing's
    paths are read against the tree's folder as the build recorded it."""
    owner = read_manifest(build)
    targets = read_targets(recorded, build)
    costs = {}
    for seconds, outputs in read_ninja_log(build):
        target = next((owner[o] for o in outputs if o in owner), None)
        path = outputs[0] if not os.path.isabs(outputs[0]) else os.path.relpath(outputs[0], build)
        if target in targets:
            info = targets[target]
            component = layers.component_of(info["dir"] or "") or "(other)"
            test = check_layers.is_test_target(recorded, layers, info)
            name = target
        elif layers.component_of(path):
            component = layers.component_of(path)
            test = check_layers.is_test_path(component, path)
            name = target or f"({component} steps)"
        else:
            component = name = "(build set-up)"
            test = False
        entry = costs.setdefault(name, [0.0, component, test])
        entry[0] += seconds
    return costs


def source_root(build):
    """The tree the folder was configured from, as recorded, and where it is now: the folder's parent
    when it has moved (a copy, a chroot)."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                recorded = line.split("=", 1)[1].strip()
                root = os.path.realpath(recorded)
                if not os.path.exists(os.path.join(root, LAYER_TABLE)):
                    root = os.path.dirname(build)
                if not os.path.exists(os.path.join(root, LAYER_TABLE)):
                    raise SystemExit(f"{build}: its source tree ({root}) has no {LAYER_TABLE}")
                return root, recorded
    raise SystemExit(f"{build}: no CMAKE_HOME_DIRECTORY in its CMakeCache.txt")


def number(value):
    return f"{value:,.0f}"


def report_build(build, costs, match, top):
    """Prints the build's report; returns its step seconds (those matching)."""
    total = sum(c[0] for c in costs.values())
    print(f"build {build}: {number(total)} s of steps (two cores: about {number(total / 2)} s)")
    if match:
        chosen = sorted(((c[0], n) for n, c in costs.items() if match.search(n)), reverse=True)
        for seconds, name in chosen:
            print(f"  {seconds:8.1f}  {name}")
        print(f"  {sum(s for s, _ in chosen):8.1f}  matching /{match.pattern}/ ({len(chosen)} targets)")
        return sum(s for s, _ in chosen)
    per = {}
    for seconds, component, test in costs.values():
        row = per.setdefault(component, [0.0, 0.0])
        row[1 if test else 0] += seconds
    print(f"  {'component':40} {'program':>8} {'tests':>8} {'total':>8}")
    for component, (program, tests) in sorted(per.items(), key=lambda item: -sum(item[1])):
        print(f"  {component:40} {number(program):>8} {number(tests):>8} {number(program + tests):>8}")
    program = sum(c[0] for c in costs.values() if not c[2])
    print(f"  {'all':40} {number(program):>8} {number(total - program):>8} {number(total):>8}")
    print(f"  slowest {top} targets:")
    for name, (seconds, component, test) in sorted(costs.items(), key=lambda item: -item[1][0])[:top]:
        print(f"  {seconds:8.1f}  {name} ({component}{', tests' if test else ''})")
    return total


def report_tests(build, times, match, top):
    """Prints the test run's report; returns its seconds (those matching)."""
    if not times:
        print(f"tests {build}: no CTest run in this folder")
        return 0.0
    if match:
        times = {n: s for n, s in times.items() if match.search(n)}
    total = sum(times.values())
    print(f"tests {build}: {len(times)} tests, {number(total)} s "
          f"(ctest -j2: about {number(total / 2)} s)" + (f" matching /{match.pattern}/" if match else ""))
    shown = sorted(times.items(), key=lambda item: -item[1])
    for name, seconds in shown if match else shown[:top]:
        print(f"  {seconds:8.1f}  {name}")
    return total


def report_together(sums, match):
    """The folders' builds and test runs one after the other, as scripts/test.sh runs the normal
    and the ThreadSanitizer build, on two cores: half of each sum."""
    builds = sum(b for b, _ in sums)
    tests = sum(t for _, t in sums)
    whole = (builds + tests) / 2
    print(f"together, {len(sums)} build folder{'s' if len(sums) != 1 else ''}"
          + (f" matching /{match.pattern}/" if match else "")
          + f": {number(builds)} s of steps and {number(tests)} s of tests;"
          f" two cores: about {number(builds / 2)} s building and {number(tests / 2)} s testing,"
          f" {number(whole)} s ({whole / 60:.0f} min)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--match", help="only targets and tests whose names match this regular expression")
    parser.add_argument("--top", type=int, default=20)
    parser.add_argument("builds", nargs="+")
    args = parser.parse_args()
    match = re.compile(args.match) if args.match else None
    sums = []
    for build in args.builds:
        if not os.path.exists(os.path.join(build, ".ninja_log")):
            print(f"{build}: not built (no .ninja_log)")
            continue
        build = os.path.realpath(build)
        root, recorded = source_root(build)
        layers = check_layers.Layers(*check_layers.read_table(os.path.join(root, LAYER_TABLE)))
        built = report_build(build, build_costs(recorded, build, layers), match, args.top)
        sums.append((built, report_tests(build, read_test_times(build), match, args.top)))
    if sums:
        report_together(sums, match)
    return 0


if __name__ == "__main__":
    sys.exit(main())
