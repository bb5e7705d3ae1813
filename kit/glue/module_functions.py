#!/usr/bin/env python3
"""The game module's function list, and the two files written from it.

The module's function table and the host's stubs for it must name the same
function at every index. Both are written here, in one run, from one list
derived from the kit's symbol table:

  module.cpp           the module's init function with its function table
  module_stubs.cpp     the host's stub for every table entry, forwarding to
                       that entry of the loaded module
  module_functions.h   declarations of the host stubs
  module_functions.txt the list itself, one name a line, in table order

The list holds every function of the symbol table that the generator
translates (a routine the host replaces, or one the generator configuration
ignores, is not translated), under its generated name: the function at the
entry point is "tolvak_entrypoint", a "func_" function of an overlay section
carries the section's name ("func_8011E95C_ovl_17"), and a name that is no C
identifier or is reserved is replaced by the rule of c_names.py. Its order:
reserved library names ("__" prefix), base "func_" functions, overlay
functions, other library routines, the entry routine, then the "jorvo_"
routines; each group in ascending name order.
"""

import argparse
import os
import re
import sys
import tomllib

import c_names

FUNCTION_COUNT = 1928
ENTRY_NAME = "tolvak_entrypoint"
ENTRY_INDEX = 1924


def host_function_names(header_path):
    with open(header_path) as f:
        text = f.read()
    rows = re.findall(r"^\s*X\((\d+),\s*\w+,\s*(\w+),", text, re.MULTILINE)
    names = [name for _, name in rows]
    if [int(i) for i, _ in rows] != list(range(len(rows))) or not names:
        raise SystemExit(f"{header_path}: the host function list is not numbered from 0 in order")
    return set(names)


_kit_reserved = None


def kit_reserved_names():
    """The reserved names of this kit: its reserved_names.txt and headers."""
    global _kit_reserved
    if _kit_reserved is None:
        here = os.path.dirname(os.path.abspath(__file__))
        _kit_reserved = c_names.reserved_names(os.path.join(here, "reserved_names.txt"),
                                               c_names.kit_headers(os.path.join(here, "..", "include")))
    return _kit_reserved


def generated_name(section, function, entrypoint, reserved=None):
    vram = function["vram"]
    if vram == entrypoint and section["vram"] <= entrypoint < section["vram"] + section["size"]:
        return ENTRY_NAME
    name = function["name"]
    if section["name"].startswith("ovl_") and name.startswith("func_"):
        name = f"{name}_{section['name']}"
    return c_names.c_name(name, vram, kit_reserved_names() if reserved is None else reserved)


def group(name):
    if name.startswith("__"):
        return 0
    if name.startswith("func_"):
        return 2 if "_ovl_" in name else 1
    if name == ENTRY_NAME:
        return 4
    if name.startswith("jorvo_"):
        return 5
    return 3


def function_list(symbols_path, config_path, host_names, reserved=None):
    with open(symbols_path, "rb") as f:
        symbols = tomllib.load(f)
    with open(config_path, "rb") as f:
        config = tomllib.load(f)
    entrypoint = int(config["input"]["entrypoint"]) & 0xFFFFFFFF
    ignored = set(config.get("patches", {}).get("ignored", []))
    names = []
    for section in symbols["section"]:
        for function in section["functions"]:
            if function["name"] in ignored or f"{function['name']}_tolvak" in host_names:
                continue
            names.append(generated_name(section, function, entrypoint, reserved))
    if len(set(names)) != len(names):
        duplicates = sorted({n for n in names if names.count(n) > 1})
        raise SystemExit(f"{symbols_path}: functions named more than once: {', '.join(duplicates[:5])}")
    names.sort(key=lambda n: (group(n), n))
    if len(names) != FUNCTION_COUNT:
        raise SystemExit(f"{symbols_path}: {len(names)} module functions instead of {FUNCTION_COUNT}")
    if names[ENTRY_INDEX] != ENTRY_NAME:
        raise SystemExit(f"{symbols_path}: entry {ENTRY_INDEX} is {names[ENTRY_INDEX]}, not {ENTRY_NAME}")
    return names


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path) as f:
            if f.read() == text:
                return
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def module_source(template_path, names, identity):
    with open(template_path) as f:
        text = f.read()
    table = "\n".join(f"    {name}, // {i}" for i, name in enumerate(names))
    return text.replace("@JORVO_AOT_ABI_IDENTITY@", identity).replace("@JORVO_MODULE_FUNCTION_TABLE@", table)


