#!/usr/bin/env python3
"""The documents' check on small trees: each case writes a README, a few
documents under docs/ and a list of labels, runs cmake/check_docs.py and
compares its verdict and every line it prints."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_docs.py")

COMMANDS = "# Title\n\n    scripts/run.sh\n    scripts/test.sh\n"
LINKS = "See [Testing](docs/testing.md) and ![a picture](docs/a.png).\n"
README = COMMANDS + "\n" + LINKS
TESTING = ("# Testing\n\n## CI's time\n\nBack to the [README](../README.md#title).\n\n"
           "| Label | What it tests |\n|---|---|\n| `os` | threads |\n| `ui-core`, `ui-modals` | menus |\n")
LABELS = "os\nui-core\nui-modals\n"
TREE = {"README.md": README, "docs/testing.md": TESTING, "docs/a.png": ""}


def padded_readme(size):
    """A README that keeps every rule but its size, exactly size bytes long."""
    text = README
    line = "x" * 79 + "\n"
    while len(text) + len(line) <= size:
        text += line
    return text + "y" * (size - len(text))


def run_check(files, labels=LABELS, build=None):
    """Writes the tree and runs the check on it; (status, lines)."""
    with tempfile.TemporaryDirectory(prefix="jorvo_docs_") as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        arguments = [sys.executable, CHECK, "--root", root]
        if build is not None:
            # A stand-in ctest that lists the build's labels as ctest does.
            fake = os.path.join(root, "fake_ctest")
            with open(fake, "w", encoding="utf-8") as out:
                out.write("#!/bin/sh\nprintf 'Test project %s\\nAll Labels:\\n' \"$PWD\"\n")
                for label in build:
                    out.write(f"printf '  {label}\\n'\n")
            os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)
            arguments += ["--build", root, "--ctest", fake]
        elif labels is not None:
            listing = os.path.join(root, "labels.txt")
            with open(listing, "w", encoding="utf-8") as out:
                out.write(labels)
            arguments += ["--labels", listing]
        run = subprocess.run(arguments, capture_output=True, text=True)
        return run.returncode, run.stdout.splitlines()


class DocsCheck(unittest.TestCase):
    def test_readme_rules(self):
        long_prose = "word " * 20 + "w\n"  # 101 characters and a newline
        cases = [
            ("a README that keeps every rule", {}, 0, ["docs: 2 files checked, 0 faults"]),
            ("a README one byte under the limit", {"README.md": padded_readme(14999)}, 0,
             ["docs: 2 files checked, 0 faults"]),
            ("a README at the limit", {"README.md": padded_readme(15000)}, 1,
             ["docs: README.md: 15000 bytes, not under 15000",
              "docs: 2 files checked, 1 faults"]),
            ("a prose line of 101 characters; a long table row and a long link line pass",
             {"README.md": README + long_prose + "| " + "a" * 150 + " |\n" +
              "[" + "b" * 150 + "](docs/testing.md)\n"}, 1,
             ["docs: README.md:7: 101 characters, more than 100",
              "docs: 2 files checked, 1 faults"]),
            ("the two commands below line 40",
             {"README.md": "# Title\n" + "text\n" * 39 + COMMANDS + LINKS}, 1,
             ["docs: README.md: scripts/run.sh is not within its first 40 lines",
              "docs: README.md: scripts/test.sh is not within its first 40 lines",
              "docs: 2 files checked, 2 faults"]),
        ]
        for name, changes, status, lines in cases:
            with self.subTest(name):
                self.assertEqual(run_check({**TREE, **changes}), (status, lines))

    def test_links(self):
        cases = [
            ("a missing document and a missing picture",
             {"README.md": README + "[Gone](docs/gone.md) ![gone](docs/gone.png)\n"}, 1,
             ["docs: README.md:7: the link docs/gone.md names no file",
              "docs: README.md:7: the link docs/gone.png names no file",
              "docs: 2 files checked, 2 faults"]),
            ("headings: one that exists, with an apostrophe, one that does not",
             {"README.md": README + "[CI](docs/testing.md#cis-time) [no](docs/testing.md#ci-time)\n"}, 1,
             ["docs: README.md:7: the link docs/testing.md#ci-time names no heading of docs/testing.md",
              "docs: 2 files checked, 1 faults"]),
            ("a heading of the same file", {"README.md": README + "[up](#title) [down](#nowhere)\n"}, 1,
             ["docs: README.md:7: the link #nowhere names no heading of README.md",
              "docs: 2 files checked, 1 faults"]),
            ("a document's link up to a heading that is gone",
             {"docs/testing.md": TESTING.replace("#title", "#two-commands")}, 1,
             ["docs: docs/testing.md:5: the link ../README.md#two-commands names no heading of ../README.md",
              "docs: 2 files checked, 1 faults"]),
            ("another site's address and a link in a fenced block are not followed",
             {"README.md": README + "[site](https://example.org/x.md)\n```\n[code](docs/none.md)\n```\n"}, 0,
             ["docs: 2 files checked, 0 faults"]),
            ("a document under docs/ that the README does not link is still checked",
             {"docs/other.md": "# Other\n\n[gone](gone.md)\n"}, 1,
             ["docs: docs/other.md:3: the link gone.md names no file",
              "docs: 3 files checked, 1 faults"]),
        ]
        for name, changes, status, lines in cases:
            with self.subTest(name):
                self.assertEqual(run_check({**TREE, **changes}), (status, lines))

    def test_label_catalogue(self):
        cases = [
            ("a label without a row and a row without a label", "os\nui-core\nui-modals\nfonts\n", TESTING.replace(
                "| `os` | threads |\n", "| `os` | threads |\n| `gone` | old |\n"), 1,
             ["docs: docs/testing.md: the label fonts is not in the catalogue",
              "docs: docs/testing.md: the catalogue names gone, which no test carries",
              "docs: 2 files checked, 2 faults"]),
            ("backticked words outside the first column are not labels", LABELS,
             TESTING.replace("| threads |", "| threads, `xyz` |"), 0,
             ["docs: 2 files checked, 0 faults"]),
        ]
        for name, labels, testing, status, lines in cases:
            with self.subTest(name):
                self.assertEqual(run_check({**TREE, "docs/testing.md": testing}, labels=labels), (status, lines))

    def test_labels_read_from_a_build_folder(self):
        self.assertEqual(run_check(TREE, build=["os", "ui-core", "ui-modals"]),
                         (0, ["docs: 2 files checked, 0 faults"]))
        self.assertEqual(run_check(TREE, build=["os", "ui-core"]),
                         (1, ["docs: docs/testing.md: the catalogue names ui-modals, which no test carries",
                              "docs: 2 files checked, 1 faults"]))


if __name__ == "__main__":
    unittest.main()
