/* The demo cartridge's UI: the release's UI traversal func_8003C228 at its
 * address (ui.S), walking the viewport's node chain and drawing each node
 * into the display list through the cursor word (ui.c), so that the
 * translated code crosses the host's UI hooks where the release has them.
 *
 * The level's world initialiser lays the records below; once it has, the
 * scene (demo_scene_build) runs the traversal with player 0's viewport
 * camera as its root after everything else it draws.
 * Sites in ui.S: ui_begin (entry: a0 the root, a2 the draw layer),
 * ui_align (s0/r16 the node, s7/r23 the walk's x offset), ui_finish (the
 * node's commands are written), ui_end (the walk is done).
 *
 * The root is player 0's viewport camera, the scene's camera record
 * (demo/render.h), listed first at DEMO_UI_VIEWPORTS: +0x04 the first node,
 * floats +0x50 left, +0x54 right, +0x58 top, +0x5C bottom of its screen,
 * +0x60 and +0x64 the walk's offsets (added to left and top), +0x100 the
 * view flags (2 night vision, 4 X-ray: the level's goggles set them here as
 * in the player's camera).
 *
 * A node (the release's UI node; 0x40 bytes here): +0x04 the next node,
 * +0x0C the demo's colour (RGBA5551 in the low half), +0x13 alpha, +0x18 the
 * content (0 none, else the icon's texture), +0x1E flags (0x40 an icon,
 * 0x3000 a scissor), +0x20 x, +0x22 y, +0x24 the demo's height, +0x26
 * width, +0x28 the mode and draw-layer word (bits 2-7 the layer: a node is
 * drawn only in its layer's walk; bits 12-15 a width factor when any of bits
 * 13-15 is set), +0x30 the demo's condition (0 always; else drawn only while
 * the view flags hold one of its bits, or, with DEMO_UI_WHEN_PAUSED, while
 * the level's pause menu shows).
 *
 * What a node draws: a scissor node the scissor of its box (one G_SETSCISSOR
 * in quarter pixels); an icon that names no content the demo's 16x16 icon
 * at 1:1 at (x, y), and one that names a text that text, as the game draws
 * an icon node the host pointed at a text (a blanked icon names an empty
 * one: nothing); any other node a fill rectangle of its colour over its box
 * (none for an empty box), and when it names a text (+0x18, its length at
 * +0x1C) that text over it in the menu font, each glyph a texture rectangle
 * of the font's atlas at 1:1. A text's pen starts DEMO_UI_TITLE_PEN from
 * the node's top left. A node's screen x is its x plus the walk's x
 * offset.
 *
 * The level's script puts on the X-ray goggles (the HUD record's first four
 * black mask nodes drawn), then the night vision (all twelve), and opens the
 * pause menu (the menu records A, B and C with the pause handler, whose
 * background list names two background nodes); the host suppresses all of
 * these for its wide picture, so no frame shows them. */
#ifndef DEMO_UI_H
#define DEMO_UI_H

#ifdef __ASSEMBLER__
#define DEMO_UI_ADDRESS(value) value
#else
#define DEMO_UI_ADDRESS(value) value##u
#endif

/* ------------------------------------------------------------ the release's words */

#define DEMO_UI_VIEWPORTS DEMO_UI_ADDRESS(0x80109E88)     /* pointer + 4 x player: the viewport's camera record */
#define DEMO_UI_PAUSE_HANDLER DEMO_UI_ADDRESS(0x800BDB1C) /* the menu manager's +0x0C while paused */

/* ------------------------------------------------------------ the records */

#define DEMO_UI_SCREEN_WIDTH 320
#define DEMO_UI_SCREEN_HEIGHT 240

/* The root's fields and view flags. */
#define DEMO_UI_ROOT_FIRST 0x04
#define DEMO_UI_ROOT_SCREEN 0x50
#define DEMO_UI_ROOT_OFFSET 0x60
#define DEMO_UI_ROOT_FLAGS 0x100
#define DEMO_UI_NIGHT_VISION 2u
#define DEMO_UI_XRAY 4u
/* The nodes, in chain order (DEMO_UI_BOX_NODES, then the masks and the
 * pause backgrounds). */
