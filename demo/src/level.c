/* The level's C part (demo/level.h): the level start, the controller latch,
 * the tick's body with the script, and what the routines of level.S call.
 * Nothing here calls the operating system but the latch. */
#include "demo/controller.h"
#include "demo/level.h"
#include "demo/log.h"
#include "demo/ultra.h"
#include "demo_layout.h"

#define NOINLINE __attribute__((noinline))

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))
#define B(address) (*(volatile u8*)(address))
#define F(address) (*(volatile float*)(address))

/* The routines of level.S. */
void func_80065D90(u32 player);
void func_80069DCC(u32 player, const float* displacement);
void func_8007092C(u32 player);
void func_80070B40(u32 player);
float func_80081B44(u32 player, u32 first, u32 second);
void func_800515D0(u32 player, u32 wall, u32 triangle);
void func_800294E4(u32 child);
/* queries.S, queries.c */
void func_8006832C(u32 player);
void func_800072B8(void);
void demo_level_lay_queries(void);
void demo_level_start_clock(void);
void demo_level_hud(void);
void demo_level_goggles(u32 player, u32 kind);
void demo_level_drain(u32 player, u32 amount);
void demo_level_pause(u32 open);
/* ui.c */
void demo_ui_raise_prompts(u32 lines);
void demo_ui_toggle_prompts(void);
/* rules.S */
void func_8006D2E4(u32 actor, float damage);
void func_8006899C(u32 player);
/* rules.c */
void demo_level_lay_rules(void);
void demo_level_shoot(u32 target);
void demo_level_guide(u32 item);
void demo_level_blast(void);
void demo_level_spawn(void);
void demo_level_corpse(u32 updates);
void demo_level_crouch(u32 height);
void func_80064630(u32 player);
void func_80064A18(u32 player, u32 darts);
void demo_level_pickup(u32 argument);
void demo_level_laser(u32 shots);
void demo_level_reload(u32 item);
void func_800673EC(u32 player);
void func_80070CA4(u32 player);
void func_80070730(u32 body, u32 item);
void func_80069BC8(u32 player, u32 under_water);
void func_80038000(u32 camera);
void func_800484F8(u32 camera);
void func_8006F974(u32 player);
float func_8006F90C(u32 camera);
float func_8006591C(u32 player);
void func_80022118(u32 player, u32 setting);
/* The program's level loader (program.c). */
void demo_load_level(void* ram, u32 rom_start, u32 rom_end);

static void lay_walls(u32 laid);
static void lay_floor_surface(void);

static void clear(u32 address, u32 size) {
    for (u32 i = 0; i < size; i += 4) {
        W(address + i) = 0;
    }
}

static void count(u32 field) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    record[field] += 1;
}

/* ------------------------------------------------------------ the start */

/* Player 0's values in the level record. */
static void write_record(void) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    volatile float* values = (volatile float*)DEMO_LEVEL_RECORD;
    const u32 player = W(DEMO_PLAYERS);
    if (player == 0) {
        return;
    }
    values[DEMO_LEVEL_FIELD_POSITION_X] = F(player + DEMO_PLAYER_POSITION);
    values[DEMO_LEVEL_FIELD_POSITION_Y] = F(player + DEMO_PLAYER_POSITION + 4);
    values[DEMO_LEVEL_FIELD_POSITION_Z] = F(player + DEMO_PLAYER_POSITION + 8);
    values[DEMO_LEVEL_FIELD_YAW] = F(player + DEMO_PLAYER_YAW);
    values[DEMO_LEVEL_FIELD_PITCH] = F(player + DEMO_PLAYER_PITCH);
    values[DEMO_LEVEL_FIELD_HEALTH] = F(player + DEMO_PLAYER_HEALTH);
    values[DEMO_LEVEL_FIELD_ARMOUR] = F(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_ARMOUR);
    record[DEMO_LEVEL_FIELD_ITEM] = B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_ITEM);
    record[DEMO_LEVEL_FIELD_INVULNERABLE] = W(DEMO_CHEAT_INVULNERABILITY);
    record[DEMO_LEVEL_FIELD_ALL_WEAPONS] = B(DEMO_CHEAT_ALL_WEAPONS);
    record[DEMO_LEVEL_FIELD_ALL_GADGETS] = B(DEMO_CHEAT_ALL_GADGETS);
    record[DEMO_LEVEL_FIELD_ALL_MISSIONS] = B(DEMO_CHEAT_ALL_MISSIONS);
}

/* The common world initialiser: lays every record of the world at its
 * address, player 0 standing in the middle of the room, facing +z, with its
 * inventory, and the release's tables and state words for a level in
 * single-player play; the level's script and record are left as they are. */
void demo_ui_lay(u32 body);

