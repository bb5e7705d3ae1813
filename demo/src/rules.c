/* The C parts of the game's rule routines (rules.S): the particle routine
 * that counts what it emits in the level record, the particle type table,
 * and the shots the script fires. */
#include "demo/level.h"
#include "demo/ultra.h"

#define NOINLINE __attribute__((noinline))

#define W(address) (*(volatile u32*)(address))
#define H(address) (*(volatile u16*)(address))
#define B(address) (*(volatile u8*)(address))
#define F(address) (*(volatile float*)(address))

/* rules.S */
void func_800561BC(u32 shot, u32 character, u32 hit);
void func_8007CC78(u32 character);
u32 func_80069250(u32 item, u32 aiming);
void func_8005BF84(u32 character);
u32 func_80079CB4(u32 character, u32 hand, u32 body, u32 character_class);
void func_80006130(u32 player);
void func_8005EF84(u32 player, u32 pickup);
void func_8005FE20(u32 player, u32 pickup);
void func_80064860(u32 player, u32 cost);
void func_80002EF0(u32 state);

static void count(u32 field) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    record[field] += 1;
}

/* The game's particle routine: a0 the owner, a1 the point, a3 the
 * velocity; on the stack at +0x10 the size and spread, +0x18 the type and
 * four more words. The level counts what it emits by type. */
NOINLINE void func_800617D8(u32 owner, u32 point, u32 unused, u32 velocity, u32 size, u32 spread, u32 type, u32 alpha,
                            u32 life, u32 first, u32 second) {
    (void)owner, (void)point, (void)unused, (void)velocity, (void)size, (void)spread;
    (void)alpha, (void)life, (void)first, (void)second;
    count(type == DEMO_PARTICLE_BLOOD  ? DEMO_LEVEL_FIELD_BLOOD_PUFFS
          : type == DEMO_PARTICLE_DUST ? DEMO_LEVEL_FIELD_DUST_PUFFS
                                       : DEMO_LEVEL_FIELD_PARTICLES);
}

/* A hit on the character by the shot: its source's item goes to the
 * character's body, with the damage pending unless the hit only puts the
 * character to sleep (how 2); a sleeping dart puts it to sleep. */
NOINLINE void demo_level_hit_character(u32 actor, u32 shot, u32 how) {
    const u32 body = W(actor + DEMO_PLAYER_BODY);
    const u32 source = W(shot + 0x2C);
    const u32 sleeping_dart = (H(source) & 0x7FFF) == DEMO_WATCH_DARTS && (W(source + 0x64) & 0x800) != 0;
    if (sleeping_dart) {
        W(actor + 0x60) |= DEMO_ASLEEP;
    }
    if (body == 0) {
        return;
    }
    W(body + 0x64) = H(source) & 0x7FFF;
    if (how != 2) {
        W(body + 0x60) += DEMO_SHOT_DAMAGE;
    }
}

/* The character update's damage: the body's pending damage comes off the
 * character's health. */
NOINLINE void demo_level_apply_damage(u32 actor) {
    const u32 body = W(actor + DEMO_PLAYER_BODY);
    if (body == 0) {
        return;
    }
    F(actor + DEMO_PLAYER_HEALTH) -= (float)W(body + 0x60);
    W(body + 0x60) = 0;
}

/* The character update's fade of a corpse whose death animation has
 * ended. */
NOINLINE void demo_level_fade_corpse(u32 actor) {
    if (H(actor + DEMO_PLAYER_KIND) != DEMO_KIND_DEAD || H(actor + DEMO_PLAYER_PHASE) != DEMO_PHASE_ENDED) {
        return;
    }
    const u8 alpha = B(actor + DEMO_CORPSE_ALPHA);
    B(actor + DEMO_CORPSE_ALPHA) = alpha > DEMO_CORPSE_FADE ? alpha - DEMO_CORPSE_FADE : 0;
}

