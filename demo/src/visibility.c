/* The render-camera pass's C parts (demo/render.h, render.S): the camera
 * record and its view in the world matrix frame, the projection writers,
 * and the rooms that the walk goes through with the game's own tests: the
 * object sphere against the clip rectangle, the room distance, the portal
 * plane and the portal triangle's screen rectangle, each with the current
 * camera alone.
 *
 * The rooms, in world units (the scene's units / 64; y up, the camera at the
 * origin looking down -z):
 *   0 the hall, where the camera stands: three portals at z = -3 into
 *   1 the middle room (the cube),
 *   2 the left room (the box; 16-bit indices),
 *   3 the right room (the sprite), through an open door; from it a portal
 *     at z = -6 through the store's door, which opens and closes, into
 *   4 the store (a crate, drawn by nobody), whose back portal leads into
 *     room 3 again: the walk goes round until its depth runs out. */
#include "demo/gbi.h"
#include "demo/level.h"
#include "demo/render.h"
#include "demo/scene.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))
#define W(address) (*(volatile u32*)(address))
#define F(address) (*(volatile float*)(address))

void demo_store_matrix(const float m[4][4], Mtx* out);
float demo_level_sine(float units);
float demo_level_cosine(float units);
void func_80014EB0(u32 room, const float* clip, u32 depth);
void demo_render_pass(u32 camera, u32 view);
void func_80039128(u32 camera);

#define ROOMS 5
#define PORTALS 6
#define OBJECTS 4

typedef struct Room {
    u32 portals;
    u32 objects;
    u32 node;
    float distance;
    u8 pad[0x30];
    float point[3];
} Room;

typedef struct Portal {
    u32 next;
    u32 room;
    u32 door;
    float plane[4];
    u8 pad0[0x34 - 0x1C];
    u32 vertices;
    u32 pad1;
    u32 indices;
    u16 triangles;
    u16 vertex_count;
    u32 pad2;
    u8 flags;
    u8 pad3[7];
} Portal;

typedef struct Object {
    u32 next;
    float radius;
    u32 bit;
    u8 pad[0x24 - 0x0C];
    float centre[3];
} Object;

typedef struct Node {
    float distances[32];
} Node;

typedef char room_layout[(sizeof(Room) == 0x4C && __builtin_offsetof(Room, point) == DEMO_ROOM_POINT) ? 1 : -1];
typedef char portal_layout[(__builtin_offsetof(Portal, triangles) == DEMO_PORTAL_TRIANGLES &&
                            __builtin_offsetof(Portal, flags) == 0x48 && __builtin_offsetof(Portal, vertices) == 0x34)
                               ? 1
                               : -1];
typedef char object_layout[__builtin_offsetof(Object, centre) == DEMO_OBJECT_CENTRE ? 1 : -1];

static Room rooms[ROOMS] __attribute__((aligned(8)));
static Portal portals[PORTALS] __attribute__((aligned(8)));
static Object objects[OBJECTS] __attribute__((aligned(8)));
static Node nodes[ROOMS] __attribute__((aligned(8)));
static float portal_vertices[PORTALS][4][3] __attribute__((aligned(8)));
static u8 byte_indices[6] __attribute__((aligned(8)));
static u16 half_indices[6] __attribute__((aligned(8)));
static u32 doors[2];
static u32 view_record[9] __attribute__((aligned(8)));
static float screen_clip[4];
static Mtx ortho_matrix;
/* The current camera's clip transform (world units x 64 to clip space) and
 * viewport, for the game's own tests. */
static float clip_matrix[4][4];
static float viewport_scale[2];
static float viewport_offset[2];

static float sqrt_float(float x) {
    float r;
    __asm__("sqrt.s %0, %1" : "=f"(r) : "f"(x));
    return r;
}

static void portal(u32 i, u32 from, u32 to, u32 door, float x0, float x1, float z, u32 wide) {
    Portal* p = &portals[i];
    p->next = rooms[from].portals;
    rooms[from].portals = (u32)p;
    p->room = (u32)&rooms[to];
    p->door = door;
    p->plane[0] = 0;
    p->plane[1] = 0;
    p->plane[2] = 1;
    p->plane[3] = -z;
    const float corners[4][2] = {{x0, -2}, {x1, -2}, {x1, 2}, {x0, 2}};
    for (u32 v = 0; v < 4; v++) {
        portal_vertices[i][v][0] = corners[v][0];
        portal_vertices[i][v][1] = corners[v][1];
        portal_vertices[i][v][2] = z;
    }
    p->vertices = (u32)portal_vertices[i];
    p->indices = wide ? (u32)half_indices : (u32)byte_indices;
    p->flags = wide ? 4 : 0;
    p->triangles = 2;
    p->vertex_count = 4;
}