NOINLINE void func_800449A0(void) {
    clear(DEMO_LEVEL_PLAYER, DEMO_LEVEL_HUD + 0x20 - DEMO_LEVEL_PLAYER);
    lay_walls(0);
    lay_floor_surface();
    clear(DEMO_PLAYER_SETTINGS - 4, 4 + 4 * DEMO_PLAYER_SETTINGS_STRIDE);
    const u32 room = DEMO_LEVEL_ROOM;
    F(room + DEMO_ROOM_MIN_X) = -DEMO_LEVEL_ROOM_HALF_WIDTH;
    F(room + DEMO_ROOM_MAX_X) = DEMO_LEVEL_ROOM_HALF_WIDTH;
    F(room + DEMO_ROOM_MIN_Z) = -DEMO_LEVEL_ROOM_HALF_WIDTH;
    F(room + DEMO_ROOM_MAX_Z) = DEMO_LEVEL_ROOM_HALF_WIDTH;
    F(room + DEMO_ROOM_FLOOR) = 0.0f;
    F(room + DEMO_ROOM_CEILING) = DEMO_LEVEL_CEILING_HEIGHT;
    F(DEMO_LEVEL_FLOOR + DEMO_FLOOR_HEIGHT_A) = 0.0f;
    F(DEMO_LEVEL_FLOOR + DEMO_FLOOR_HEIGHT_B) = 0.0f;
    F(DEMO_LEVEL_CEILING + DEMO_CEILING_HEIGHT) = DEMO_LEVEL_CEILING_HEIGHT;

    const u32 player = DEMO_LEVEL_PLAYER;
    W(player + DEMO_PLAYER_ROOM) = room;
    F(player + DEMO_PLAYER_POSITION) = DEMO_LEVEL_START_X;
    F(player + DEMO_PLAYER_POSITION + 4) = DEMO_LEVEL_STAND_HEIGHT;
    F(player + DEMO_PLAYER_POSITION + 8) = DEMO_LEVEL_START_Z;
    W(player + DEMO_PLAYER_HAND) = DEMO_LEVEL_HAND;
    W(player + DEMO_PLAYER_BODY) = DEMO_LEVEL_BODY;
    F(player + DEMO_PLAYER_HEALTH) = DEMO_LEVEL_HEALTH;
    H(player + DEMO_PLAYER_KIND) = 2;
    H(player + DEMO_PLAYER_ACTION) = 1;
    H(player + DEMO_PLAYER_PHASE) = 0;

    const u32 hand = DEMO_LEVEL_HAND;
    W(hand + DEMO_HAND_FLOOR) = DEMO_LEVEL_FLOOR;
    W(hand + DEMO_HAND_CEILING) = DEMO_LEVEL_CEILING;
    H(hand + DEMO_HAND_SUPPORT) = 0x0008;
    B(hand + DEMO_HAND_ITEM) = DEMO_LEVEL_HELD_ITEM;
    F(hand + DEMO_HAND_STAND_HEIGHT) = DEMO_LEVEL_STAND_HEIGHT;

    const u32 body = DEMO_LEVEL_BODY;
    F(body + DEMO_BODY_EYE + 4) = DEMO_LEVEL_EYE_HEIGHT;
    F(body + DEMO_BODY_ZOOM) = 1.0f;
    F(body + DEMO_BODY_ARMOUR) = DEMO_LEVEL_ARMOUR;
    W(body + DEMO_BODY_WEAPON_STATE) = DEMO_LEVEL_WEAPON_STATE;
    B(body + DEMO_BODY_PLAYER) = 0;
    W(body + DEMO_BODY_HUD) = DEMO_LEVEL_HUD;
    func_80064630(player);

    const u32 camera = DEMO_LEVEL_CAMERA;
    F(camera + DEMO_CAMERA_EYE) = DEMO_LEVEL_START_X;
    F(camera + DEMO_CAMERA_EYE + 4) = DEMO_LEVEL_STAND_HEIGHT + DEMO_LEVEL_EYE_HEIGHT;
    F(camera + DEMO_CAMERA_EYE + 8) = DEMO_LEVEL_START_Z;
    F(camera + DEMO_CAMERA_LENS) = 60.0f;
    F(camera + DEMO_CAMERA_NEAR) = 0.1f;
    F(camera + DEMO_CAMERA_FAR) = 1000.0f;
    W(camera + DEMO_CAMERA_ROOM) = room;
    W(camera + DEMO_CAMERA_PLAYER) = player;

    for (u32 p = 0; p < 4; p++) {
        W(DEMO_PLAYERS + 4 * p) = p == 0 ? player : 0;
        W(DEMO_CAMERAS + 4 * p) = p == 0 ? camera : 0;
        W(DEMO_BODIES + 4 * p) = p == 0 ? body : 0;
    }
    H(DEMO_OVERLAY_NUMBER) = 17;
    B(DEMO_ATTRACT_FLAG) = 0;
    W(DEMO_MULTIPLAYER) = 0;
    B(DEMO_DIFFICULTY) = 1;
    W(DEMO_MENU_OBJECT) = 0;
    F(DEMO_LOOK_YAW) = 0.0f;
    /* The profile's cheat flags: what its load routines copy. */
    W(DEMO_LEVEL_PROFILE_CHEATS) = 1;
    B(DEMO_LEVEL_PROFILE_CHEATS + 4) = 0;
    B(DEMO_LEVEL_PROFILE_CHEATS + 5) = 1;
    B(DEMO_LEVEL_PROFILE_CHEATS + 6) = 0;
    W(DEMO_MENU_MANAGER) = DEMO_LEVEL_MENU_MANAGER;
    clear(DEMO_LEVEL_MENU_MANAGER, DEMO_LEVEL_MENU_MANAGER_SIZE);
    demo_level_lay_queries();
    demo_level_lay_rules();
    demo_ui_lay(body);
    /* The world is laid: per-session state of before is stale. */
    DEMO_SITE(world_initialised);
}

/* The inventory setup's body (func_80064630 in rules.S): the player's
 * inventory with its weapons' rounds, its gadgets and its laser counter. */
NOINLINE void demo_level_setup_inventory(u32 player) {
    const u32 body = W(player + DEMO_PLAYER_BODY);
    static const u8 inventory[] = DEMO_LEVEL_INVENTORY;
    static const u8 slots[] = DEMO_INVENTORY_SLOTS;
    for (u32 i = 0; i < sizeof(inventory); i++) {
        H(body + DEMO_BODY_INVENTORY + 2 * i) = (u16)(1u << 8 | inventory[i]);
        B(body + DEMO_BODY_OWNED + 8 * slots[inventory[i]]) = 1;
    }
    static const u8 goggles[] = DEMO_LEVEL_GOGGLES;
    for (u32 i = 0; i < sizeof(goggles); i++) {
        H(body + DEMO_BODY_INVENTORY + 2 * (sizeof(inventory) + i)) = (u16)(1u << 8 | goggles[i]);
    }
    static const u8 loaded[] = DEMO_LEVEL_LOADED_WEAPONS;
    for (u32 i = 0; i < sizeof(loaded); i++) {
        H(body + DEMO_BODY_ROUNDS + 2 * B(DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * loaded[i] + 0x80)) = DEMO_LEVEL_ROUNDS;
    }
    static const u8 gadgets[] = DEMO_LEVEL_GADGETS;
    for (u32 i = 0; i < sizeof(gadgets); i++) {
        B(body + DEMO_BODY_OWNED + 8 * gadgets[i]) = DEMO_LEVEL_GADGET_COUNT;
    }
    W(body + DEMO_BODY_AMMUNITION) = DEMO_LEVEL_LASER_CHARGE;
}

/* The weapon state machine's body (func_800673EC in rules.S): the hand's
 * incoming item is raised. */
NOINLINE void demo_level_raise_weapon(u32 player) {
    const u32 hand = W(player + DEMO_PLAYER_HAND);
    const u32 incoming = B(hand + DEMO_HAND_INCOMING);
    if (incoming != 0) {
        B(hand + DEMO_HAND_ITEM) = (u8)incoming;
        B(hand + DEMO_HAND_INCOMING) = 0;
    }
}

/* The item removal's body (func_80070730 in rules.S): the body's first
 * entry of the inventory item goes, and the weapon slot it uses is no
 * longer owned. */
NOINLINE void demo_level_remove_item(u32 body, u32 item) {
    item &= 0xFF;
    if (item >= DEMO_INVENTORY_ITEM_COUNT) {
        return;
    }
    for (u32 i = 0; i < DEMO_INVENTORY_ENTRIES; i++) {
        if (H(body + DEMO_BODY_INVENTORY + 2 * i) == (1u << 8 | item)) {
            H(body + DEMO_BODY_INVENTORY + 2 * i) = 0;
            break;
        }
    }
    const u32 slot = H(DEMO_INVENTORY_ITEMS + DEMO_INVENTORY_ITEM_SIZE * item + 6);
    if (slot < DEMO_ITEM_COUNT) {
        B(body + DEMO_BODY_OWNED + 8 * slot) = 0;
    }
}

