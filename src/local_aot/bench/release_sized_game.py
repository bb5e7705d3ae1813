#!/usr/bin/env python3
"""Lays a program of random MIPS functions out as a game of the supported
release's size, for the benchmark of the first-run module build: the
release's code sections (the entry routine, the main section and sixteen
overlays that share one load address), a function table of the module's
size (1,928 translated functions: the entry routine, "func_" functions of the
main section and the overlays, three "jorvo_" routines), a 32 MiB ROM image
and the generator data the kit carries (symbols.toml, cpu.toml, rsp.toml).

release_sized_game.py --cc CC --cflags FLAGS --objcopy OBJCOPY --nm NM --out-dir DIR
                      --main OBJECT... --overlay NAME=OBJECT...
                      --kit-manifest MANIFEST --module-cpp MODULE_CPP

The main section's objects and every overlay's object are compiled with the
given flags from the random program writer's C (n64tolvak_random_fixture
--game); this script adds the entry routine and the two helpers the random
functions call, links the main section, then each overlay at the shared load
address with the helpers' addresses, and writes the image ("game.z64"),
the tables, "shape.txt" (its function, instruction and byte counts) and
"kit-manifest.txt": the program kit's manifest with this game's data and
the module source written from its table in place of the kit's own."""

import argparse
import os
import struct
import subprocess

ROM_SIZE = 0x2000000
ENTRY_VRAM = 0x80000400
ENTRY_ROM = 0x1000
ENTRY_SIZE = 0x60
MAIN_VRAM = 0x80000460
MAIN_ROM = 0x1060
OVERLAY_SLOT = 0x80117740
RSP_TEXT_ADDRESS = 0x04001080
MODULE_FUNCTIONS = 1928
NATIVE_ROUTINES = 3

LINK_FLAGS = ["-static", "-no-pie", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments"]

ENTRY_SOURCE = """/* The entry routine: calls the first function of the main section. */
    .set noreorder
    .section .text.tolvak_entrypoint, "ax", @progbits
    .globl tolvak_entrypoint
    .type tolvak_entrypoint, @function
tolvak_entrypoint:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    jal helper_mix
    nop
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
    .size tolvak_entrypoint, . - tolvak_entrypoint
"""

HELPERS_SOURCE = """/* The two helpers the random functions call. */
int helper_mix(int x, int y) { return (x * 31) ^ (y + 7); }
int helper_add3(int x, int y, int z) { return x + y + z; }
"""

DISCARDED = ("/DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) "
             "*(.note.*) *(.mdebug.*) *(.eh_frame) }")


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"command failed: {' '.join(command)}\n{result.stdout}{result.stderr}")
    return result.stdout


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def functions_of(nm, elf, start, end):
    """(name, vram, size) of every function of the ELF in [start, end)."""
    found = []
    for line in run([nm, "--defined-only", "-S", "-n", elf]).splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in ("T", "t") and int(fields[1], 16) > 0:
            vram = int(fields[0], 16) & 0xFFFFFFFF
            if start <= vram < end:
                found.append((fields[3], vram, int(fields[1], 16)))
    return found


