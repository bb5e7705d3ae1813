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

static void count(u32 field) {
    volatile u32* record = (volatile u32*)DEMO_LEVEL_RECORD;
    record[field] += 1;
}

/* The game's particle routine: a0 the owner, a1 the point, a3 the
 * velocity; on the stack at +0x10 the size and spread, +0x18 the type and
 * four more words. The level counts what it emits by type. */
NOINLINE void func_800617D8(u32 owner, u32 point, u32 unused, u32 velocity, u32 size, u32 spread, u32 type,
                            u32 alpha, u32 life, u32 first, u32 second) {
    (void)owner, (void)point, (void)unused, (void)velocity, (void)size, (void)spread;
    (void)alpha, (void)life, (void)first, (void)second;
    count(type == DEMO_PARTICLE_BLOOD   ? DEMO_LEVEL_FIELD_BLOOD_PUFFS
          : type == DEMO_PARTICLE_DUST ? DEMO_LEVEL_FIELD_DUST_PUFFS
                                       : DEMO_LEVEL_FIELD_PARTICLES);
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
    W(DEMO_LEVEL_SURFACE + 0x20) = DEMO_LEVEL_SURFACE_OWNER;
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
}