static void object(u32 i, u32 room, u32 bit, float x, float y, float z, float radius) {
    Object* o = &objects[i];
    o->next = rooms[room].objects;
    rooms[room].objects = (u32)o;
    o->bit = bit;
    o->radius = radius;
    o->centre[0] = x;
    o->centre[1] = y;
    o->centre[2] = z;
}

/* The rooms, the camera record and the screen projection. */
NOINLINE void demo_visibility_prepare(void) {
    const u8 corners[6] = {0, 1, 2, 0, 2, 3};
    for (u32 i = 0; i < 6; i++) {
        byte_indices[i] = corners[i];
        half_indices[i] = corners[i];
    }
    screen_clip[0] = 0;
    screen_clip[1] = DEMO_SCENE_WIDTH;
    screen_clip[2] = 0;
    screen_clip[3] = DEMO_SCENE_HEIGHT;
    W(DEMO_RENDER_WALK_LIMIT) = DEMO_RENDER_WALK_DEPTH;
    const float points[ROOMS][3] = {{0, 0, -1}, {0, 0, -4.5f}, {-2.5f, 0, -4}, {2.5f, 0, -4.5f}, {2.5f, 0, -7}};
    for (u32 r = 0; r < ROOMS; r++) {
        rooms[r].portals = 0;
        rooms[r].objects = 0;
        for (u32 i = 0; i < 32; i++) {
            nodes[r].distances[i] = 0;
        }
        rooms[r].node = (u32)&nodes[r];
        rooms[r].distance = 40;
        for (u32 i = 0; i < 3; i++) {
            rooms[r].point[i] = points[r][i];
        }
    }
    doors[0] = 1;
    portal(0, 0, 1, 0, -1.2f, 1.0f, -3, 0);
    portal(1, 0, 2, 0, -3.5f, -1.2f, -3, 1);
    portal(2, 0, 3, (u32)&doors[0], 1.0f, 3.5f, -3, 0);
    portal(3, 3, 4, (u32)&doors[1], 1.0f, 3.5f, -6, 1);
    portal(4, 4, 3, 0, 1.0f, 3.5f, -8, 0);
    /* Where the scene draws them (demo/render.h), around their extents. */
    object(0, 1, DEMO_SEEN_CUBE, 0, 20.0f / 64, -300.0f / 64, 1.36f);
    object(1, 2, DEMO_SEEN_BOX, DEMO_RENDER_BOX_X / 64.0f, DEMO_RENDER_BOX_Y / 64.0f, DEMO_RENDER_BOX_Z / 64.0f, 0.55f);
    object(2, 3, DEMO_SEEN_SPRITE, DEMO_RENDER_SPRITE_X / 64.0f, DEMO_RENDER_SPRITE_Y / 64.0f,
           DEMO_RENDER_SPRITE_Z / 64.0f, 0.36f);
    object(3, 4, DEMO_SEEN_CRATE, 2.5f, -0.5f, -7.5f, 0.5f);

    const u32 camera = DEMO_RENDER_CAMERA;
    for (u32 at = 0; at < DEMO_RENDER_CAMERA_SIZE; at += 4) {
        W(camera + at) = 0;
    }
    F(camera + DEMO_RENDER_CAMERA_SIZE_FACTOR) = 1;
    F(camera + DEMO_RENDER_CAMERA_SCREEN + 4) = 320;
    F(camera + DEMO_RENDER_CAMERA_SCREEN + 12) = 240;
    W(DEMO_RENDER_CAMERA_LIST) = camera;
    W(DEMO_RENDER_CAMERA_ROOM) = (u32)&rooms[0];

    /* Screen pixels: x 0 to 320 left to right, y 0 to 240 top to bottom. */
    const float ortho[4][4] = {{1.0f / 160, 0, 0, 0}, {0, -1.0f / 120, 0, 0}, {0, 0, -0.1f, 0}, {-1, 1, 0, 1}};
    demo_store_matrix(ortho, &ortho_matrix);
}

/* The level's player camera, once the level has laid it: player 0's camera
 * record, which the camera builder keeps at its player's eye; 0 before. */
