/* Display-list commands of the F3DEX2 family and the RDP, as the demo's
 * graphics task sends them. Each command is two 32-bit words; a writer
 * appends commands at a cursor. Addresses in commands are physical
 * (segment 0). Fixed-point fields: screen coordinates in 10.2, texture
 * coordinates in 10.5, texture steps in 5.10. */
#ifndef DEMO_GBI_H
#define DEMO_GBI_H

#include "demo/ultra.h"

typedef struct Gfx {
    u32 w0;
    u32 w1;
} Gfx;

/* A vertex: position, flag, texture coordinate (10.5), then colour, or
 * with lighting on a normal (s8 x, y, z) and alpha. */
typedef struct Vtx {
    s16 x, y, z;
    u16 flag;
    s16 s, t;
    u8 r, g, b, a;
} Vtx;

/* A 4x4 matrix in 16.16 fixed point: the integer halves of the sixteen
 * elements row by row, then their fraction halves. Row vectors: a point p
 * becomes p * M. */
typedef struct Mtx {
    u32 words[16];
} __attribute__((aligned(8))) Mtx;

/* Viewport: scale and translation in 10.2 (x, y, z, pad). */
typedef struct Vp {
    s16 scale[4];
    s16 trans[4];
} __attribute__((aligned(8))) Vp;

/* A directional light: colour, its copy, direction (s8), padding. */
typedef struct Light {
    u8 col[4];
    u8 colc[4];
    s8 dir[4];
    u8 pad[4];
} __attribute__((aligned(8))) Light;

#define G_PHYSICAL(p) ((u32)(p)&0x1FFFFFFFu)

/* Geometry mode bits. */
#define G_ZBUFFER 0x00000001u
#define G_SHADE 0x00000004u
#define G_CULL_BACK 0x00000400u
#define G_FOG 0x00010000u
#define G_LIGHTING 0x00020000u
#define G_SHADING_SMOOTH 0x00200000u

/* Matrix parameters. */
#define G_MTX_MODELVIEW 0x00u
#define G_MTX_PROJECTION 0x04u
#define G_MTX_MUL 0x00u
#define G_MTX_LOAD 0x02u
#define G_MTX_NOPUSH 0x00u
#define G_MTX_PUSH 0x01u

/* Image formats and sizes. */
#define G_IM_FMT_RGBA 0u
#define G_IM_FMT_CI 2u
#define G_IM_FMT_IA 3u
#define G_IM_FMT_I 4u
#define G_IM_SIZ_4b 0u
#define G_IM_SIZ_8b 1u
#define G_IM_SIZ_16b 2u
#define G_IM_SIZ_32b 3u

/* Other mode, high word. */
#define G_MDSFT_CYCLETYPE 20
#define G_CYC_1CYCLE (0u << 20)
#define G_CYC_2CYCLE (1u << 20)
#define G_CYC_FILL (3u << 20)
#define G_MDSFT_TEXTPERSP 19
#define G_TP_PERSP (1u << 19)
#define G_MDSFT_TEXTLUT 14
#define G_TT_NONE (0u << 14)
#define G_TT_RGBA16 (2u << 14)
#define G_MDSFT_TEXTFILT 12
#define G_TF_POINT (0u << 12)
#define G_MDSFT_RGBDITHER 6
#define G_CD_DISABLE (3u << 6)
#define G_MDSFT_ALPHADITHER 4
#define G_AD_DISABLE (3u << 4)

/* Other mode, low word: render mode from bit 3, alpha compare in bits 0-1. */
#define G_MDSFT_RENDERMODE 3
#define Z_CMP 0x10u
#define Z_UPD 0x20u
#define CVG_DST_CLAMP 0x0u
#define ZMODE_OPA 0x0u
#define FORCE_BL 0x4000u
/* Blender: P and M 0 colour in, 1 memory, 2 blend colour, 3 fog colour;
 * A 0 alpha in, 1 fog alpha, 2 shade alpha, 3 zero; B 0 one minus A,
 * 1 memory alpha, 2 one, 3 zero. */
#define GBL_C1(p, a, m, b) (((u32)(p) << 30) | ((u32)(a) << 26) | ((u32)(m) << 22) | ((u32)(b) << 18))
#define GBL_C2(p, a, m, b) (((u32)(p) << 28) | ((u32)(a) << 24) | ((u32)(m) << 20) | ((u32)(b) << 16))
/* Opaque: the colour in, weighted one. */
#define G_RM_OPA (FORCE_BL | GBL_C1(0, 3, 0, 2) | GBL_C2(0, 3, 0, 2))
#define G_RM_ZB_OPA (Z_CMP | Z_UPD | G_RM_OPA)