#define DEMO_UI_NODE_BASE DEMO_UI_ADDRESS(0x80330000)
#define DEMO_UI_NODE_SIZE 0x40u
#define DEMO_UI_NODE(i) (DEMO_UI_NODE_BASE + DEMO_UI_NODE_SIZE * (i))
#define DEMO_UI_NODE_NEXT 0x04
#define DEMO_UI_NODE_COLOR 0x0C
#define DEMO_UI_NODE_ALPHA 0x13
#define DEMO_UI_NODE_CONTENT 0x18
#define DEMO_UI_NODE_LENGTH 0x1C
#define DEMO_UI_NODE_FLAGS 0x1E
#define DEMO_UI_NODE_X 0x20
#define DEMO_UI_NODE_Y 0x22
#define DEMO_UI_NODE_HEIGHT 0x24
#define DEMO_UI_NODE_WIDTH 0x26
#define DEMO_UI_NODE_MODE 0x28
#define DEMO_UI_NODE_WHEN 0x30
#define DEMO_UI_ICON 0x40u
#define DEMO_UI_SCISSOR 0x3000u
#define DEMO_UI_WHEN_PAUSED 0x100u
/* The pause screen's records: C (+0x6C the background list, +0x78 the page
 * kind 55) and the background list (+0x0C to +0x24 seven nodes). A is the
 * level's pause menu (its +0x6C the menu manager B), B the level's menu
 * manager (+0x0C its handler, +0x20 record C while the pause menu shows). */
#define DEMO_UI_PAUSE_C DEMO_UI_ADDRESS(0x80330600)
#define DEMO_UI_PAUSE_LIST DEMO_UI_ADDRESS(0x80330680)
/* The first node of player 0's viewport once the level laid its UI (0
 * before): the frame hands it to the root, whose record the scene clears
 * when it prepares. */
#define DEMO_UI_CHAIN DEMO_UI_ADDRESS(0x80330700)
#define DEMO_UI_RECORDS DEMO_UI_ADDRESS(0x80330000)
#define DEMO_UI_RECORDS_SIZE 0x1000u
/* The HUD (body) record's slots and masks. */
#define DEMO_UI_HUD_MASKS 0x3D4 /* twelve node words; the X-ray view's are the first four */
#define DEMO_UI_MASK_COUNT 12u
#define DEMO_UI_XRAY_MASK_COUNT 4u

/* The nodes: name, x, y, width, height, colour (RGBA5551), flags, HUD slot
 * (0 none), condition. The twelve masks and the two pause backgrounds
 * follow (demo_ui_lay). */
#define DEMO_UI_BOX_NODES(X)                                                                                           \
    X(SCISSOR, 0, 0, 320, 240, 0x0000u, DEMO_UI_SCISSOR, 0, 0)                                                         \
    X(BAND, 0, 228, 320, 12, 0x2957u, 0, 0, 0)              /* a full-width background: r 40, g 40, b 88 */            \
    X(TOP_LEFT, 40, 12, 28, 12, 0xF801u, 0, 0x478, 0)       /* red */                                                  \
    X(TOP_RIGHT, 252, 12, 28, 12, 0x07C1u, 0, 0x404, 0)     /* green */                                                \
    X(BOTTOM_LEFT, 40, 216, 28, 10, 0x003Fu, 0, 0x490, 0)   /* blue */                                                 \
    X(BOTTOM_RIGHT, 252, 216, 28, 10, 0xFFC1u, 0, 0x418, 0) /* yellow */                                               \
    X(CENTRE, 146, 12, 28, 12, 0xF83Fu, 0, 0, 0)            /* magenta, in no slot */                                  \
    X(ICON, 152, 210, 16, 16, 0x0000u, DEMO_UI_ICON, 0, 0)

#ifndef __ASSEMBLER__
#define DEMO_UI_NODE_ENUM(name, x, y, w, h, color, flags, slot, when) DEMO_UI_NODE_##name,
enum {
    DEMO_UI_BOX_NODES(DEMO_UI_NODE_ENUM) DEMO_UI_NODE_MASKS
};
#undef DEMO_UI_NODE_ENUM
#endif
#define DEMO_UI_NODE_PAUSE (DEMO_UI_NODE_MASKS + DEMO_UI_MASK_COUNT) /* two background nodes */
#define DEMO_UI_NODE_TITLE (DEMO_UI_NODE_PAUSE + 2)                  /* the pause title */
#define DEMO_UI_NODE_COUNT (DEMO_UI_NODE_TITLE + 1)

/* The pause title, shown while the level's pause menu is: a dark band (x,
 * y, width, height) with its text in the game's menu font (the atlas of
 * font id 10), its pen at DEMO_UI_TITLE_PEN (x, y) from the band's top left. */
#define DEMO_UI_TITLE_TEXT "PAUSED"
#define DEMO_UI_TITLE_BOX 120, 192, 80, 16
#define DEMO_UI_TITLE_COLOR 0x108Du /* r 16, g 16, b 49 */
#define DEMO_UI_TITLE_PEN 19, 3
#define DEMO_UI_TITLE_FONT 10u

