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
 *   demo_render_pass  the render-camera pass (the release's lies in
 *                  func_80038000, here the level's lens builder) of the
 *                  view slot's camera record:
 *                  the view's projection and view matrix in the world matrix
 *                  frame, the projection writer func_80038EE8 (the
 *                  projection load and the camera multiply), then the room
 *                  walk func_80014EB0 from the camera's room; the walk
 *                  tests each room's objects (func_80014C10), the rooms
 *                  beyond its portals by distance (func_80015BA8), portal
 *                  plane, door and portal triangles, and goes through the
 *                  portals it sees, at most DEMO_RENDER_WALK_DEPTH deep; the
 *                  objects it saw are drawn (DEMO_RENDER_SEEN)
 *   func_80039128  the screen projection of the panels, a load alone, tagged
 *                  at the end of the function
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
/* The viewport's camera record (0x14C bytes), listed in the camera list. */
#define DEMO_RENDER_CAMERA DEMO_RENDER_ADDRESS(0x80320B00)
#define DEMO_RENDER_RECORDS_SIZE 0xC80u

/* The world matrix frame's views: projections at +view x 64, view matrices
 * at +DEMO_RENDER_FRAME_VIEWS + view x 64 (64-byte fixed-point matrices),
 * viewports at +DEMO_RENDER_FRAME_VIEWPORTS + view x 16. */
#define DEMO_RENDER_FRAME_VIEWS 0x180
#define DEMO_RENDER_FRAME_VIEWPORTS 0x300

/* The camera list: a word per camera, the first the viewport's camera. */
#define DEMO_RENDER_CAMERA_LIST DEMO_RENDER_ADDRESS(0x80109E88)
#define DEMO_RENDER_CAMERA_SIZE 0x14Cu
/* The camera record's fields: its eye (three floats, world units), the
 * size factor of the object test, the screen rectangle (left, right, top,
 * bottom floats), two floats off the viewport's translation, the entity it
 * follows (0: none). */
#define DEMO_RENDER_CAMERA_EYE 0x1C
#define DEMO_RENDER_CAMERA_SIZE_FACTOR 0x4C
#define DEMO_RENDER_CAMERA_SCREEN 0x50
#define DEMO_RENDER_CAMERA_SHIFT 0x60
#define DEMO_RENDER_CAMERA_FOLLOWED 0x138
/* From this frame on the camera follows the cube's record: a cut. */
#define DEMO_RENDER_FOLLOW_FRAME 120u

/* The room walk (visibility.c): the deepest call of the walk, a word set to
 * DEMO_RENDER_WALK_DEPTH when the scene is prepared (a test may raise it);
 * the objects it saw this frame, a bit each (DEMO_SEEN_*), in a word. */
#define DEMO_RENDER_WALK_DEPTH 6u
#define DEMO_RENDER_WALK_LIMIT DEMO_RENDER_ADDRESS(0x80320C54)
/* The room the camera stands in, where the walk starts. */
#define DEMO_RENDER_CAMERA_ROOM DEMO_RENDER_ADDRESS(0x80320C58)
#define DEMO_RENDER_SEEN DEMO_RENDER_ADDRESS(0x80320C50)
#define DEMO_SEEN_CUBE 1u
#define DEMO_SEEN_BOX 2u
#define DEMO_SEEN_SPRITE 4u
#define DEMO_SEEN_CRATE 8u
/* The door to the store room is closed for DEMO_RENDER_DOOR_CLOSED frames
 * of every DEMO_RENDER_DOOR_PERIOD. */
#define DEMO_RENDER_DOOR_PERIOD 24u
#define DEMO_RENDER_DOOR_CLOSED 8u

/* Record layouts the walk shares with the host's hooks. A room: its first
 * portal, its first object, its node, its draw distance (float), its point
 * for the distance at +0x40 (three floats). A portal: the next portal of
 * its room, the room beyond, its door (0: none), its plane at +12 (a, b,
 * c, d: in front where a x + b y + c z + d > 0), its vertices at +0x34,
 * indices at +0x3C, triangle count (u16) at +0x40, vertex count (u16) at
 * +0x42, flags at +0x48 (4: 16-bit indices). An object: the next object of
 * its room, its radius (float), its DEMO_SEEN_* bit, its centre at +0x24. A
 * node: four distances 36 bytes apart from +8. A door: its open word. */
#define DEMO_ROOM_PORTALS 0x00
#define DEMO_ROOM_OBJECTS 0x04
#define DEMO_ROOM_NODE 0x08
#define DEMO_ROOM_DISTANCE 0x0C
#define DEMO_ROOM_POINT 0x40
#define DEMO_PORTAL_NEXT 0x00
#define DEMO_PORTAL_ROOM 0x04
#define DEMO_PORTAL_DOOR 0x08
#define DEMO_PORTAL_PLANE 0x0C
#define DEMO_PORTAL_TRIANGLES 0x40
#define DEMO_OBJECT_NEXT 0x00
#define DEMO_OBJECT_RADIUS 0x04
#define DEMO_OBJECT_BIT 0x08
#define DEMO_OBJECT_CENTRE 0x24
/* The view record of the object test: its word at +0x20 the clip rectangle
 * of the room being walked. */
#define DEMO_VIEW_RECORD_CLIP 0x20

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
