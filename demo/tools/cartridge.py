#!/usr/bin/env python3
"""Builds the demo cartridge: compiles its MIPS program, lays its functions
out so that the code sections and the function table have the shape of the
supported release, links it, writes the 32 MiB big-endian ROM image and the
kit's generator data (symbols.toml, cpu.toml, rsp.toml).

The output is a pure function of the sources and the cross compiler: the
same inputs give the same ROM bytes."""

import argparse
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fonts  # noqa: E402
import texture_banks  # noqa: E402

ROM_SIZE = 0x2000000
ENTRY_VRAM = 0x80000400
ENTRY_ROM = 0x1000
ENTRY_SIZE = 0x60
MAIN_VRAM = 0x80000460
MAIN_ROM = 0x1060
MAIN_SIZE = 0xD6BF0
BSS_VRAM = 0x80200000

# The audio microcode text sits inside the main section, where the game's
# own copy of it lies; code ends before it and data starts after it.
RSP_TEXT_ROM = 0xAE170
RSP_TEXT_ADDRESS = 0x04001080
RSP_TEXT_LIMIT = 0x2000
TEXT_LIMIT = ENTRY_VRAM + RSP_TEXT_ROM - ENTRY_ROM
DATA_VRAM = 0x800B0000

# ROM game data the host reads from fixed offsets: the auto-aim range, and
# (jorvo::rom) the item table's first 36 records and the ammunition types,
# which the builder writes as main-section data (game_data).
AUTO_AIM_ROM = 0xC889C
WEAPON_RECORD = 0xE8
WEAPON_COUNT = 36
PROMPT_ROM_START = 0x1498F80
PROMPT_ROM_END = 0x14BFA80

DMA_ROM = 0x01000000
DMA_SIZE = 0x1000

OVERLAY_SLOT = 0x80117740
OVERLAY_ROM_BASE = 0x101000
# name, offset from the first overlay in the supported release, size,
# function count; in ROM order.
OVERLAYS = [
    ("ovl_01", 0x00000, 0x7750, 19),
    ("ovl_17", 0x07750, 0x7920, 54),
    ("ovl_16", 0x0F070, 0x2A50, 23),
    ("ovl_02", 0x11AC0, 0x1060, 8),
    ("ovl_08", 0x12B20, 0x2570, 13),
    ("ovl_15", 0x15090, 0x1240, 12),
    ("ovl_10", 0x162D0, 0x7C0, 7),
    ("ovl_11", 0x16A90, 0xE30, 4),
    ("ovl_09", 0x178C0, 0x490, 3),
    ("ovl_07", 0x17D50, 0x860, 8),
    ("ovl_04", 0x185B0, 0x3F0, 5),
    ("ovl_05", 0x189A0, 0x1D20, 16),
    ("ovl_03", 0x1A6C0, 0x4A40, 25),
    ("ovl_13", 0x1F100, 0xB20, 7),
    ("ovl_14", 0x1FC20, 0xF40, 10),
    ("ovl_12", 0x20B60, 0x5C0, 6),
]
# The level overlay, and its routine the program runs (src/overlays/ovl_17.S).
# An overlay with sources in src/overlays (ovl_NN.c or .S, ovl_NN_*.c or .S)
# has their functions, func_XXXXXXXX at the address its name gives, and
# ordinary functions up to its count; one without has ordinary functions
# only.
LEVEL_OVERLAY = "ovl_17"
LEVEL_ROUTINE = 0x8011E95C

BASE_FUNCTION_COUNT = 1699
FIRST_BASE_INDEX = 4
# Base functions whose position in the module's function table the host
# relies on: name -> table index.
INDEXED = {
    "func_80000460": 4,
    "func_80010690": 180,
    "func_80014A0C": 224,
    "func_800158A4": 231,
    "func_80028158": 484,
    "func_800283B0": 487,
    "func_800285D4": 490,
    "func_80028770": 491,
    "func_80032978": 653,
    "func_80041F68": 747,
    "func_800617D8": 983,
    "func_80063D38": 1013,
    "func_8006832C": 1054,
    "func_800702AC": 1076,
    "func_80070528": 1078,
    "func_800707B4": 1082,
    "func_80087100": 1319,
}
NATIVE_ROUTINES = {
    "jorvo_native_ladder_launch": 0x8006A918,
    "jorvo_native_objectives": 0x80031068,
}
# Private entries one instruction into a game routine, named inside it (the
# generator translates both): name -> (address, the routine).
NATIVE_ENTRIES = {
    "jorvo_native_materials": (0x80033700, "func_800336FC"),
}
# Names the symbol table keeps; every other function is named after its
# address.
KEPT_NAMES = {
    "tolvak_entrypoint",
    "__osIdCheckSum",
    "__osPfsDeclearPage",
    "__osPfsReleasePages",
    "__osSumcalc",
    "osAfterPreNMI",
    *NATIVE_ROUTINES,
    *NATIVE_ENTRIES,
}

FILLER_SIZE = 16

MIPS_FLAGS = [
    "-march=vr4300", "-mabi=32", "-mfp32", "-mno-abicalls", "-fno-pic", "-G0",
    "-ffreestanding", "-nostdlib", "-O2", "-ffunction-sections", "-fdata-sections",
    "-mno-check-zero-division", "-fno-builtin", "-fno-common", "-Wall", "-Werror",
]

SOURCES = ["src/program.c", "src/scene.c", "src/level.c", "src/fixed.c", "src/entry.S", "src/level.S",
           "src/render.c", "src/render.S", "src/queries.c", "src/queries.S", "src/aim.c", "src/textures.c",
           "src/textures.S", "src/rules.S", "src/rules.c", "src/visibility.c", "src/ui.c",
           "src/ui.S"]