/* The level start (no operating-system call): an empty script and record,
 * the world. */
NOINLINE void demo_level_start(void) {
    clear(DEMO_LEVEL_SCRIPT, 8 + 4 * DEMO_LEVEL_SCRIPT_CAPACITY);
    clear(DEMO_LEVEL_RECORD, 4 * DEMO_LEVEL_RECORD_WORDS);
    func_800449A0();
    demo_level_start_clock();
    W(DEMO_LEVEL_SCRIPT) = DEMO_LEVEL_SCRIPT_BUILT_IN;
    write_record();
}

/* ------------------------------------------------------------ the latch */

/* The controller latch: reads the controllers (initialising them at the
 * first read) and keeps channel 0's pad in its record (demo/controller.h)
 * and where the release latches it. The read's message is there by the time
 * the start returns, so taking it never waits. */
NOINLINE void func_80011950(void) {
    static OSMesgQueue si_queue;
    static OSMesg si_messages[1];
    static OSContStatus statuses[4];
    static OSContPad pads[4];
    static u8 present;
    static u32 ready;
    volatile u32* record = (volatile u32*)DEMO_PAD_RECORD;
    OSMesg message;
    if (!ready) {
        osCreateMesgQueue(&si_queue, si_messages, 1);
        osSetEventMesg(OS_EVENT_SI, &si_queue, (OSMesg)0);
        osContInit(&si_queue, &present, statuses);
        ready = 1;
    }
    osContStartReadData(&si_queue);
    osRecvMesg(&si_queue, &message, OS_MESG_NOBLOCK);
    osContGetReadData(pads);
    record[0] = DEMO_PAD_WORD(pads[0].button, pads[0].stick_x, pads[0].stick_y);
    record[1] += 1;
    record[2] = pads[0].errno_;

    const u16 held = H(DEMO_GAME_BUTTONS);
    H(DEMO_RAW_PAD) = pads[0].button;
    B(DEMO_RAW_PAD + 2) = (u8)pads[0].stick_x;
    B(DEMO_RAW_PAD + 3) = (u8)pads[0].stick_y;
    H(DEMO_GAME_BUTTONS) = pads[0].button;
    H(DEMO_GAME_BUTTONS + 2) = (u16)(pads[0].button & ~held);
    H(DEMO_GAME_STICK) = (u16)(s16)pads[0].stick_x;
    H(DEMO_GAME_STICK + 2) = (u16)(s16)pads[0].stick_y;
    /* The controller is latched: the host's latch trace and attract hooks. */
    DEMO_SITE(latch);
}

/* ------------------------------------------------------------ the tick */

/* A turn is 4096 units. Sine and cosine by their Taylor series on
 * [-pi, pi], exact at 0. */
static float radians(float units) {
    while (units >= 2048.0f) {
        units -= 4096.0f;
    }
    while (units < -2048.0f) {
        units += 4096.0f;
    }
    return units * (3.14159265f / 2048.0f);
}

float demo_level_sine(float units) {
    const float x = radians(units);
    const float x2 = x * x;
    return x *
           (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f * (1.0f - x2 / 72.0f * (1.0f - x2 / 110.0f)))));
}

float demo_level_cosine(float units) {
    const float x = radians(units);
    const float x2 = x * x;
    return 1.0f - x2 / 2.0f * (1.0f - x2 / 12.0f * (1.0f - x2 / 30.0f * (1.0f - x2 / 56.0f * (1.0f - x2 / 90.0f))));
}

/* The game's own axis query, when the host does not answer it: the latched
 * stick, forward for the pair (0, 1) and leftward for (2, 3). */
NOINLINE float demo_level_own_axis(u32 player, u32 first, u32 second) {
    count(DEMO_LEVEL_FIELD_OWN_AXIS);
    if (player != 0) {
        return 0.0f;
    }
    if (first == 0 && second == 1) {
        return (float)(s16)H(DEMO_GAME_STICK + 2) / DEMO_LEVEL_STICK_RANGE;
    }
    if (first == 2 && second == 3) {
        return -(float)(s16)H(DEMO_GAME_STICK) / DEMO_LEVEL_STICK_RANGE;
    }
    return 0.0f;
}

/* The tick's displacement of a player from the two axis queries: forward
 * along the yaw, strafe to its right, DEMO_LEVEL_SPEED for a full axis. The
 * yaw turns the player to its left (from +z towards +x, y up), so its
 * right is (-cos, 0, sin) of the yaw. */
static void displacement(u32 slot, u32 player, float* out) {
    const float forward = func_80081B44(slot, 0, 1);
    const float strafe = -func_80081B44(slot, 2, 3);
    const float yaw = F(player + DEMO_PLAYER_YAW);
    const float s = demo_level_sine(yaw);
    const float c = demo_level_cosine(yaw);
    out[0] = DEMO_LEVEL_SPEED * (forward * s - strafe * c);
    out[1] = 0.0f;
    out[2] = DEMO_LEVEL_SPEED * (forward * c + strafe * s);
}

/* One axis of the walk: the step from `at`, cut where it would leave
 * [low, high]; from outside, no step further out. */
static float bounded_step(float at, float step, float low, float high) {
    if (step > 0.0f && at + step > high) {
        return at < high ? high - at : 0.0f;
    }
    if (step < 0.0f && at + step < low) {
        return at > low ? low - at : 0.0f;
    }
    return step;
}

/* The walk kept inside the hall (DEMO_LEVEL_HALL_*). */
static void bound_walk(u32 player, float* moved) {
    const float r = DEMO_LEVEL_PLAYER_RADIUS;
    moved[0] =
        bounded_step(F(player + DEMO_PLAYER_POSITION), moved[0], DEMO_LEVEL_HALL_MIN_X + r, DEMO_LEVEL_HALL_MAX_X - r);
    moved[2] = bounded_step(F(player + DEMO_PLAYER_POSITION + 8), moved[2], DEMO_LEVEL_HALL_MIN_Z + r,
                            DEMO_LEVEL_HALL_MAX_Z - r);
}

/* The player's item that follows the held one among the inventory's
 * entries that are owned weapons (weapons set) or gadgets, wrapping at the
 * end; the first when the held item is none of them; 0 when there is none. */