/* The game's own arguments of a particle of the type at sp + 0x10. */
NOINLINE void demo_level_particle_arguments(u32 sp, u32 type) {
    F(sp + 0x10) = 0.1f;
    F(sp + 0x14) = 1.0f;
    W(sp + 0x18) = type;
    W(sp + 0x1C) = 0xFF;
    W(sp + 0x20) = 0x10;
    W(sp + 0x24) = 0xFFFFFFFF;
    W(sp + 0x28) = 0x80808080;
}

/* The particle type table, every type ready, and the records of the
 * script's shots: the shot and its source, a character, a wall surface with
 * its owner, the hit. */
NOINLINE void demo_level_lay_rules(void) {
    for (u32 i = 0; i < DEMO_PARTICLE_TYPES * DEMO_PARTICLE_ENTRY_SIZE; i += 4) {
        W(DEMO_LEVEL_PARTICLES + i) = 0;
    }
    for (u32 k = 0; k < DEMO_PARTICLE_TYPES; k++) {
        B(DEMO_LEVEL_PARTICLES + DEMO_PARTICLE_ENTRY_SIZE * k + 0x45) = 1;
    }
    W(DEMO_PARTICLE_TABLE) = 1;
    W(DEMO_PARTICLE_TABLE + 4) = DEMO_LEVEL_PARTICLES;
    W(DEMO_PARTICLE_TABLE + 8) = DEMO_PARTICLE_TYPES;
    for (u32 i = 0; i < DEMO_LEVEL_SHOTS_SIZE; i += 4) {
        W(DEMO_LEVEL_SHOT + i) = 0;
    }
    W(DEMO_LEVEL_SHOT + 0x2C) = DEMO_LEVEL_SHOT_SOURCE;
    H(DEMO_LEVEL_TARGET + DEMO_PLAYER_KIND) = 1;
    F(DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH) = 40.0f;
    W(DEMO_LEVEL_TARGET + DEMO_PLAYER_BODY) = DEMO_LEVEL_TARGET_BODY;
    W(DEMO_LEVEL_TARGET_BODY + 0x88) = DEMO_TARGET_CLASS << 21;
    W(DEMO_LEVEL_SURFACE + 0x20) = DEMO_LEVEL_SURFACE_OWNER;
    W(DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * DEMO_GUIDED_ITEM + 0x60) |= DEMO_ITEM_GUIDED;
}

/* A shot of player 0 hits the script's character (argument 1) or the wall
 * ahead (2): the wall's point on the room's +z wall, its normal facing in. */
NOINLINE void demo_level_shoot(u32 target) {
    F(DEMO_LEVEL_HIT + 0x00) = 0.0f;
    F(DEMO_LEVEL_HIT + 0x04) = 1.75f;
    F(DEMO_LEVEL_HIT + 0x08) = DEMO_LEVEL_ROOM_HALF_WIDTH;
    F(DEMO_LEVEL_HIT + 0x0C) = 0.0f;
    F(DEMO_LEVEL_HIT + 0x10) = 0.0f;
    F(DEMO_LEVEL_HIT + 0x14) = -1.0f;
    W(DEMO_LEVEL_HIT + 0x18) = DEMO_LEVEL_SURFACE;
    func_800561BC(DEMO_LEVEL_SHOT, target == 1 ? DEMO_LEVEL_TARGET : 0, DEMO_LEVEL_HIT);
    if (target == 1) {
        func_8007CC78(DEMO_LEVEL_TARGET);
    }
    ((volatile float*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_TARGET_HEALTH] = F(DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH);
}

/* The guided-target publication of the item, no aim button held. */
NOINLINE void demo_level_guide(u32 item) {
    ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_GUIDED] = func_80069250(item, 0);
}