def stubs_source(names):
    lines = [
        "// Host stubs of the game module's functions, written from the kit's",
        "// function list; do not edit. Stub i forwards to entry i of the loaded",
        "// module's function table: one load, one test, one tail call.",
        '#include "jorvo/aot/local_aot.hpp"',
        '#include "jorvo/module_functions.h"',
        '#include "jorvo/errors/error_handling.hpp"',
        "",
        "namespace {",
        "",
        "template <std::size_t index>",
        "inline void forward(std::uint8_t* rdram, tolvak_context* ctx) {",
        "    const tolvak_func_t* functions = jorvo::local_aot::loaded.functions;",
        "    if (functions == nullptr) [[unlikely]] {",
        '        kavrun::error_handling::fatal("A game function was called before the game module was loaded.");',
        "    }",
        "    functions[index](rdram, ctx);",
        "}",
        "",
        "} // namespace",
        "",
        'extern "C" {',
        "",
    ]
    for i, name in enumerate(names):
        lines.append(f"void {name}(std::uint8_t* rdram, tolvak_context* ctx) {{ forward<{i}>(rdram, ctx); }}")
    lines += [
        "",
        "int jorvo_audio(std::uint8_t* rdram, std::uint32_t ucode_addr) {",
        "    const JorvoAotAudioFunction audio = jorvo::local_aot::loaded.audio;",
        "    if (audio == nullptr) [[unlikely]] {",
        '        kavrun::error_handling::fatal("The audio microcode was run before the game module was loaded.");',
        "    }",
        "    return audio(rdram, ucode_addr);",
        "}",
        "",
        '} // extern "C"',
        "",
    ]
    return "\n".join(lines)


def declarations_source(names):
    lines = [
        "/* The game module's functions as the host calls them: stubs forwarding",
        " * to the loaded module's function table. Written from the kit's function",
        " * list; do not edit. */",
        "#ifndef JORVO_MODULE_FUNCTIONS_H",
        "#define JORVO_MODULE_FUNCTIONS_H",
        "",
        '#include "tolvak.h"',
        "",
        "#ifdef __cplusplus",
        'extern "C" {',
        "#endif",
        "",
        f"#define JORVO_MODULE_FUNCTION_COUNT {len(names)}",
        "",
    ]
    lines += [f"void {name}(uint8_t* rdram, tolvak_context* ctx);" for name in names]
    lines += [
        "",
        "int jorvo_audio(uint8_t* rdram, uint32_t ucode_addr);",
        "",
        "#ifdef __cplusplus",
        "}",
        "#endif",
        "",
        "#endif",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--symbols", required=True, help="the kit's symbols.toml")
    parser.add_argument("--generator-config", required=True, help="the kit's cpu.toml")
    parser.add_argument("--host-functions", required=True, help="the header holding the host function list")
    parser.add_argument("--identity", required=True, help="the interface identity text")
    parser.add_argument("--reserved-names", required=True, help="c_names.py's reserved_names.txt")
    parser.add_argument("--kit-include", required=True, help="the kit's include folder")
    parser.add_argument("--module-template", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    if not re.fullmatch(r"[0-9a-f]{64}", args.identity):
        raise SystemExit(f"the interface identity must be 64 lower-case hexadecimal digits: {args.identity}")
    reserved = c_names.reserved_names(args.reserved_names, c_names.kit_headers(args.kit_include))
    names = function_list(args.symbols, args.generator_config, host_function_names(args.host_functions), reserved)
    include = os.path.join(args.out_dir, "include", "jorvo")
    os.makedirs(include, exist_ok=True)
    write_if_changed(os.path.join(args.out_dir, "module_functions.txt"), "\n".join(names) + "\n")
    write_if_changed(os.path.join(args.out_dir, "module.cpp"), module_source(args.module_template, names, args.identity))
    write_if_changed(os.path.join(args.out_dir, "module_stubs.cpp"), stubs_source(names))
    write_if_changed(os.path.join(include, "module_functions.h"), declarations_source(names))


if __name__ == "__main__":
    sys.exit(main())
