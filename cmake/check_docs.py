#!/usr/bin/env python3
"""Holds the README to what a newcomer reads in two minutes and keeps the
documents it leads to whole.

The README: under readme_limit_bytes, no line longer than line_limit
characters but table rows and lines that hold a link, and the two commands
(scripts/run.sh, scripts/test.sh) within its first commands_within lines.
The README and every Markdown file under docs/: each relative link names a
file that exists, and a link to a heading (file.md#heading) names a heading
of that file. With --build, the label catalogue of docs/testing.md (the
table whose first column is "Label") names exactly the labels that the
build folder's tests carry, as `ctest --print-labels` lists them there
(--labels gives them in a file instead, one a line).

Prints one line per fault and a summary; exits 1 when there is a fault."""
import argparse
import os
import re
import subprocess
import sys

readme_limit_bytes = 15000
line_limit = 100
commands_within = 40
commands = ("scripts/run.sh", "scripts/test.sh")
catalogue = os.path.join("docs", "testing.md")

link_pattern = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
fence_pattern = re.compile(r"^\s*(```|~~~)")


def read_lines(path):
    with open(path, encoding="utf-8") as source:
        return source.read().split("\n")


def prose_lines(lines):
    """(number, line) of the lines outside fenced code blocks."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if fence_pattern.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def heading_anchor(title):
    """The anchor a Markdown renderer gives a heading: lower case, the
    punctuation dropped, spaces turned into hyphens."""
    title = re.sub(r"[`*]", "", title.strip()).lower()
    title = re.sub(r"[^\w\- ]", "", title)
    return title.replace(" ", "-")


def anchors(lines):
    found = set()
    for _, line in prose_lines(lines):
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if match:
            anchor = heading_anchor(match.group(1))
            count = 1
            unique = anchor
            while unique in found:
                unique = f"{anchor}-{count}"
                count += 1
            found.add(unique)
    return found


def check_links(root, relative, lines, faults):
    folder = os.path.dirname(os.path.join(root, relative))
    for number, line in prose_lines(lines):
        for match in link_pattern.finditer(line):
            target = match.group(1)
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # another site's address: not this tree's to check
            path, _, anchor = target.partition("#")
            full = os.path.normpath(os.path.join(folder, path)) if path else os.path.join(root, relative)
            if not os.path.exists(full):
                faults.append(f"{relative}:{number}: the link {target} names no file")
                continue
            if anchor and full.endswith(".md") and anchor not in anchors(read_lines(full)):
                faults.append(f"{relative}:{number}: the link {target} names no heading of {path or relative}")


def check_readme(lines, size, faults):
    if size >= readme_limit_bytes:
        faults.append(f"README.md: {size} bytes, not under {readme_limit_bytes}")
    for number, line in enumerate(lines, 1):
        if len(line) > line_limit and not line.lstrip().startswith("|") and "](" not in line:
            faults.append(f"README.md:{number}: {len(line)} characters, more than {line_limit}")
    head = "\n".join(lines[:commands_within])
    for command in commands:
        if command not in head:
            faults.append(f"README.md: {command} is not within its first {commands_within} lines")


def catalogue_labels(lines):
    """The labels the catalogue's table names in its first column."""
    labels = set()
    in_table = False
    for _, line in prose_lines(lines):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")] if line.startswith("|") else []
        if not cells:
            in_table = False
            continue
        if cells[0] == "Label":
            in_table = True
            continue
        if in_table and not set(cells[0]) <= set("-: "):
            labels.update(re.findall(r"`([^`]+)`", cells[0]))
    return labels


def printed_labels(ctest, build):
    """The labels `ctest --print-labels` lists after its "All Labels:" line."""
    run = subprocess.run([ctest, "--print-labels"], cwd=build, capture_output=True, text=True, check=True)
    lines = run.stdout.split("\n")
    if "All Labels:" not in lines:
        return set()
    return {line.strip() for line in lines[lines.index("All Labels:") + 1:] if line.strip()}


def check_labels(root, registered, faults):
    path = os.path.join(root, catalogue)
    if not os.path.exists(path):
        faults.append(f"{catalogue}: missing, so no label is described")
        return
    described = catalogue_labels(read_lines(path))
    for label in sorted(registered - described):
        faults.append(f"{catalogue}: the label {label} is not in the catalogue")
    for label in sorted(described - registered):
        faults.append(f"{catalogue}: the catalogue names {label}, which no test carries")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--build", help="a build folder whose test labels the catalogue must name")
    parser.add_argument("--ctest", default="ctest", help="the ctest program that lists them")
    parser.add_argument("--labels", help="a file of the registered test labels, one a line")
    args = parser.parse_args()

    faults = []
    readme = os.path.join(args.root, "README.md")
    if not os.path.exists(readme):
        print("docs: README.md is missing")
        return 1
    checked = ["README.md"]
    docs = os.path.join(args.root, "docs")
    if os.path.isdir(docs):
        checked += sorted(os.path.join("docs", name) for name in os.listdir(docs) if name.endswith(".md"))
    readme_lines = read_lines(readme)
    check_readme(readme_lines, os.path.getsize(readme), faults)
    for relative in checked:
        check_links(args.root, relative, read_lines(os.path.join(args.root, relative)), faults)
    if args.labels:
        with open(args.labels, encoding="utf-8") as listing:
            check_labels(args.root, {line.strip() for line in listing if line.strip()}, faults)
    elif args.build:
        check_labels(args.root, printed_labels(args.ctest, args.build), faults)

    for fault in faults:
        print(f"docs: {fault}")
    print(f"docs: {len(checked)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