/* Colour-combiner inputs. */
#define CC_COMBINED 0u
#define CC_TEXEL0 1u
#define CC_PRIMITIVE 3u
#define CC_SHADE 4u
#define CC_ENVIRONMENT 5u
#define CC_ONE 6u
#define CC_ZERO_ABC 15u /* zero as input a or b */
#define CC_ZERO_C 31u   /* zero as input c */
#define CC_ZERO_D 7u    /* zero as input d */
#define AC_ONE 6u
#define AC_ZERO 7u

/* (a - b) * c + d for colour and alpha, cycle 0 then cycle 1. */
#define G_COMBINE_W0(a0, c0, aa0, ac0, a1, c1)                                                                         \
    (0xFC000000u | ((u32)(a0) << 20) | ((u32)(c0) << 15) | ((u32)(aa0) << 12) | ((u32)(ac0) << 9) | ((u32)(a1) << 5) | \
     (u32)(c1))
#define G_COMBINE_W1(b0, b1, aa1, ac1, d0, ab0, ad0, d1, ab1, ad1)                                                     \
    (((u32)(b0) << 28) | ((u32)(b1) << 24) | ((u32)(aa1) << 21) | ((u32)(ac1) << 18) | ((u32)(d0) << 15) |             \
     ((u32)(ab0) << 12) | ((u32)(ad0) << 9) | ((u32)(d1) << 6) | ((u32)(ab1) << 3) | (u32)(ad1))

#define G_TX_LOADTILE 7u
#define G_TX_RENDERTILE 0u
#define G_TX_NOMIRROR_WRAP 0u
#define G_TX_NOMASK 0u
#define G_TX_NOLOD 0u

static inline void gfx(Gfx** cursor, u32 w0, u32 w1) {
    (*cursor)->w0 = w0;
    (*cursor)->w1 = w1;
    (*cursor)++;
}

/* RSP commands. */
static inline void gsp_vertex(Gfx** c, const Vtx* v, u32 count, u32 first) {
    gfx(c, 0x01000000u | (count << 12) | ((first + count) << 1), G_PHYSICAL(v));
}
static inline void gsp_triangle(Gfx** c, u32 a, u32 b, u32 d) {
    gfx(c, 0x05000000u | (a * 2) << 16 | (b * 2) << 8 | d * 2, 0);
}
static inline void gsp_two_triangles(Gfx** c, u32 a, u32 b, u32 d, u32 e, u32 f, u32 g) {
    gfx(c, 0x06000000u | (a * 2) << 16 | (b * 2) << 8 | d * 2, (e * 2) << 16 | (f * 2) << 8 | g * 2);
}
static inline void gsp_texture(Gfx** c, u32 s_scale, u32 t_scale, u32 level, u32 tile, u32 on) {
    gfx(c, 0xD7000000u | level << 11 | tile << 8 | on << 1, s_scale << 16 | t_scale);
}
static inline void gsp_pop_matrix(Gfx** c, u32 count) { gfx(c, 0xD8380002u, count * 64); }
static inline void gsp_geometry_mode(Gfx** c, u32 clear, u32 set) { gfx(c, 0xD9000000u | (~clear & 0x00FFFFFFu), set); }
static inline void gsp_matrix(Gfx** c, const Mtx* m, u32 params) {
    gfx(c, 0xDA380000u | (params ^ G_MTX_PUSH), G_PHYSICAL(m));
}
static inline void gsp_viewport(Gfx** c, const Vp* vp) { gfx(c, 0xDC080008u, G_PHYSICAL(vp)); }
/* Light n counts from 1; the ambient light follows the directional ones. */
static inline void gsp_light(Gfx** c, const Light* l, u32 n) {
    gfx(c, 0xDC08000Au | (((n + 1) * 24 / 8) << 8), G_PHYSICAL(l));
}
static inline void gsp_light_count(Gfx** c, u32 count) { gfx(c, 0xDB020000u, count * 24); }
static inline void gsp_set_other_mode_h(Gfx** c, u32 shift, u32 length, u32 data) {
    gfx(c, 0xE3000000u | (32 - shift - length) << 8 | (length - 1), data);
}
static inline void gsp_set_other_mode_l(Gfx** c, u32 shift, u32 length, u32 data) {
    gfx(c, 0xE2000000u | (32 - shift - length) << 8 | (length - 1), data);
}
static inline void gsp_end(Gfx** c) { gfx(c, 0xDF000000u, 0); }

