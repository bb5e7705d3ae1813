/* The UI traversal's C parts (demo/ui.h): the records the level lays, the
 * frame's schedule of views and pause screen, and each node's commands at
 * the display-list cursor. */
#include "demo/gbi.h"
#include "demo/level.h"
#include "demo/render.h"
#include "demo/textures.h"
#include "demo/ui.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))
#define F(address) (*(volatile float*)(address))

#define CURSOR (*(Gfx* volatile*)DEMO_RENDER_CURSOR)

void func_8003C228(u32 root, u32 unused, u32 layer);
u32 func_80087100(u32 resource);

static u16 icon_texture[DEMO_UI_ICON_SIZE * DEMO_UI_ICON_SIZE] __attribute__((aligned(8)));

static void node(u32 i, s32 x, s32 y, u32 width, u32 height, u32 color, u32 flags, u32 when) {
    const u32 at = DEMO_UI_NODE(i);
    for (u32 k = 0; k < DEMO_UI_NODE_SIZE; k += 4) {
        W(at + k) = 0;
    }
    W(at + DEMO_UI_NODE_NEXT) = i + 1 < DEMO_UI_NODE_COUNT ? DEMO_UI_NODE(i + 1) : 0;
    W(at + DEMO_UI_NODE_COLOR) = color;
    *(volatile u8*)(at + DEMO_UI_NODE_ALPHA) = 0xFF;
    H(at + DEMO_UI_NODE_FLAGS) = (u16)flags;
    H(at + DEMO_UI_NODE_X) = (u16)x;
    H(at + DEMO_UI_NODE_Y) = (u16)y;
    H(at + DEMO_UI_NODE_HEIGHT) = (u16)height;
    H(at + DEMO_UI_NODE_WIDTH) = (u16)width;
    W(at + DEMO_UI_NODE_WHEN) = when;
}

/* The records of the world's UI: the root (player 0's viewport camera, the
 * scene's camera record) and its node chain, the HUD (body) record's corner
 * slots and mask list, the pause screen's records; the viewport table names
 * the root for player 0. Run by the world initialiser after it laid the
 * body. */