NOINLINE u32 demo_level_next_item(u32 player, u32 weapons) {
    const u32 body = W(player + DEMO_PLAYER_BODY);
    const u32 held = B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_ITEM);
    u32 first = 0;
    u32 after_held = 0;
    u32 seen_held = 0;
    for (u32 i = 0; i < DEMO_INVENTORY_ENTRIES; i++) {
        const u32 entry = H(body + DEMO_BODY_INVENTORY + 2 * i);
        const u32 item = entry & 0xFF;
        if (entry >> 8 != 1 || item == 0 || item >= DEMO_INVENTORY_ITEM_COUNT) {
            continue;
        }
        const u32 slot = H(DEMO_INVENTORY_ITEMS + DEMO_INVENTORY_ITEM_SIZE * item + 6);
        if (slot == 0 || slot >= DEMO_ITEM_COUNT || B(body + DEMO_BODY_OWNED + 8 * slot) == 0) {
            continue;
        }
        const u32 weapon = (s16)H(DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * slot) < 0;
        if (weapon != (weapons != 0)) {
            continue;
        }
        if (first == 0) {
            first = slot;
        }
        if (seen_held && after_held == 0) {
            after_held = slot;
        }
        if (slot == held) {
            seen_held = 1;
        }
    }
    return after_held != 0 ? after_held : first;
}

/* The end of a transition of the player record: the incoming item becomes
 * the held one. Counts the field when there was one. */
static void equip(u32 player, u32 field) {
    const u32 hand = W(player + DEMO_PLAYER_HAND);
    const u32 incoming = B(hand + DEMO_HAND_INCOMING);
    if (incoming == 0) {
        return;
    }
    B(hand + DEMO_HAND_ITEM) = (u8)incoming;
    B(hand + DEMO_HAND_INCOMING) = 0;
    count(field);
}

NOINLINE void demo_level_equip_weapon(u32 player) { equip(player, DEMO_LEVEL_FIELD_WEAPON_CYCLES); }
/* The gadget scan's end: an incoming gadget of 40 to 54 is where the scan
 * starts, and it lands on the next one carried after it, wrapping from 54
 * to 40 (on the same one when no other is carried). */
NOINLINE void demo_level_equip_gadget(u32 player) {
    const u32 hand = W(player + DEMO_PLAYER_HAND);
    const u32 body = W(player + DEMO_PLAYER_BODY);
    u32 item = B(hand + DEMO_HAND_INCOMING);
    if (item >= 40 && item <= 54) {
        for (u32 step = 0; step < 15; step++) {
            item = item == 54 ? 40 : item + 1;
            if (B(body + DEMO_BODY_OWNED + 8 * item) != 0) {
                break;
            }
        }
        B(hand + DEMO_HAND_INCOMING) = (u8)item;
    }
    equip(player, DEMO_LEVEL_FIELD_GADGET_SCANS);
}
NOINLINE void demo_level_mode_taken(void) { count(DEMO_LEVEL_FIELD_MODE_PRESSES); }

/* A vertex of a grapple wall in world coordinates. */
NOINLINE void demo_level_wall_vertex(u32 wall, u32 index, float* out) {
    const u32 at = wall + DEMO_WALL_VERTICES + 12 * index;
    float v[3] = {F(at), F(at + 4), F(at + 8)};
    const u32 flags = W(wall + DEMO_WALL_FLAGS);
    if ((flags & DEMO_WALL_LOCAL) != 0) {
        const u32 m = wall + DEMO_WALL_MATRIX;
        const float x = v[0], y = v[1], z = v[2];
        for (u32 row = 0; row < 3; row++) {
            v[row] = F(m + 12 * row) * x + F(m + 12 * row + 4) * y + F(m + 12 * row + 8) * z;
        }
    }
    if ((flags & DEMO_WALL_MOVED) != 0) {
        for (u32 k = 0; k < 3; k++) {
            v[k] += F(wall + DEMO_WALL_POSITION + 4 * k);
        }
    }
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

static void set_vertex(u32 wall, u32 index, float x, float y, float z) {
    const u32 at = wall + DEMO_WALL_VERTICES + 12 * index;
    F(at) = x;
    F(at + 4) = y;
    F(at + 8) = z;
}

/* A floor quad at height y over [x0, x1] x [z0, z1], in world coordinates. */
static void lay_floor_quad(u32 floor, float y, float x0, float x1, float z0, float z1) {
    clear(floor, DEMO_WALL_SIZE);
    set_vertex(floor, 0, x0, y, z0);
    set_vertex(floor, 1, x0, y, z1);
    set_vertex(floor, 2, x1, y, z1);
    set_vertex(floor, 3, x1, y, z0);
}

/* The WALLS event: the high anchor wall in world coordinates, the low wall
 * in local ones (turned a quarter about y: x' = z, z' = -x, then moved),
 * and the raised ledge at the high wall's foot (its front face a wall, its
 * top a floor). */
static void lay_walls(u32 laid) {
    clear(DEMO_LEVEL_WALLS, 0x10 + DEMO_LEVEL_WALL_COUNT * DEMO_WALL_SIZE);
    clear(DEMO_LEVEL_LEDGE_SURFACE, DEMO_WALL_SIZE);
    clear(DEMO_LEVEL_LEDGE_FLOOR, DEMO_FLOOR_HEIGHT_B + 4);
    if (!laid) {
        return;
    }
    const float w = DEMO_LEVEL_WALL_HALF_WIDTH;
    const u32 high = DEMO_LEVEL_WALL_RECORDS;
    W(high + DEMO_WALL_OWNER) = DEMO_WALL_ANCHOR;
    set_vertex(high, 0, -w, 0.0f, DEMO_LEVEL_HIGH_WALL_Z);
    set_vertex(high, 1, w, 0.0f, DEMO_LEVEL_HIGH_WALL_Z);
    set_vertex(high, 2, w, DEMO_LEVEL_HIGH_WALL_TOP, DEMO_LEVEL_HIGH_WALL_Z);
    set_vertex(high, 3, -w, DEMO_LEVEL_HIGH_WALL_TOP, DEMO_LEVEL_HIGH_WALL_Z);
    const u32 low = high + DEMO_WALL_SIZE;
    W(low + DEMO_WALL_FLAGS) = DEMO_WALL_LOCAL | DEMO_WALL_MOVED;
    F(low + DEMO_WALL_POSITION + 8) = DEMO_LEVEL_LOW_WALL_Z;
    static const float quarter[9] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < 9; i++) {
        F(low + DEMO_WALL_MATRIX + 4 * i) = quarter[i];
    }
    set_vertex(low, 0, 0.0f, 0.0f, -w);
    set_vertex(low, 1, 0.0f, 0.0f, w);
    set_vertex(low, 2, 0.0f, DEMO_LEVEL_LOW_WALL_TOP, w);
    set_vertex(low, 3, 0.0f, DEMO_LEVEL_LOW_WALL_TOP, -w);
    const u32 face = low + DEMO_WALL_SIZE;
    set_vertex(face, 0, -w, 0.0f, DEMO_LEVEL_LEDGE_Z);
    set_vertex(face, 1, w, 0.0f, DEMO_LEVEL_LEDGE_Z);
    set_vertex(face, 2, w, DEMO_LEVEL_LEDGE_TOP, DEMO_LEVEL_LEDGE_Z);
    set_vertex(face, 3, -w, DEMO_LEVEL_LEDGE_TOP, DEMO_LEVEL_LEDGE_Z);
    lay_floor_quad(DEMO_LEVEL_LEDGE_SURFACE, DEMO_LEVEL_LEDGE_TOP, -w, w, DEMO_LEVEL_LEDGE_Z, DEMO_LEVEL_HIGH_WALL_Z);
    F(DEMO_LEVEL_LEDGE_FLOOR + DEMO_FLOOR_HEIGHT_A) = DEMO_LEVEL_LEDGE_TOP;
    F(DEMO_LEVEL_LEDGE_FLOOR + DEMO_FLOOR_HEIGHT_B) = DEMO_LEVEL_LEDGE_TOP;
    W(DEMO_LEVEL_WALLS) = DEMO_LEVEL_WALL_COUNT;
}

