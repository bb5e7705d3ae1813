#!/usr/bin/env python3
"""Writes each C++ raw string literal R"(...)" of the given test sources that
parses as JSON to a file of its own in the folder given last: the fixtures
of a JSON reader's tests as the first corpus of its fuzz target."""
import json
import pathlib
import re
import sys

*sources, folder = sys.argv[1:]
count = 0
for source in sources:
    for text in re.findall(r'R"\((.*?)\)"', pathlib.Path(source).read_text(), re.S):
        try:
            json.loads(text)
        except ValueError:
            continue
        pathlib.Path(folder, "raw%03d.json" % count).write_text(text)
        count += 1