static u32 player_camera(void) {
    const u32 camera = W(DEMO_CAMERAS);
    return camera != 0 && W(camera + DEMO_CAMERA_PLAYER) != 0 ? camera : 0;
}

/* The player camera's lens in degrees; the base lens before the level. */
NOINLINE float demo_player_lens(void) {
    const u32 camera = player_camera();
    const float lens = camera != 0 ? F(camera + DEMO_CAMERA_LENS) : DEMO_BASE_LENS;
    return lens > 0.0f && lens < 180.0f ? lens : DEMO_BASE_LENS;
}

/* The frame's camera: the store's door, the entity the camera follows, the
 * eye of the level's player camera, and the view's projection, view matrix
 * and viewport in the world matrix frame.
 *
 * The scene's world is the level's turned half a turn about y, with the
 * player's eye at the level's start at its origin: the level's +z, which
 * the player faces there, is the scene's -z. A yaw turns the view to the
 * left, a pitch down (as the game's look hook moves them); before the
 * level, and at its start, the eye is at the origin looking down -z. */
NOINLINE void demo_camera_view(u32 camera, u32 view, u32 frame, const Mtx* projection, const float perspective[4][4],
                               const Vp* viewport) {
    doors[1] = frame % DEMO_RENDER_DOOR_PERIOD >= DEMO_RENDER_DOOR_CLOSED;
    W(camera + DEMO_RENDER_CAMERA_FOLLOWED) = frame >= DEMO_RENDER_FOLLOW_FRAME ? DEMO_RENDER_CUBE : 0;
    W(DEMO_RENDER_SEEN) = 0;
    const u32 frame_base = W(DEMO_RENDER_WORLD_FRAME);
    const u32* from = (const u32*)projection;
    for (u32 i = 0; i < 16; i++) {
        W(frame_base + view * 64 + 4 * i) = from[i];
    }
    const u32 level_camera = player_camera();
    float eye[3] = {0, 0, 0};
    float yaw = 0;
    float pitch = 0;
    if (level_camera != 0) {
        eye[0] = DEMO_LEVEL_START_X - F(level_camera + DEMO_CAMERA_EYE);
        eye[1] = F(level_camera + DEMO_CAMERA_EYE + 4) - (DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT);
        eye[2] = DEMO_LEVEL_START_Z - F(level_camera + DEMO_CAMERA_EYE + 8);
        yaw = F(level_camera + DEMO_CAMERA_YAW);
        pitch = F(level_camera + DEMO_CAMERA_PITCH);
    }
    for (u32 i = 0; i < 3; i++) {
        F(camera + DEMO_RENDER_CAMERA_EYE + 4 * i) = eye[i];
    }
    /* The view's axes in the world, as the columns of its rows: across to
     * the right, up, and back (against the view). */
    const float sa = demo_level_sine(yaw), ca = demo_level_cosine(yaw);
    const float sb = demo_level_sine(pitch), cb = demo_level_cosine(pitch);
    const float axes[3][3] = {{ca, -sa * sb, sa * cb}, {0, cb, sb}, {-sa, -ca * sb, ca * cb}};
    float view_matrix[4][4];
    for (u32 r = 0; r < 3; r++) {
        for (u32 c = 0; c < 3; c++) {
            view_matrix[r][c] = axes[r][c];
        }
        view_matrix[r][3] = 0;
    }
    for (u32 c = 0; c < 3; c++) {
        view_matrix[3][c] = -(eye[0] * 64 * axes[0][c] + eye[1] * 64 * axes[1][c] + eye[2] * 64 * axes[2][c]);
    }
    view_matrix[3][3] = 1;
    demo_store_matrix(view_matrix, (Mtx*)(frame_base + DEMO_RENDER_FRAME_VIEWS + view * 64));
    const u16* vp = (const u16*)viewport;
    u16* to = (u16*)(frame_base + DEMO_RENDER_FRAME_VIEWPORTS + view * 16);
    for (u32 i = 0; i < 8; i++) {
        to[i] = vp[i];
    }
    for (u32 r = 0; r < 4; r++) {
        for (u32 c = 0; c < 4; c++) {
            float sum = 0;
            for (u32 k = 0; k < 4; k++) {
                sum += view_matrix[r][k] * perspective[k][c];
            }
            clip_matrix[r][c] = sum;
        }
    }
    viewport_scale[0] = (s16)vp[0] / 4.0f;
    viewport_scale[1] = (s16)vp[1] / 4.0f;
    viewport_offset[0] = (s16)vp[4] / 4.0f - F(camera + DEMO_RENDER_CAMERA_SHIFT);
    viewport_offset[1] = (s16)vp[5] / 4.0f - F(camera + DEMO_RENDER_CAMERA_SHIFT + 4);
}

