/* The game's texture routines written in C (demo/textures.h): the expander
 * of "EDL" blobs, the load-command builder and the fonts' load. The conversion routine and
 * the material routine are in textures.S. */
#include "demo/gbi.h"
#include "demo/textures.h"

#define CURSOR (*(Gfx* volatile*)DEMO_TEXTURE_CURSOR)

/* Reads byte by byte, so the source needs no alignment. */
static u32 big_word(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

/* Expands literal and repeat runs until the stored bytes end. Returns the expanded size, or 0 on
   failure, when dst may already be partly written; dst must hold the size given in the header. */
u32 func_80014A0C(u8* dst, const u8* src) {
    if (src[0] != 'E' || src[1] != 'D' || src[2] != 'L' || (src[3] != 0x81 && src[3] != 0x82)) {
        return 0;
    }
    /* The stored length counts the 12 header bytes too. */
    const u32 stored = big_word(src + 4);
    const u32 size = big_word(src + 8);
    if (stored < 12) {
        return 0;
    }
    const u8* in = src + 12;
    const u8* end = src + stored;
    u32 out = 0;
    while (in < end) {
        const u32 code = *in++;
        if (code < 0x80) {
            const u32 count = code + 1;
            /* out never exceeds size, so the subtraction cannot wrap. */
            if ((u32)(end - in) < count || size - out < count) {
                return 0;
            }
            for (u32 i = 0; i < count; i++) {
                dst[out++] = *in++;
            }
        } else {
            /* Codes 0x80 to 0xFF repeat one byte 3 to 130 times. */
            const u32 count = code - 0x80 + 3;
            if (in >= end || size - out < count) {
                return 0;
            }
            const u8 value = *in++;
            for (u32 i = 0; i < count; i++) {
                dst[out++] = value;
            }
        }
    }
    /* A stream that ends early fails too. */
    return out == size ? size : 0;
}

void func_80032978(const u32* palette_word, u32 mode, const u8* record, u32 unused, u32 tiles, u16* size) {
    (void)unused;
    (void)tiles;
    Gfx* c = CURSOR;
    const u32 fmt = record[1] >> 5;
    const u32 siz = (record[1] >> 3) & 3;
    const u32 record_bits = (record[0] & 1) ? 8 : 4;
    /* With bit 0 of record[0] clear, a field of 127 gives 128 * 4 / 8 = 64 bytes a row: 128 texels
       at 4 bits, 32 at 16. */
    const u32 row_bytes = (((u32)record[2] << 8 | record[3]) + 1) * record_bits / 8;
    const u32 height = ((u32)record[4] << 8 | record[5]) + 1;
    const u32 width = row_bytes * 8 / (4u << siz);
    const u8* texels = (const u8*)big_word(record + 8);

    /* The palette goes to TMEM word 256, the upper half, where the RDP looks up colour-indexed
       texels. */
    if ((mode & 4) == 0 && fmt == G_IM_FMT_CI && *palette_word != 0) {
        gdp_set_texture_image(&c, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, (const void*)*palette_word);
        gdp_tile_sync(&c);
        gdp_set_tile(&c, 0, 0, 0, 256, G_TX_LOADTILE, 0);
        gdp_load_sync(&c);
        gdp_load_tlut(&c, G_TX_LOADTILE, siz == G_IM_SIZ_4b ? 16 : 256);
        gdp_pipe_sync(&c);
    }
    /* Texels load as 16-bit units, 32-bit ones as themselves. */
    const u32 load_siz = siz == G_IM_SIZ_32b ? G_IM_SIZ_32b : G_IM_SIZ_16b;
    const u32 unit = siz == G_IM_SIZ_32b ? 4 : 2;
    /* TMEM splits 32-bit texels between its halves, so a line counts two bytes for each. */
    const u32 line_bytes = siz == G_IM_SIZ_32b ? width * 2 : row_bytes;
    /* At least one word, as the row step below divides by it: 8 words give 256, 3 give 683,
       rounded up. */
    const u32 words = row_bytes / 8 ? row_bytes / 8 : 1;
    gfx(&c, 0xFD000000u | fmt << 21 | load_siz << 19, (u32)texels);
    gdp_set_tile(&c, fmt, load_siz, 0, 0, G_TX_LOADTILE, 0);
    gdp_load_sync(&c);
    gdp_load_block(&c, G_TX_LOADTILE, row_bytes * height / unit, (2048 + words - 1) / words);
    gdp_pipe_sync(&c);
    gdp_set_tile(&c, fmt, siz, (line_bytes + 7) / 8, 0, G_TX_RENDERTILE, 0);
    gdp_set_tile_size(&c, G_TX_RENDERTILE, width, height);
    CURSOR = c;
    /* Callers that don't need the dimensions pass null. */
    if (size) {
        size[0] = (u16)width;
        size[1] = (u16)height;
    }
}

/* The menu text in ui.c finds its image records through this same resource. */
void demo_fonts_load(void) {
    *(volatile u32*)DEMO_FONT_RESOURCE_POINTER = DEMO_FONT_RESOURCE;
    func_80041F68((u32*)DEMO_FONT_RESOURCE);
}
