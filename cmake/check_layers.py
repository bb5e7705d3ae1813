#!/usr/bin/env python3
"""Checks that every include and every link of the tree runs downward.

Arguments: --root SOURCE_ROOT --table LAYER_TABLE [--targets TARGET_FILE]
           [--kept-prefixes KEPT_FILE]

The layer table (cmake/component_layers.txt) names each component with the
components it builds on. A source file may include a header of its own
component or of one its component may use; a target may link a target of
its own component or of one its component may use. Test code may also use
what the table's "(tests)" line of its component names, and the test
helpers. Anything else is an upward or sideways use and fails the check.

The target file, written by CMake, has one line per target of the tree:
name, type, source folder, whether it is test code, its sources, its include
folders and the targets it links, separated by tabs (lists by ";").

Every component's headers lie under an include prefix of its own: a folder
of an 'include' folder (its root too) that holds headers of two components
fails, unless the kept file lists it ("prefix/: reason").
"""
import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".hlsl", ".hlsli", ".glsl", ".in")
TEST_FOLDERS = {"tests", "bench", "benchmarks"}
TEST_SUPPORT = "cmake/test-support"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^>"]+)[>"]', re.MULTILINE)


class TableError(Exception):
    pass


def colon_lines(path):
    """(number, head, sep, rest) of each line of a "head: rest" file, its
    comments and blank lines left out; sep is empty on a line without ":"."""
    with open(path, encoding="utf-8") as listing:
        for number, line in enumerate(listing, 1):
            line = line.split("#", 1)[0].strip()
            if line:
                yield (number, *line.partition(":"))


def read_table(path):
    """{component: set of direct uses}, {component: set of extra test uses}."""
    uses, test_uses = {}, {}
    for number, head, sep, rest in colon_lines(path):
        if not sep:
            raise TableError(f"{path}:{number}: expected 'component: component...'")
        head = head.strip()
        names = rest.split()
        if head.endswith("(tests)"):
            component = head[: -len("(tests)")].strip()
            if component not in uses:
                raise TableError(f"{path}:{number}: tests of {component} before its own line")
            test_uses[component] = set(names)
        else:
            if head in uses:
                raise TableError(f"{path}:{number}: {head} named twice")
            for name in names:
                if name not in uses:
                    raise TableError(f"{path}:{number}: {head} builds on {name}, which is not above it in the table")
            uses[head] = set(names)
    for component, names in test_uses.items():
        for name in names:
            if name not in uses:
                raise TableError(f"{path}: tests of {component} use {name}, which is not in the table")
    return uses, test_uses


def closure(uses):
    """Everything each component may use: what it names and, through those, what they may use."""
    reach = {}
    for component in uses:  # the table runs from the bottom up
        allowed = set()
        for name in uses[component]:
            allowed.add(name)
            allowed |= reach[name]
        reach[component] = allowed
    return reach


class Layers:
    def __init__(self, uses, test_uses):
        self.components = sorted(uses, key=len, reverse=True)
        self.reach = closure(uses)
        self.test_reach = {}
        for component in uses:
            allowed = {component, TEST_SUPPORT} | self.reach[component]
            for name in test_uses.get(component, ()):
                allowed.add(name)
                allowed |= self.reach[name]
            self.test_reach[component] = allowed

    def component_of(self, path):
        for component in self.components:
            if path == component or path.startswith(component + "/"):
                return component
        return None

    def may_use(self, user, used, test):
        if used == user:
            return True
        if test:
            return used in self.test_reach[user]
        return used in self.reach[user]


def is_test_path(component, path):
    inside = path[len(component) + 1 :] if path.startswith(component + "/") else path
    return any(part in TEST_FOLDERS for part in inside.split("/")[:-1])


def relative(root, path):
    rel = os.path.relpath(os.path.normpath(path), root)
    return None if rel.startswith("..") else rel.replace(os.sep, "/")


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders if not d.startswith(".") and not d.startswith("build") and d != "__pycache__"
        )
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield relative(root, os.path.join(folder, name))


def read_targets(root, path):
    targets = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 7:
                continue
            name, kind, source_dir, test, sources, includes, links = fields
            targets[name] = {
                "kind": kind,
                "dir": relative(root, source_dir),
                "test": test.upper() in ("1", "ON", "TRUE", "YES"),
                "sources": [s for s in sources.split(";") if s],
                "includes": [s for s in includes.split(";") if s],
                "links": [s for s in links.split(";") if s],
            }
    return targets


def include_roots(root, targets):
    """Every folder of the tree that a target searches for headers, and every 'include' folder."""
    roots = set()
    for target in targets.values():
        for folder in target["includes"]:
            folder = re.sub(r"^\$<BUILD_INTERFACE:(.*)>$", r"\1", folder)
            rel = relative(root, folder)
            if rel is not None and os.path.isdir(os.path.join(root, rel)):
                roots.add(rel)
    for folder, subfolders, _ in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and not d.startswith("build")]
        if os.path.basename(folder) == "include":
            roots.add(relative(root, folder))
    roots.add(TEST_SUPPORT)
    return sorted(roots)


