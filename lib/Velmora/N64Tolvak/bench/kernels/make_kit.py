#!/usr/bin/env python3
"""Lays the benchmark's kernels out as N64Tolvak expects a game: the ROM image
(the linked program from KSEG0 + 0x400 at ROM offset 0x400), the symbol table
of its code (every function named "guest_" and its name) and the generator
configuration.

make_kit.py --elf kernels.elf --objcopy OBJCOPY --nm NM --out-dir DIR
"""

import argparse
import os
import subprocess

BASE = 0x80000000
START = 0x80000400


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--out-dir", required=True)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    image = os.path.join(args.out_dir, "image.bin")
    subprocess.run([args.objcopy, "-O", "binary", args.elf, image], check=True)
    with open(image, "rb") as f:
        program = f.read()
    with open(os.path.join(args.out_dir, "kernels.rom"), "wb") as f:
        f.write(bytes(START - BASE) + program)

    listing = subprocess.run([args.nm, "--defined-only", "-S", "-n", args.elf], check=True,
                             capture_output=True, text=True).stdout
    functions = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in ("T", "t") and int(fields[1], 16) > 0:
            functions.append((fields[3], int(fields[0], 16) & 0xFFFFFFFF, int(fields[1], 16)))
    end = max(vram + size for _, vram, size in functions)
    lines = ["[[section]]", 'name = "kernels"', f"rom = 0x{START - BASE:X}", f"vram = 0x{START:08X}",
             f"size = 0x{end - START:X}", "functions = ["]
    lines += [f'    {{ name = "guest_{name}", vram = 0x{vram:08X}, size = 0x{size:X} }},'
              for name, vram, size in functions]
    lines += ["]", ""]
    with open(os.path.join(args.out_dir, "symbols.toml"), "w") as f:
        f.write("\n".join(lines))

    with open(os.path.join(args.out_dir, "cpu.toml"), "w") as f:
        f.write("\n".join([
            "[input]",
            f"entrypoint = 0x{BASE:08X}",  # no function: every kernel keeps its name
            'output_func_path = "cpu"',
            'rom_file_path = "kernels.rom"',
            'symbols_file_path = "symbols.toml"',
            "functions_per_output_file = 1000000",
            "tolvak_include = '#include \"jorvo_tolvak.h\"'",
            "",
        ]))
    with open(os.path.join(args.out_dir, "instructions.txt"), "w") as f:
        f.write(f"{sum(size for _, _, size in functions) // 4}\n")


if __name__ == "__main__":
    main()