static void lay_floor_surface(void) {
    const float w = DEMO_LEVEL_ROOM_HALF_WIDTH;
    lay_floor_quad(DEMO_LEVEL_FLOOR_SURFACE, 0.0f, -w, w, -w, w);
}

/* The floor under the player: the ledge's top while the player is over it
 * (the walls laid), else the room's floor; its floor record goes to the
 * hand, its collision surface is returned. */
static u32 floor_under(u32 player, u32 hand) {
    const float x = F(player + DEMO_PLAYER_POSITION);
    const float z = F(player + DEMO_PLAYER_POSITION + 8);
    const float w = DEMO_LEVEL_WALL_HALF_WIDTH;
    const int ledge =
        W(DEMO_LEVEL_WALLS) != 0 && x >= -w && x <= w && z >= DEMO_LEVEL_LEDGE_Z && z <= DEMO_LEVEL_HIGH_WALL_Z;
    W(hand + DEMO_HAND_FLOOR) = ledge ? DEMO_LEVEL_LEDGE_FLOOR : DEMO_LEVEL_FLOOR;
    return ledge ? DEMO_LEVEL_LEDGE_SURFACE : DEMO_LEVEL_FLOOR_SURFACE;
}

/* The fall velocity after this tick (func_8006E648 applies it). */
NOINLINE float demo_level_fall(u32 player) { return F(player + DEMO_PLAYER_FALL) - DEMO_LEVEL_GRAVITY; }

/* The grapple's walls against the player's body: a wall (a quad across x at
 * one z) holds the body DEMO_LEVEL_PLAYER_RADIUS from its plane on the side
 * the body is on while the feet are below its top; its triangles near the
 * player go to the surface test. True when a wall held the body. */
static u32 resolve_walls(u32 player, volatile float* position, float stand, float* contact) {
    u32 held = 0;
    const u32 walls = W(DEMO_LEVEL_WALLS);
    for (u32 i = 0; i < walls && i < DEMO_LEVEL_WALL_COUNT; i++) {
        const u32 wall = DEMO_LEVEL_WALL_RECORDS + i * DEMO_WALL_SIZE;
        float lo[3], hi[3];
        for (u32 v = 0; v < 4; v++) {
            float p[3];
            demo_level_wall_vertex(wall, v, p);
            for (u32 k = 0; k < 3; k++) {
                lo[k] = v == 0 || p[k] < lo[k] ? p[k] : lo[k];
                hi[k] = v == 0 || p[k] > hi[k] ? p[k] : hi[k];
            }
        }
        const float z = lo[2];
        const float r = DEMO_LEVEL_PLAYER_RADIUS;
        const float dz = position[2] - z;
        const float near = dz < 0.0f ? -dz : dz;
        const float feet = position[1] - stand;
        const int beside = position[0] >= lo[0] - r && position[0] <= hi[0] + r;
        if (beside && near < DEMO_LEVEL_SURFACE_REACH) {
            func_800515D0(player, wall, 0);
            func_800515D0(player, wall, 1);
        }
        if (beside && near < r && feet < hi[1] && position[1] > lo[1]) {
            position[2] = dz < 0.0f ? z - r : z + r;
            contact[0] = position[0];
            contact[1] = position[1];
            contact[2] = z;
            held = 1;
        }
    }
    return held;
}

/* The resolver's landing (func_8006E648 in level.S): on the floor (touched
 * bit 1) after a fall faster than DEMO_FALL_SPEED, the fall's damage. */
NOINLINE void demo_level_landing_damage(u32 player, u32 touched, float fall) {
    if ((touched & 1) != 0 && -fall > DEMO_FALL_SPEED) {
        func_8006D2E4(player, DEMO_FALL_DAMAGE);
    }
}

/* The movement resolver's body (func_8006E648 in level.S): the player's
 * floor (the room's or the ledge's under the player, its triangles through
 * the surface test), ceiling, the room's walls and the grapple's walls; the
 * resolved
 * position and the contact point to frame[0..2] and frame[4..6]. On the
 * floor the fall stops and the hand reports walkable support. */
NOINLINE u32 demo_level_resolve(u32 player, float* frame) {
    const u32 hand = W(player + DEMO_PLAYER_HAND);
    const u32 room = W(player + DEMO_PLAYER_ROOM);
    const u32 surface = floor_under(player, hand);
    const float floor =
        (F(W(hand + DEMO_HAND_FLOOR) + DEMO_FLOOR_HEIGHT_A) + F(W(hand + DEMO_HAND_FLOOR) + DEMO_FLOOR_HEIGHT_B)) *
        0.5f;
    const float ceiling = F(W(hand + DEMO_HAND_CEILING) + DEMO_CEILING_HEIGHT);
    const float stand = F(hand + DEMO_HAND_STAND_HEIGHT);
    const float lowest = floor + stand;
    const float highest = ceiling - DEMO_LEVEL_HEAD_ROOM;
    u32 touched = 0;
    volatile float* position = &F(player + DEMO_PLAYER_POSITION);
    float contact[3] = {0.0f, 0.0f, 0.0f};
    if (position[1] <= lowest) {
        position[1] = lowest;
        F(player + DEMO_PLAYER_FALL) = 0.0f;
        touched |= 1;
    }
    if (position[1] > highest) {
        position[1] = highest;
        touched |= 2;
    }
    const float limits[4] = {F(room + DEMO_ROOM_MIN_X), F(room + DEMO_ROOM_MAX_X), F(room + DEMO_ROOM_MIN_Z),
                             F(room + DEMO_ROOM_MAX_Z)};
    for (u32 axis = 0; axis < 2; axis++) {
        volatile float* value = &position[2 * axis];
        if (*value < limits[2 * axis]) {
            *value = limits[2 * axis];
            touched |= 4;
        }
        if (*value > limits[2 * axis + 1]) {
            *value = limits[2 * axis + 1];
            touched |= 4;
        }
    }
    func_800515D0(player, surface, 0);
    func_800515D0(player, surface, 1);
    if (resolve_walls(player, position, stand, contact)) {
        touched |= 4;
    }
    const u16 support = H(hand + DEMO_HAND_SUPPORT);
    H(hand + DEMO_HAND_SUPPORT) = (touched & 1) != 0 ? (u16)(support | 0x0008) : (u16)(support & ~0x0008);
    for (u32 k = 0; k < 3; k++) {
        frame[k] = position[k];
        frame[4 + k] = contact[k];
    }
    return touched;
}