# Game data of the main section that the builder writes (demo/level.h):
# the inventory item table, the item table and the ammunition types.
INVENTORY_ITEMS_VRAM = 0x800C4480
INVENTORY_ITEM_SIZE = 16
ITEM_TABLE_VRAM = 0x800C469C
ITEM_COUNT = 59
AMMUNITION_TYPES_VRAM = 0x800C7C14
AMMUNITION_TYPE_COUNT = 17
# The options menu's Cheats row in its stock state: type, callback.
OPTIONS_ENTRY_VRAM = 0x800B5B7C
OPTIONS_ENTRY_STOCK = (81, 0x80025C54)
# Selectable weapons (the item table's halfword +0 negative), with the
# variants of a weapon's modes, and the items with a scope.
WEAPON_ITEMS = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                27, 28, 29, 30, 31, 32, 38}
SCOPED_ITEMS = {22, 23}


def kept_name(name):
    return name in KEPT_NAMES or name.startswith("os") or name.startswith("__os") or name.startswith("kmc")


# ---------------------------------------------------------------- ELF reading


class Elf:
    """A 32-bit big-endian ELF file: its sections and symbols."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 2:
            raise SystemExit(f"{path}: not a 32-bit big-endian ELF file")
        (shoff,) = struct.unpack_from(">I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(">HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            fields = struct.unpack_from(">IIIIIIIIII", d, shoff + i * shentsize)
            self.sections.append(
                dict(name_off=fields[0], type=fields[1], flags=fields[2], addr=fields[3],
                     offset=fields[4], size=fields[5], link=fields[6], info=fields[7],
                     align=fields[8], entsize=fields[9]))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(names["offset"], s["name_off"])
        self.symbols = []
        for s in self.sections:
            if s["type"] != 2:  # SHT_SYMTAB
                continue
            strtab = self.sections[s["link"]]
            for k in range(s["size"] // 16):
                name_off, value, size, info, other, shndx = struct.unpack_from(
                    ">IIIBBH", d, s["offset"] + k * 16)
                self.symbols.append(dict(name=self._string(strtab["offset"], name_off), value=value,
                                         size=size, type=info & 0xF, bind=info >> 4, shndx=shndx))

    def _string(self, base, offset):
        end = self.data.index(b"\0", base + offset)
        return self.data[base + offset:end].decode()

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        return None

    def contents(self, section):
        return self.data[section["offset"]:section["offset"] + section["size"]]


# ---------------------------------------------------------------- layout


def fixed_functions(sections):
    """The functions that must sit at given addresses: name -> address. A
    function named func_ and eight upper-case hexadecimal digits sits at the
    address its name gives, as do the native routines."""
    fixed = {}
    for name, _, _ in sections:
        if re.fullmatch(r"func_[0-9A-F]{8}", name):
            fixed[name] = int(name[5:], 16)
    fixed.update(NATIVE_ROUTINES)
    return fixed


def function_sections(objects):
    """The code of every object as (function name, size, alignment), in
    object order. Every function has a section of its own."""
    found = []
    for path in objects:
        elf = Elf(path)
        for s in elf.sections:
            if s["type"] != 1 or not (s["flags"] & 0x4):  # PROGBITS, executable
                continue
            if s["size"] == 0:
                continue
            if not s["name"].startswith(".text."):
                raise SystemExit(f"{path}: code outside a function section ({s['name']})")
            found.append((s["name"][len(".text."):], s["size"], max(s["align"], 4)))
    return found


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def first_fit(placed, start, size, alignment):
    """The lowest address from start on, aligned, where size bytes fit
    between the functions placed ([address, name, size, ...])."""
    cursor = start
    for begin, end in sorted((p[0], p[0] + p[2]) for p in placed if p[0] + p[2] > start):
        if align(cursor, alignment) + size <= begin:
            break
        cursor = max(cursor, end)
    return align(cursor, alignment)


def layout(objects):
    """Places every function of main. Returns the list of (address, section
    name, size, is_base) in address order and the filler addresses."""
    sections = function_sections(objects)
    fixed = fixed_functions(sections)
    placed = []
    floating = []
    for name, size, alignment in sections:
        if name == "tolvak_entrypoint":
            continue
        if name in fixed:
            placed.append([fixed[name], name, size, not kept_name(name)])
        else:
            floating.append((name, size, alignment))
    missing = set(fixed) - {p[1] for p in placed}
    if missing:
        raise SystemExit(f"fixed functions without code: {sorted(missing)}")
    placed.sort()

    # The program's own functions go first-fit into the gaps between the
    # routines at fixed addresses, from the end of the third fixed routine
    # on, where the supported release has a long stretch of code.
    anchor = next(p for p in placed if p[1] == "func_80000A40")
    start = align(anchor[0] + anchor[2], 16)
    for name, size, alignment in floating:
        placed.append([first_fit(placed, start, size, alignment), name, size, not kept_name(name)])
    placed.sort()
    for a, b in zip(placed, placed[1:]):
        if a[0] + a[2] > b[0]:
            raise SystemExit(f"{a[1]} overlaps {b[1]}")
    if placed[-1][0] + placed[-1][2] > TEXT_LIMIT:
        raise SystemExit("code runs into the audio microcode")

    # Fillers: between two functions of known table index exactly enough
    # base functions to give the second its index.
    anchors = [(p[0], INDEXED[p[1]]) for p in placed if p[1] in INDEXED]
    anchors.append((TEXT_LIMIT, FIRST_BASE_INDEX + BASE_FUNCTION_COUNT))
    if anchors[0] != (MAIN_VRAM, FIRST_BASE_INDEX):
        raise SystemExit("main must start with the first base function")
    fillers = []
    for (start, first_index), (end, last_index) in zip(anchors, anchors[1:]):
        inside = [p for p in placed if start <= p[0] < end]
        needed = last_index - first_index - sum(1 for p in inside if p[3])
        if needed < 0:
            raise SystemExit(f"too many base functions below 0x{end:08X}")
        for here, after in zip(inside, inside[1:] + [[end, None, 0, False]]):
            slot = align(here[0] + here[2], 4)
            while needed and slot + FILLER_SIZE <= after[0]:
                fillers.append(slot)
                slot += FILLER_SIZE
                needed -= 1
        if needed:
            raise SystemExit(f"no room for fillers below 0x{end:08X}")
    for address in fillers:
        placed.append([address, f"filler_{address:08X}", FILLER_SIZE, True])
    placed.sort()
    return placed, fillers


def write_fillers(path, fillers):
    with open(path, "w") as f:
        f.write("/* Trivial functions that give the function table its size; each\n"
                " * returns its own address. Written by the cartridge builder. */\n")
        f.write("    .set noreorder\n")
        for address in fillers:
            name = f"filler_{address:08X}"
            f.write(f"    .section .text.{name}, \"ax\", @progbits\n")
            f.write(f"    .globl {name}\n    .type {name}, @function\n    .align 2\n{name}:\n")
            f.write(f"    lui $v0, 0x{address >> 16:04X}\n    ori $v0, $v0, 0x{address & 0xFFFF:04X}\n")
            f.write(f"    jr $ra\n    nop\n    .size {name}, . - {name}\n")


def write_linker_script(path, placed):
    lines = [
        "/* Places every function of the demo cartridge. Written by the cartridge builder. */",
        "ENTRY(tolvak_entrypoint)",
        "SECTIONS {",
        f"  .entry 0x{ENTRY_VRAM:08X} : AT(0x{ENTRY_ROM:X}) {{",
        "    KEEP(*(.text.tolvak_entrypoint))",
        f"    . = 0x{ENTRY_SIZE:X};",
        "  }",
        f"  .main 0x{MAIN_VRAM:08X} : AT(0x{MAIN_ROM:X}) {{",
    ]
    for address, name, _, _ in placed:
        lines.append(f"    . = 0x{address - MAIN_VRAM:X}; KEEP(*(.text.{name}))")
    lines += [
        f"    . = 0x{DATA_VRAM - MAIN_VRAM:X};",
        "    *(.rodata .rodata.* .data .data.* .sdata .sdata.*)",
        "    demo_data_end = .;",
        f"    . = 0x{MAIN_SIZE:X};",
        "  }",
        f"  .bss 0x{BSS_VRAM:08X} (NOLOAD) : {{ *(.bss .bss.* .sbss .sbss.* COMMON) }}",
        "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) "
        "*(.note.*) *(.mdebug.*) *(.eh_frame) }",
        "}",
    ]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def level_rom_range():
    for name, offset, size, _ in OVERLAYS:
        if name == LEVEL_OVERLAY:
            return OVERLAY_ROM_BASE + offset, OVERLAY_ROM_BASE + offset + size
    raise AssertionError


def write_layout_header(path, rsp_size):
    start, end = level_rom_range()
    rsp_ram = ENTRY_VRAM + RSP_TEXT_ROM - ENTRY_ROM
    with open(path, "w") as f:
        f.write("/* Addresses of the demo cartridge's layout. Written by the cartridge builder. */\n")
        f.write("#ifndef DEMO_LAYOUT_H\n#define DEMO_LAYOUT_H\n")
        f.write(f"#define DEMO_OVERLAY_SLOT 0x{OVERLAY_SLOT:08X}u\n")
        for name, offset, size, _ in OVERLAYS:
            f.write(f"#define DEMO_{name.upper()}_ROM_START 0x{OVERLAY_ROM_BASE + offset:08X}u\n")
            f.write(f"#define DEMO_{name.upper()}_ROM_END 0x{OVERLAY_ROM_BASE + offset + size:08X}u\n")
        f.write(f"#define DEMO_LEVEL_ROM_START 0x{start:08X}u\n")
        f.write(f"#define DEMO_LEVEL_ROM_END 0x{end:08X}u\n")
        f.write(f"#define DEMO_LEVEL_ROUTINE 0x{LEVEL_ROUTINE:08X}u\n")
        f.write(f"#define DEMO_RSP_TEXT_ADDRESS 0x{rsp_ram:08X}u\n")
        f.write(f"#define DEMO_RSP_TEXT_SIZE 0x{rsp_size:X}u\n")
        f.write("#endif\n")


# ---------------------------------------------------------------- ROM


def mips_words(*words):
    return b"".join(struct.pack(">I", w) for w in words)


def filler_code(number, ordinal):
    """An ordinary overlay function: returns the overlay number in the upper
    half and its ordinal in the lower."""
    return mips_words(0x3C020000 | number, 0x34420000 | ordinal, 0x03E00008, 0)


def overlay_image(name, size, count):
    """An overlay without sources: count ordinary functions."""
    number = int(name[4:])
    image = bytearray(size)
    for k in range(count):
        image[16 * k:16 * k + 16] = filler_code(number, k)
    return bytes(image), [(OVERLAY_SLOT + 16 * k, 16) for k in range(count)], {}


def overlay_sources(name):
    """The sources of overlay NN: src/overlays/ovl_NN.c or .S, and
    ovl_NN_<anything>.c or .S."""
    folder = os.path.join(SOURCE_DIR, "src", "overlays")
    if not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, f) for f in os.listdir(folder)
                  if re.fullmatch(re.escape(name) + r"(_\w+)?\.(c|S)", f))


def build_overlay(name, size, count, sources, cc, main_elf, build):
    """Overlay NN from its sources: each function named func_XXXXXXXX at
    its address in the overlay slot, the others first-fit into the gaps,
    then ordinary functions up to the overlay's function count, linked at
    the slot against the main program's symbols. Returns the image, its
    functions as (vram, size) and its sites' placeholders."""
    number = int(name[4:])
    objects = []
    for source in sources:
        obj = os.path.join(build, os.path.basename(source) + ".o")
        cc("-c", source, "-o", obj)
        objects.append(obj)
    placed = []
    floating = []
    for fname, fsize, falign in function_sections(objects):
        if re.fullmatch(r"func_[0-9A-F]{8}", fname):
            address = int(fname[5:], 16)
            if address < OVERLAY_SLOT or address + fsize > OVERLAY_SLOT + size:
                raise SystemExit(f"{fname} of {name} lies outside the overlay")
            placed.append([address, fname, fsize])
        else:
            floating.append((fname, fsize, falign))
    for fname, fsize, falign in floating:
        placed.append([first_fit(placed, OVERLAY_SLOT, fsize, falign), fname, fsize])
    fillers = []
    for k in range(count - len(placed)):
        address = first_fit(placed + fillers, OVERLAY_SLOT, FILLER_SIZE, FILLER_SIZE)
        fillers.append([address, f"ovlfill_{number:02d}_{k}", FILLER_SIZE])
    placed = sorted(placed + fillers)
    if len(placed) != count:
        raise SystemExit(f"{name} has more functions than the release's {count}")
    for a, b in zip(placed, placed[1:]):
        if a[0] + a[2] > b[0]:
            raise SystemExit(f"{a[1]} overlaps {b[1]} in {name}")
    if placed[-1][0] + placed[-1][2] > OVERLAY_SLOT + size:
        raise SystemExit(f"the functions of {name} do not fit its size")

    fillers_source = os.path.join(build, f"fillers_{name}.S")
    with open(fillers_source, "w") as f:
        f.write(f"/* The ordinary functions of {name}. Written by the cartridge builder. */\n    .set noreorder\n")
        for k, (_, fname, _) in enumerate(fillers):
            f.write(f"    .section .text.{fname}, \"ax\", @progbits\n    .globl {fname}\n"
                    f"    .type {fname}, @function\n    .align 2\n{fname}:\n"
                    f"    lui $v0, 0x{number:04X}\n    ori $v0, $v0, 0x{k:04X}\n    jr $ra\n    nop\n"
                    f"    .size {fname}, . - {fname}\n")
    cc("-c", fillers_source, "-o", fillers_source + ".o")
    script = os.path.join(build, f"{name}.ld")
    lines = [f"/* Places every function of {name}. Written by the cartridge builder. */", "SECTIONS {",
             f"  .ovl 0x{OVERLAY_SLOT:08X} : AT(0) {{"]
    for address, fname, _ in placed:
        lines.append(f"    . = 0x{address - OVERLAY_SLOT:X}; KEEP(*(.text.{fname}))")
    lines += ["    *(.rodata .rodata.*)", f"    ASSERT(. <= 0x{size:X}, \"{name} is too large\");",
              f"    . = 0x{size:X};", "  }",
              "  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) "
              "*(.note.*) *(.mdebug.*) *(.eh_frame) }", "}"]
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    elf_path = os.path.join(build, f"{name}.elf")
    cc("-static", "-no-pie", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments", "-Wl,-e,0",
       f"-Wl,--just-symbols={main_elf}", "-T", script, *objects, fillers_source + ".o", "-o", elf_path)

    elf = Elf(elf_path)
    code = elf.section(".ovl")
    for section in elf.sections:
        if section["flags"] & 0x2 and section["size"] != 0 and section is not code:  # SHF_ALLOC
            raise SystemExit(f"{name} holds {section['name']}: an overlay holds code and read-only data only")
    ovl_index = elf.sections.index(code)
    symbols = [sym for sym in elf.symbols if sym["shndx"] == ovl_index]
    functions = sorted((sym["value"], sym["size"]) for sym in symbols if sym["type"] == 2 and sym["size"] != 0)
    if len(functions) != count:
        raise SystemExit(f"{name} has {len(functions)} functions instead of {count}")
    values = {}
    for sym in symbols:
        if sym["name"].startswith("demo_site_") and sym["bind"] == 1:
            key = sym["name"][len("demo_site_"):].upper()
            holder = next(v for v, n in functions if v <= sym["value"] < v + n)
            values[f"SITE_{key}"] = f"0x{sym['value']:08X}"
            values[f"FUNC_{key}"] = f"func_{holder:08X}_{name}"
            values[f"LABEL_{key}"] = f"L_{sym['value']:08X}"
    return elf.contents(code), functions, values