/* RDP commands. */
static inline void gdp_set_color_image(Gfx** c, u32 fmt, u32 siz, u32 width, const void* image) {
    gfx(c, 0xFF000000u | fmt << 21 | siz << 19 | (width - 1), G_PHYSICAL(image));
}
static inline void gdp_set_depth_image(Gfx** c, const void* image) { gfx(c, 0xFE000000u, G_PHYSICAL(image)); }
static inline void gdp_set_texture_image(Gfx** c, u32 fmt, u32 siz, u32 width, const void* image) {
    gfx(c, 0xFD000000u | fmt << 21 | siz << 19 | (width - 1), G_PHYSICAL(image));
}
static inline void gdp_set_combine(Gfx** c, u32 w0, u32 w1) { gfx(c, w0, w1); }
static inline void gdp_set_tile(Gfx** c, u32 fmt, u32 siz, u32 line, u32 tmem, u32 tile, u32 palette) {
    gfx(c, 0xF5000000u | fmt << 21 | siz << 19 | line << 9 | tmem, tile << 24 | palette << 20);
}
static inline void gdp_set_tile_size(Gfx** c, u32 tile, u32 width, u32 height) {
    gfx(c, 0xF2000000u, tile << 24 | ((width - 1) << 2) << 12 | (height - 1) << 2);
}
static inline void gdp_load_block(Gfx** c, u32 tile, u32 texels, u32 dxt) {
    gfx(c, 0xF3000000u, tile << 24 | (texels - 1) << 12 | dxt);
}
static inline void gdp_load_tlut(Gfx** c, u32 tile, u32 count) {
    gfx(c, 0xF0000000u, tile << 24 | ((count - 1) << 2) << 12);
}
/* Fill rectangles include their lower-right pixel. */
static inline void gdp_fill_rectangle(Gfx** c, u32 ulx, u32 uly, u32 lrx, u32 lry) {
    gfx(c, 0xF6000000u | (lrx << 2) << 12 | lry << 2, (ulx << 2) << 12 | uly << 2);
}
static inline void gdp_set_fill_color(Gfx** c, u32 color) { gfx(c, 0xF7000000u, color); }
static inline void gdp_set_env_color(Gfx** c, u32 rgba) { gfx(c, 0xFB000000u, rgba); }
static inline void gdp_set_scissor(Gfx** c, u32 ulx, u32 uly, u32 lrx, u32 lry) {
    gfx(c, 0xED000000u | (ulx << 2) << 12 | uly << 2, (lrx << 2) << 12 | lry << 2);
}
/* A texture rectangle in screen pixels, s and t in 10.5, steps in 5.10. */
static inline void gsp_texture_rectangle(Gfx** c, u32 ulx, u32 uly, u32 lrx, u32 lry, u32 tile, s32 s, s32 t, s32 dsdx,
                                         s32 dtdy) {
    gfx(c, 0xE4000000u | (lrx << 2) << 12 | lry << 2, tile << 24 | (ulx << 2) << 12 | uly << 2);
    gfx(c, 0xE1000000u, (u32)(s & 0xFFFF) << 16 | (u32)(t & 0xFFFF));
    gfx(c, 0xF1000000u, (u32)(dsdx & 0xFFFF) << 16 | (u32)(dtdy & 0xFFFF));
}
static inline void gdp_pipe_sync(Gfx** c) { gfx(c, 0xE7000000u, 0); }
static inline void gdp_load_sync(Gfx** c) { gfx(c, 0xE6000000u, 0); }
static inline void gdp_tile_sync(Gfx** c) { gfx(c, 0xE8000000u, 0); }
static inline void gdp_full_sync(Gfx** c) { gfx(c, 0xE9000000u, 0); }

#define GPACK_RGBA5551(r, g, b, a)                                                                                     \
    ((((u32)(r) >> 3) << 11) | (((u32)(g) >> 3) << 6) | (((u32)(b) >> 3) << 1) | (u32)(a))

#endif