/* The prompt lines, drawn in the walks of layers 1 and 2 after layer 0's,
 * below the 240 lines of the screen (a node there draws nothing: its glyphs
 * and texts are the fonts' to draw): labels with the icon of their button
 * beside them, a line naming controls by the ROM's texts and two tutorial
 * lines, on layer 1; a Yes/No dialog over them on layer 2, shown (alpha
 * 0xFF) only while the level's pause menu is. Name, text (0 an icon; "" a
 * tutorial line, whose text is the localised tutorial of DEMO_UI_TUTORIALS
 * the lay looks up), x, y, layer. An icon lies at its label's x, left of
 * the label's words (their pen starts DEMO_UI_TITLE_PEN to the right), and
 * a label has no box of its own: a line reads as the icon, then its words.
 * Their own list from DEMO_UI_PROMPT_BASE, chained after the nodes above;
 * their texts from DEMO_UI_PROMPT_TEXTS. The level's prompts event draws the
 * lines of layer 1 higher, on the screen. */
#define DEMO_UI_PROMPT_BASE DEMO_UI_ADDRESS(0x80330800)
#define DEMO_UI_PROMPT_TEXTS DEMO_UI_ADDRESS(0x80330C00)
#define DEMO_UI_PROMPT_TEXT_SIZE 0x20u
#define DEMO_UI_PROMPT_LAYER 1u
#define DEMO_UI_DIALOG_LAYER 2u
#define DEMO_UI_PROMPT_NODES(X)                                                                                        \
    X(SELECT, "Select", 40, 300, 1)                                                                                    \
    X(SELECT_ICON, 0, 40, 300, 1)                                                                                      \
    X(BACK, "Back", 120, 300, 1)                                                                                       \
    X(BACK_ICON, 0, 120, 302, 1)                                                                                       \
    X(SCROLL_UP, "Scroll Up", 200, 300, 1)                                                                             \
    X(SCROLL_UP_ICON, 0, 200, 300, 1)                                                                                  \
    X(SCROLL_DOWN, "Scroll Down", 200, 330, 1)                                                                         \
    X(SCROLL_DOWN_ICON, 0, 200, 330, 1)                                                                                \
    X(HINT, "Hold the Z Button to aim", 40, 360, 1)                                                                    \
    X(HINT_ICON, 0, 40, 360, 1)                                                                                        \
    X(SPEED_TUTORIAL, "", 40, 380, 1)                                                                                  \
    X(STRAFE_TUTORIAL, "", 200, 380, 1)                                                                                \
    X(YES, "Yes", 100, 400, 2)                                                                                         \
    X(YES_ICON, 0, 100, 400, 2)                                                                                        \
    X(NO, "No", 160, 400, 2)                                                                                           \
    X(NO_ICON, 0, 160, 400, 2)
#define DEMO_UI_DIALOG_FIRST DEMO_UI_PROMPT_YES
/* The lines the prompt button (demo/level.h) raises the prompt lines by:
 * "Select" and its icon at y 190, under the cube and above the HUD's lower
 * boxes. */
#define DEMO_UI_PROMPT_RAISE 110
/* The tutorial lines' texts: node, localised text resource (demo/level.h). */
#define DEMO_UI_TUTORIALS(X)                                                                                           \
    X(SPEED_TUTORIAL, DEMO_TEXT_SPEED_TUTORIAL)                                                                        \
    X(STRAFE_TUTORIAL, DEMO_TEXT_STRAFE_TUTORIAL)

#ifndef __ASSEMBLER__
#define DEMO_UI_PROMPT_ENUM(name, text, x, y, layer) DEMO_UI_PROMPT_##name,
enum {
    DEMO_UI_PROMPT_NODES(DEMO_UI_PROMPT_ENUM) DEMO_UI_PROMPT_COUNT
};
#undef DEMO_UI_PROMPT_ENUM
#endif
#define DEMO_UI_PROMPT(i) (DEMO_UI_PROMPT_BASE + DEMO_UI_NODE_SIZE * (i))
#define DEMO_UI_PROMPT_TEXT(i) (DEMO_UI_PROMPT_TEXTS + DEMO_UI_PROMPT_TEXT_SIZE * (i))

/* The icon: 16x16 RGBA5551, its quarters (upper left, upper right, lower
 * left, lower right) in these colours. */
#define DEMO_UI_ICON_SIZE 16u
#define DEMO_UI_ICON_COLORS                                                                                            \
    { 0xFFFFu, 0x07FFu, 0x4211u, 0xFC01u } /* white, cyan, grey, orange */

#endif