# The game's prompt texts 0 to 66 by index: the demo's own English names of
# the controls, each at its ROM offset and exactly its span's length. Texts
# that share bytes agree there ("C-Up/Down Buttons", its prefix "C-Up").
PROMPT_TEXTS = [
    (0x1499926, "C-Up/Down Buttons"), (0x1499926, "C-Up/Down Button"), (0x1499956, "C-Left/Right Buttons"),
    (0x14998C6, "+Control Pad Up / Down"), (0x14998FA, "+Control Pad Left / Right"),
    (0x149B95B, "+Control Pad Up/Down"), (0x149C01B, "+Control Pad Left/Right"),
    (0x14AD40E, "C Buttons, Left and Right"), (0x14ACDBE, "Both C-Up/C-Down Buttons"),
    (0x14BFA5B, "C-Left/C-Right Button"),
    (0x149C14B, "C-Up Button"), (0x149C164, "C-Down Button"), (0x149BE10, "C-Left Button"),
    (0x149C0BB, "C-Right Button"), (0x14ACA34, "Top C Buttons"), (0x14AA617, "C Button (Up)"),
    (0x14AD457, "Bottom C Btn"), (0x14AD064, "C Button (Left)"), (0x14ACCCC, "Right C Button"),
    (0x14BEFAC, "Up C Button"), (0x14BEFBC, "C-Down key"), (0x14BF360, "Left C Button"),
    (0x14BF609, "C-Right Button"),
    (0x14998C6, "+Control Pad Up"), (0x149C05B, "+Control Pad Down"), (0x14998FA, "+Control Pad Left"),
    (0x149C1C0, "+Control Pad Right"),
    (0x1498FA0, "A Button"), (0x1498F8D, "B Button"), (0x149B911, "Z Button"), (0x149B946, "L Button"),
    (0x149B8F2, "R Button"), (0x14AC9C0, "A Button"), (0x14A9BC4, "B Button"), (0x14ACDA2, "L Button"),
    (0x14AD01B, "R Button"), (0x14A9BE7, "A Button"), (0x14AC9E3, "B Button"), (0x14AC8A2, "Z Button"),
    (0x14AC963, "L Button"), (0x14AC878, "R Button"),
    (0x14BC184, "Press A"), (0x14BC168, "(B Btn)"), (0x14BEEFE, "Press Z"), (0x14BEF2F, "Press L"),
    (0x14BEEBE, "Press R"),
    (0x14A5246, "START"), (0x149C309, "C Buttons"), (0x14AD40E, "C Buttons"), (0x14BCC77, "C-Button"),
    (0x14998C6, "+Control Pad"), (0x149BFFD, "Control Stick"),
    # The names a prompt label may contain.
    (0x1498F8E, " Button"), (0x1499926, "C-Up"), (0x149C164, "C-Down"), (0x1499956, "C-Left"),
    (0x149C0BB, "C-Right"), (0x14998C6, "+Control Pad"), (0x149BFFD, "Control Stick"), (0x14A5246, "START"),
    (0x14A9BC4, "B Butto"), (0x14A9BE7, "A Butto"), (0x14AD40E, "C Buttons"), (0x14BC169, "B Btn)"),
    (0x14BCC77, "C-Button"),
    (0x149CB38, "Press START to begin"), (0x1498FEF, "Hold Z to aim"),
]