/* ------------------------------------------------------------ the options */

static void write_cheat_flags(u32 invulnerable, u32 weapons, u32 gadgets, u32 missions) {
    W(DEMO_CHEAT_INVULNERABILITY) = invulnerable;
    B(DEMO_CHEAT_ALL_WEAPONS) = (u8)weapons;
    B(DEMO_CHEAT_ALL_GADGETS) = (u8)gadgets;
    B(DEMO_CHEAT_ALL_MISSIONS) = (u8)missions;
}

static void load_profile_cheats(void) {
    const u32 profile = DEMO_LEVEL_PROFILE_CHEATS;
    write_cheat_flags(W(profile), B(profile + 4), B(profile + 5), B(profile + 6));
}

/* The three profile routines that reset the game's cheat flags: a new
 * profile clears them, loading and reloading a profile copies its flags.
 * Each site follows the flags' last write. */
NOINLINE void func_8002D240(void) {
    write_cheat_flags(0, 0, 0, 0);
    DEMO_SITE(cheats_cleared);
}

NOINLINE void func_8002D850(void) {
    load_profile_cheats();
    DEMO_SITE(cheats_loaded);
}

NOINLINE void func_8002CE18(void) {
    load_profile_cheats();
    DEMO_SITE(cheats_reloaded);
}

/* The menu-transition callback (level.S) opened child menu a0. */
NOINLINE void demo_level_open_menu(u32 child) {
    if (child != 0) {
        count(DEMO_LEVEL_FIELD_CHILD_MENUS);
    }
}

/* The player picks the options row at `entry`: the menu manager holds the
 * row and its menu; the row's callback runs. The Cheats row in its stock
 * state opens the game's own cheats page; every other row, and the Cheats
 * row once installed, reaches the shared menu-transition callback with the
 * row's page as the child menu to open. */
static void pick_option(u32 entry) {
    static const u32 rows[][2] = {
#define DEMO_OPTIONS_ROW(definition, row) {definition, row},
        DEMO_OPTIONS_ROWS(DEMO_OPTIONS_ROW)
#undef DEMO_OPTIONS_ROW
    };
    u32 definition = 0;
    for (u32 i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        if (rows[i][1] == entry) {
            definition = rows[i][0];
        }
    }
    const u32 manager = W(DEMO_MENU_MANAGER);
    if (definition == 0 || manager == 0) {
        return;
    }
    W(manager + 0x10) = definition;
    W(manager + 0x18) = entry;
    if (entry == DEMO_OPTIONS_ENTRY && W(entry + 4) != DEMO_MENU_TRANSITION) {
        demo_level_open_menu(entry);
        return;
    }
    func_800294E4(entry);
}

/* Overlay 16's bomb routine, with overlay 16 in the slot, then the level's
 * overlay back. */
static u32 arm_bomb(void) {
    H(DEMO_OVERLAY_NUMBER) = 16;
    demo_load_level((void*)DEMO_OVERLAY_SLOT, DEMO_OVL_16_ROM_START, DEMO_OVL_16_ROM_END);
    u32 (*routine)(void) = (u32(*)(void))DEMO_BOMB_ROUTINE;
    const u32 countdown = routine();
    H(DEMO_OVERLAY_NUMBER) = 17;
    demo_load_level((void*)DEMO_OVERLAY_SLOT, DEMO_LEVEL_ROM_START, DEMO_LEVEL_ROM_END);
    return countdown;
}

/* ------------------------------------------------------------ aiming and view */

static void note(u32 field, u32 value) { ((volatile u32*)DEMO_LEVEL_RECORD)[field] = value; }

static u32 float_bits(float value) {
    union {
        float f;
        u32 w;
    } bits;
    bits.f = value;
    return bits.w;
}

/* What the routines of level.S set up, as float bits or counts. */
/* The camera builder's pass (func_80038000) of the camera record: the lenses
 * it set up, then the camera at its player's eye (the position, the body's
 * eye height above it), looking along the player's pitch and yaw through
 * the base lens. */
NOINLINE void demo_level_lenses(u32 base, u32 scope, u32 camera) {
    note(DEMO_LEVEL_FIELD_LENS, base);
    note(DEMO_LEVEL_FIELD_SCOPE_LENS, scope);
    const u32 player = W(camera + DEMO_CAMERA_PLAYER);
    if (player == 0) {
        return;
    }
    const u32 body = W(player + DEMO_PLAYER_BODY);
    W(camera + DEMO_CAMERA_LENS) = base;
    F(camera + DEMO_CAMERA_EYE) = F(player + DEMO_PLAYER_POSITION);
    F(camera + DEMO_CAMERA_EYE + 4) = F(player + DEMO_PLAYER_POSITION + 4) + F(body + DEMO_BODY_EYE + 4);
    F(camera + DEMO_CAMERA_EYE + 8) = F(player + DEMO_PLAYER_POSITION + 8);
    F(camera + DEMO_CAMERA_PITCH) = F(player + DEMO_PLAYER_PITCH);
    F(camera + DEMO_CAMERA_YAW) = F(player + DEMO_PLAYER_YAW);
}
NOINLINE void demo_level_portal_lens(u32 lens) { note(DEMO_LEVEL_FIELD_PORTAL_LENS, lens); }
NOINLINE u32 demo_level_aim_gate(u32 refused) {
    note(DEMO_LEVEL_FIELD_AIM_GATE, refused);
    return refused;
}
NOINLINE void demo_level_aim_bounds(u32 x, u32 y) {
    note(DEMO_LEVEL_FIELD_AIM_BOUND_X, x);
    note(DEMO_LEVEL_FIELD_AIM_BOUND_Y, y);
}
NOINLINE void demo_level_aim_axes(u32 axes) { note(DEMO_LEVEL_FIELD_AIM_AXES, axes); }

/* Player 0's camera and aim of this tick: the camera builder and the
 * portal projection on its camera, the assistance and both ranges. */
static void aim_and_view(u32 player) {
    const u32 camera = W(DEMO_CAMERAS);
    if (camera != 0) {
        func_80038000(camera);
        func_800484F8(camera);
        note(DEMO_LEVEL_FIELD_AIM_RANGE, float_bits(func_8006F90C(camera)));
    }
    func_8006F974(player);
    note(DEMO_LEVEL_FIELD_PLAYER_AIM_RANGE, float_bits(func_8006591C(player)));
}

