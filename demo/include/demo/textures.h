/* The demo cartridge's texture banks and the game routines that use them, at
 * the release's addresses. The cartridge builder writes the banks
 * (demo/tools/texture_banks.py); the scene reads its textures from them.
 *
 * Bank table: DEMO_TEXTURE_BANK_COUNT entries of 16 bytes at ROM
 * DEMO_TEXTURE_BANK_TABLE_ROM (main section, guest DEMO_TEXTURE_BANK_TABLE);
 * an entry's first word is the offset of its bank's header from
 * DEMO_TEXTURE_SEGMENT_ROM. The bank reference table at
 * DEMO_TEXTURE_BANK_REFERENCES holds halfword k = k.
 *
 * Bank header (big-endian words): +0x00 model records, +0x04 their count,
 * +0x10 palette records, +0x14 their count, +0x18 image records, +0x1C their
 * count, +0x20 and +0x24 offset and size of the palette data, +0x28 and +0x2C
 * offset and size of the image data.
 *
 * Image record (12 bytes): flags (bit 0: one byte a texel, else half), the
 * format byte (bits 7 to 5 the chip's texel format, 4 and 3 its size),
 * halfwords width - 1 and height - 1 in record units, the frame count, 0,
 * and the word offset of the first frame in the image data (a pointer once
 * the records are in RAM). A record's tile is as wide as its row of bytes
 * holds texels of the chip's size.
 *
 * Stored image data is delta coded: each byte holds the difference to the
 * byte before it in its record's frames (the conversion routine adds them
 * up in place). A blob may be compressed behind the header "EDL", 0x81,
 * the big-endian stored size and expanded size; its codes are a byte c
 * below 0x80 followed by c + 1 literal bytes, or c from 0x80 on followed by
 * one byte repeated c - 0x80 + 3 times.
 *
 * Material stream: commands of an opcode byte and arguments: 0x00 end; 0x01
 * i select image i; 0x02 p select palette p; 0x03 n draw the selection with
 * display list n; 0x04 and five bytes: an environment colour (r, g, b, a)
 * and a spare byte. */
#ifndef DEMO_TEXTURES_H
#define DEMO_TEXTURES_H

#ifdef __ASSEMBLER__
#define DEMO_TEXTURE_ADDRESS(value) value
#else
#define DEMO_TEXTURE_ADDRESS(value) value##u
#endif

#define DEMO_TEXTURE_BANK_COUNT 507u
#define DEMO_TEXTURE_BANK_TABLE_ROM 0xC1380u
#define DEMO_TEXTURE_BANK_TABLE DEMO_TEXTURE_ADDRESS(0x800C0780)
#define DEMO_TEXTURE_BANK_REFERENCES DEMO_TEXTURE_ADDRESS(0x800C2740)
#define DEMO_TEXTURE_SEGMENT_ROM 0x54D910u
/* The display-list cursor of the load-command builder func_80032978. */
#define DEMO_TEXTURE_CURSOR DEMO_TEXTURE_ADDRESS(0x8010A510)

/* The scene's bank: image 0 the 16x16 CI4 stripes with palette 0, image 1
 * the 16x16 RGBA16 checkerboard (a record 32 bytes wide), and one model
 * whose material draws the checkerboard with display list 0, then the
 * stripes with palette 0 and display list 1. */
#define DEMO_TEXTURE_SCENE_BANK 7u
#define DEMO_TEXTURE_STRIPES 0u
#define DEMO_TEXTURE_CHECKER 1u

/* The font resource (demo/tools/fonts.py writes it as main-section data):
 * a conversion job whose 21 image records hold the five 128 x 64 font
 * atlases at records 4, 9, 10, 11 and 20 (the others empty), the font
 * table of five 20-byte entries (font id, glyph table, -, space advance and
 * letter spacing bytes) and the glyph tables. The game's pointer to its
 * font resource (the second word of bank 42's table entry) stays 0 until
 * the fonts are loaded. */
#define DEMO_FONT_RESOURCE DEMO_TEXTURE_ADDRESS(0x800C8000)
#define DEMO_FONT_RESOURCE_POINTER DEMO_TEXTURE_ADDRESS(0x800C0A24)
/* The game's font table: five 20-byte entries, +0x00 the font id (the index
 * of its atlas's image record in the resource), +0x04 the glyph table (96
 * records of x, y, width, height, signed y offset), +0x0C the space advance,
 * +0x0D the signed letter spacing. */
#define DEMO_FONT_TABLE DEMO_TEXTURE_ADDRESS(0x800B5A9C)
#define DEMO_FONT_COUNT 5u
#define DEMO_FONT_ENTRY_SIZE 20u

#define DEMO_MATERIAL_END 0x00u
#define DEMO_MATERIAL_IMAGE 0x01u
#define DEMO_MATERIAL_PALETTE 0x02u
#define DEMO_MATERIAL_DRAW 0x03u
#define DEMO_MATERIAL_COLOUR 0x04u

#ifndef __ASSEMBLER__
#include "demo/ultra.h"

/* The game's routines (demo/src/textures.c and textures.S). */
/* Expands the "EDL" blob at src to dst; the expanded size, 0 on failure. */
u32 func_80014A0C(u8* dst, const u8* src);
/* Appends at the cursor the commands that load one image record into
 * texture memory for tile 0: with mode bit 2 clear and a palette address in
 * the word at palette_word, first the palette of a colour-index image.
 * `tiles` is 1; the tile's width and height go to size (when not null). */
void func_80032978(const u32* palette_word, u32 mode, const u8* record, u32 unused, u32 tiles, u16* size);
/* A conversion job: word +0x18 the image records, +0x1C their count, +0x20
 * set once the job is converted. */
void func_80041F68(u32* job);
/* Loads the font resource: points the game's word at it and converts it. */
void demo_fonts_load(void);
/* Draws a material stream: for each draw, the selected image's loads through
 * func_80032978 and a call of lists[n], at the cursor. With lists null it
 * only reads the stream. */
void func_800336FC(const u8* stream, u32 unused1, u32 unused2, u32 unused3, u32 tiles, const u32* lists,
                   const u8* image_records, const u8* palette_records, const u8* palette_data, u32* palette_word,
                   u16* size);
#endif

#endif
