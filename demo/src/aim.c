/* The game's line-of-sight routine (demo/level.h): a segment against the
 * room's walls, floor and ceiling, as triangles, and against the level's
 * characters. No sites: the host casts its aim ray through it. */
#include "demo/level.h"
#include "demo/ultra.h"

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))
#define F(address) (*(volatile float*)(address))

typedef struct {
    float x, y, z;
} vec3;

static vec3 sub(vec3 a, vec3 b) { return (vec3){a.x - b.x, a.y - b.y, a.z - b.z}; }
static vec3 cross(vec3 a, vec3 b) {
    return (vec3){a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static vec3 load(u32 address) { return (vec3){F(address), F(address + 4), F(address + 8)}; }

/* Where along from + t * ray the segment meets the triangle (t in [0, 1]),
 * else -1. */
static float meet_triangle(vec3 from, vec3 ray, vec3 a, vec3 b, vec3 c) {
    const vec3 e1 = sub(b, a);
    const vec3 e2 = sub(c, a);
    const vec3 p = cross(ray, e2);
    const float det = dot(e1, p);
    if (det > -1e-9f && det < 1e-9f) {
        return -1.0f;
    }
    const float inverse = 1.0f / det;
    const vec3 s = sub(from, a);
    const float u = dot(s, p) * inverse;
    if (u < 0.0f || u > 1.0f) {
        return -1.0f;
    }
    const vec3 q = cross(s, e1);
    const float v = dot(ray, q) * inverse;
    if (v < 0.0f || u + v > 1.0f) {
        return -1.0f;
    }
    const float t = dot(e2, q) * inverse;
    return t >= 0.0f && t <= 1.0f ? t : -1.0f;
}

void demo_level_wall_vertex(u32 wall, u32 index, float* out);

static vec3 wall_vertex(u32 wall, u32 index) {
    float p[3];
    demo_level_wall_vertex(wall, index, p);
    return (vec3){p[0], p[1], p[2]};
}

/* Where the segment first meets the sphere, else -1. */
static float meet_sphere(vec3 from, vec3 ray, vec3 centre, float radius) {
    const vec3 m = sub(from, centre);
    const float a = dot(ray, ray);
    const float b = dot(m, ray);
    const float c = dot(m, m) - radius * radius;
    const float discriminant = b * b - a * c;
    if (a <= 0.0f || discriminant < 0.0f) {
        return -1.0f;
    }
    /* The nearer root by Newton's iteration on the square root. */
    float root = discriminant > 1.0f ? discriminant : 1.0f;
    for (u32 i = 0; i < 24; i++) {
        root = 0.5f * (root + discriminant / root);
    }
    const float t = (-b - root) / a;
    return t >= 0.0f && t <= 1.0f ? t : -1.0f;
}

/* The segment from the point at `from_at` to the point at `to_at` in the
 * room record `room`: the first thing it meets (the grapple's walls as
 * objects, kind 1, the object word the wall), the characters too when
 * flag bit 0 is set, all but the character `ignored`. On a hit v0 is 0, the hit
 * record holds the point, the surface's normal (not normalised) and its
 * surface word, and the kind word 2 for a character (0 for the room); the
 * game's object and actor words say what was hit. v0 1 when nothing was. */
__attribute__((noinline)) u32 demo_level_line_of_sight(u32 from_at, u32 to_at, u32 room, u32 record, u32 kind_at,
                                                       u32 ignored, u32 flag) {
    const vec3 from = load(from_at);
    const vec3 ray = sub(load(to_at), from);
    const float x0 = F(room + DEMO_ROOM_MIN_X), x1 = F(room + DEMO_ROOM_MAX_X);
    const float z0 = F(room + DEMO_ROOM_MIN_Z), z1 = F(room + DEMO_ROOM_MAX_Z);
    const float y0 = F(room + DEMO_ROOM_FLOOR), y1 = F(room + DEMO_ROOM_CEILING);
    /* The box's eight corners; each face two triangles wound to face in. */
    const vec3 corner[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1},
                            {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
    static const u8 faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
    float best = 2.0f;
    vec3 normal = {0.0f, 0.0f, 0.0f};
    u32 surface = 0;
    u32 actor_hit = 0;
    for (u32 f = 0; f < 6; f++) {
        for (u32 k = 0; k < 2; k++) {
            const vec3 a = corner[faces[f][0]];
            const vec3 b = corner[faces[f][1 + k]];
            const vec3 c = corner[faces[f][2 + k]];
            const float t = meet_triangle(from, ray, a, b, c);
            if (t >= 0.0f && t < best) {
                best = t;
                normal = cross(sub(b, a), sub(c, a));
                surface = DEMO_ROOM_SURFACE + 2 * f + k;
                actor_hit = 0;
            }
        }
    }
    u32 object_hit = 0;
    const u32 walls = W(DEMO_LEVEL_WALLS);
    for (u32 i = 0; i < walls && i < DEMO_LEVEL_WALL_COUNT; i++) {
        const u32 wall = DEMO_LEVEL_WALL_RECORDS + i * DEMO_WALL_SIZE;
        for (u32 k = 0; k < 2; k++) {
            const vec3 a = wall_vertex(wall, 0);
            const vec3 b = wall_vertex(wall, 1 + k);
            const vec3 c = wall_vertex(wall, 2 + k);
            const float t = meet_triangle(from, ray, a, b, c);
            if (t >= 0.0f && t < best) {
                best = t;
                normal = cross(sub(b, a), sub(c, a));
                surface = DEMO_ROOM_SURFACE + 0x100 + 2 * i + k;
                object_hit = wall;
            }
        }
    }
    const u32 actors = W(DEMO_LEVEL_ACTORS);
    for (u32 i = 0; (flag & 1) != 0 && i < actors && i < DEMO_LEVEL_ACTOR_CAPACITY; i++) {
        const u32 actor = W(DEMO_LEVEL_ACTORS + 4 + 4 * i);
        if (actor == 0 || actor == ignored) {
            continue;
        }
        vec3 centre = load(actor + DEMO_PLAYER_POSITION);
        centre.y += DEMO_ACTOR_HEIGHT;
        const float t = meet_sphere(from, ray, centre, DEMO_ACTOR_RADIUS);
        if (t >= 0.0f && t < best) {
            best = t;
            const vec3 at = {from.x + t * ray.x, from.y + t * ray.y, from.z + t * ray.z};
            normal = sub(at, centre);
            surface = 0;
            actor_hit = actor;
            object_hit = 0;
        }
    }
    W(DEMO_HIT_OBJECT) = object_hit;
    W(DEMO_HIT_ACTOR) = actor_hit;
    if (best > 1.0f) {
        return 1;
    }
    F(record + 0) = from.x + best * ray.x;
    F(record + 4) = from.y + best * ray.y;
    F(record + 8) = from.z + best * ray.z;
    F(record + 0x10) = normal.x;
    F(record + 0x14) = normal.y;
    F(record + 0x18) = normal.z;
    W(record + 0x1C) = surface;
    W(kind_at) = actor_hit != 0 ? 2 : object_hit != 0 ? 1 : 0;
    return 0;
}

/* The routine at the release's address (a0-a3 and five stack words: the
 * kind word's address, a word it does not use, the character it passes,
 * the flag and a word it does not use). */
u32 func_800158A4(u32 from_at, u32 to_at, u32 room, u32 record, u32 kind_at, u32 unused, u32 ignored, u32 flag,
                  u32 ninth) {
    (void)unused;
    (void)ninth;
    return demo_level_line_of_sight(from_at, to_at, room, record, kind_at, ignored, flag);
}