def section_bytes(objcopy, elf, section, scratch):
    run([objcopy, "-O", "binary", f"--only-section={section}", elf, scratch])
    with open(scratch, "rb") as f:
        data = f.read()
    os.remove(scratch)
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cc", required=True)
    parser.add_argument("--cflags", required=True, help="the objects' compile flags, separated by blanks")
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--main", nargs="+", required=True)
    parser.add_argument("--overlay", nargs="+", required=True, metavar="NAME=OBJECT")
    parser.add_argument("--kit-manifest", required=True)
    parser.add_argument("--module-cpp", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out_dir)
    build = os.path.join(out, "build")
    os.makedirs(build, exist_ok=True)

    def cc(*arguments):
        run([args.cc, *args.cflags.split(), *arguments])

    write(os.path.join(build, "entry.S"), ENTRY_SOURCE)
    write(os.path.join(build, "helpers.c"), HELPERS_SOURCE)
    cc("-c", os.path.join(build, "entry.S"), "-o", os.path.join(build, "entry.o"))
    cc("-c", os.path.join(build, "helpers.c"), "-o", os.path.join(build, "helpers.o"))

    # The entry routine and the main section, code first and its read-only
    # data (jump tables, constants) after it, as a game's sections are.
    main_elf = os.path.join(build, "main.elf")
    write(os.path.join(build, "main.ld"), "\n".join([
        "ENTRY(tolvak_entrypoint)",
        "SECTIONS {",
        f"  .entry 0x{ENTRY_VRAM:08X} : AT(0x{ENTRY_ROM:X}) {{ KEEP(*(.text.tolvak_entrypoint)) . = 0x{ENTRY_SIZE:X}; }}",
        f"  .main 0x{MAIN_VRAM:08X} : AT(0x{MAIN_ROM:X}) {{ *(.text .text.*) . = ALIGN(16);"
        " *(.rodata .rodata.*) . = ALIGN(16); }",
        "  .bss (NOLOAD) : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }",
        "  " + DISCARDED,
        "}", ""]))
    cc(*LINK_FLAGS, "-T", os.path.join(build, "main.ld"), os.path.join(build, "entry.o"),
       os.path.join(build, "helpers.o"), *args.main, "-o", main_elf)
    scratch = os.path.join(build, "section.bin")
    main_code = section_bytes(args.objcopy, main_elf, ".main", scratch)
    entry_code = section_bytes(args.objcopy, main_elf, ".entry", scratch)
    main_size = len(main_code)

    sections = [("entry", ENTRY_ROM, ENTRY_VRAM, ENTRY_SIZE,
                 [("tolvak_entrypoint", ENTRY_VRAM, ENTRY_SIZE)]),
                ("main", MAIN_ROM, MAIN_VRAM, main_size,
                 functions_of(args.nm, main_elf, MAIN_VRAM, MAIN_VRAM + main_size))]
    images = [(ENTRY_ROM, entry_code), (MAIN_ROM, main_code)]

    # Each overlay linked on its own at the shared load address; its calls
    # into the main section reach the helpers there.
    helpers = {name: vram for name, vram, _ in sections[1][4] if name.startswith("helper_")}
    rom = align(MAIN_ROM + main_size, 16)
    for pair in args.overlay:
        name, obj = pair.split("=", 1)
        elf = os.path.join(build, name + ".elf")
        script = os.path.join(build, name + ".ld")
        write(script, "\n".join([
            "SECTIONS {",
            f"  .overlay 0x{OVERLAY_SLOT:08X} : AT(0x{rom:X}) {{ *(.text .text.*) . = ALIGN(16);"
            " *(.rodata .rodata.*) . = ALIGN(16); }",
            "  .bss (NOLOAD) : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }",
            "  " + DISCARDED,
            "}", ""]))
        cc(*LINK_FLAGS, "-Wl,-e,0", *(f"-Wl,--defsym={h}=0x{v:08X}" for h, v in helpers.items()), "-T", script, obj,
           "-o", elf)
        code = section_bytes(args.objcopy, elf, ".overlay", scratch)
        sections.append((name, rom, OVERLAY_SLOT, len(code),
                         functions_of(args.nm, elf, OVERLAY_SLOT, OVERLAY_SLOT + len(code))))
        images.append((rom, code))
        rom = align(rom + len(code), 16)

    # The audio microcode: a single break.
    rsp_rom = rom
    images.append((rsp_rom, struct.pack(">I", 0x0000000D)))
    if rsp_rom + 4 > ROM_SIZE:
        raise SystemExit("the program does not fit the ROM")

    # Names: the entry routine keeps its own, the last functions of the main
    # section become the "jorvo_" routines, every other is named after its
    # address.
    named = []
    for index, (name, rom_offset, vram, size, functions) in enumerate(sections):
        renamed = []
        for k, (symbol, address, length) in enumerate(functions):
            if name == "entry":
                renamed.append((symbol, address, length))
            elif name == "main" and k >= len(functions) - NATIVE_ROUTINES:
                renamed.append((f"jorvo_native_routine_{len(functions) - k}", address, length))
            else:
                renamed.append((f"func_{address:08X}", address, length))
        named.append((name, rom_offset, vram, size, renamed))
    count = sum(len(s[4]) for s in named)
    if count != MODULE_FUNCTIONS:
        raise SystemExit(f"{count} functions instead of the module's {MODULE_FUNCTIONS}")

    image = bytearray(ROM_SIZE)
    image[0:16] = struct.pack(">IIII", 0x80371240, 0x0000000F, ENTRY_VRAM, 0x0000144C)
    image[0x20:0x34] = b"JORVO".ljust(20, b" ")
    for offset, data in images:
        image[offset:offset + len(data)] = data
    with open(os.path.join(out, "game.z64"), "wb") as f:
        f.write(image)

    lines = ["# Code sections and functions of the release-sized benchmark game. Written by release_sized_game.py."]
    for name, rom_offset, vram, size, functions in named:
        lines += ["", "[[section]]", f'name = "{name}"', f"rom = 0x{rom_offset:X}", f"vram = 0x{vram:08X}",
                  f"size = 0x{size:X}", "functions = ["]
        lines.append(",\n".join(f'    {{ name = "{n}", vram = 0x{v:08X}, size = 0x{s:X} }}'
                                for n, v, s in functions))
        lines.append("]")
    write(os.path.join(out, "symbols.toml"), "\n".join(lines) + "\n")
    write(os.path.join(out, "cpu.toml"), "\n".join([
        "# Configuration of the MIPS-to-C generator for the release-sized benchmark game.",
        "[input]",
        f"entrypoint = 0x{ENTRY_VRAM:08X}",
        'output_func_path = "cpu"',
        'rom_file_path = "input.z64"',
        'symbols_file_path = "symbols.toml"',
        "functions_per_output_file = 50",
        "tolvak_include = '#include \"jorvo_tolvak.h\"'",
        "", "[patches]", "ignored = []", ""]))
    write(os.path.join(out, "rsp.toml"), "\n".join([
        "# Configuration of the RSP-microcode-to-C generator for the release-sized benchmark game.",
        f"text_offset = 0x{rsp_rom:X}",
        "text_size = 0x4",
        f"text_address = 0x{RSP_TEXT_ADDRESS:08X}",
        'rom_file_path = "input.z64"',
        'output_file_path = "rsp.cpp"',
        'output_function_name = "jorvo_audio"', ""]))
    data = {"cpu.toml": os.path.join(out, "cpu.toml"), "rsp.toml": os.path.join(out, "rsp.toml"),
            "symbols.toml": os.path.join(out, "symbols.toml"), "module.cpp": os.path.abspath(args.module_cpp)}
    with open(args.kit_manifest) as f:
        manifest = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
    if not data.keys() <= {name for name, _ in manifest}:
        raise SystemExit(f"{args.kit_manifest} lacks the game's data")
    write(os.path.join(out, "kit-manifest.txt"),
          "".join(f"{name}\t{data.get(name, path)}\n" for name, path in manifest))

    instructions = sum(s for section in named for _, _, s in section[4]) // 4
    write(os.path.join(out, "shape.txt"),
          f"functions {count}\ninstructions {instructions}\ncode_bytes {4 * instructions}\n"
          f"section_bytes {sum(s[3] for s in named)}\n")


if __name__ == "__main__":
    main()