/* Overlay 3's snowboard look of the player on the snowboard at yaw
 * `yaw`, with overlay 3 in the slot; the yaw it leaves goes into the
 * record, the player's own yaw and phase are restored. */
static void snowboard(u32 player, u32 yaw) {
    const u32 yaw_before = W(player + DEMO_PLAYER_YAW);
    const u16 phase_before = H(player + DEMO_PLAYER_PHASE);
    F(player + DEMO_PLAYER_YAW) = (float)yaw;
    H(player + DEMO_PLAYER_PHASE) = DEMO_SNOWBOARDING;
    H(DEMO_OVERLAY_NUMBER) = 3;
    demo_load_level((void*)DEMO_OVERLAY_SLOT, DEMO_OVL_03_ROM_START, DEMO_OVL_03_ROM_END);
    u32 (*routine)(u32) = (u32(*)(u32))DEMO_SNOWBOARD_ROUTINE;
    const u32 steps = routine(player);
    H(DEMO_OVERLAY_NUMBER) = 17;
    demo_load_level((void*)DEMO_OVERLAY_SLOT, DEMO_LEVEL_ROM_START, DEMO_LEVEL_ROM_END);
    note(DEMO_LEVEL_FIELD_SNOWBOARD_YAW, W(player + DEMO_PLAYER_YAW));
    ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_ROUTE_STEPS] += steps;
    W(player + DEMO_PLAYER_YAW) = yaw_before;
    H(player + DEMO_PLAYER_PHASE) = phase_before;
}

/* Runs one event of the script. */
NOINLINE void demo_level_run_event(u32 event) {
    const u32 player = W(DEMO_PLAYERS);
    const u32 argument = event & 0xFFFFFFu;
    count(DEMO_LEVEL_FIELD_EVENTS);
    if (player == 0) {
        return;
    }
    switch (event >> 24) {
    case DEMO_LEVEL_EVENT_CYCLE_WEAPON: func_8007092C(player); break;
    case DEMO_LEVEL_EVENT_SCAN_GADGET: func_80070B40(player); break;
    case DEMO_LEVEL_EVENT_SET_INCOMING: B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_INCOMING) = (u8)argument; break;
    case DEMO_LEVEL_EVENT_TURN: F(player + DEMO_PLAYER_YAW) = (float)argument; break;
    case DEMO_LEVEL_EVENT_WALLS: lay_walls(argument); break;
    case DEMO_LEVEL_EVENT_EQUIP: B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_ITEM) = (u8)argument; break;
    case DEMO_LEVEL_EVENT_RESTART: func_800449A0(); break;
    case DEMO_LEVEL_EVENT_ARM_BOMB:
        ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_BOMB_COUNTDOWN] = arm_bomb();
        break;
    case DEMO_LEVEL_EVENT_RESET_CHEATS:
        if (argument == 0) {
            func_8002D240();
        } else if (argument == 1) {
            func_8002D850();
        } else {
            func_8002CE18();
        }
        break;
    case DEMO_LEVEL_EVENT_PICK_OPTION: pick_option(0x80000000u | argument); break;
    case DEMO_LEVEL_EVENT_FIRE: func_8006832C(player); break;
    case DEMO_LEVEL_EVENT_GOGGLES: demo_level_goggles(player, argument); break;
    case DEMO_LEVEL_EVENT_DRAIN: demo_level_drain(player, argument); break;
    case DEMO_LEVEL_EVENT_PAUSE: demo_level_pause(argument); break;
    case DEMO_LEVEL_EVENT_DAMAGE: func_8006D2E4(player, (float)argument / 100.0f); break;
    case DEMO_LEVEL_EVENT_ACTION: func_8006899C(player); break;
    case DEMO_LEVEL_EVENT_SHOOT: demo_level_shoot(argument); break;
    case DEMO_LEVEL_EVENT_BREATHE:
        func_80069BC8(player, 0);
        for (u32 i = 0; i < argument; i++) {
            func_80069BC8(player, 1);
        }
        ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_OXYGEN] =
            H(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_OXYGEN);
        func_80069BC8(player, 0);
        break;
    case DEMO_LEVEL_EVENT_AUTO_AIM_OPTION: func_80022118(argument >> 8, argument & 0xFF); break;
    case DEMO_LEVEL_EVENT_SNOWBOARD: snowboard(player, argument); break;
    case DEMO_LEVEL_EVENT_GUIDE: demo_level_guide(argument); break;
    case DEMO_LEVEL_EVENT_BLAST: demo_level_blast(); break;
    case DEMO_LEVEL_EVENT_SPAWN: demo_level_spawn(); break;
    case DEMO_LEVEL_EVENT_CORPSE: demo_level_corpse(argument); break;
    case DEMO_LEVEL_EVENT_CROUCH: demo_level_crouch(argument); break;
    case DEMO_LEVEL_EVENT_LADDER:
        B(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_LADDER) = (u8)argument;
        B(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_JUMP_HELD) = 1;
        break;
    case DEMO_LEVEL_EVENT_FALL: F(player + DEMO_PLAYER_FALL) = -(float)argument / 100.0f; break;
    case DEMO_LEVEL_EVENT_PICKUP: demo_level_pickup(argument); break;
    case DEMO_LEVEL_EVENT_DARTS: func_80064A18(player, argument); break;
    case DEMO_LEVEL_EVENT_LASER: demo_level_laser(argument); break;
    case DEMO_LEVEL_EVENT_RELOAD: demo_level_reload(argument); break;
    case DEMO_LEVEL_EVENT_RAISE:
        B(W(player + DEMO_PLAYER_HAND) + DEMO_HAND_INCOMING) = (u8)argument;
        func_800673EC(player);
        break;
    case DEMO_LEVEL_EVENT_EMPTY: func_80070CA4(player); break;
    case DEMO_LEVEL_EVENT_REMOVE: func_80070730(W(player + DEMO_PLAYER_BODY), argument); break;
    case DEMO_LEVEL_EVENT_PROMPTS: demo_ui_raise_prompts(argument); break;
    default: break;
    }
}

/* The built-in script: the events every run queues at their ticks, so that
 * the main road crosses every hook (an event whose active path would
 * disturb other tests takes its neutral path here). */