NOINLINE void demo_ui_lay(u32 body) {
    static const u16 colors[4] = DEMO_UI_ICON_COLORS;
    for (u32 y = 0; y < DEMO_UI_ICON_SIZE; y++) {
        for (u32 x = 0; x < DEMO_UI_ICON_SIZE; x++) {
            icon_texture[y * DEMO_UI_ICON_SIZE + x] =
                colors[(y >= DEMO_UI_ICON_SIZE / 2) * 2 + (x >= DEMO_UI_ICON_SIZE / 2)];
        }
    }
    for (u32 at = 0; at < DEMO_UI_RECORDS_SIZE; at += 4) {
        W(DEMO_UI_RECORDS + at) = 0;
    }
    const u32 root = DEMO_RENDER_CAMERA;
    W(root + DEMO_UI_ROOT_FIRST) = DEMO_UI_NODE(0);
    W(DEMO_UI_CHAIN) = DEMO_UI_NODE(0);
    F(root + DEMO_UI_ROOT_SCREEN) = 0.0f;
    F(root + DEMO_UI_ROOT_SCREEN + 4) = (float)DEMO_UI_SCREEN_WIDTH;
    F(root + DEMO_UI_ROOT_SCREEN + 8) = 0.0f;
    F(root + DEMO_UI_ROOT_SCREEN + 12) = (float)DEMO_UI_SCREEN_HEIGHT;
    F(root + DEMO_UI_ROOT_OFFSET) = 0.0f;
    F(root + DEMO_UI_ROOT_OFFSET + 4) = 0.0f;

#define DEMO_UI_LAY_NODE(name, x, y, w, h, color, flags, slot, when)                                                   \
    node(DEMO_UI_NODE_##name, x, y, w, h, color, flags, when);                                                         \
    if (slot != 0) {                                                                                                   \
        W(body + (slot)) = DEMO_UI_NODE(DEMO_UI_NODE_##name);                                                          \
    }
    DEMO_UI_BOX_NODES(DEMO_UI_LAY_NODE)
#undef DEMO_UI_LAY_NODE

    /* The masks: black bars down the 4:3 picture's sides, six a side; the
     * X-ray view's four are the first four of the list. */
    for (u32 m = 0; m < DEMO_UI_MASK_COUNT; m++) {
        const u32 side = m % 2;
        const u32 when = m < DEMO_UI_XRAY_MASK_COUNT ? (DEMO_UI_NIGHT_VISION | DEMO_UI_XRAY) : DEMO_UI_NIGHT_VISION;
        node(DEMO_UI_NODE_MASKS + m, side != 0 ? 304 : 0, (s32)(20 * (m / 2)) + 60, 16, 20, 0x0001u, 0, when);
        W(body + DEMO_UI_HUD_MASKS + 4 * m) = DEMO_UI_NODE(DEMO_UI_NODE_MASKS + m);
    }
    /* The pause screen's backgrounds: a grey screen and a band over it. */
    node(DEMO_UI_NODE_PAUSE, 0, 0, 320, 240, 0x8421u, 0, DEMO_UI_WHEN_PAUSED);
    node(DEMO_UI_NODE_PAUSE + 1, 0, 100, 160, 40, 0x4211u, 0, DEMO_UI_WHEN_PAUSED);
    W(DEMO_UI_NODE(DEMO_UI_NODE_PAUSE + 1) + DEMO_UI_NODE_MODE) = 0x2000u; /* twice its width */
    W(DEMO_UI_PAUSE_C + 0x6C) = DEMO_UI_PAUSE_LIST;
    H(DEMO_UI_PAUSE_C + 0x78) = 55;
    W(DEMO_UI_PAUSE_LIST + 0x0C) = DEMO_UI_NODE(DEMO_UI_NODE_PAUSE);
    W(DEMO_UI_PAUSE_LIST + 0x10) = DEMO_UI_NODE(DEMO_UI_NODE_PAUSE + 1);
    /* The pause title after them, in no list of the pause screen. */
    {
        static const char title[] = DEMO_UI_TITLE_TEXT;
        static const s16 box[4] = {DEMO_UI_TITLE_BOX};
        node(DEMO_UI_NODE_TITLE, box[0], box[1], (u32)box[2], (u32)box[3], DEMO_UI_TITLE_COLOR, 0, DEMO_UI_WHEN_PAUSED);
        W(DEMO_UI_NODE(DEMO_UI_NODE_TITLE) + DEMO_UI_NODE_CONTENT) = (u32)title;
        H(DEMO_UI_NODE(DEMO_UI_NODE_TITLE) + DEMO_UI_NODE_LENGTH) = (u16)(sizeof(title) - 1);
    }

    /* The prompt lines, after the last node above; their icons name no
     * content, as the game's button icons hold no text, and their labels
     * have no box. */
    W(DEMO_UI_NODE(DEMO_UI_NODE_COUNT - 1) + DEMO_UI_NODE_NEXT) = DEMO_UI_PROMPT(0);
    static const char* const texts[DEMO_UI_PROMPT_COUNT] = {
#define DEMO_UI_PROMPT_TEXT_OF(name, text, x, y, layer) text,
        DEMO_UI_PROMPT_NODES(DEMO_UI_PROMPT_TEXT_OF)
#undef DEMO_UI_PROMPT_TEXT_OF
    };
    static const s16 places[DEMO_UI_PROMPT_COUNT][3] = {
#define DEMO_UI_PROMPT_PLACE(name, text, x, y, layer) {x, y, layer},
        DEMO_UI_PROMPT_NODES(DEMO_UI_PROMPT_PLACE)
#undef DEMO_UI_PROMPT_PLACE
    };
    for (u32 i = 0; i < DEMO_UI_PROMPT_COUNT; i++) {
        const u32 at = DEMO_UI_PROMPT(i);
        for (u32 k = 0; k < DEMO_UI_NODE_SIZE; k += 4) {
            W(at + k) = 0;
        }
        W(at + DEMO_UI_NODE_NEXT) = i + 1 < DEMO_UI_PROMPT_COUNT ? DEMO_UI_PROMPT(i + 1) : 0;
        *(volatile u8*)(at + DEMO_UI_NODE_ALPHA) = i < DEMO_UI_DIALOG_FIRST ? 0xFF : 0;
        H(at + DEMO_UI_NODE_X) = (u16)places[i][0];
        H(at + DEMO_UI_NODE_Y) = (u16)places[i][1];
        W(at + DEMO_UI_NODE_MODE) = (u32)places[i][2] << 2;
        if (texts[i] != 0) {
            const u32 text = DEMO_UI_PROMPT_TEXT(i);
            u32 n = 0;
            for (; texts[i][n] != 0; n++) {
                *(volatile u8*)(text + n) = (u8)texts[i][n];
            }
            *(volatile u8*)(text + n) = 0;
            W(at + DEMO_UI_NODE_CONTENT) = text;
            H(at + DEMO_UI_NODE_LENGTH) = (u16)n;
        } else {
            H(at + DEMO_UI_NODE_HEIGHT) = DEMO_UI_ICON_SIZE;
            H(at + DEMO_UI_NODE_WIDTH) = DEMO_UI_ICON_SIZE;
            H(at + DEMO_UI_NODE_FLAGS) = DEMO_UI_ICON;
        }
    }

    /* The tutorial lines show the localised tutorials; the game keeps the
     * addresses the lookups give. */
#define DEMO_UI_LOOK_UP(name, resource)                                                                                \
    {                                                                                                                  \
        const u32 at = DEMO_UI_PROMPT(DEMO_UI_PROMPT_##name);                                                          \
        const u32 text = func_80087100(resource);                                                                      \
        u32 n = 0;                                                                                                     \
        while (*(volatile u8*)(text + n) != 0) {                                                                       \
            n++;                                                                                                       \
        }                                                                                                              \
        W(at + DEMO_UI_NODE_CONTENT) = text;                                                                           \
        H(at + DEMO_UI_NODE_LENGTH) = (u16)n;                                                                          \
    }
    DEMO_UI_TUTORIALS(DEMO_UI_LOOK_UP)
#undef DEMO_UI_LOOK_UP

    for (u32 p = 0; p < 4; p++) {
        W(DEMO_UI_VIEWPORTS + 4 * p) = p == 0 ? root : 0;
    }
}

/* The walk's x offset: the screen's left and the root's x offset, truncated. */
NOINLINE s32 demo_ui_x_offset(u32 root) { return (s32)(F(root + DEMO_UI_ROOT_SCREEN) + F(root + DEMO_UI_ROOT_OFFSET)); }

static u32 shown(u32 at, u32 root) {
    if ((s16)H(at + DEMO_UI_NODE_Y) >= (s32)DEMO_UI_SCREEN_HEIGHT) {
        return 0;
    }
    const u32 when = W(at + DEMO_UI_NODE_WHEN);
    if (when == 0) {
        return 1;
    }
    if (when == DEMO_UI_WHEN_PAUSED) {
        return W(DEMO_MENU_OBJECT) == DEMO_LEVEL_PAUSE_MENU;
    }
    return (W(root + DEMO_UI_ROOT_FLAGS) & when) != 0;
}

static void fill(Gfx** c, u32 color, s32 x, s32 y, u32 width, u32 height) {
    if (width == 0 || height == 0) {
        return;
    }
    gdp_pipe_sync(c);
    gsp_set_other_mode_h(c, G_MDSFT_CYCLETYPE, 2, G_CYC_FILL);
    gsp_set_other_mode_l(c, G_MDSFT_RENDERMODE, 29, 0);
    gdp_set_fill_color(c, color << 16 | color);
    gdp_fill_rectangle(c, (u32)x, (u32)y, (u32)x + width - 1, (u32)y + height - 1);
}

/* The texel alone, one cycle. */
#define COMBINE_TEXEL_W0 G_COMBINE_W0(CC_ZERO_ABC, CC_ZERO_C, AC_ZERO, AC_ZERO, CC_ZERO_ABC, CC_ZERO_C)
#define COMBINE_TEXEL_W1                                                                                               \
    G_COMBINE_W1(CC_ZERO_ABC, CC_ZERO_ABC, AC_ZERO, AC_ZERO, CC_TEXEL0, AC_ZERO, AC_ONE, CC_TEXEL0, AC_ZERO, AC_ONE)

static void icon(Gfx** c, u32 texture, s32 x, s32 y) {
    const u32 size = DEMO_UI_ICON_SIZE;
    gdp_pipe_sync(c);
    gsp_set_other_mode_h(c, G_MDSFT_CYCLETYPE, 2, G_CYC_1CYCLE);
    gsp_set_other_mode_h(c, G_MDSFT_TEXTLUT, 2, G_TT_NONE);
    gsp_set_other_mode_h(c, G_MDSFT_TEXTFILT, 2, G_TF_POINT);
    gsp_set_other_mode_l(c, G_MDSFT_RENDERMODE, 29, G_RM_OPA);
    gdp_set_combine(c, COMBINE_TEXEL_W0, COMBINE_TEXEL_W1);
    gdp_set_texture_image(c, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, (const void*)texture);
    gdp_set_tile(c, G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0);
    gdp_load_sync(c);
    gdp_load_block(c, G_TX_LOADTILE, size * size, 2048 / (size * 2 / 8));
    gdp_pipe_sync(c);
    gdp_set_tile(c, G_IM_FMT_RGBA, G_IM_SIZ_16b, (size * 2 + 7) / 8, 0, G_TX_RENDERTILE, 0);
    gdp_set_tile_size(c, G_TX_RENDERTILE, size, size);
    gsp_texture_rectangle(c, (u32)x, (u32)y, (u32)x + size, (u32)y + size, G_TX_RENDERTILE, 0, 0, 0x400, 0x400);
}

/* The font table's entry of a font id; 0 when the table has none. */
static u32 font_entry(u32 id) {
    for (u32 k = 0; k < DEMO_FONT_COUNT; k++) {
        const u32 entry = DEMO_FONT_TABLE + DEMO_FONT_ENTRY_SIZE * k;
        if (W(entry) == id) {
            return entry;
        }
    }
    return 0;
}

/* A text in the menu font with its pen's top left at (x, y): the font's
 * atlas (128 x 64, 4-bit intensity, the font resource's image record of the
 * font id, converted at boot) loaded whole, then each glyph's box at 1:1. */
static void text(Gfx** c, u32 at, u32 length, s32 x, s32 y) {
    const u32 entry = font_entry(DEMO_UI_TITLE_FONT);
    const u32 records = W(DEMO_FONT_RESOURCE + 0x18);
    if (entry == 0 || records == 0) {
        return;
    }
    const u32 texels = W(records + 12 * DEMO_UI_TITLE_FONT + 8);
    const u32 glyphs = W(entry + 0x04);
    const u32 space = *(volatile u8*)(entry + 0x0C);
    const s32 spacing = *(volatile s8*)(entry + 0x0D);
    gdp_pipe_sync(c);
    gsp_set_other_mode_h(c, G_MDSFT_CYCLETYPE, 2, G_CYC_1CYCLE);
    gsp_set_other_mode_h(c, G_MDSFT_TEXTLUT, 2, G_TT_NONE);
    gsp_set_other_mode_h(c, G_MDSFT_TEXTFILT, 2, G_TF_POINT);
    gsp_set_other_mode_l(c, G_MDSFT_RENDERMODE, 29, G_RM_OPA);
    gdp_set_combine(c, COMBINE_TEXEL_W0, COMBINE_TEXEL_W1);
    /* 4,096 bytes as 2,048 16-bit units; rows of eight words. */
    gdp_set_texture_image(c, G_IM_FMT_I, G_IM_SIZ_16b, 1, (const void*)texels);
    gdp_set_tile(c, G_IM_FMT_I, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE, 0);
    gdp_load_sync(c);
    gdp_load_block(c, G_TX_LOADTILE, 2048, 2048 / 8);
    gdp_pipe_sync(c);
    gdp_set_tile(c, G_IM_FMT_I, G_IM_SIZ_4b, 8, 0, G_TX_RENDERTILE, 0);
    gdp_set_tile_size(c, G_TX_RENDERTILE, 128, 64);
    s32 pen = x;
    for (u32 i = 0; i < length; i++) {
        const u32 code = *(volatile u8*)(at + i);
        if (code < 33 || code > 126) {
            pen += (s32)space;
            continue;
        }
        const u32 g = glyphs + 5 * (code - 33);
        const u32 gx = *(volatile u8*)g;
        const u32 gy = *(volatile u8*)(g + 1);
        const u32 width = *(volatile u8*)(g + 2);
        const u32 height = *(volatile u8*)(g + 3);
        const s32 top = y + *(volatile s8*)(g + 4);
        if (width != 0 && height != 0 && pen >= 0 && top >= 0) {
            gsp_texture_rectangle(c, (u32)pen, (u32)top, (u32)pen + width, (u32)top + height, G_TX_RENDERTILE,
                                  (s32)(gx << 5), (s32)(gy << 5), 0x400, 0x400);
        }
        pen += (s32)width + spacing;
    }
}

/* One node's commands at the cursor; a node whose condition does not hold
 * draws nothing. */
NOINLINE void demo_ui_draw_node(u32 at, s32 x_offset, u32 root) {
    if (!shown(at, root)) {
        return;
    }
    Gfx* c = CURSOR;
    const s32 x = (s16)H(at + DEMO_UI_NODE_X) + x_offset;
    const s32 y = (s16)H(at + DEMO_UI_NODE_Y);
    const u32 mode = W(at + DEMO_UI_NODE_MODE);
    u32 width = H(at + DEMO_UI_NODE_WIDTH);
    if ((mode & 0xE000u) != 0) {
        width *= (mode >> 12) & 0xFu;
    }
    const u32 height = H(at + DEMO_UI_NODE_HEIGHT);
    const u32 flags = H(at + DEMO_UI_NODE_FLAGS);
    if ((flags & DEMO_UI_SCISSOR) != 0) {
        gdp_set_scissor(&c, (u32)x, (u32)y, (u32)x + width, (u32)y + height);
    } else if ((flags & DEMO_UI_ICON) != 0 && W(at + DEMO_UI_NODE_CONTENT) == 0) {
        /* A button icon holds no content: it shows the demo's one icon. */
        icon(&c, (u32)icon_texture, x, y);
    } else {
        /* An icon pointed at a text draws that text alone, as the game does
         * (a blanked icon's text is empty). */
        if ((flags & DEMO_UI_ICON) == 0) {
            fill(&c, W(at + DEMO_UI_NODE_COLOR), x, y, width, height);
        }
        const u32 length = H(at + DEMO_UI_NODE_LENGTH);
        if (W(at + DEMO_UI_NODE_CONTENT) != 0 && length != 0) {
            static const s16 pen[2] = {DEMO_UI_TITLE_PEN};
            text(&c, W(at + DEMO_UI_NODE_CONTENT), length, x + pen[0], y + pen[1]);
        }
    }
    CURSOR = c;
}

/* The prompt lines of the prompt layer drawn `lines` lines higher than laid
 * (0 puts them back), so that they show on the screen. */
NOINLINE void demo_ui_raise_prompts(u32 lines) {
    static const s16 places[DEMO_UI_PROMPT_COUNT][2] = {
#define DEMO_UI_PROMPT_ROW(name, text, x, y, layer) {y, layer},
        DEMO_UI_PROMPT_NODES(DEMO_UI_PROMPT_ROW)
#undef DEMO_UI_PROMPT_ROW
    };
    for (u32 i = 0; i < DEMO_UI_PROMPT_COUNT; i++) {
        if ((u32)places[i][1] == DEMO_UI_PROMPT_LAYER) {
            H(DEMO_UI_PROMPT(i) + DEMO_UI_NODE_Y) = (u16)(places[i][0] - (s32)lines);
        }
    }
}

/* The prompt lines of the prompt layer raised by DEMO_UI_PROMPT_RAISE when
 * they lie as laid, put back otherwise. */
NOINLINE void demo_ui_toggle_prompts(void) {
    s16 laid = 0;
#define DEMO_UI_SELECT_ROW(name, text, x, y, layer)                                                                    \
    if (DEMO_UI_PROMPT_##name == DEMO_UI_PROMPT_SELECT) {                                                              \
        laid = y;                                                                                                      \
    }
    DEMO_UI_PROMPT_NODES(DEMO_UI_SELECT_ROW)
#undef DEMO_UI_SELECT_ROW
    const s16 now = (s16)H(DEMO_UI_PROMPT(DEMO_UI_PROMPT_SELECT) + DEMO_UI_NODE_Y);
    demo_ui_raise_prompts(now == laid ? DEMO_UI_PROMPT_RAISE : 0);
}

/* The goggles' view flags (2 night vision, 4 X-ray, 0 none) in player 0's
 * viewport camera, as the level's goggles set them in its camera. */
NOINLINE void demo_ui_view(u32 view) {
    const u32 root = W(DEMO_UI_VIEWPORTS);
    if (root != 0) {
        W(root + DEMO_UI_ROOT_FLAGS) = (W(root + DEMO_UI_ROOT_FLAGS) & ~7u) | view;
    }
}

/* The level's pause menu opened or closed: while open it is the pause
 * screen, the menu manager's handler the pause handler and its page C, and
 * the Yes/No dialog of the prompt lines shows. */
NOINLINE void demo_ui_pause(u32 open) {
    for (u32 i = DEMO_UI_DIALOG_FIRST; i < DEMO_UI_PROMPT_COUNT; i++) {
        *(volatile u8*)(DEMO_UI_PROMPT(i) + DEMO_UI_NODE_ALPHA) = open != 0 ? 0xFF : 0;
    }
    const u32 manager = W(DEMO_MENU_MANAGER);
    W(DEMO_LEVEL_PAUSE_MENU + 0x6C) = open != 0 ? manager : 0;
    if (manager != 0) {
        W(manager + 0x0C) = open != 0 ? DEMO_UI_PAUSE_HANDLER : 0;
        W(manager + 0x20) = open != 0 ? DEMO_UI_PAUSE_C : 0;
    }
}

/* The UI of the frame, once laid: the walks of layer 0 and of the prompt
 * lines' layers from player 0's viewport. */
NOINLINE void demo_ui_frame(void) {
    const u32 root = W(DEMO_UI_VIEWPORTS);
    if (root == 0 || W(DEMO_UI_CHAIN) == 0) {
        return;
    }
    W(root + DEMO_UI_ROOT_FIRST) = W(DEMO_UI_CHAIN);
    func_8003C228(root, 0, 0);
    func_8003C228(root, 0, DEMO_UI_PROMPT_LAYER);
    func_8003C228(root, 0, DEMO_UI_DIALOG_LAYER);
}
