#!/usr/bin/env python3
"""Checks that no function and no file of the tree has grown past its limit.

Arguments: [--root SOURCE_ROOT] [--kept LIST] [--function-limit N] [--file-limit N]

A function body of more than 150 lines, or a C or C++ file of more than
1,000, fails unless the list (cmake/kept_long.txt) names it with its reason.
A listed function or file that is no longer long, or no longer there, fails
too, so that the list keeps to what the tree holds.

Functions are found in the files git tracks, as clang-format writes them: a
brace that opens at namespace or class level after a parameter list opens a
function, whose length runs from that brace's line to its closing brace's
line. Comments, string and character literals (raw ones too) and
preprocessor lines are blanked first.
"""
import argparse
import os
import re
import subprocess
import sys

SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inl")
FUNCTION_LIMIT = 150
FILE_LIMIT = 1000
# The name a definition gives: the last qualified name before its parameter
# list ("Type::name", "name", "operator()", "~Type").
NAME = re.compile(r"((?:[A-Za-z_]\w*\s*::\s*)*(?:~?[A-Za-z_]\w*|operator\s*(?:\(\)|[^\s(]+)))\s*\($")
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}
SCOPE_KEYWORDS = re.compile(r"\b(namespace|class|struct|union|enum)\b")
# A brace after these opens a value (an initialiser, an argument), not a body.
INITIALISER_END = re.compile(r"(=|\(|,|\[|\breturn)\s*$")
OPENERS_NOT_FUNCTIONS = re.compile(r"(=|\breturn|\b(?:if|for|while|switch|catch)\s*\()")


class ListError(Exception):
    pass


def blank(text):
    """The text with comments, literals and preprocessor lines turned to
    spaces, newlines kept so that line numbers hold."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n and text[j] != "\n":
                if text[j] == "\\" and j + 1 < n and text[j + 1] == "\n":
                    j += 1
                j += 1
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
            continue
        if c == "\n":
            out.append(c)
            line_start = True
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('"', i + 1) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or (c in "uUL8" and re.match(r'(?:u8|u|U|L)R"', text[i:i + 4]) and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_"))):
            quote = text.index('"', i)
            paren = text.index("(", quote)
            delimiter = text[quote + 1:paren]
            end = text.find(")" + delimiter + '"', paren)
            j = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum()):
            # A literal; a quote between digits is a digit separator.
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(text):
    """[(name, first line, length in lines)] of the text's function bodies."""
    code = blank(text)
    found = []
    # Each open brace: ("scope"|"function"|"other", name, line).
    stack = []
    statement_start = 0
    line = 1
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == ";":
            statement_start = i + 1
        elif c == "{":
            head = " ".join(code[statement_start:i].split())
            inside_function = any(kind == "function" for kind, _, _ in stack)
            kind, name = "other", ""
            if not inside_function:
                if SCOPE_KEYWORDS.search(head.split("(", 1)[0]) or head.startswith('extern'):
                    kind = "scope"
                elif ")" in head and not OPENERS_NOT_FUNCTIONS.search(head.split("(", 1)[0]) \
                        and not INITIALISER_END.search(head):
                    kind, name = "function", definition_name(head)
                elif head == "" and stack and stack[-1][0] == "other":
                    kind = "other"
            stack.append((kind, name, line))
            statement_start = i + 1
        elif c == "}":
            if stack:
                kind, name, start = stack.pop()
                if kind == "function":
                    found.append((name, start, line - start + 1))
            statement_start = i + 1
        elif c == ":" and stack and stack[-1][0] == "scope" and re.search(r"\b(public|private|protected)\s*$", code[statement_start:i]):
            statement_start = i + 1
    return found


def definition_name(head):
    """The function's name in a definition's head: the name before the first
    parameter list at top level (a constructor's initialisers follow it)."""
    depth = 0
    for index, c in enumerate(head):
        if c == "<":
            depth += 1
        elif c == ">" and depth:
            depth -= 1
        elif c == "(" and depth == 0:
            match = NAME.search(head[:index + 1])
            if not match:
                break
            name = re.sub(r"\s+", "", match.group(1))
            if name in TEST_MACROS:
                # A test is named by its suite and its name.
                arguments = head[index + 1:].split(")", 1)[0].split(",")
                return ".".join(part.strip() for part in arguments[:2])
            return name
    return "(unnamed)"


def read_kept(path):
    """{(path, function or None): reason} from the kept list: lines of
    "path: reason" for a file, "path function: reason" for a function."""
    kept = {}
    with open(path, encoding="utf-8") as listing:
        for number, raw in enumerate(listing, 1):
            entry = raw.split("#", 1)[0].strip() if raw.lstrip().startswith("#") else raw.strip()
            if not entry:
                continue
            head, sep, reason = entry.partition(": ")
            if not sep or not reason.strip():
                raise ListError(f"{path}:{number}: expected 'path [function]: reason'")
            parts = head.split()
            if len(parts) not in (1, 2):
                raise ListError(f"{path}:{number}: expected 'path [function]: reason'")
            key = (parts[0], parts[1] if len(parts) == 2 else None)
            if key in kept:
                raise ListError(f"{path}:{number}: {head} listed twice")
            kept[key] = reason.strip()
    return kept


def tracked_files(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    names = [name for name in listed.decode("utf-8").split("\0") if name.endswith(SUFFIXES)]
    return sorted(name for name in names if os.path.isfile(os.path.join(root, name)))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--kept", default=None)
    parser.add_argument("--function-limit", type=int, default=FUNCTION_LIMIT)
    parser.add_argument("--file-limit", type=int, default=FILE_LIMIT)
    args = parser.parse_args(argv)
    kept_path = args.kept or os.path.join(args.root, "cmake", "kept_long.txt")
    try:
        kept = read_kept(kept_path)
    except (OSError, ListError) as error:
        print(f"size: {error}")
        return 1

    faults = []
    seen = set()
    names = tracked_files(args.root)
    for name in names:
        with open(os.path.join(args.root, name), encoding="utf-8", errors="replace") as source:
            text = source.read()
        lines = text.count("\n") + (0 if text.endswith("\n") or not text else 1)
        if lines > args.file_limit:
            seen.add((name, None))
            if (name, None) not in kept:
                faults.append(f"size: {name} has {lines} lines, over {args.file_limit}: split it or list it with its reason")
        long_ones = {}
        for function, start, length in functions(text):
            if length > args.function_limit:
                long_ones.setdefault(function, []).append((start, length))
        for function, places in sorted(long_ones.items()):
            seen.add((name, function))
            if (name, function) not in kept:
                for start, length in places:
                    faults.append(f"size: {name}:{start} {function} has {length} lines, over {args.function_limit}: split it or list it with its reason")
    for (name, function), reason in sorted(kept.items(), key=lambda item: (item[0][0], item[0][1] or "")):
        if (name, function) not in seen:
            what = f"{name} {function}" if function else name
            faults.append(f"size: {what} is listed as long but is not: take it off the list")
    for fault in faults:
        print(fault)
    print(f"size: {len(names)} files checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
