/* The demo cartridge's scene (see demo/scene.h): the graphics microcode's
 * words, the textures, the scene's records and the display list of one
 * frame, written through the writers at the release's addresses
 * (demo/render.h). */
#include "demo/gbi.h"
#include "demo/level.h"
#include "demo/render.h"
#include "demo/scene.h"
#include "demo/textures.h"
#include "demo/ui.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))

/* The texel alone, both cycles. */
#define COMBINE_TEXEL_W0 G_COMBINE_W0(CC_ZERO_ABC, CC_ZERO_C, AC_ZERO, AC_ZERO, CC_ZERO_ABC, CC_ZERO_C)
#define COMBINE_TEXEL_W1                                                                                               \
    G_COMBINE_W1(CC_ZERO_ABC, CC_ZERO_ABC, AC_ZERO, AC_ZERO, CC_TEXEL0, AC_ZERO, AC_ONE, CC_TEXEL0, AC_ZERO, AC_ONE)

#define TEXTURE_SIZE 16
#define CUBE_HALF 50

static u16 checker_texture[TEXTURE_SIZE * TEXTURE_SIZE] __attribute__((aligned(8)));
static u8 stripes_texture[TEXTURE_SIZE * TEXTURE_SIZE / 2] __attribute__((aligned(8)));
static u16 stripes_palette[16] __attribute__((aligned(8)));

/* The scene's textures as the game's texture routines take them
 * (demo/textures.h): the image records, palette records, palette data and
 * material stream of the scene's bank. demo_scene_prepare makes them for
 * the textures it writes itself; demo_scene_load_textures replaces them
 * with the bank's, read from the cartridge. */
static u8 own_images[2][12] __attribute__((aligned(8)));
static u8 own_palettes[8] __attribute__((aligned(8)));
static const u8 own_stream[] = {DEMO_MATERIAL_IMAGE,   DEMO_TEXTURE_CHECKER,
                                DEMO_MATERIAL_DRAW,    0,
                                DEMO_MATERIAL_IMAGE,   DEMO_TEXTURE_STRIPES,
                                DEMO_MATERIAL_PALETTE, 0,
                                DEMO_MATERIAL_DRAW,    1,
                                DEMO_MATERIAL_END};
static const u8* image_records;
static const u8* palette_records;
static const u8* palette_data;
static const u8* material_stream;
static u32 palette_word;
/* The panels' two draws: the checkerboard's quad, then the stripes'. */
static Gfx panel_lists[2][8] __attribute__((aligned(8)));
static u32 panel_list_table[2];

/* The scene's bank as read from the cartridge. */
static u32 bank_header[12] __attribute__((aligned(8)));
static u8 bank_images[2 * 12 + 8] __attribute__((aligned(8)));
static u8 bank_palettes[16] __attribute__((aligned(8)));
static u8 bank_palette_data[64] __attribute__((aligned(8)));
static u8 bank_image_data[1024] __attribute__((aligned(8)));
static u8 bank_model[72] __attribute__((aligned(8)));
static u32 bank_stream_record[8] __attribute__((aligned(8)));
static u8 bank_stream[64] __attribute__((aligned(8)));
static u8 bank_staging[2048] __attribute__((aligned(8)));
static u32 bank_job[12] __attribute__((aligned(8)));

static Vtx cube_vertices[8] __attribute__((aligned(8)));
static Vtx box_vertices[8] __attribute__((aligned(8)));
static Vtx floor_vertices[4] __attribute__((aligned(8)));
static Vtx sprite_vertices[4] __attribute__((aligned(8)));
static Vtx quad_vertices[8] __attribute__((aligned(8)));
static Gfx floor_list[8] __attribute__((aligned(8)));
static Mtx cube_matrix;
static Mtx panel_matrix;
static Mtx box_matrix;
static Mtx sprite_matrix;
static Mtx perspective_matrix;
static float perspective_floats[4][4];
static Vp viewport;
static Light lights[2];

void demo_visibility_prepare(void);
void demo_visibility_frame(u32 frame, const Mtx* projection, const float perspective[4][4], const Vp* viewport);
void demo_screen_projection(void);

