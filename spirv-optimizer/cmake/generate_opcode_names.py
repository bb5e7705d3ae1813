#!/usr/bin/env python3
"""Writes the opcode-to-name table of the SPIR-V core grammar as a C++ source.

Usage: generate_opcode_names.py <spirv.core.grammar.json> <output.cpp>

When several names share one opcode (an extension name and its later core
name), the first one the grammar lists wins.
"""
import json
import sys


def main():
    grammar_path, output_path = sys.argv[1], sys.argv[2]
    with open(grammar_path, encoding="utf-8") as f:
        grammar = json.load(f)
    names = {}
    for instruction in grammar["instructions"]:
        names.setdefault(int(instruction["opcode"]), instruction["opname"])
    lines = [
        "// Generated from the SPIR-V core grammar; do not edit.",
        '#include "opcode_names.hpp"',
        "",
        "namespace morsk {",
        "",
        "const char *opcodeName(std::uint32_t opcode) {",
        "    switch (opcode) {",
    ]
    for opcode in sorted(names):
        lines.append(f'    case {opcode}: return "{names[opcode]}";')
    lines += [
        '    default: return "Unknown";',
        "    }",
        "}",
        "",
        "} // namespace morsk",
        "",
    ]
    text = "\n".join(lines)
    try:
        with open(output_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(output_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
