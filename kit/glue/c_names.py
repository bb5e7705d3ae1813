#!/usr/bin/env python3
"""The C names of translated game functions: one rule for the generator, the
module's function list and the host's stubs.

A translated function keeps the name the symbol table gives it (an overlay's
"func_" functions with the overlay's name appended) when that name is a C
identifier, is not reserved, and does not begin with a reserved prefix.
Reserved are the names of reserved_names.txt (C and C++ keywords, C library
names, the generated code's own names) and every identifier of the kit's
headers. Any other function is named RENAME_PREFIX, its name with every
character outside [A-Za-z0-9_] replaced by "_", "_" and its address as eight
upper-case hexadecimal digits: "deflateStateCheck.part.0" at 0x80012340
becomes "tolvak_sym_deflateStateCheck_part_0_80012340". No kept name begins
with the prefix, so a renamed function cannot meet a kept one.

Run as a program, it writes the reserved names as a C++ include for the
generator: c_names.py --reserved LIST --headers H... --cpp-include OUT
"""

import argparse
import os
import re
import sys

RENAME_PREFIX = "tolvak_sym_"
RESERVED_PREFIXES = (RENAME_PREFIX, "jr_addend_")
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")


def header_identifiers(text):
    """Every identifier of C or C++ source, comments and literals left out."""
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.DOTALL)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r'"(\\.|[^"\\\n])*"', " ", text)
    text = re.sub(r"'(\\.|[^'\\\n])*'", " ", text)
    text = re.sub(r"\b[0-9][A-Za-z0-9_.]*", " ", text)
    return set(_IDENTIFIER.findall(text))


def reserved_names(list_path, header_paths):
    names = set()
    with open(list_path) as f:
        for line in f:
            names.update(line.split("#", 1)[0].split())
    for path in header_paths:
        with open(path) as f:
            names |= header_identifiers(f.read())
    return names


def c_name(name, vram, reserved):
    if _IDENTIFIER.fullmatch(name) and name not in reserved and not name.startswith(RESERVED_PREFIXES):
        return name
    return f"{RENAME_PREFIX}{re.sub(r'[^A-Za-z0-9_]', '_', name)}_{vram & 0xFFFFFFFF:08X}"


def kit_headers(include_dir):
    headers = []
    for folder, _, files in os.walk(include_dir):
        headers += [os.path.join(folder, f) for f in files if f.endswith((".h", ".hpp"))]
    return sorted(headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reserved", required=True, help="reserved_names.txt")
    parser.add_argument("--kit-include", required=True, help="the kit's include folder")
    parser.add_argument("--cpp-include", required=True, help="the C++ include to write")
    args = parser.parse_args()
    names = sorted(reserved_names(args.reserved, kit_headers(args.kit_include)))
    lines = ["// The reserved names of kit/glue/c_names.py, sorted; written while the",
             "// project is configured, do not edit.",
             f'inline constexpr std::string_view rename_prefix = "{RENAME_PREFIX}";',
             "inline constexpr std::string_view reserved_prefixes[] = {" +
             ", ".join(f'"{p}"' for p in RESERVED_PREFIXES) + "};",
             "inline constexpr std::string_view reserved_names[] = {"]
    lines += [f'    "{n}",' for n in names]
    lines += ["};", ""]
    text = "\n".join(lines)
    if os.path.exists(args.cpp_include):
        with open(args.cpp_include) as f:
            if f.read() == text:
                return 0
    with open(args.cpp_include + ".tmp", "w") as f:
        f.write(text)
    os.replace(args.cpp_include + ".tmp", args.cpp_include)
    return 0


if __name__ == "__main__":
    sys.exit(main())