def prompt_text():
    """The prompt area: readable filler without NUL bytes, and the prompt
    texts at their offsets. Refuses a text holding a zero byte and two texts
    that disagree on a byte they share."""
    phrase = b"PRESS START TO BEGIN. HOLD Z TO AIM, PRESS A TO CONFIRM, B TO GO BACK. "
    length = PROMPT_ROM_END - PROMPT_ROM_START
    area = bytearray((phrase * (length // len(phrase) + 1))[:length])
    written = {}
    for index, (offset, text) in enumerate(PROMPT_TEXTS):
        data = text.encode("ascii")
        if 0 in data:
            raise SystemExit(f"prompt text {index} holds a zero byte")
        if offset < PROMPT_ROM_START or offset + len(data) > PROMPT_ROM_END:
            raise SystemExit(f"prompt text {index} lies outside the prompt area")
        for i, byte in enumerate(data):
            if written.setdefault(offset + i, byte) != byte:
                raise SystemExit(f"prompt text {index} disagrees with another text at 0x{offset + i:X}")
            area[offset + i - PROMPT_ROM_START] = byte
    return bytes(area)


def dma_block():
    """The block the program checks: pseudo-random words, then the rotating
    checksum the program computes over them."""
    words = []
    state = 0x2545F491
    for _ in range(DMA_SIZE // 4 - 1):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        words.append(state)
    total = 0
    for w in words:
        total = (((total << 1) | (total >> 31)) & 0xFFFFFFFF) ^ w
    words.append(total)
    return b"".join(struct.pack(">I", w) for w in words)


def item_record(item):
    """Item i of the item table, with every field the host reads: +0 s16
    negative for a selectable weapon; +2 the ammunition item and +4 its
    flag; +0x0C the weapon's value; +0x20 a word; +0x36 and +0x83 bytes;
    +0x70 the zoom factor; +0x80 the ammunition type; +0x82 the magazine."""
    record = bytearray(WEAPON_RECORD)
    weapon = item in WEAPON_ITEMS
    record[0:2] = struct.pack(">h", -1 if weapon else item)
    if weapon:
        record[2:4] = struct.pack(">H", 40 + item % 5)
        record[4] = 1
        record[0x80] = item % AMMUNITION_TYPE_COUNT
    record[0x0C:0x10] = struct.pack(">f", 1.0 + 0.5 * item if item < WEAPON_COUNT else 0.0)
    record[0x20:0x24] = struct.pack(">I", 0x100 + item)
    record[0x36] = item % 7
    record[0x70:0x74] = struct.pack(">f", 4.0 if item in SCOPED_ITEMS else 1.0)
    record[0x82] = 6 + item % 30 if weapon else 0
    record[0x83] = item % 3
    return bytes(record)


def game_data():
    """(name, vram, bytes) of each table of game data in the main section."""
    with open(os.path.join(SOURCE_DIR, "include", "demo", "level.h")) as f:
        match = re.search(r"#define DEMO_INVENTORY_SLOTS\s*\\?\s*\{([^}]*)\}", f.read())
    slots = [int(v) for v in match.group(1).split(",")]
    inventory = b"".join(struct.pack(">6xH8x", slot) for slot in slots)
    items = b"".join(item_record(i) for i in range(ITEM_COUNT))
    ammunition = b"".join(struct.pack(">HH", 100 + 20 * t, 100 + 20 * t + 10) for t in range(AMMUNITION_TYPE_COUNT))
    options_entry = struct.pack(">HHI", OPTIONS_ENTRY_STOCK[0], 0, OPTIONS_ENTRY_STOCK[1])
    return [("inventory item table", INVENTORY_ITEMS_VRAM, inventory), ("item table", ITEM_TABLE_VRAM, items),
            ("ammunition types", AMMUNITION_TYPES_VRAM, ammunition),
            ("options menu's Cheats row", OPTIONS_ENTRY_VRAM, options_entry)] + fonts.game_data()


def level_records():
    """(name, address, size) of every record the level places in RAM."""
    with open(os.path.join(SOURCE_DIR, "include", "demo", "level.h")) as f:
        text = f.read()
    return [(m.group(1), int(m.group(2), 16), int(m.group(3), 16))
            for m in re.finditer(r"X\((\w+), (0x[0-9A-Fa-f]+)u, (0x[0-9A-Fa-f]+)u\)", text)]


def check_level_records(elf):
    """No section of the program overlaps a record the level places."""
    for section in elf.sections:
        if not section["flags"] & 0x2 or section["size"] == 0:  # SHF_ALLOC
            continue
        start, end = section["addr"], section["addr"] + section["size"]
        for name, address, size in level_records():
            if address < end and start < address + size:
                if section["name"] == ".main" and not main_data_overlaps(elf, address, size):
                    continue
                raise SystemExit(f"{section['name']} overlaps the level's record {name}")


def main_data_overlaps(elf, address, size):
    """Whether the main section's code or program data lies on [address,
    address + size): the rest of the section is empty space of the ROM."""
    data_end = next(s["value"] for s in elf.symbols if s["name"] == "demo_data_end")
    return address < data_end and DATA_VRAM < address + size or address < TEXT_LIMIT


def check_native_entries(elf):
    """Each private entry lies where the release has it, inside its routine."""
    symbols = {s["name"]: s["value"] for s in elf.symbols if s["type"] == 2}
    for name, (address, routine) in NATIVE_ENTRIES.items():
        if symbols.get(name) != address or symbols.get(routine) != int(routine[5:], 16):
            raise SystemExit(f"{name} must lie at 0x{address:08X} inside {routine}")


def put(rom, offset, data):
    rom[offset:offset + len(data)] = data


def build_rom(elf, rsp_text, built_overlays):
    rom = bytearray(ROM_SIZE)
    put(rom, 0, struct.pack(">IIII", 0x80371240, 0x0000000F, ENTRY_VRAM, 0x0000144C))
    put(rom, 0x20, b"JORVO".ljust(20, b" "))
    put(rom, 0x3B, b"NJVE\x00")

    for name, rom_offset, size in ((".entry", ENTRY_ROM, ENTRY_SIZE), (".main", MAIN_ROM, MAIN_SIZE)):
        section = elf.section(name)
        if section is None or section["size"] != size:
            raise SystemExit(f"section {name} has the wrong size")
        put(rom, rom_offset, elf.contents(section))

    put(rom, RSP_TEXT_ROM, rsp_text)

    data_end = next(s["value"] for s in elf.symbols if s["name"] == "demo_data_end")
    for name, vram, data in game_data():
        if vram < data_end and DATA_VRAM < vram + len(data):
            raise SystemExit(f"program data overlaps the {name}")
        put(rom, MAIN_ROM + vram - MAIN_VRAM, data)
    put(rom, AUTO_AIM_ROM, struct.pack(">f", 5.0))

    bank_tables = [("texture bank table", texture_banks.BANK_TABLE_ROM, 16 * texture_banks.BANK_COUNT),
                   ("texture bank references", texture_banks.BANK_REFERENCES_ROM, 2 * texture_banks.BANK_COUNT)]
    for name, rom_offset, size in bank_tables:
        vram = MAIN_VRAM + rom_offset - MAIN_ROM
        if vram < data_end and DATA_VRAM < vram + size:
            raise SystemExit(f"program data overlaps the {name}")
        for other, other_vram, data in game_data():
            if vram < other_vram + len(data) and other_vram < vram + size:
                raise SystemExit(f"the {name} overlaps the {other}")
    segment_size = texture_banks.write_banks(rom, MAIN_ROM, MAIN_VRAM)
    if texture_banks.SEGMENT_ROM + segment_size > min(DMA_ROM, PROMPT_ROM_START):
        raise SystemExit("the texture banks run into the DMA block or the prompt texts")

    put(rom, PROMPT_ROM_START, prompt_text())
    put(rom, DMA_ROM, dma_block())

    overlays = []
    for name, offset, size, count in OVERLAYS:
        image, functions, _ = built_overlays.get(name) or overlay_image(name, size, count)
        put(rom, OVERLAY_ROM_BASE + offset, image)
        overlays.append((name, OVERLAY_ROM_BASE + offset, size, functions))
    return bytes(rom), overlays


# ---------------------------------------------------------------- kit data


def main_functions(elf):
    """(name in the symbol table, vram, size) of every function of entry and
    main, in address order."""
    shndx = {i for i, s in enumerate(elf.sections) if s["name"] in (".entry", ".main")}
    found = {}
    for s in elf.symbols:
        if s["type"] != 2 or s["shndx"] not in shndx or s["size"] == 0:
            continue
        name = s["name"] if kept_name(s["name"]) else f"func_{s['value']:08X}"
        found[s["value"]] = (name, s["value"], s["size"])
    return [found[k] for k in sorted(found)]


def check_table_shape(functions):
    """The base functions in address order must give every indexed function
    its table index, and there must be exactly the release's number."""
    base = [f for f in functions if f[0].startswith("func_") and f[1] >= MAIN_VRAM]
    if len(base) != BASE_FUNCTION_COUNT:
        raise SystemExit(f"{len(base)} base functions instead of {BASE_FUNCTION_COUNT}")
    for position, f in enumerate(base):
        expected = INDEXED.get(f[0])
        if expected is not None and expected != FIRST_BASE_INDEX + position:
            raise SystemExit(f"{f[0]} lands at index {FIRST_BASE_INDEX + position}, not {expected}")


def toml_function_list(functions):
    return ",\n".join(f"    {{ name = \"{n}\", vram = 0x{v:08X}, size = 0x{s:X} }}" for n, v, s in functions)


def write_symbols(path, functions, overlays):
    entry = [f for f in functions if f[1] < MAIN_VRAM]
    main = [f for f in functions if f[1] >= MAIN_VRAM]
    sections = [("entry", ENTRY_ROM, ENTRY_VRAM, ENTRY_SIZE, entry),
                ("main", MAIN_ROM, MAIN_VRAM, MAIN_SIZE, main)]
    for name, rom, size, funcs in overlays:
        sections.append((name, rom, OVERLAY_SLOT, size, [(f"func_{v:08X}", v, s) for v, s in funcs]))
    with open(path, "w") as f:
        f.write("# Code sections and functions of the demo cartridge. Written by the cartridge builder.\n")
        for name, rom, vram, size, funcs in sections:
            f.write(f"\n[[section]]\nname = \"{name}\"\nrom = 0x{rom:X}\nvram = 0x{vram:08X}\n"
                    f"size = 0x{size:X}\nfunctions = [\n{toml_function_list(funcs)}\n]\n")


def symbol_name_at(functions, vram):
    for name, start, size in functions:
        if start <= vram < start + size:
            return name
    raise SystemExit(f"no function holds 0x{vram:08X}")


def site_values(elf, functions):
    """The sites' placeholders, by one rule: each global symbol
    demo_site_<name> gives SITE_<NAME> (its address), FUNC_<NAME> (the name
    of the function that holds it in the symbol table) and LABEL_<NAME>
    (the label of its instruction in translated code)."""
    values = {}
    for symbol in elf.symbols:
        if not symbol["name"].startswith("demo_site_") or symbol["bind"] != 1:  # STB_GLOBAL
            continue
        key = symbol["name"][len("demo_site_"):].upper()
        address = symbol["value"]
        values[f"SITE_{key}"] = f"0x{address:08X}"
        values[f"FUNC_{key}"] = symbol_name_at(functions, address)
        values[f"LABEL_{key}"] = f"L_{address:08X}"
    return values


def write_routines_header(path, elf):
    """The addresses of the level's own routines (demo_level_*), of the
    scene's (demo_scene_*), of the UI's (demo_ui_*), of the sites and of the overlays' ROM ranges, for
    host tests that run them by address."""
    rows = []
    for symbol in sorted(elf.symbols, key=lambda s: s["name"]):
        name = symbol["name"]
        if symbol["bind"] != 1:
            continue
        if name.startswith("demo_level_") and symbol["type"] == 2:
            rows.append(f"#define DEMO_ROUTINE_{name[len('demo_level_'):].upper()} 0x{symbol['value']:08X}u")
        elif name.startswith("demo_scene_") and symbol["type"] == 2:
            rows.append(f"#define DEMO_ROUTINE_SCENE_{name[len('demo_scene_'):].upper()} 0x{symbol['value']:08X}u")
        elif name.startswith("demo_ui_") and symbol["type"] == 2:
            rows.append(f"#define DEMO_ROUTINE_UI_{name[len('demo_ui_'):].upper()} 0x{symbol['value']:08X}u")
        elif name.startswith("demo_site_"):
            rows.append(f"#define DEMO_SITE_{name[len('demo_site_'):].upper()} 0x{symbol['value']:08X}u")
    # The overlays' ROM ranges and their slot, for tests that load one.
    rows.append(f"#define DEMO_OVERLAY_SLOT 0x{OVERLAY_SLOT:08X}u")
    for name, offset, size, _ in OVERLAYS:
        rows.append(f"#define DEMO_{name.upper()}_ROM_START 0x{OVERLAY_ROM_BASE + offset:08X}u")
        rows.append(f"#define DEMO_{name.upper()}_ROM_END 0x{OVERLAY_ROM_BASE + offset + size:08X}u")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w") as f:
        f.write("/* Addresses of the demo cartridge's level routines and sites (demo/level.h).\n"
                " * Written by the cartridge builder. */\n#ifndef DEMO_ROUTINES_H\n#define DEMO_ROUTINES_H\n")
        f.write("\n".join(rows) + "\n#endif\n")
    os.replace(path + ".tmp", path)


def fill_template(template, target, values):
    with open(template) as f:
        text = f.read()

    def replace(match):
        key = match.group(1)
        if key not in values:
            raise SystemExit(f"{template}: unknown placeholder {key}")
        return values[key]

    with open(target, "w") as f:
        f.write(re.sub(r"@([A-Z0-9_]+)@", replace, text))


def scene_constant(name):
    """A number defined in demo/scene.h."""
    with open(os.path.join(SOURCE_DIR, "include", "demo", "scene.h")) as f:
        match = re.search(r"^#define " + name + r" (0x[0-9A-Fa-f]+)u", f.read(), re.M)
    if not match:
        raise SystemExit(f"demo/scene.h does not define {name}")
    return int(match.group(1), 16)


def microcode_words(count, seed):
    """The graphics microcode's words: xorshift32 (13, 17, 5) from seed."""
    x = seed
    words = []
    for _ in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        words.append(x)
    return words


def xxh3(xxhsum, data, scratch):
    with open(scratch, "wb") as f:
        f.write(data)
    output = subprocess.run([xxhsum, "-H3", scratch], capture_output=True, text=True, check=True).stdout
    os.remove(scratch)
    match = re.search(r"= ([0-9a-fA-F]{16})\s*$", output) or re.match(r"([0-9a-fA-F]{16}) ", output)
    if not match:
        raise SystemExit(f"unexpected xxhsum output: {output!r}")
    return int(match.group(1), 16)


def write_microcode_rows(path, xxhsum, scratch):
    """The microcode table's rows for the graphics microcode: digests of its
    segments as they lie in RDRAM (each word in host byte order)."""
    with open(os.path.join(SOURCE_DIR, "include", "demo", "scene.h")) as f:
        build = re.search(r'^#define DEMO_GFX_UCODE_BUILD "([^"]+)"', f.read(), re.M).group(1)
    rows = []
    for kind, size, hashed, seed in (
            ("text", "DEMO_GFX_UCODE_TEXT_SIZE", "DEMO_GFX_UCODE_TEXT_SIZE", "DEMO_GFX_UCODE_TEXT_SEED"),
            ("data", "DEMO_GFX_UCODE_DATA_SIZE", "DEMO_GFX_UCODE_DATA_HASHED", "DEMO_GFX_UCODE_DATA_SEED")):
        length = scene_constant(hashed)
        words = microcode_words(scene_constant(size) // 4, scene_constant(seed))
        data = struct.pack(f"<{len(words)}I", *words)[:length]
        rows.append(f"{kind} 0x{length:X} 0x{xxh3(xxhsum, data, scratch):016x} {build}")
    with open(path + ".tmp", "w") as f:
        f.write("# The demo cartridge's graphics microcode (written by demo/tools/cartridge.py)\n")
        f.write("\n".join(rows) + "\n")
    os.replace(path + ".tmp", path)


def main():
    global SOURCE_DIR
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--kit-templates", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--cc", default="mips-linux-gnu-gcc")
    parser.add_argument("--rsp-text", help="the audio microcode text (big-endian words)")
    parser.add_argument("--xxhsum", default="xxhsum")
    args = parser.parse_args()
    SOURCE_DIR = os.path.abspath(args.source_dir)
    out = os.path.abspath(args.out_dir)
    build = os.path.join(out, "build")
    kit = os.path.join(out, "kit")
    for d in (build, os.path.join(build, "include"), kit):
        os.makedirs(d, exist_ok=True)

    if args.rsp_text:
        with open(args.rsp_text, "rb") as f:
            rsp_text = f.read()
    else:
        rsp_text = struct.pack(">I", 0x0000000D)  # break
    if not rsp_text or len(rsp_text) % 4 or len(rsp_text) > RSP_TEXT_LIMIT:
        raise SystemExit("the audio microcode text must be whole words within the reserved area")

    write_layout_header(os.path.join(build, "include", "demo_layout.h"), len(rsp_text))

    def cc(*arguments):
        command = [args.cc, *MIPS_FLAGS, "-I", os.path.join(SOURCE_DIR, "include"),
                   "-I", os.path.join(build, "include"), *arguments]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            sys.stderr.write(result.stdout + result.stderr)
            raise SystemExit(f"command failed: {' '.join(command)}")

    objects = []
    for source in SOURCES:
        obj = os.path.join(build, os.path.basename(source) + ".o")
        cc("-c", os.path.join(SOURCE_DIR, source), "-o", obj)
        objects.append(obj)

    placed, fillers = layout(objects)
    write_fillers(os.path.join(build, "fillers.S"), fillers)
    cc("-c", os.path.join(build, "fillers.S"), "-o", os.path.join(build, "fillers.o"))
    write_linker_script(os.path.join(build, "demo.ld"), placed)
    elf_path = os.path.join(out, "demo.elf")
    cc("-static", "-no-pie", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments", "-T",
       os.path.join(build, "demo.ld"), *objects, os.path.join(build, "fillers.o"), "-o", elf_path)

    elf = Elf(elf_path)
    check_level_records(elf)
    check_native_entries(elf)
    built_overlays = {}
    for name, _, size, count in OVERLAYS:
        sources = overlay_sources(name)
        if sources:
            built_overlays[name] = build_overlay(name, size, count, sources, cc, elf_path, build)
    rom, overlays = build_rom(elf, rsp_text, built_overlays)
    functions = main_functions(elf)
    check_table_shape(functions)

    rom_path = os.path.join(out, "demo.z64")
    with open(rom_path + ".tmp", "wb") as f:
        f.write(rom)
    os.replace(rom_path + ".tmp", rom_path)

    write_symbols(os.path.join(kit, "symbols.toml"), functions, overlays)
    write_microcode_rows(os.path.join(out, "microcode_signatures.txt"), args.xxhsum,
                         os.path.join(build, "microcode.bin"))
    values = {
        "ENTRYPOINT": f"0x{ENTRY_VRAM:08X}",
        "RSP_TEXT_OFFSET": f"0x{RSP_TEXT_ROM:X}",
        "RSP_TEXT_SIZE": f"0x{len(rsp_text):X}",
        "RSP_TEXT_ADDRESS": f"0x{RSP_TEXT_ADDRESS:08X}",
    }
    values.update(site_values(elf, functions))
    for _, _, sites in built_overlays.values():
        values.update(sites)
    write_routines_header(os.path.join(out, "host", "demo_routines.h"), elf)
    templates = os.path.abspath(args.kit_templates)
    for name in ("cpu.toml", "rsp.toml"):
        fill_template(os.path.join(templates, name + ".in"), os.path.join(kit, name), values)


if __name__ == "__main__":
    main()