/* Fills words with xorshift32 (13, 17, 5) from seed. */
NOINLINE void demo_fill_microcode(u32* words, u32 count, u32 seed) {
    u32 x = seed;
    for (u32 i = 0; i < count; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words[i] = x;
    }
}

/* sin of x in [-pi, pi], by symmetry onto [-pi/2, pi/2] and a polynomial. */
static float demo_sin(float x) {
    const float pi = 3.14159265f;
    if (x > pi / 2) {
        x = pi - x;
    } else if (x < -pi / 2) {
        x = -pi - x;
    }
    const float x2 = x * x;
    return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f))));
}

static float wrap_angle(float a) {
    const float pi = 3.14159265f;
    while (a > pi) {
        a -= 2 * pi;
    }
    while (a < -pi) {
        a += 2 * pi;
    }
    return a;
}

static s32 fixed_16_16(float v) { return (s32)(v * 65536.0f); }

/* Stores a float matrix (row vectors) in the fixed-point layout. */
NOINLINE void demo_store_matrix(const float m[4][4], Mtx* out) {
    for (u32 row = 0; row < 4; row++) {
        for (u32 col = 0; col < 4; col += 2) {
            const u32 a = (u32)fixed_16_16(m[row][col]);
            const u32 b = (u32)fixed_16_16(m[row][col + 1]);
            out->words[row * 2 + col / 2] = (a & 0xFFFF0000u) | (b >> 16);
            out->words[8 + row * 2 + col / 2] = (a << 16) | (b & 0xFFFFu);
        }
    }
}

static void set_vertex(Vtx* v, s32 x, s32 y, s32 z, s32 s, s32 t, u32 rgba) {
    v->x = (s16)x;
    v->y = (s16)y;
    v->z = (s16)z;
    v->flag = 0;
    v->s = (s16)(s << 5);
    v->t = (s16)(t << 5);
    v->r = (u8)(rgba >> 24);
    v->g = (u8)(rgba >> 16);
    v->b = (u8)(rgba >> 8);
    v->a = (u8)rgba;
}

/* A box's corners: corner i has x, y, z set by bits 0, 1, 2; its normal
 * points out of the centre. */
static void box(Vtx* v, s32 half) {
    for (u32 i = 0; i < 8; i++) {
        const s32 sx = (i & 1) ? 1 : -1;
        const s32 sy = (i & 2) ? 1 : -1;
        const s32 sz = (i & 4) ? 1 : -1;
        set_vertex(&v[i], sx * half, sy * half, sz * half, 0, 0,
                   (u32)(u8)(s8)(sx * 73) << 24 | (u32)(u8)(s8)(sy * 73) << 16 | (u32)(u8)(s8)(sz * 73) << 8 | 0xFF);
    }
}

/* The floor section's own display list: a flat quad in the floor's colour,
 * z-buffered, unlit, corners from the near left clockwise seen from above. */
