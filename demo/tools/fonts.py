"""The demo cartridge's font resource (demo/textures.h): five 128 x 64
atlases of 4-bit intensity drawn from the demo's own 3 x 5 letter shapes at
several sizes and shades, their glyph tables, the game's font table and the
resource record with its 21 image records, as main-section data at the
release's addresses. The texels are stored delta coded, as the game's image
conversion expects them.

atlases() gives each atlas as (texel bytes, glyph records, space advance,
letter spacing) for the tests."""

import struct

FONT_TABLE_VRAM = 0x800B5A9C
RESOURCE_VRAM = 0x800C8000
DESCRIPTORS_VRAM = 0x800C8040
GLYPHS_VRAM = 0x800C8200  # five tables of 480 bytes, 0x200 apart
TEXELS_VRAM = 0x800C9000  # five atlases of 4,096 bytes, 0x1000 apart
FONT_IDS = (4, 9, 10, 11, 20)
DESCRIPTOR_COUNT = 21

# 3 x 5 shapes, a row of three bits each, top row first.
SHAPES = {
    "A": "010 101 111 101 101", "B": "110 101 110 101 110", "C": "011 100 100 100 011",
    "D": "110 101 101 101 110", "E": "111 100 110 100 111", "F": "111 100 110 100 100",
    "G": "011 100 101 101 011", "H": "101 101 111 101 101", "I": "111 010 010 010 111",
    "J": "001 001 001 101 010", "K": "101 101 110 101 101", "L": "100 100 100 100 111",
    "M": "101 111 111 101 101", "N": "110 101 101 101 101", "O": "010 101 101 101 010",
    "P": "110 101 110 100 100", "Q": "010 101 101 110 011", "R": "110 101 110 101 101",
    "S": "011 100 010 001 110", "T": "111 010 010 010 010", "U": "101 101 101 101 111",
    "V": "101 101 101 101 010", "W": "101 101 111 111 101", "X": "101 101 010 101 101",
    "Y": "101 101 010 010 010", "Z": "111 001 010 100 111",
    "0": "111 101 101 101 111", "1": "010 110 010 010 111", "2": "110 001 010 100 111",
    "3": "110 001 010 001 110", "4": "101 101 111 001 001", "5": "111 100 110 001 110",
    "6": "011 100 111 101 111", "7": "111 001 010 010 010", "8": "111 101 111 101 111",
    "9": "111 101 111 001 110",
    "!": "010 010 010 000 010", "?": "110 001 010 000 010", ".": "000 000 000 000 010",
    ",": "000 000 000 010 100", ":": "000 010 000 010 000", "-": "000 000 111 000 000",
    "+": "000 010 111 010 000", "/": "001 001 010 100 100", "'": "010 010 000 000 000",
    "(": "001 010 010 010 001", ")": "100 010 010 010 100", "=": "000 111 000 111 000",
}


def shape(code):
    c = chr(code)
    rows = SHAPES.get(c.upper()) or "111 101 101 101 111"
    return [[int(b) for b in row] for row in rows.split()]


# Per atlas: horizontal and vertical scale, stroke and edge shade, space
# advance, letter spacing.
STYLES = [(1, 1, 15, 0, 3, 1), (1, 1, 12, 5, 3, 1), (2, 2, 15, 6, 5, 1), (2, 1, 14, 0, 5, 1), (1, 2, 15, 8, 3, 0)]


def atlas(style):
    sx, sy, stroke, edge, space, spacing = style
    width, height = 3 * sx, 5 * sy
    texels = [[0] * 128 for _ in range(64)]
    glyphs = []
    x = y = 0
    for k in range(96):
        code = 33 + k
        if k >= 94:  # past "~": empty records
            glyphs.append((0, 0, 0, 0, 0))
            continue
        if x + width > 128:
            x, y = 0, y + height
        assert y + height <= 64
        bits = shape(code)
        for gy in range(height):
            for gx in range(width):
                on = bits[gy // sy][gx // sx]
                # A shaded edge below each stroke's lower rows.
                below = gy // sy + 1 < 5 and bits[gy // sy + 1][gx // sx] == 0 and gy % sy == sy - 1
                texels[y + gy][x + gx] = stroke if on else 0
                if on and below and edge:
                    texels[y + gy][x + gx] = edge
        descent = 1 if chr(code) in ",;gjpqy" else 0
        glyphs.append((x, y, width, height, descent))
        x += width + 1
    packed = bytearray()
    for row in texels:
        for i in range(0, 128, 2):
            packed.append(row[i] << 4 | row[i + 1])
    return bytes(packed), glyphs, space, spacing


def atlases():
    return [atlas(s) for s in STYLES]


def delta(data):
    out = bytearray()
    previous = 0
    for b in data:
        out.append((b - previous) & 0xFF)
        previous = b
    return bytes(out)


def game_data():
    """(name, vram, bytes) of the font resource's tables."""
    fonts = atlases()
    table = b""
    glyph_tables = []
    texels = []
    for k, (data, glyphs, space, spacing) in enumerate(fonts):
        table += struct.pack(">IIIBb6x", FONT_IDS[k], GLYPHS_VRAM + 0x200 * k, 0, space, spacing)
        glyph_tables.append(b"".join(struct.pack(">BBBBb", *g) for g in glyphs))
        texels.append(delta(data))
    descriptors = bytearray()
    for d in range(DESCRIPTOR_COUNT):
        if d in FONT_IDS:
            k = FONT_IDS.index(d)
            descriptors += struct.pack(">HHHHI", 0x0800, 127, 63, 0x0100, TEXELS_VRAM + 0x1000 * k)
        else:
            descriptors += struct.pack(">HHHHI", 0, 0, 0, 0, 0)  # an empty slot
    resource = struct.pack(">6I", 0, 0, 0, 0, 0, 0) + struct.pack(">II", DESCRIPTORS_VRAM, DESCRIPTOR_COUNT)
    resource += bytes(48 - len(resource))
    data = [("font table", FONT_TABLE_VRAM, table), ("font resource", RESOURCE_VRAM, resource),
            ("font descriptors", DESCRIPTORS_VRAM, bytes(descriptors))]
    data += [(f"glyph table {k}", GLYPHS_VRAM + 0x200 * k, g) for k, g in enumerate(glyph_tables)]
    data += [(f"font atlas {k}", TEXELS_VRAM + 0x1000 * k, t) for k, t in enumerate(texels)]
    return data


if __name__ == "__main__":
    # fonts.py OUT: the five atlases as the tests read them, each 4,096 texel
    # bytes, 480 glyph bytes, the space advance and the letter spacing.
    import sys
    with open(sys.argv[1], "wb") as out:
        for data, glyphs, space, spacing in atlases():
            out.write(data + b"".join(struct.pack(">BBBBb", *g) for g in glyphs) + struct.pack("Bb", space, spacing))
