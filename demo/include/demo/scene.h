/* The demo cartridge's scene: what its graphics task draws every frame and
 * where the pieces lie in guest memory. A host test that checks the picture
 * reads these addresses and rebuilds the scene from the same numbers.
 *
 * Each frame, into the colour image of that frame (320x240 RGBA16, the two
 * images alternate and are swapped through the VI):
 *   1. the depth image and the colour image are cleared by fill rectangles
 *      (depth to the farthest value, colour to DEMO_SCENE_CLEAR);
 *   2. under a perspective projection (60 degrees vertical, 4:3, near 10,
 *      far 1000; loaded by the render camera's pass with the camera's view
 *      multiplied in, the identity for the camera at the origin) and the
 *      world's model-view matrix (the identity, converted from floats every
 *      frame): the floor, a flat quad in its vertex colour, z-buffered, drawn
 *      as a static section (demo/render.h); the pass's room walk decides
 *      which of the cube, the box and the billboard below are drawn (all
 *      three are in sight);
 *   3. a cube, z-buffered, lit by one directional light and an ambient light,
 *      smooth-shaded with normals pointing out of its centre, rotating about
 *      its y and x axes by DEMO_SCENE_ANGLE_STEP per frame, its model matrix
 *      pushed onto the world's and popped after; then a small box lit the
 *      same way, standing still (the object);
 *   4. the sprite's billboard: a square facing the camera with the 16x16
 *      RGBA16 checkerboard across it, point-sampled, z-buffered;
 *   5. under an orthographic projection of the screen, in the panels' scope
 *      (an identity matrix pushed over the world's), a quad textured from
 *      the checkerboard (load block), combined in two cycles: texel times
 *      shade, then times the environment colour;
 *   6. a quad textured from the 16x16 CI4 stripes with their 16-colour
 *      palette (load TLUT), texel colour alone;
 *   7. a texture rectangle of the checkerboard at twice its size, like a HUD
 *      sprite;
 *   8. a full sync.
 * Where the floor, the box and the billboard lie: demo/render.h. The
 * textures come from the scene's texture bank (demo/textures.h): read from
 * the cartridge when the program starts, their loads written by the game's
 * load-command builder, the two quads drawn by its material routine; the
 * scene writes the same texels itself for code that runs it without a
 * cartridge.
 */
#ifndef DEMO_SCENE_H
#define DEMO_SCENE_H

#define DEMO_SCENE_WIDTH 320u
#define DEMO_SCENE_HEIGHT 240u
#define DEMO_SCENE_COLOR_IMAGE_0 0x80380000u
#define DEMO_SCENE_COLOR_IMAGE_1 0x803A6000u
#define DEMO_SCENE_DEPTH_IMAGE 0x803CC000u

/* The graphics microcode: deterministic words at their own addresses,
 * written by the program before its first graphics task. Word i of a
 * segment is the i-th output of xorshift32 (shifts 13, 17, 5) from the
 * segment's seed; the build digests the same words in host order to make
 * the microcode table's rows for them. */
#define DEMO_GFX_UCODE_TEXT_ADDRESS 0x80370000u
#define DEMO_GFX_UCODE_TEXT_SIZE 0x1390u
#define DEMO_GFX_UCODE_TEXT_SEED 0x4A4F5256u /* "JORV" */
#define DEMO_GFX_UCODE_DATA_ADDRESS 0x80372000u
#define DEMO_GFX_UCODE_DATA_SIZE 0x800u
#define DEMO_GFX_UCODE_DATA_HASHED 0x420u
#define DEMO_GFX_UCODE_DATA_SEED 0x4F474658u /* "OGFX" */
/* The known build the rows name. */
#define DEMO_GFX_UCODE_BUILD "F3DEX2.fifo 2.08"

/* Colours, RGBA5551. */
#define DEMO_SCENE_CLEAR 0x18C7u /* dark blue-grey: r 24, g 24, b 48 */
/* Cube vertex colour when lit: the light's and the ambient's colour. */
#define DEMO_SCENE_LIGHT_COLOR 0xE0C0A0u
#define DEMO_SCENE_AMBIENT_COLOR 0x303040u
#define DEMO_SCENE_ENV_COLOR 0xFFC080FFu
#define DEMO_SCENE_ANGLE_STEP 0.03f

/* Screen rectangles (pixels, upper-left inclusive, lower-right exclusive). */
#define DEMO_SCENE_RGBA_QUAD_X0 20u
#define DEMO_SCENE_RGBA_QUAD_Y0 150u
#define DEMO_SCENE_CI_QUAD_X0 236u
#define DEMO_SCENE_CI_QUAD_Y0 150u
#define DEMO_SCENE_QUAD_SIZE 64u
#define DEMO_SCENE_SPRITE_X0 8u
#define DEMO_SCENE_SPRITE_Y0 8u
#define DEMO_SCENE_SPRITE_SIZE 32u

#endif
