#!/usr/bin/env python3
"""What a walk of the demo cartridge's texture banks must hand out, from the
cartridge builder's inputs (demo/tools/texture_banks.py: the source images
as the chip loads them, the palettes and the material streams), not from
the ROM.

    bank_source.py TOOLS_DIR OUTPUT

OUTPUT gets one line per image frame in walk order:
    image BANK IMAGE FRAME WIDTH HEIGHT FORMAT MATERIAL TEXELS PALETTE ALT,ALT...
(hexadecimal byte strings, "-" for none), then one line per tile the walk
must find among its tiles, decoded to RGBA8:
    tile LABEL WIDTH HEIGHT RGBA
"""

import sys

NO_PALETTE = 0xFFFFFFFF


def stream_pairs(stream):
    """Image -> palettes drawn, by reading the stream's commands."""
    pairs = {}
    image = palette = None
    at = 0
    while at < len(stream):
        op = stream[at]
        if op == 0:
            break
        if op == 1:
            image = stream[at + 1]
            at += 2
        elif op == 2:
            palette = stream[at + 1]
            at += 2
        elif op == 3:
            if image is not None:
                pairs.setdefault(image, set()).add(NO_PALETTE if palette is None else palette)
            at += 2
        elif op == 4:
            at += 6
        else:
            raise SystemExit(f"unknown material command {op}")
    return pairs


def rgba5551(v):
    def x(f):
        return (f * 255 + 15) // 31
    return bytes((x(v >> 11), x((v >> 6) & 31), x((v >> 1) & 31), 255 if v & 1 else 0))


def entry(palette, index):
    return rgba5551(palette[2 * index] << 8 | palette[2 * index + 1])


def decoded(banks, image, texels, palette):
    """The RGBA8 pixels of an image's tile, for the layouts the walk loads."""
    if image.fmt == banks.CI and image.siz == banks.B4:
        return b"".join(entry(palette, b >> 4) + entry(palette, b & 15) for b in texels)
    if image.fmt == banks.CI and image.siz == banks.B8:
        return b"".join(entry(palette, b) for b in texels)
    if image.fmt == banks.RGBA and image.siz == banks.B16:
        return b"".join(rgba5551(texels[k] << 8 | texels[k + 1]) for k in range(0, len(texels), 2))
    if image.fmt == banks.I and image.siz == banks.B4:
        return b"".join(bytes([(b >> 4) * 17] * 4 + [(b & 15) * 17] * 4) for b in texels)
    if image.fmt == banks.I and image.siz == banks.B8:
        return b"".join(bytes([b] * 4) for b in texels)
    if image.fmt == banks.IA and image.siz == banks.B8:
        return b"".join(bytes([(b >> 4) * 17] * 3 + [(b & 15) * 17]) for b in texels)
    return None


def main():
    tools, output = sys.argv[1:3]
    sys.path.insert(0, tools)
    import texture_banks as banks

    lines = []
    tiles = []
    for bank, source in sorted(banks.source_banks().items()):
        pairs = {}
        for stream, named in source["models"]:
            for image, palettes in stream_pairs(source["streams"][stream]).items():
                pairs.setdefault((named, image), set()).update(palettes)
        palettes = source["palettes"]
        for index, image in enumerate(source["images"]):
            if image is banks.EMPTY:
                continue
            own = palettes[index] if index < len(palettes) else b""
            drawn = pairs.get((bank, index))
            alternates = [palettes[p] for p in sorted(drawn or ()) if p not in (NO_PALETTE, index)]
            tile_width = image.width * (8 if image.flags else 4) // (4 << image.siz)
            for frame, texels in enumerate(image.frames):
                lines.append(" ".join([
                    "image", str(bank), str(index), str(frame), str(image.width), str(image.height),
                    str(image.flags << 8 | image.format_byte), "1" if drawn else "0", texels.hex(),
                    own.hex() or "-", ",".join(p.hex() for p in alternates) or "-"]))
                if not drawn:
                    continue
                for p, palette in enumerate([own] + alternates):
                    pixels = decoded(banks, image, texels, palette)
                    if pixels is not None and (image.fmt != banks.CI or palette):
                        tiles.append(f"tile {bank}:{index}:{frame}:{p} {tile_width} {image.height} {pixels.hex()}")
    with open(output, "w") as f:
        f.write("\n".join(lines + tiles) + "\n")


if __name__ == "__main__":
    main()
