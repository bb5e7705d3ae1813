"""The demo cartridge's texture banks (demo/textures.h): the source images
in the form the graphics chip loads them, and the bank segment the builder
writes from them (delta-coded image data, "EDL"-compressed blobs in one
bank).

source_banks() is the builder's input: tests decode the expected texels
from it without the bank encoding."""

import struct

SEGMENT_ROM = 0x54D910
BANK_TABLE_ROM = 0xC1380
BANK_COUNT = 507
BANK_REFERENCES_ROM = 0xC3340
BANK_REFERENCES_VRAM = 0x800C2740
SCENE_BANK = 7
MIXED_BANK = 10
SMALL_BANK = 20
SMALL_COUNT = 130

# Texel formats and sizes of the chip.
RGBA, CI, IA, I = 0, 2, 3, 4
B4, B8, B16, B32 = 0, 1, 2, 3


def rgba5551(r, g, b, a):
    return (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | a


def stripes():
    out = bytearray()
    for y in range(16):
        for x in range(0, 16, 2):
            out.append(((x + y) & 15) << 4 | ((x + 1 + y) & 15))
    return bytes(out)


def checker():
    out = bytearray()
    for y in range(16):
        for x in range(16):
            white = ((x >> 2) ^ (y >> 2)) & 1
            out += struct.pack(">H", rgba5551(255, 255, 255, 1) if white else rgba5551(200, 40, 40, 1))
    return bytes(out)


def palette(entries):
    return b"".join(struct.pack(">H", e) for e in entries)


def pattern(size, seed):
    """Deterministic bytes: a smooth ramp with a few jumps."""
    out = bytearray()
    x = seed
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((i * 7 + seed + ((x >> 16) & 0x30)) & 0xFF)
    return bytes(out)


class Image:
    """One image record: `flags` bit 0 one byte a texel; the chip's format
    and size; width and height in record units; its frames' bytes."""

    def __init__(self, fmt, siz, width, height, frames, one_byte):
        self.fmt, self.siz, self.width, self.height = fmt, siz, width, height
        self.frames = frames
        self.flags = 1 if one_byte else 0
        frame_size = width * height // (1 if one_byte else 2)
        assert all(len(f) == frame_size for f in frames)

    @property
    def format_byte(self):
        return self.fmt << 5 | self.siz << 3


EMPTY = None  # an empty record slot


def source_banks():
    """bank -> dict(images, palettes, streams, models, compressed)."""
    scene = dict(
        images=[Image(CI, B4, 16, 16, [stripes()], False), Image(RGBA, B16, 32, 16, [checker()], True)],
        palettes=[palette(rgba5551(i * 16, 255 - i * 16, 128, 1) for i in range(16))],
        # Checkerboard with list 0 before any palette, then the stripes with
        # palette 0 and list 1.
        streams=[bytes([1, 1, 3, 0, 1, 0, 2, 0, 3, 1, 0])],
        models=[(0, SCENE_BANK)],
        compressed=False)
    mixed = dict(
        images=[
            Image(I, B4, 32, 16, [pattern(256, 1)], False),
            Image(IA, B8, 16, 16, [pattern(256, 2), pattern(256, 3), pattern(256, 4)], True),
            Image(CI, B8, 16, 8, [bytes(b % 32 for b in pattern(128, 5))], True),
            Image(RGBA, B32, 32, 8, [pattern(256, 6)], True),
            EMPTY,
            Image(RGBA, B16, 16, 8, [pattern(128, 7)], True),
        ],
        palettes=[palette(rgba5551((i * 8 + k * 40) & 0xFF, (255 - i * 8) & 0xFF, (k * 60) & 0xFF, i & 1)
                          for i in range(32)) for k in range(5)],
        streams=[
            # I4 before any palette; IA8 with palette 1; CI8 with palettes
            # 2 and 3; a colour; RGBA32 with palette 3.
            bytes([1, 0, 3, 0, 1, 1, 2, 1, 3, 0, 1, 2, 2, 2, 3, 0, 2, 3, 3, 0, 4, 255, 192, 128, 255, 0,
                   1, 3, 3, 0, 0]),
            # CI8 with palette 4, stored compressed.
            bytes([1, 2, 2, 4, 3, 0, 0]),
        ],
        # Two models name the first stream: it is queried once.
        models=[(0, MIXED_BANK), (1, MIXED_BANK), (0, MIXED_BANK)],
        compressed=True)
    # Many small 8 x 4 intensity tiles (a row of one 8-byte word), each
    # drawn once; the last record repeats the first one's texels, so its
    # tile has the same key and pixels.
    small_images = [Image(I, B8, 8, 4, [bytes((k * 16 + i * 7 + (k >> 4)) & 0xFF for i in range(32))], True)
                    for k in range(SMALL_COUNT)]
    small_images.append(Image(I, B8, 8, 4, [small_images[0].frames[0]], True))
    small_stream = bytearray()
    for k in range(len(small_images)):
        small_stream += bytes([1, k, 3, 0])
    small_stream.append(0)
    small = dict(images=small_images, palettes=[], streams=[bytes(small_stream)], models=[(0, SMALL_BANK)],
                 compressed=False)
    return {SCENE_BANK: scene, MIXED_BANK: mixed, SMALL_BANK: small}


# ---------------------------------------------------------------- encoding

def delta(data):
    out = bytearray()
    previous = 0
    for b in data:
        out.append((b - previous) & 0xFF)
        previous = b
    return bytes(out)


def edl(data):
    """The demo's compression: literal runs and repeats."""
    codes = bytearray()
    literal = bytearray()

    def flush():
        nonlocal literal
        while literal:
            chunk = literal[:128]
            codes.append(len(chunk) - 1)
            codes.extend(chunk)
            literal = literal[128:]

    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and data[i + run] == data[i] and run < 0x7F + 3:
            run += 1
        if run >= 3:
            flush()
            codes.append(0x80 + run - 3)
            codes.append(data[i])
            i += run
        else:
            literal.append(data[i])
            i += 1
    flush()
    return b"EDL\x81" + struct.pack(">II", 12 + len(codes), len(data)) + bytes(codes)


def align16(blob):
    return blob + bytes(-len(blob) % 16)


def build_segment():
    """The bank segment's bytes and the bank table's first words."""
    segment = bytearray(48)  # offset 0: the header of every empty bank
    table = [0] * BANK_COUNT

    def place(blob):
        offset = len(segment)
        segment.extend(align16(blob))
        return offset

    for bank, source in sorted(source_banks().items()):
        pack = edl if source["compressed"] else (lambda b: b)
        # Image data: each record's frames, delta coded as one run.
        image_data = bytearray()
        records = bytearray()
        for image in source["images"]:
            if image is EMPTY:
                records += bytes(12)
                continue
            offset = len(image_data)
            image_data += delta(b"".join(image.frames))
            records += struct.pack(">BBHHBBI", image.flags, image.format_byte, image.width - 1, image.height - 1,
                                   len(image.frames), 0, offset)
        palette_data = bytearray()
        palette_records = bytearray()
        for p in source["palettes"]:
            palette_records += struct.pack(">B3xI", len(p) // 2 - 1, len(palette_data) // 2)
            palette_data += p
        stream_offsets = []
        for k, stream in enumerate(source["streams"]):
            blob = edl(stream) if (source["compressed"] and k > 0) else stream
            stream_at = place(blob)
            record = bytearray(32)
            struct.pack_into(">IH", record, 0x18, stream_at, len(blob))
            stream_offsets.append(place(bytes(record)))
        models = bytearray()
        for stream, named in source["models"]:
            record = bytearray(68)
            struct.pack_into(">II", record, 36, stream_offsets[stream], BANK_REFERENCES_VRAM + 2 * named)
            models += record
        image_blob = pack(bytes(image_data))
        palette_blob = pack(bytes(palette_data))
        model_at = place(bytes(models))
        palettes_at = place(bytes(palette_records))
        images_at = place(bytes(records))
        palette_data_at = place(palette_blob)
        image_data_at = place(image_blob)
        header = struct.pack(">II8xII" "II" "IIII", model_at, len(source["models"]), palettes_at,
                             len(source["palettes"]), images_at, len(source["images"]), palette_data_at,
                             len(palette_blob), image_data_at, len(image_blob))
        table[bank] = place(header)
    return bytes(segment), table


def write_banks(rom, main_rom, main_vram):
    """Writes the segment, the first word of every bank table entry (the
    other words stay as they are) and the bank reference table."""
    segment, table = build_segment()
    rom[SEGMENT_ROM:SEGMENT_ROM + len(segment)] = segment
    for bank, offset in enumerate(table):
        struct.pack_into(">I", rom, BANK_TABLE_ROM + 16 * bank, offset)
    for bank in range(BANK_COUNT):
        struct.pack_into(">H", rom, BANK_REFERENCES_ROM + 2 * bank, bank)
    return len(segment)
