#!/usr/bin/env python3
"""A symbol table and generator configuration shaped like the supported
release's, for building and testing the module glue without a cartridge.

The table has the release's 18 sections at their ROM offsets, link addresses
and sizes, and the functions the module table is made of: the four
controller-pak routines, 1,699 base functions, the overlay functions with the
release's count per overlay, osAfterPreNMI, the entry routine and the three
named native routines at their guest addresses. It also names two routines
that are not translated (a host service and an ignored routine), so that
their absence from the module table is part of what it exercises.
"""

import argparse
import os

ENTRY = ("entry", 0x1000, 0x80000400, 0x60)
MAIN = ("main", 0x1060, 0x80000460, 0xD6BF0)
OVERLAY_SLOT = 0x80117740
# name, ROM offset, size, functions
OVERLAYS = [
    ("ovl_01", 0xD7C50, 0x7750, 19), ("ovl_17", 0xDF3A0, 0x7920, 54),
    ("ovl_16", 0xE6CC0, 0x2A50, 23), ("ovl_02", 0xE9710, 0x1060, 8),
    ("ovl_08", 0xEA770, 0x2570, 13), ("ovl_15", 0xECCE0, 0x1240, 12),
    ("ovl_10", 0xEDF20, 0x7C0, 7), ("ovl_11", 0xEE6E0, 0xE30, 4),
    ("ovl_09", 0xEF510, 0x490, 3), ("ovl_07", 0xEF9A0, 0x860, 8),
    ("ovl_04", 0xF0200, 0x3F0, 5), ("ovl_05", 0xF05F0, 0x1D20, 16),
    ("ovl_03", 0xF2310, 0x4A40, 25), ("ovl_13", 0xF6D50, 0xB20, 7),
    ("ovl_14", 0xF7870, 0xF40, 10), ("ovl_12", 0xF87B0, 0x5C0, 6),
]
BASE_FUNCTIONS = 1699
NATIVE = [("jorvo_native_objectives", 0x80031068), ("jorvo_native_materials", 0x80033700),
          ("jorvo_native_ladder_launch", 0x8006A918)]
LIBRARY = ["__osIdCheckSum", "__osPfsDeclearPage", "__osPfsReleasePages", "__osSumcalc", "osAfterPreNMI",
           "osCreateThread", "kmcWritebackDCache"]


def main_functions():
    taken = {address for _, address in NATIVE}
    functions = [(name, address, 0x10) for name, address in NATIVE]
    # Base functions every 0x20 bytes from the start of main, stepping over
    # the native routines' addresses.
    address = MAIN[2]
    count = 0
    while count < BASE_FUNCTIONS:
        if address not in taken:
            functions.append((f"func_{address:08X}", address, 0x10))
            count += 1
        address += 0x20
    for i, name in enumerate(LIBRARY):
        functions.append((name, 0x80090000 + 0x20 * i, 0x10))
    return sorted(functions, key=lambda f: f[1])


def toml_section(name, rom, vram, size, functions):
    rows = ",\n".join(f'    {{ name = "{n}", vram = 0x{v:08X}, size = 0x{s:X} }}' for n, v, s in functions)
    return f'\n[[section]]\nname = "{name}"\nrom = 0x{rom:X}\nvram = 0x{vram:08X}\nsize = 0x{size:X}\nfunctions = [\n{rows}\n]\n'


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    text = "# A symbol table shaped like the supported release's (module glue fixture).\n"
    text += toml_section(*ENTRY, [("entry_routine", ENTRY[2], ENTRY[3])])
    text += toml_section(*MAIN, main_functions())
    for name, rom, size, count in OVERLAYS:
        text += toml_section(name, rom, OVERLAY_SLOT, size,
                             [("func_%08X" % (OVERLAY_SLOT + 0x10 * k), OVERLAY_SLOT + 0x10 * k, 0x10)
                              for k in range(count)])
    config = ("# Generator configuration of the module glue fixture.\n[input]\n"
              f"entrypoint = 0x{ENTRY[2]:08X}\n\n[patches]\nignored = [\"kmcWritebackDCache\"]\n")
    for file_name, content in (("symbols.toml", text), ("cpu.toml", config)):
        path = os.path.join(args.out_dir, file_name)
        if not os.path.exists(path) or open(path).read() != content:
            with open(path, "w") as f:
                f.write(content)


if __name__ == "__main__":
    main()