static void prepare_floor(void) {
    const s32 y = DEMO_RENDER_FLOOR_Y;
    const s32 w = DEMO_RENDER_FLOOR_HALF_WIDTH;
    const u32 color = DEMO_RENDER_FLOOR_COLOR;
    set_vertex(&floor_vertices[0], -w, y, DEMO_RENDER_FLOOR_NEAR, 0, 0, color);
    set_vertex(&floor_vertices[1], -w, y, DEMO_RENDER_FLOOR_FAR, 0, 0, color);
    set_vertex(&floor_vertices[2], w, y, DEMO_RENDER_FLOOR_FAR, 0, 0, color);
    set_vertex(&floor_vertices[3], w, y, DEMO_RENDER_FLOOR_NEAR, 0, 0, color);
    Gfx* c = floor_list;
    gsp_set_other_mode_h(&c, G_MDSFT_CYCLETYPE, 2, G_CYC_1CYCLE);
    gsp_set_other_mode_l(&c, G_MDSFT_RENDERMODE, 29, G_RM_ZB_OPA);
    gdp_set_combine(
        &c, G_COMBINE_W0(CC_ZERO_ABC, CC_ZERO_C, AC_ZERO, AC_ZERO, CC_ZERO_ABC, CC_ZERO_C),
        G_COMBINE_W1(CC_ZERO_ABC, CC_ZERO_ABC, AC_ZERO, AC_ZERO, CC_SHADE, AC_ZERO, AC_ONE, CC_SHADE, AC_ZERO, AC_ONE));
    gsp_texture(&c, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
    gsp_geometry_mode(&c, 0xFFFFFFFFu, G_ZBUFFER | G_SHADE | G_SHADING_SMOOTH);
    gsp_vertex(&c, floor_vertices, 4, 0);
    gsp_two_triangles(&c, 0, 1, 2, 0, 2, 3);
    gsp_end(&c);
}

/* The sprite's billboard: a square facing the camera with the 16x16
 * checkerboard across it, corners clockwise from the upper left. */
static void prepare_sprite(void) {
    const s32 h = DEMO_RENDER_SPRITE_HALF;
    set_vertex(&sprite_vertices[0], -h, h, 0, 0, 0, 0xFFFFFFFFu);
    set_vertex(&sprite_vertices[1], h, h, 0, TEXTURE_SIZE, 0, 0xFFFFFFFFu);
    set_vertex(&sprite_vertices[2], h, -h, 0, TEXTURE_SIZE, TEXTURE_SIZE, 0xFFFFFFFFu);
    set_vertex(&sprite_vertices[3], -h, -h, 0, 0, TEXTURE_SIZE, 0xFFFFFFFFu);
}

#define W(address) (*(volatile u32*)(address))

/* The scene's records (demo/render.h). */
static void prepare_records(void) {
    for (u32 at = 0; at < DEMO_RENDER_RECORDS_SIZE; at += 4) {
        W(DEMO_RENDER_FRAME + at) = 0;
    }
    W(DEMO_RENDER_FRAME + DEMO_RENDER_FRAME_OWNER) = DEMO_RENDER_WORLD_MATRIX;
    volatile float* floats = (volatile float*)DEMO_RENDER_WORLD_FLOATS;
    for (u32 i = 0; i < 16; i++) {
        floats[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    W(DEMO_RENDER_FLOOR) = (u32)floor_list;
    W(DEMO_RENDER_CUBE) = (u32)cube_vertices;
    W(DEMO_RENDER_CUBE + 4) = 0;
    W(DEMO_RENDER_OBJECT_BLOCK + 4) = 1;
    W(DEMO_RENDER_OBJECT_BLOCK + 8) = DEMO_RENDER_OBJECT_BLOCK_SIZE;
    W(DEMO_RENDER_OBJECT + DEMO_RENDER_OBJECT_MODEL) = (u32)box_vertices;
    W(DEMO_RENDER_SPRITE) = DEMO_RENDER_SPRITE_ASSET;
    W(DEMO_RENDER_SPRITE_ASSET) = (u32)sprite_vertices;
    W(DEMO_RENDER_FREE_LIST) = DEMO_RENDER_SPRITE;
    W(DEMO_RENDER_PANELS) = (u32)quad_vertices;
    W(DEMO_RENDER_WORLD_FRAME) = DEMO_RENDER_FRAME;
    W(DEMO_RENDER_VIEW) = 0;
    W(DEMO_RENDER_SPRITE_MODE) = 0;
}

float demo_level_sine(float units);
float demo_level_cosine(float units);
float demo_player_lens(void);

/* The perspective of a lens of `lens` degrees vertically, 4:3, near 10, far
 * 1000; the base lens keeps its authored table. */
static void set_perspective(float lens) {
    float perspective[4][4] = {
        {1.29903811f, 0, 0, 0}, {0, 1.73205081f, 0, 0}, {0, 0, -1.02020202f, -1}, {0, 0, -20.2020202f, 0}};
    if (lens != DEMO_BASE_LENS) {
        /* Half the lens in the level's angle units, 4096 a turn. */
        const float half = lens * (4096.0f / 720.0f);
        const float focal = demo_level_cosine(half) / demo_level_sine(half);
        perspective[0][0] = focal * 0.75f;
        perspective[1][1] = focal;
    }
    demo_store_matrix(perspective, &perspective_matrix);
    for (u32 r = 0; r < 4; r++) {
        for (u32 k = 0; k < 4; k++) {
            perspective_floats[r][k] = perspective[r][k];
        }
    }
}

/* Everything that does not change from frame to frame. */
NOINLINE void demo_scene_prepare(void) {
    for (u32 y = 0; y < TEXTURE_SIZE; y++) {
        for (u32 x = 0; x < TEXTURE_SIZE; x++) {
            checker_texture[y * TEXTURE_SIZE + x] =
                (u16)((((x >> 2) ^ (y >> 2)) & 1) ? GPACK_RGBA5551(255, 255, 255, 1) : GPACK_RGBA5551(200, 40, 40, 1));
        }
    }
    for (u32 y = 0; y < TEXTURE_SIZE; y++) {
        for (u32 x = 0; x < TEXTURE_SIZE; x += 2) {
            const u32 left = (x + y) & 15;
            const u32 right = (x + 1 + y) & 15;
            stripes_texture[(y * TEXTURE_SIZE + x) / 2] = (u8)(left << 4 | right);
        }
    }
    for (u32 i = 0; i < 16; i++) {
        stripes_palette[i] = (u16)GPACK_RGBA5551(i * 16, 255 - i * 16, 128, 1);
    }
    /* Stripes: half a byte a texel, CI4, 16 x 16; checkerboard: a byte a
     * texel over 32 x 16, RGBA16; one palette of 16 entries. */
    const u8 stripes_record[8] = {0, G_IM_FMT_CI << 5 | G_IM_SIZ_4b << 3, 0, TEXTURE_SIZE - 1, 0, TEXTURE_SIZE - 1, 1,
                                  0};
    const u8 checker_record[8] = {
        1, G_IM_FMT_RGBA << 5 | G_IM_SIZ_16b << 3, 0, 2 * TEXTURE_SIZE - 1, 0, TEXTURE_SIZE - 1, 1, 0};
    for (u32 i = 0; i < 8; i++) {
        own_images[DEMO_TEXTURE_STRIPES][i] = stripes_record[i];
        own_images[DEMO_TEXTURE_CHECKER][i] = checker_record[i];
        own_palettes[i] = 0;
    }
    *(u32*)&own_images[DEMO_TEXTURE_STRIPES][8] = (u32)stripes_texture;
    *(u32*)&own_images[DEMO_TEXTURE_CHECKER][8] = (u32)checker_texture;
    own_palettes[0] = 15;
    image_records = own_images[0];
    palette_records = own_palettes;
    palette_data = (const u8*)stripes_palette;
    material_stream = own_stream;

    /* The panels' draws: the checkerboard's quad, then the stripes' with
     * their palette in one cycle. */
    Gfx* list = panel_lists[0];
    gsp_two_triangles(&list, 0, 1, 2, 0, 2, 3);
    gdp_pipe_sync(&list);
    gsp_set_other_mode_h(&list, G_MDSFT_CYCLETYPE, 2, G_CYC_1CYCLE);
    gsp_set_other_mode_h(&list, G_MDSFT_TEXTLUT, 2, G_TT_RGBA16);
    gdp_set_combine(&list, COMBINE_TEXEL_W0, COMBINE_TEXEL_W1);
    gsp_end(&list);
    list = panel_lists[1];
    gsp_two_triangles(&list, 4, 5, 6, 4, 6, 7);
    gsp_end(&list);
    panel_list_table[0] = (u32)panel_lists[0];
    panel_list_table[1] = (u32)panel_lists[1];

    box(cube_vertices, CUBE_HALF);
    box(box_vertices, DEMO_RENDER_BOX_HALF);
    /* Two screen quads, corners clockwise from the upper left. */
    const s32 size = DEMO_SCENE_QUAD_SIZE;
    const s32 xs[2] = {DEMO_SCENE_RGBA_QUAD_X0, DEMO_SCENE_CI_QUAD_X0};
    const s32 y0 = DEMO_SCENE_RGBA_QUAD_Y0;
    for (u32 q = 0; q < 2; q++) {
        Vtx* v = &quad_vertices[q * 4];
        set_vertex(&v[0], xs[q], y0, 0, 0, 0, 0xFFFFFFFFu);
        set_vertex(&v[1], xs[q] + size, y0, 0, TEXTURE_SIZE, 0, 0xFFFFFFFFu);
        set_vertex(&v[2], xs[q] + size, y0 + size, 0, TEXTURE_SIZE, TEXTURE_SIZE, 0xFFFFFFFFu);
        set_vertex(&v[3], xs[q], y0 + size, 0, 0, TEXTURE_SIZE, 0xFFFFFFFFu);
    }

    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    demo_store_matrix(identity, &panel_matrix);
    const float box_at[4][4] = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {DEMO_RENDER_BOX_X, DEMO_RENDER_BOX_Y, DEMO_RENDER_BOX_Z, 1}};
    demo_store_matrix(box_at, &box_matrix);
    const float sprite_at[4][4] = {{1, 0, 0, 0},
                                   {0, 1, 0, 0},
                                   {0, 0, 1, 0},
                                   {DEMO_RENDER_SPRITE_X, DEMO_RENDER_SPRITE_Y, DEMO_RENDER_SPRITE_Z, 1}};
    demo_store_matrix(sprite_at, &sprite_matrix);
    set_perspective(DEMO_BASE_LENS);

    viewport.scale[0] = DEMO_SCENE_WIDTH * 2;
    viewport.scale[1] = DEMO_SCENE_HEIGHT * 2;
    viewport.scale[2] = 511;
    viewport.scale[3] = 0;
    viewport.trans[0] = DEMO_SCENE_WIDTH * 2;
    viewport.trans[1] = DEMO_SCENE_HEIGHT * 2;
    viewport.trans[2] = 511;
    viewport.trans[3] = 0;

    for (u32 i = 0; i < 3; i++) {
        lights[0].col[i] = lights[0].colc[i] = (u8)(DEMO_SCENE_LIGHT_COLOR >> (16 - 8 * i));
        lights[1].col[i] = lights[1].colc[i] = (u8)(DEMO_SCENE_AMBIENT_COLOR >> (16 - 8 * i));
    }
    lights[0].dir[0] = 40;
    lights[0].dir[1] = 60;
    lights[0].dir[2] = 100;

    prepare_floor();
    prepare_sprite();
    prepare_records();
    demo_visibility_prepare();
}

static void set_cube_matrix(u32 frame) {
    const float pi = 3.14159265f;
    const float a = wrap_angle((float)frame * DEMO_SCENE_ANGLE_STEP);
    const float b = wrap_angle(a * 0.7f);
    const float sa = demo_sin(a), ca = demo_sin(wrap_angle(a + pi / 2));
    const float sb = demo_sin(b), cb = demo_sin(wrap_angle(b + pi / 2));
    /* Rotation about x by b, then about y by a, then 300 units away. */
    const float m[4][4] = {
        {ca, 0, -sa, 0},
        {sb * sa, cb, sb * ca, 0},
        {cb * sa, -sb, cb * ca, 0},
        {0, 20, -300, 1},
    };
    demo_store_matrix(m, &cube_matrix);
}

/* The checkerboard's loads, through the game's load-command builder, whose
 * cursor follows the list's. */
static void load_checker(Gfx** c) {
    palette_word = 0;
    W(DEMO_TEXTURE_CURSOR) = (u32)*c;
    func_80032978(&palette_word, 5, image_records + 12 * DEMO_TEXTURE_CHECKER, 0, 1, 0);
    *c = (Gfx*)W(DEMO_TEXTURE_CURSOR);
}

/* ------------------------------------------------------------ the writers' C parts (render.S) */

#define CURSOR (*(Gfx* volatile*)DEMO_RENDER_CURSOR)

void func_800362B4(u32 floor);
void func_80000A40(u32 model);
void func_80036BBC(u32 object);
void func_800090A4(u32 sprite);
void func_80037788(u32 panels);
void demo_ui_frame(void);

/* A model-view matrix pushed and multiplied at the cursor; the command's
 * address. */
static Gfx* push_matrix(const Mtx* m) {
    Gfx* c = CURSOR;
    Gfx* command = c;
    gsp_matrix(&c, m, G_MTX_MODELVIEW | G_MTX_MUL | G_MTX_PUSH);
    CURSOR = c;
    return command;
}

/* A box's vertices and twelve triangles, then the pop of its matrix. */
static void box_geometry(const Vtx* v) {
    Gfx* c = CURSOR;
    gsp_vertex(&c, v, 8, 0);
    gsp_two_triangles(&c, 0, 2, 6, 0, 6, 4); /* -x */
    gsp_two_triangles(&c, 1, 5, 7, 1, 7, 3); /* +x */
    gsp_two_triangles(&c, 0, 4, 5, 0, 5, 1); /* -y */
    gsp_two_triangles(&c, 2, 3, 7, 2, 7, 6); /* +y */
    gsp_two_triangles(&c, 0, 1, 3, 0, 3, 2); /* -z */
    gsp_two_triangles(&c, 4, 6, 7, 4, 7, 5); /* +z */
    gsp_pop_matrix(&c, 1);
    CURSOR = c;
}

NOINLINE void demo_render_load_world(void) {
    Gfx* c = CURSOR;
    gsp_matrix(&c, (const Mtx*)DEMO_RENDER_WORLD_MATRIX, G_MTX_MODELVIEW | G_MTX_LOAD | G_MTX_NOPUSH);
    CURSOR = c;
}

NOINLINE void demo_render_call_section(u32 section) {
    Gfx* c = CURSOR;
    gfx(&c, 0xDE000000u, G_PHYSICAL(W(section)));
    CURSOR = c;
}

NOINLINE Gfx* demo_render_push_cube(void) { return push_matrix(&cube_matrix); }
NOINLINE void demo_render_cube_geometry(void) { box_geometry(cube_vertices); }
NOINLINE Gfx* demo_render_push_box(void) { return push_matrix(&box_matrix); }
NOINLINE void demo_render_box_geometry(u32 object) { box_geometry((const Vtx*)W(object + DEMO_RENDER_OBJECT_MODEL)); }
NOINLINE Gfx* demo_render_push_sprite(void) { return push_matrix(&sprite_matrix); }
NOINLINE Gfx* demo_render_push_panels(void) { return push_matrix(&panel_matrix); }
NOINLINE void demo_render_sprite_geometry(u32 asset) {
    Gfx* c = CURSOR;
    gsp_vertex(&c, (const Vtx*)W(asset), 4, 0);
    gsp_two_triangles(&c, 0, 1, 2, 0, 2, 3);
    gsp_pop_matrix(&c, 1);
    CURSOR = c;
}

void demo_read_rom(u32 rom, void* ram, u32 size);

/* A blob of the bank segment into dst: expanded by the game's expander when
 * it is compressed. */
static void read_blob(u32 offset, u32 size, u8* dst) {
    const u8* p = bank_staging;
    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + offset, bank_staging, (size + 1) & ~1u);
    if (size >= 12 && p[0] == 'E' && p[1] == 'D' && p[2] == 'L') {
        func_80014A0C(dst, bank_staging);
        return;
    }
    for (u32 i = 0; i < size; i++) {
        dst[i] = p[i];
    }
}

/* The scene's textures from its bank in the cartridge (read by PI DMA,
 * expanded, converted by the game's conversion routine) and its model's
 * material stream. */
NOINLINE void demo_scene_load_textures(void) {
    const u32 bank = W(DEMO_TEXTURE_BANK_TABLE + 16 * DEMO_TEXTURE_SCENE_BANK);
    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + bank, bank_header, sizeof(bank_header));
    const u32 images = bank_header[7];
    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + bank_header[6], bank_images, (images * 12 + 1) & ~1u);
    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + bank_header[4], bank_palettes, bank_header[5] * 8);
    read_blob(bank_header[8], bank_header[9], bank_palette_data);
    read_blob(bank_header[10], bank_header[11], bank_image_data);
    for (u32 i = 0; i < images; i++) {
        *(u32*)&bank_images[12 * i + 8] += (u32)bank_image_data;
    }
    bank_job[6] = (u32)bank_images;
    bank_job[7] = images;
    func_80041F68(bank_job);

    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + bank_header[0], bank_model, 68);
    demo_read_rom(DEMO_TEXTURE_SEGMENT_ROM + *(u32*)&bank_model[36], bank_stream_record, 32);
    read_blob(bank_stream_record[6], bank_stream_record[7] >> 16, bank_stream);

    image_records = bank_images;
    palette_records = bank_palettes;
    palette_data = bank_palette_data;
    material_stream = bank_stream;
}

