/* The demo cartridge's frame routine and the scene's writers at the
 * supported release's addresses (render.S, render.c), so that the translated
 * code crosses the host's render-tag hooks where the release has them.
 *
 * Once a frame the scene thread runs the frame routine func_80007958 with
 * the frame number: it opens the prompt frame, picks the frame's task record
 * and arena (they alternate), opens the render tags, builds the display list
 * (demo_scene_build, scene.c), closes the tags and captures the task, hands
 * the task over and waits until the renderer has read the list, then for
 * the RSP and RDP, shows the frame and closes the prompt frame. Between
 * frames it frees the object's block and takes the sprite's instance from a
 * free list now and then (so that their transforms start over).
 *
 * The writers append commands at the display-list cursor word and advance
 * it; what each draws and the hooks at its sites:
 *   func_800362B4  the world: its model-view matrix (converted from floats
 *                  by func_800A37C0, then loaded; tagged as a world load),
 *                  and the floor section as a static draw whose call
 *                  func_80032630 writes
 *   func_80000A40  the cube (a model: its record, vertices and part)
 *   func_80036BBC  the object, a small box (its record and the record's
 *                  word at +0x3C)
 *   func_800090A4  binds the sprite instance, then the sprite writer
 *   func_80008598  draws the sprite billboard from its asset
 *   func_80037788  opens the panels' scope: the screen quads are drawn under
 *                  its matrix (the identity), which the scene pops after
 *
 * Each site's comment in render.S says what the registers hold. */
#ifndef DEMO_RENDER_H
#define DEMO_RENDER_H

#ifdef __ASSEMBLER__
#define DEMO_RENDER_ADDRESS(value) value
#else
#define DEMO_RENDER_ADDRESS(value) value##u
#endif

/* ------------------------------------------------------------ the release's words */

#define DEMO_RENDER_ARENA_INDEX DEMO_RENDER_ADDRESS(0x8010A4B0) /* u16: the task's command arena, 0 or 1 */
#define DEMO_RENDER_VIEW DEMO_RENDER_ADDRESS(0x800E1710)        /* u32: the view slot drawn, 0 */
#define DEMO_RENDER_SPRITE_MODE DEMO_RENDER_ADDRESS(0x80112E40) /* u32: 0, sprites keep their turn at a cut */
#define DEMO_RENDER_CURSOR DEMO_RENDER_ADDRESS(0x80115328)      /* pointer: the list's next free command */
#define DEMO_RENDER_WORLD_FRAME DEMO_RENDER_ADDRESS(0x80117728) /* pointer: the world matrix frame */

/* ------------------------------------------------------------ the scene's records */

/* The world matrix frame: 0x750 bytes, the world-owner matrix's address at
 * +0x74C. */
#define DEMO_RENDER_FRAME DEMO_RENDER_ADDRESS(0x80320000)
#define DEMO_RENDER_FRAME_SIZE 0x750u
#define DEMO_RENDER_FRAME_OWNER 0x74C
/* The world-owner matrix (fixed point) and the floats it is converted from. */
#define DEMO_RENDER_WORLD_MATRIX DEMO_RENDER_ADDRESS(0x80320780)
#define DEMO_RENDER_WORLD_FLOATS DEMO_RENDER_ADDRESS(0x803207C0)
/* The floor section: its display list's address at +0 (72 bytes). */
#define DEMO_RENDER_FLOOR DEMO_RENDER_ADDRESS(0x80320800)
#define DEMO_RENDER_FLOOR_SIZE 0x48u
/* The cube's model record (its three key words: itself, its vertices, the
 * part 0). */
#define DEMO_RENDER_CUBE DEMO_RENDER_ADDRESS(0x80320860)
/* The object's block: a 12-byte header (its size at +8), then the object
 * record, whose word at +0x3C is its model (the box's vertices). */
#define DEMO_RENDER_OBJECT_BLOCK DEMO_RENDER_ADDRESS(0x80320900)
#define DEMO_RENDER_OBJECT_BLOCK_SIZE 0x50u
#define DEMO_RENDER_OBJECT DEMO_RENDER_ADDRESS(0x8032090C)
#define DEMO_RENDER_OBJECT_MODEL 0x3C
/* The sprite: its instance and its asset (the asset's word at +0 its
 * vertices). The free list: a word at +0, the first free instance. */
#define DEMO_RENDER_SPRITE DEMO_RENDER_ADDRESS(0x80320A00)
#define DEMO_RENDER_SPRITE_ASSET DEMO_RENDER_ADDRESS(0x80320A40)
#define DEMO_RENDER_FREE_LIST DEMO_RENDER_ADDRESS(0x80320A80)
/* The panels' scope owner: its word at +0 the panels' model (the screen
 * quads' vertices). */
#define DEMO_RENDER_PANELS DEMO_RENDER_ADDRESS(0x80320AC0)
#define DEMO_RENDER_RECORDS_SIZE 0xB00u

/* The frame routine's two task records (0x7A0 bytes each, OSTask at +0). */
#define DEMO_RENDER_TASK_SIZE 0x7A0u

/* Every few frames: the object's block is freed (and taken again at once),
 * and the sprite's instance is taken from the free list. */
#define DEMO_RENDER_RECYCLE_INTERVAL 8u
#define DEMO_RENDER_FREE_FRAME 4u
#define DEMO_RENDER_REUSE_FRAME 0u

/* What the scene draws besides the cube (world units; y up; the camera at
 * the origin looking down -z). */
#define DEMO_RENDER_FLOOR_Y (-80)
#define DEMO_RENDER_FLOOR_NEAR (-200)
#define DEMO_RENDER_FLOOR_FAR (-450)
#define DEMO_RENDER_FLOOR_HALF_WIDTH 150
#define DEMO_RENDER_FLOOR_COLOR 0x4C7038FFu /* RGBA */
#define DEMO_RENDER_BOX_HALF 20
#define DEMO_RENDER_BOX_X (-140)
#define DEMO_RENDER_BOX_Y 0
#define DEMO_RENDER_BOX_Z (-250)
#define DEMO_RENDER_SPRITE_HALF 16
#define DEMO_RENDER_SPRITE_X 120
#define DEMO_RENDER_SPRITE_Y 50
#define DEMO_RENDER_SPRITE_Z (-260)

#endif