/* A blast reaches the script's character; its update applies the damage. */
NOINLINE void demo_level_blast(void) {
    func_8005BF84(DEMO_LEVEL_TARGET);
    func_8007CC78(DEMO_LEVEL_TARGET);
    ((volatile float*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_TARGET_HEALTH] = F(DEMO_LEVEL_TARGET + DEMO_PLAYER_HEALTH);
}

/* A civilian is spawned, holding nothing. */
NOINLINE void demo_level_spawn(void) {
    for (u32 i = 0; i < 0x400; i += 4) {
        W(DEMO_LEVEL_CIVILIAN + i) = 0;
    }
    const u32 civilian =
        func_80079CB4(DEMO_LEVEL_CIVILIAN, DEMO_LEVEL_CIVILIAN_HAND, DEMO_LEVEL_CIVILIAN_BODY, DEMO_CIVILIAN_CLASS);
    ((volatile float*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_CIVILIAN_HEALTH] = F(civilian + DEMO_PLAYER_HEALTH);
}

/* The civilian dies: its death animation ends, and its character update
 * runs the given number of times. */
NOINLINE void demo_level_corpse(u32 updates) {
    F(DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_HEALTH) = 0.0f;
    H(DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_KIND) = DEMO_KIND_DEAD;
    H(DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_ACTION) = DEMO_DEATH_ACTION;
    H(DEMO_LEVEL_CIVILIAN + DEMO_PLAYER_PHASE) = DEMO_PHASE_ENDED;
    for (u32 i = 0; i < updates; i++) {
        func_8007CC78(DEMO_LEVEL_CIVILIAN);
    }
    ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_CORPSE] = B(DEMO_LEVEL_CIVILIAN + DEMO_CORPSE_ALPHA);
}

/* A player crouches: its displayed pose stands at 1, its native pose at the
 * height / 100; one crouch blend. */
NOINLINE void demo_level_crouch(u32 height) {
    const u32 player = DEMO_LEVEL_CROUCHER, hand = DEMO_LEVEL_CROUCHER_HAND;
    H(player + DEMO_PLAYER_KIND) = 2;
    H(player + DEMO_PLAYER_ACTION) = 1;
    H(player + DEMO_PLAYER_PHASE) = DEMO_CROUCH_PHASE;
    W(player + DEMO_PLAYER_HAND) = hand;
    H(hand + DEMO_HAND_ANIMATION) = DEMO_CROUCH_ANIMATION;
    W(hand + DEMO_HAND_DISPLAYED_POSE) = DEMO_LEVEL_DISPLAYED_POSE;
    W(hand + DEMO_HAND_NATIVE_POSE) = DEMO_LEVEL_NATIVE_POSE;
    F(DEMO_LEVEL_DISPLAYED_POSE + 0xC) = 1.0f;
    F(DEMO_LEVEL_NATIVE_POSE + 0xC) = (float)height / 100.0f;
    func_80006130(player);
    ((volatile float*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_CROUCH_HEIGHT] = F(DEMO_LEVEL_DISPLAYED_POSE + 0xC);
}

/* The ladder-top alignment of a player climbing off: the look yaw of the
 * tick turns it, and its pitch levels by half. */
NOINLINE void demo_level_ladder_top(u32 player) {
    F(player + DEMO_PLAYER_YAW) += F(DEMO_LOOK_YAW);
    F(player + DEMO_PLAYER_PITCH) *= 0.5f;
}

/* The game's jump sound. */
NOINLINE void demo_level_jump_sound(void) { ((volatile u32*)DEMO_LEVEL_RECORD)[DEMO_LEVEL_FIELD_JUMP_SOUNDS] += 1; }

/* ------------------------------------------------------------ weapons */

static void note_word(u32 field, u32 value) { ((volatile u32*)DEMO_LEVEL_RECORD)[field] = value; }

/* The body's rounds of the ammunition type grow by n, at most 0xFFFF. */
static void add_rounds(u32 body, u32 type, u32 n) {
    const u32 at = body + DEMO_BODY_ROUNDS + 2 * (type & 31);
    const u32 rounds = H(at) + n;
    H(at) = (u16)(rounds > 0xFFFF ? 0xFFFF : rounds);
}

/* A weapon grant to the player: the magazine and the rounds, to the rounds
 * of the item's ammunition type. */
NOINLINE void demo_level_grant(u32 player, u32 item, u32 magazine, u32 rounds) {
    note_word(DEMO_LEVEL_FIELD_GRANTED_MAGAZINE, magazine);
    note_word(DEMO_LEVEL_FIELD_GRANTED_ROUNDS, rounds);
    const u32 type = item < DEMO_ITEM_COUNT ? B(DEMO_ITEM_TABLE + DEMO_ITEM_SIZE * item + 0x80) : 0;
    add_rounds(W(player + DEMO_PLAYER_BODY), type, magazine + rounds);
}

/* An ammunition grant to the player: the rounds of the type. */
NOINLINE void demo_level_grant_ammunition(u32 player, u32 type, u32 rounds) {
    note_word(DEMO_LEVEL_FIELD_GRANTED_MAGAZINE, 0);
    note_word(DEMO_LEVEL_FIELD_GRANTED_ROUNDS, rounds);
    add_rounds(W(player + DEMO_PLAYER_BODY), type, rounds);
}

/* The PICKUP event: player 0 picks up DEMO_PICKUP(route, item, rounds). */
NOINLINE void demo_level_pickup(u32 argument) {
    const u32 player = W(DEMO_PLAYERS);
    const u32 route = argument >> 22;
    const u32 item = (argument >> 16) & 0x3F;
    const u32 rounds = argument & 0xFFFF;
    const u32 pickup = DEMO_LEVEL_PICKUP;
    for (u32 i = 0; i < DEMO_PICKUP_SIZE; i += 4) {
        W(pickup + i) = 0;
    }
    if (route == 0) {
        H(pickup + 0x28) = (u16)item;
        H(pickup + 0x2A) = (u16)rounds;
        func_8005EF84(player, pickup);
        return;
    }
    B(pickup + 0x3C) = (u8)(route - 1);
    H(pickup + 0x3E) = (u16)item;
    H(pickup + 0x40) = (u16)rounds;
    func_8005FE20(player, pickup);
}

/* The LASER event: player 0 fires the laser `shots` times at cost 1. */
NOINLINE void demo_level_laser(u32 shots) {
    const u32 player = W(DEMO_PLAYERS);
    for (u32 i = 0; i < shots; i++) {
        func_80064860(player, 1);
    }
    note_word(DEMO_LEVEL_FIELD_LASER, W(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_AMMUNITION));
}

/* The RELOAD event: player 0 holding `item` reloads for
 * DEMO_LEVEL_RELOAD_TICKS steps at 1 a tick; then the weapon is idle and
 * the hand holds what it held. */
NOINLINE void demo_level_reload(u32 item) {
    const u32 player = W(DEMO_PLAYERS);
    const u32 hand = W(player + DEMO_PLAYER_HAND);
    const u32 state = W(W(player + DEMO_PLAYER_BODY) + DEMO_BODY_WEAPON_STATE);
    const u8 held = B(hand + DEMO_HAND_ITEM);
    B(hand + DEMO_HAND_ITEM) = (u8)item;
    W(state + DEMO_WEAPON_OWNER) = player;
    F(state + DEMO_WEAPON_STEP) = 1.0f;
    F(state + DEMO_WEAPON_FRAME) = 0.0f;
    H(state + DEMO_WEAPON_ANIMATION) = DEMO_RELOAD_ANIMATION;
    H(state + DEMO_WEAPON_STATE) = DEMO_RELOADING;
    for (u32 i = 0; i < DEMO_LEVEL_RELOAD_TICKS; i++) {
        func_80002EF0(state);
    }
    note_word(DEMO_LEVEL_FIELD_RELOAD_FRAME, W(state + DEMO_WEAPON_FRAME));
    H(state + DEMO_WEAPON_ANIMATION) = 0;
    H(state + DEMO_WEAPON_STATE) = 0;
    B(hand + DEMO_HAND_ITEM) = held;
}