/* Writes the display list of a frame drawn into image; returns its end. */
NOINLINE Gfx* demo_scene_build(Gfx* list, u32 frame, u32 image) {
    Gfx* c = list;
    W(DEMO_RENDER_VIEW) = 0;
    void* color = (void*)image;
    void* depth = (void*)DEMO_SCENE_DEPTH_IMAGE;
    set_cube_matrix(frame);

    /* Clear depth, then colour. */
    gdp_set_scissor(&c, 0, 0, DEMO_SCENE_WIDTH, DEMO_SCENE_HEIGHT);
    gsp_set_other_mode_h(&c, G_MDSFT_CYCLETYPE, 2, G_CYC_FILL);
    gsp_set_other_mode_l(&c, G_MDSFT_RENDERMODE, 29, 0);
    gdp_set_depth_image(&c, depth);
    gdp_set_color_image(&c, G_IM_FMT_RGBA, G_IM_SIZ_16b, DEMO_SCENE_WIDTH, depth);
    gdp_set_fill_color(&c, 0xFFFCFFFCu);
    gdp_fill_rectangle(&c, 0, 0, DEMO_SCENE_WIDTH - 1, DEMO_SCENE_HEIGHT - 1);
    gdp_pipe_sync(&c);
    gdp_set_color_image(&c, G_IM_FMT_RGBA, G_IM_SIZ_16b, DEMO_SCENE_WIDTH, color);
    gdp_set_fill_color(&c, DEMO_SCENE_CLEAR << 16 | DEMO_SCENE_CLEAR);
    gdp_fill_rectangle(&c, 0, 0, DEMO_SCENE_WIDTH - 1, DEMO_SCENE_HEIGHT - 1);
    gdp_pipe_sync(&c);

    /* The world under the perspective projection of the render camera, whose
     * pass walks the rooms: its model-view matrix and the floor, then what
     * the walk saw. */
    gsp_viewport(&c, &viewport);
    CURSOR = c;
    set_perspective(demo_player_lens());
    demo_visibility_frame(frame, &perspective_matrix, perspective_floats, &viewport);
    const u32 seen = W(DEMO_RENDER_SEEN);
    func_800362B4(DEMO_RENDER_FLOOR);
    c = CURSOR;

    /* The lit cube and the box. */
    gsp_set_other_mode_h(&c, G_MDSFT_CYCLETYPE, 2, G_CYC_1CYCLE);
    gsp_set_other_mode_l(&c, G_MDSFT_RENDERMODE, 29, G_RM_ZB_OPA);
    gdp_set_combine(
        &c, G_COMBINE_W0(CC_ZERO_ABC, CC_ZERO_C, AC_ZERO, AC_ZERO, CC_ZERO_ABC, CC_ZERO_C),
        G_COMBINE_W1(CC_ZERO_ABC, CC_ZERO_ABC, AC_ZERO, AC_ZERO, CC_SHADE, AC_ZERO, AC_ONE, CC_SHADE, AC_ZERO, AC_ONE));
    gsp_texture(&c, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 0);
    gsp_geometry_mode(&c, 0xFFFFFFFFu, G_ZBUFFER | G_SHADE | G_LIGHTING | G_SHADING_SMOOTH);
    gsp_light_count(&c, 1);
    gsp_light(&c, &lights[0], 1);
    gsp_light(&c, &lights[1], 2);
    CURSOR = c;
    if (seen & DEMO_SEEN_CUBE) {
        func_80000A40(DEMO_RENDER_CUBE);
    }
    if (seen & DEMO_SEEN_BOX) {
        func_80036BBC(DEMO_RENDER_OBJECT);
    }
    c = CURSOR;

    /* The sprite's billboard: the checkerboard alone, z-buffered. */
    gdp_pipe_sync(&c);
    gsp_geometry_mode(&c, 0xFFFFFFFFu, G_ZBUFFER);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTLUT, 2, G_TT_NONE);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTFILT, 2, G_TF_POINT);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTPERSP, 1, G_TP_PERSP);
    gsp_texture(&c, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 1);
    gdp_set_combine(&c, COMBINE_TEXEL_W0, COMBINE_TEXEL_W1);
    load_checker(&c);
    CURSOR = c;
    if (seen & DEMO_SEEN_SPRITE) {
        func_800090A4(DEMO_RENDER_SPRITE);
    }
    c = CURSOR;

    /* Screen-space quads in the panels' scope: no depth, no lighting,
     * textured. */
    gdp_pipe_sync(&c);
    CURSOR = c;
    demo_screen_projection();
    func_80037788(DEMO_RENDER_PANELS);
    c = CURSOR;
    gsp_geometry_mode(&c, 0xFFFFFFFFu, G_SHADE | G_SHADING_SMOOTH);
    gsp_set_other_mode_l(&c, G_MDSFT_RENDERMODE, 29, G_RM_OPA);
    gsp_texture(&c, 0xFFFF, 0xFFFF, 0, G_TX_RENDERTILE, 1);
    gsp_vertex(&c, quad_vertices, 8, 0);

    /* Checkerboard: texel times shade, then times the environment colour. */
    gsp_set_other_mode_h(&c, G_MDSFT_CYCLETYPE, 2, G_CYC_2CYCLE);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTLUT, 2, G_TT_NONE);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTFILT, 2, G_TF_POINT);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTPERSP, 1, G_TP_PERSP);
    gdp_set_env_color(&c, DEMO_SCENE_ENV_COLOR);
    gdp_set_combine(&c, G_COMBINE_W0(CC_TEXEL0, CC_SHADE, AC_ZERO, AC_ZERO, CC_COMBINED, CC_ENVIRONMENT),
                    G_COMBINE_W1(CC_ZERO_ABC, CC_ZERO_ABC, AC_ZERO, AC_ZERO, CC_ZERO_D, AC_ZERO, AC_ONE, CC_ZERO_D,
                                 AC_ZERO, AC_ONE));
    /* The material draws both quads: each image's loads, then its list. */
    W(DEMO_TEXTURE_CURSOR) = (u32)c;
    func_800336FC(material_stream, 0, 0, 0, 1, panel_list_table, image_records, palette_records, palette_data,
                  &palette_word, 0);
    c = (Gfx*)W(DEMO_TEXTURE_CURSOR);

    /* The checkerboard again as a sprite at twice its size. */
    gdp_pipe_sync(&c);
    gsp_set_other_mode_h(&c, G_MDSFT_TEXTLUT, 2, G_TT_NONE);
    load_checker(&c);
    gsp_texture_rectangle(&c, DEMO_SCENE_SPRITE_X0, DEMO_SCENE_SPRITE_Y0, DEMO_SCENE_SPRITE_X0 + DEMO_SCENE_SPRITE_SIZE,
                          DEMO_SCENE_SPRITE_Y0 + DEMO_SCENE_SPRITE_SIZE, G_TX_RENDERTILE, 0, 0, 0x200, 0x200);
    gsp_pop_matrix(&c, 1);

    /* The UI over everything, once the level has laid it (demo/ui.h). */
    CURSOR = c;
    demo_ui_frame();
    c = CURSOR;

    gdp_full_sync(&c);
    gsp_end(&c);
    return c;
}
