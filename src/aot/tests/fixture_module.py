#!/usr/bin/env python3
"""Sources of a small game module for the loader tests, standing in for the
generator's output: every function of a symbol table that the module table
holds, and the generator's header and section tables.

Also writes, for the host test, what each host stub must run in table
order (stub_expectations.inc).

Each function leaves its own guest address in v0 and its section's position
in v1, so a caller can tell which function ran. The entry routine also calls
the host through the import table: osGetMemSize_tolvak, whose result it
keeps in a0.
"""

import argparse
import os
import sys
import tomllib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "kit", "glue"))
import module_functions  # noqa: E402

ENTRY_EXTRA = "    osGetMemSize_tolvak(rdram, ctx);\n    ctx->r4 = ctx->r2;\n"
EXTRA = {
    module_functions.ENTRY_NAME: ENTRY_EXTRA,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--symbols", required=True)
    parser.add_argument("--generator-config", required=True)
    parser.add_argument("--host-functions", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    with open(args.symbols, "rb") as f:
        symbols = tomllib.load(f)
    with open(args.generator_config, "rb") as f:
        config = tomllib.load(f)
    names = module_functions.function_list(args.symbols, args.generator_config,
                                           module_functions.host_function_names(args.host_functions))
    kept = set(names)
    found = {}
    entrypoint = int(config["input"]["entrypoint"]) & 0xFFFFFFFF

    cpu = os.path.join(args.out_dir, "cpu")
    os.makedirs(cpu, exist_ok=True)
    header = ['#include "jorvo_tolvak.h"', "", "#ifdef __cplusplus", 'extern "C" {', "#endif"]
    bodies = ['#include "jorvo_tolvak.h"', '#include "funcs.h"', ""]
    tables = []
    rows = []
    first_overlay = None
    for position, section in enumerate(symbols["section"]):
        if first_overlay is None and section["name"].startswith("ovl_"):
            first_overlay = position
        entries = []
        for function in section["functions"]:
            name = module_functions.generated_name(section, function, entrypoint)
            if name not in kept:
                continue
            found[name] = (function["vram"], position)
            header.append(f"void {name}(uint8_t* rdram, tolvak_context* ctx);")
            bodies.append(f"void {name}(uint8_t* rdram, tolvak_context* ctx) {{\n{EXTRA.get(name, '')}"
                          f"    ctx->r2 = (gpr)(int32_t)0x{function['vram']:08X}u;\n"
                          f"    ctx->r3 = {position};\n}}\n")
            entries.append(f"    {{ {name}, 0x{function['vram'] - section['vram']:X}, 0x{function['size']:X} }},")
        tables.append(f"static FuncEntry section_{position}_funcs[] = {{\n" + "\n".join(entries) + "\n};\n")
        rows.append(f"    {{ 0x{section['rom']:X}, 0x{section['vram']:08X}, 0x{section['size']:X}, "
                    f"section_{position}_funcs, {len(entries)}, 0, 0, {position} }},")
    header += ["", "#ifdef __cplusplus", "}", "#endif", ""]
    tables.append("static SectionTableEntry section_table[] = {\n" + "\n".join(rows) + "\n};\n")
    tables.append(f"static const size_t num_sections = {len(rows)};\n")
    tables.append(f"static int overlay_sections_by_index[] = {{ {first_overlay} }};\n")
    tables.append("static const size_t num_overlays = 1;\n")
    # What each host stub must run, in table order: the function of that name.
    expectations = [f'    {{"{name}", &{name}, 0x{found[name][0]:08X}u, {found[name][1]}}},' for name in names]
    outputs = {
        os.path.join(args.out_dir, "stub_expectations.inc"): "\n".join(expectations) + "\n",
        os.path.join(cpu, "funcs.h"): "\n".join(header),
        os.path.join(cpu, "tolvak_overlays.inl"): "\n".join(tables),
        os.path.join(args.out_dir, "funcs_fixture.c"): "\n".join(bodies),
    }
    for path, text in outputs.items():
        module_functions.write_if_changed(path, text)


if __name__ == "__main__":
    main()