HEADER_SUFFIXES = (".h", ".hpp", ".inl")


def read_kept(path):
    """{prefix folder: reason} of the prefixes two components may share."""
    kept = {}
    if path is None:
        return kept
    for number, prefix, sep, reason in colon_lines(path):
        if not sep or not reason.strip() or not prefix.strip().endswith("/"):
            raise TableError(f"{path}:{number}: expected 'prefix/: reason'")
        kept[prefix.strip()] = reason.strip()
    return kept


def check_prefixes(root, layers, kept, faults):
    """Each folder under an 'include' folder holds the headers of one component."""
    owners = {}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and not d.startswith("build")]
        rel = relative(root, folder)
        parts = rel.split("/") if rel and rel != "." else []
        if "include" not in parts or not any(f.endswith(HEADER_SUFFIXES) for f in files):
            continue
        index = parts.index("include")
        component = layers.component_of("/".join(parts[:index]) + "/x")
        if component is None:
            continue
        prefix = "".join(p + "/" for p in parts[index + 1 :])
        owners.setdefault(prefix, set()).add(component)
    for prefix, components in sorted(owners.items()):
        if len(components) > 1 and prefix not in kept:
            shown = prefix or "the include folder's root"
            faults.append(f"prefix: {shown} holds headers of {' and '.join(sorted(components))}")
    for prefix in sorted(kept):
        if len(owners.get(prefix, ())) < 2:
            faults.append(f"prefix: {prefix} is kept as shared but holds the headers of one component or none")


def check_includes(root, layers, roots, faults):
    files = list(source_files(root))
    known = set(files)
    for path in files:
        user = layers.component_of(path)
        if user is None:
            faults.append(f"include: {path} lies in no component of the layer table")
            continue
        test = is_test_path(user, path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            text = source.read()
        for header in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(path), header)).replace(os.sep, "/")
            candidates = [beside] if beside in known else []
            if not candidates:
                candidates = [f"{r}/{header}" for r in roots if f"{r}/{header}" in known]
            if not candidates:
                continue  # a system or generated header
            owners = [layers.component_of(c) for c in candidates]
            if any(o is not None and layers.may_use(user, o, test) for o in owners):
                continue
            faults.append(
                f"include: {path} ({user}{', test code' if test else ''}) includes {header} of {owners[0]}, "
                f"which {user} may not use"
            )


def is_test_target(root, layers, target):
    if target["test"]:
        return True
    component = layers.component_of(target["dir"])
    if component is None:
        return False
    if is_test_path(component, target["dir"] + "/x"):
        return True
    files = []
    for source in target["sources"]:
        if source.startswith("$<"):
            continue
        full = source if os.path.isabs(source) else os.path.join(root, target["dir"], source)
        rel = relative(root, full)
        if rel is not None:
            files.append(rel)
    if not files:
        files = [relative(root, f) for f in target["includes"] if relative(root, f) is not None]
        files = [f + "/x" for f in files]
    return bool(files) and all(
        (layers.component_of(f) is not None and is_test_path(layers.component_of(f), f)) for f in files
    )


def check_links(root, layers, targets, faults):
    names = set(targets)
    for name, target in sorted(targets.items()):
        user = layers.component_of(target["dir"])
        if user is None:
            faults.append(f"link: target {name} is defined in {target['dir']}, which lies in no component")
            continue
        test = is_test_target(root, layers, target)
        for source in target["sources"]:
            full = source if os.path.isabs(source) else os.path.join(root, target["dir"], source)
            rel = relative(root, full)
            used = layers.component_of(rel) if rel is not None else None
            if used is not None and not layers.may_use(user, used, test):
                faults.append(
                    f"link: {name} ({user}{', test code' if test else ''}) compiles {rel} of {used}, "
                    f"which {user} may not use"
                )
        for item in target["links"]:
            for linked in re.findall(r"[A-Za-z0-9_.+-]+", item):
                if linked == name or linked not in names:
                    continue
                used = layers.component_of(targets[linked]["dir"])
                if used is None or layers.may_use(user, used, test):
                    continue
                faults.append(
                    f"link: {name} ({user}{', test code' if test else ''}) links {linked} of {used}, "
                    f"which {user} may not use"
                )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--targets")
    parser.add_argument("--kept-prefixes")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    try:
        layers = Layers(*read_table(args.table))
        kept = read_kept(args.kept_prefixes)
    except TableError as error:
        print(f"layer table: {error}")
        return 1
    targets = read_targets(root, args.targets) if args.targets else {}
    faults = []
    check_includes(root, layers, include_roots(root, targets), faults)
    check_links(root, layers, targets, faults)
    check_prefixes(root, layers, kept, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} uses against the layer table")
        return 1
    print(f"every include and link of {len(layers.components)} components runs down the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