static const u32 built_in_script[][2] = {
    {1, DEMO_EVENT(DEMO_LEVEL_EVENT_CYCLE_WEAPON, 0)},
    {2, DEMO_EVENT(DEMO_LEVEL_EVENT_SCAN_GADGET, 0)},
    {3, DEMO_EVENT(DEMO_LEVEL_EVENT_SET_INCOMING, DEMO_LEVEL_HELD_ITEM)},
    {3, DEMO_EVENT(DEMO_LEVEL_EVENT_CYCLE_WEAPON, 0)},
    {10, DEMO_EVENT(DEMO_LEVEL_EVENT_ARM_BOMB, 0)},
    {11, DEMO_EVENT(DEMO_LEVEL_EVENT_RESET_CHEATS, 0)},
    {12, DEMO_EVENT(DEMO_LEVEL_EVENT_RESET_CHEATS, 1)},
    {13, DEMO_EVENT(DEMO_LEVEL_EVENT_RESET_CHEATS, 2)},
    /* The Audio row: the game opens its own page. */
    {14, DEMO_EVENT(DEMO_LEVEL_EVENT_PICK_OPTION, DEMO_OPTIONS_AUDIO_ROW & 0xFFFFFFu)},
    {15, DEMO_EVENT(DEMO_LEVEL_EVENT_RESTART, 0)},
    {16, DEMO_EVENT(DEMO_LEVEL_EVENT_FIRE, 0)},
    /* A frame of the X-ray view, then the night vision's. */
    {16, DEMO_EVENT(DEMO_LEVEL_EVENT_GOGGLES, 2)},
    {17, DEMO_EVENT(DEMO_LEVEL_EVENT_GOGGLES, 1)},
    {18, DEMO_EVENT(DEMO_LEVEL_EVENT_DRAIN, DEMO_FULL_CHARGE - 900)},
    {19, DEMO_EVENT(DEMO_LEVEL_EVENT_PAUSE, 1)},
    {20, DEMO_EVENT(DEMO_LEVEL_EVENT_PAUSE, 0)},
    /* The options code stores the setting of a player the game does not
     * have, which the host ignores. */
    {21, DEMO_EVENT(DEMO_LEVEL_EVENT_AUTO_AIM_OPTION, 4u << 8 | 1u)},
    {22, DEMO_EVENT(DEMO_LEVEL_EVENT_SNOWBOARD, 0)},
    {30, DEMO_EVENT(DEMO_LEVEL_EVENT_DAMAGE, 50)},
    {31, DEMO_EVENT(DEMO_LEVEL_EVENT_ACTION, 0)},
    {32, DEMO_EVENT(DEMO_LEVEL_EVENT_SHOOT, 1)},
    {33, DEMO_EVENT(DEMO_LEVEL_EVENT_SHOOT, 2)},
    {34, DEMO_EVENT(DEMO_LEVEL_EVENT_BREATHE, 40)},
    {35, DEMO_EVENT(DEMO_LEVEL_EVENT_GUIDE, DEMO_GUIDED_ITEM)},
    {36, DEMO_EVENT(DEMO_LEVEL_EVENT_BLAST, 0)},
    {37, DEMO_EVENT(DEMO_LEVEL_EVENT_SPAWN, 0)},
    {38, DEMO_EVENT(DEMO_LEVEL_EVENT_CORPSE, 3)},
    {39, DEMO_EVENT(DEMO_LEVEL_EVENT_CROUCH, 50)},
    {40, DEMO_EVENT(DEMO_LEVEL_EVENT_FALL, 1100)},
    {41, DEMO_EVENT(DEMO_LEVEL_EVENT_LADDER, DEMO_LADDER_EXITING)},
    {42, DEMO_EVENT(DEMO_LEVEL_EVENT_LADDER, DEMO_LADDER_JUMPING)},
    /* The launch is caught by a fall of no speed at once: the view, which
     * follows the player's eye, stays where every run's pictures have it. */
    {43, DEMO_EVENT(DEMO_LEVEL_EVENT_FALL, 0)},
    /* A weapon and ammunition picked up by each path, the mission's darts,
     * four laser shots and a reload. */
    {43, DEMO_EVENT(DEMO_LEVEL_EVENT_PICKUP, DEMO_PICKUP(0, 9, 20))},
    {44, DEMO_EVENT(DEMO_LEVEL_EVENT_PICKUP, DEMO_PICKUP(1, 1, 30))},
    {45, DEMO_EVENT(DEMO_LEVEL_EVENT_PICKUP, DEMO_PICKUP(2, 10, 5))},
    {46, DEMO_EVENT(DEMO_LEVEL_EVENT_PICKUP, DEMO_PICKUP(3, 13, 5))},
    {47, DEMO_EVENT(DEMO_LEVEL_EVENT_DARTS, 12)},
    {48, DEMO_EVENT(DEMO_LEVEL_EVENT_LASER, 4)},
    {49, DEMO_EVENT(DEMO_LEVEL_EVENT_RELOAD, 3)},
    /* The held weapon raised again and found out of ammunition, and the
     * darts' inventory item removed. */
    {50, DEMO_EVENT(DEMO_LEVEL_EVENT_RAISE, DEMO_LEVEL_HELD_ITEM)},
    {51, DEMO_EVENT(DEMO_LEVEL_EVENT_EMPTY, 0)},
    {52, DEMO_EVENT(DEMO_LEVEL_EVENT_REMOVE, 25)},
};

static void run_script(u32 tick) {
    volatile u32* script = (volatile u32*)DEMO_LEVEL_SCRIPT;
    if (script[0] == DEMO_LEVEL_SCRIPT_BUILT_IN) {
        for (u32 i = 0; i < sizeof(built_in_script) / sizeof(built_in_script[0]); i++) {
            if (built_in_script[i][0] == tick && script[1] < DEMO_LEVEL_SCRIPT_CAPACITY) {
                script[2 + script[1]] = built_in_script[i][1];
                script[1] += 1;
            }
        }
    }
    const u32 queued = script[1] < DEMO_LEVEL_SCRIPT_CAPACITY ? script[1] : DEMO_LEVEL_SCRIPT_CAPACITY;
    for (u32 i = 0; i < queued; i++) {
        demo_level_run_event(script[2 + i]);
    }
    script[1] = 0;
}

/* The tick's body (func_80016FCC in level.S): the script's events, player
 * 0's control and update, the level record. */
NOINLINE void demo_level_tick(void) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    const u32 tick = record[DEMO_LEVEL_FIELD_TICK] + 1;
    record[DEMO_LEVEL_FIELD_TICK] = tick;
    func_800072B8();
    run_script(tick);
    /* The prompt button shows the prompt lines on the screen, and puts them
     * back below it. */
    if ((H(DEMO_GAME_BUTTONS + 2) & DEMO_PROMPT_BUTTON) != 0) {
        demo_ui_toggle_prompts();
    }
    const u32 player = W(DEMO_PLAYERS);
    if (player != 0) {
        float moved[3];
        func_80065D90(0);
        displacement(0, player, moved);
        bound_walk(player, moved);
        func_80069DCC(player, moved);
        aim_and_view(player);
    }
    demo_level_hud();
    write_record();
}

_Static_assert(DEMO_LEVEL_FIELD_COUNT <= DEMO_LEVEL_RECORD_WORDS, "the level record holds every field");