#define CURSOR (*(Gfx* volatile*)DEMO_RENDER_CURSOR)

/* The view's projection load and camera multiply at the cursor; the load's
 * address. */
NOINLINE Gfx* demo_write_projection(u32 view) {
    const u32 frame_base = W(DEMO_RENDER_WORLD_FRAME);
    Gfx* c = CURSOR;
    Gfx* load = c;
    gsp_matrix(&c, (const Mtx*)(frame_base + view * 64), G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    gsp_matrix(&c, (const Mtx*)(frame_base + DEMO_RENDER_FRAME_VIEWS + view * 64),
               G_MTX_PROJECTION | G_MTX_MUL | G_MTX_NOPUSH);
    CURSOR = c;
    return load;
}

/* The screen projection's load alone at the cursor; its address. */
NOINLINE Gfx* demo_write_screen_projection(void) {
    Gfx* c = CURSOR;
    Gfx* load = c;
    gsp_matrix(&c, &ortho_matrix, G_MTX_PROJECTION | G_MTX_LOAD | G_MTX_NOPUSH);
    CURSOR = c;
    return load;
}

/* The render-camera pass of view 0 for frame `frame`, then the screen
 * projection's writer. */
NOINLINE void demo_visibility_frame(u32 frame, const Mtx* projection, const float perspective[4][4],
                                    const Vp* viewport) {
    demo_camera_view(DEMO_RENDER_CAMERA, 0, frame, projection, perspective, viewport);
    demo_render_pass(DEMO_RENDER_CAMERA, 0);
}

NOINLINE void demo_screen_projection(void) { func_80039128(W(DEMO_RENDER_CAMERA_LIST)); }

/* ------------------------------------------------------------ the walk's parts */

/* The walk's first room and clip rectangle, and the view record. */
NOINLINE u32 demo_walk_start(void) {
    view_record[DEMO_VIEW_RECORD_CLIP / 4] = (u32)screen_clip;
    return W(DEMO_RENDER_CAMERA_ROOM);
}
NOINLINE const float* demo_walk_screen(void) { return screen_clip; }
NOINLINE u32 demo_walk_view_record(const float* clip) {
    view_record[DEMO_VIEW_RECORD_CLIP / 4] = (u32)clip;
    return (u32)view_record;
}
NOINLINE void demo_walk_seen(u32 object, u32 visible) {
    if (visible) {
        W(DEMO_RENDER_SEEN) |= ((const Object*)object)->bit;
    }
}
NOINLINE u32 demo_door_open(u32 door) { return W(door); }

/* Clip coordinates (x, y, w) of a point (world units). */
static void to_clip(const float p[3], float out[3]) {
    const u32 columns[3] = {0, 1, 3};
    for (u32 k = 0; k < 3; k++) {
        const u32 c = columns[k];
        out[k] = p[0] * 64 * clip_matrix[0][c] + p[1] * 64 * clip_matrix[1][c] + p[2] * 64 * clip_matrix[2][c] +
                 clip_matrix[3][c];
    }
}

/* The game's object test: the sphere at centre with the radius (its bits)
 * against the view record's clip rectangle, for the current camera. */
NOINLINE u32 demo_sphere_visible(const float* centre, u32 radius_bits, u32 record, u32 camera) {
    union {
        u32 bits;
        float value;
    } radius = {radius_bits};
    (void)camera;
    const float* clip = (const float*)W(record + DEMO_VIEW_RECORD_CLIP);
    const float planes[5][3] = {
        {1, 0, -(clip[0] - viewport_offset[0]) / viewport_scale[0]},
        {-1, 0, (clip[1] - viewport_offset[0]) / viewport_scale[0]},
        {0, 1, -(viewport_offset[1] - clip[3]) / viewport_scale[1]},
        {0, -1, (viewport_offset[1] - clip[2]) / viewport_scale[1]},
        {0, 0, 1},
    };
    for (u32 p = 0; p < 5; p++) {
        /* The plane's largest value over the sphere's box. */
        float best = -1e30f;
        for (u32 corner = 0; corner < 8; corner++) {
            float point[3];
            for (u32 i = 0; i < 3; i++) {
                point[i] = centre[i] + ((corner >> i) & 1 ? radius.value : -radius.value);
            }
            float c[3];
            to_clip(point, c);
            const float value = planes[p][0] * c[0] + planes[p][1] * c[1] + planes[p][2] * c[2];
            if (value > best) {
                best = value;
            }
        }
        if (best < 0) {
            return 0;
        }
    }
    return 1;
}

/* The distance from the camera's eye to the room's point. */
NOINLINE float demo_room_distance(u32 room) {
    const u32 camera = W(DEMO_RENDER_CAMERA_LIST);
    float sum = 0;
    for (u32 i = 0; i < 3; i++) {
        const float d = F(room + DEMO_ROOM_POINT + 4 * i) - F(camera + DEMO_RENDER_CAMERA_EYE + 4 * i);
        sum += d * d;
    }
    return sqrt_float(sum);
}

/* The portal's plane at the camera's eye. */
NOINLINE float demo_portal_plane(u32 portal_record) {
    const Portal* p = (const Portal*)portal_record;
    const u32 camera = W(DEMO_RENDER_CAMERA_LIST);
    float value = p->plane[3];
    for (u32 i = 0; i < 3; i++) {
        value += p->plane[i] * F(camera + DEMO_RENDER_CAMERA_EYE + 4 * i);
    }
    return value;
}

/* The game's projection of the portal's triangle `index` within clip: its
 * screen rectangle joins the frame's accumulated one (at +144: left, right,
 * top, bottom) and marks the portal seen (the byte at +0xA7); the node of
 * the room beyond takes the plane distance. */
NOINLINE void demo_project_triangle(u32 portal_record, u32 index, const float* clip, u32 frame) {
    const Portal* p = (const Portal*)portal_record;
    float left = 1e30f, right = -1e30f, top = 1e30f, bottom = -1e30f;
    u32 behind = 0;
    for (u32 k = 0; k < 3; k++) {
        const u32 at = index * 3 + k;
        const u32 v = (p->flags & 4) ? ((const u16*)p->indices)[at] : ((const u8*)p->indices)[at];
        float c[3];
        to_clip((const float*)(p->vertices + 12 * v), c);
        if (c[2] <= 0.001f) {
            behind = 1;
            continue;
        }
        const float x = viewport_offset[0] + viewport_scale[0] * c[0] / c[2];
        const float y = viewport_offset[1] - viewport_scale[1] * c[1] / c[2];
        left = x < left ? x : left;
        right = x > right ? x : right;
        top = y < top ? y : top;
        bottom = y > bottom ? y : bottom;
    }
    if (behind) {
        left = clip[0];
        right = clip[1];
        top = clip[2];
        bottom = clip[3];
    }
    left = left > clip[0] ? left : clip[0];
    right = right < clip[1] ? right : clip[1];
    top = top > clip[2] ? top : clip[2];
    bottom = bottom < clip[3] ? bottom : clip[3];
    if (left < right && top < bottom) {
        volatile float* sum = (volatile float*)(frame + 144);
        if (sum[0] < sum[1] && sum[2] < sum[3]) {
            sum[0] = left < sum[0] ? left : sum[0];
            sum[1] = right > sum[1] ? right : sum[1];
            sum[2] = top < sum[2] ? top : sum[2];
            sum[3] = bottom > sum[3] ? bottom : sum[3];
        } else {
            sum[0] = left;
            sum[1] = right;
            sum[2] = top;
            sum[3] = bottom;
        }
        *(volatile u8*)(frame + 0xA7) = 1;
    }
}

/* The node's four distances after a triangle: the plane distance joins
 * them, the largest stands for all. */
NOINLINE void demo_node_distance(u32 node, float plane) {
    volatile float* d = (volatile float*)node;
    d[20] = plane;
    float largest = d[2];
    largest = d[11] > largest ? d[11] : largest;
    largest = d[20] > largest ? d[20] : largest;
    d[2] = d[11] = d[20] = d[29] = largest;
}

/* The accumulated rectangle within clip, into out; 0 when empty. */
NOINLINE u32 demo_clip_intersect(const float* sum, const float* clip, float* out) {
    out[0] = sum[0] > clip[0] ? sum[0] : clip[0];
    out[1] = sum[1] < clip[1] ? sum[1] : clip[1];
    out[2] = sum[2] > clip[2] ? sum[2] : clip[2];
    out[3] = sum[3] < clip[3] ? sum[3] : clip[3];
    return out[0] < out[1] && out[2] < out[3];
}
