/* The game's rule routines at the release's addresses (demo/level.h) where
 * the host's rule hooks sit. Each site's comment says what the registers
 * hold there. */
#include "demo/level.h"
#include "demo/asm.h"

/* Damage to the actor a0 of a1 (float bits): its body's armour takes up to
 * half of it, its health the rest. */
    function func_8006D2E4
    addiu $sp, $sp, -0x20
    sw $s2, 0x18($sp)
    swc1 $f20, 0x10($sp)
    swc1 $f21, 0x14($sp)
    move $s2, $a0
    mtc1 $a1, $f4
    lw $t0, DEMO_PLAYER_BODY($s2)
    lwc1 $f6, DEMO_BODY_ARMOUR($t0)
    lui $t1, 0x3F00
    mtc1 $t1, $f8
    mul.s $f20, $f4, $f8
    c.lt.s $f6, $f20
    bc1f 1f
    nop
    mov.s $f20, $f6
1:
    /* s2 (r18) the actor; f20 what its armour takes. */
    site damage_armour
    sub.s $f6, $f6, $f20
    swc1 $f6, DEMO_BODY_ARMOUR($t0)
    sub.s $f4, $f4, $f20
    lwc1 $f10, DEMO_PLAYER_HEALTH($s2)
    /* s2 (r18) the actor: its health takes the rest, f4. */
    site damage_health
    sub.s $f10, $f10, $f4
    swc1 $f10, DEMO_PLAYER_HEALTH($s2)
    lwc1 $f21, 0x14($sp)
    lwc1 $f20, 0x10($sp)
    lw $s2, 0x18($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_8006D2E4

/* The Action press of the player record a0: s6 (r22) what it acts on, the
 * item the hand is being handed (0 none: the game reloads instead). */
    function func_8006899C
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s3, 0x18($sp)
    sw $s6, 0x14($sp)
    move $s3, $a0
    lw $t0, DEMO_PLAYER_HAND($s3)
    lbu $s6, DEMO_HAND_INCOMING($t0)
    /* s3 (r19) the player, s6 (r22) what the press acts on. */
    site interaction
    bne $s6, $zero, 1f
    nop
    lw $t1, DEMO_PLAYER_BODY($s3)
    lw $t2, DEMO_BODY_AMMUNITION($t1)
    addiu $t2, $t2, 1
    sw $t2, DEMO_BODY_AMMUNITION($t1)
1:
    lw $s6, 0x14($sp)
    lw $s3, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_8006899C

/* The projectile-impact routine: a0 the shot record (+0x1C its kind, +0x2C
 * its source), a1 the character hit (0 for the world), a2 the hit record
 * (+0 the point, +0xC the surface's normal, +0x18 the surface record).
 * A character hit emits the game's spark at the character, a world hit the
 * game's debris at the surface's owner, through the particle routine; its
 * frame holds the point at sp + 0x30, the normal at sp + 0x70 and the
 * shot's kind at sp + 0x18C. */
    function func_800561BC
    addiu $sp, $sp, -0x190
    sw $ra, 0x188($sp)
    sw $s7, 0x184($sp)
    sw $s3, 0x180($sp)
    sw $s2, 0x17C($sp)
    move $s2, $a0
    move $s7, $a1
    lw $t0, 0x1C($a0)
    sw $t0, 0x18C($sp)
    lw $t1, 0x00($a2)
    sw $t1, 0x30($sp)
    lw $t1, 0x04($a2)
    sw $t1, 0x34($sp)
    lw $t1, 0x08($a2)
    sw $t1, 0x38($sp)
    lw $t1, 0x0C($a2)
    sw $t1, 0x70($sp)
    lw $t1, 0x10($a2)
    sw $t1, 0x74($sp)
    lw $t1, 0x14($a2)
    sw $t1, 0x78($sp)
    beq $s7, $zero, 2f
    lw $s3, 0x18($a2)
    /* A character hit: s7 (r23) the character, s2 (r18) the shot. */
    site projectile_policy
    move $a0, $sp
    jal demo_level_particle_arguments
    addiu $a1, $zero, DEMO_PARTICLE_SPARK
    /* A confirmed character hit: s7 (r23) the character, s2 (r18) the
     * shot; the particle's arguments at sp + 0x10. */
    site character_impact
    move $a0, $s7
    addiu $a1, $sp, 0x30
    move $a2, $zero
    jal func_800617D8
    addiu $a3, $sp, 0x70
    move $a0, $s7
    move $a1, $s2
    move $a2, $zero
    /* a2 how the hit lands: 0 it hurts, 2 it only puts to sleep. */
    site character_hit
    jal demo_level_hit_character
    nop
    b 9f
    nop
2:
    /* A world hit: s3 (r19) the surface (+0x20 its owner); the frame as
     * above. */
    site world_impact
    move $a0, $sp
    jal demo_level_particle_arguments
    addiu $a1, $zero, DEMO_PARTICLE_DEBRIS
    lw $a0, 0x20($s3)
    addiu $a1, $sp, 0x30
    move $a2, $zero
    jal func_800617D8
    addiu $a3, $sp, 0x70
9:
    /* The hit is done. */
    site impact_done
    lw $s2, 0x17C($sp)
    lw $s3, 0x180($sp)
    lw $s7, 0x184($sp)
    lw $ra, 0x188($sp)
    jr $ra
    addiu $sp, $sp, 0x190
    endfunction func_800561BC

/* Breathing of the player record a0 under water (a1 1) or in the air (0):
 * under water the body's oxygen halfword loses one a tick and, once it is
 * 0, the player loses health; in the air it is full again. */
    function func_80069BC8
    lw $t0, DEMO_PLAYER_BODY($a0)
    bne $a1, $zero, 1f
    lhu $v0, DEMO_BODY_OXYGEN($t0)
    b 2f
    addiu $v0, $zero, DEMO_FULL_OXYGEN
1:
    beq $v0, $zero, 2f
    nop
    addiu $v0, $v0, -1
2:
    /* v0 the oxygen the game stores and tests for zero. */
    site oxygen
    sh $v0, DEMO_BODY_OXYGEN($t0)
    bne $v0, $zero, 3f
    nop
    beq $a1, $zero, 3f
    nop
    lwc1 $f4, DEMO_PLAYER_HEALTH($a0)
    lui $t1, 0x3F80
    mtc1 $t1, $f6
    sub.s $f4, $f4, $f6
    swc1 $f4, DEMO_PLAYER_HEALTH($a0)
3:
    jr $ra
    nop
    endfunction func_80069BC8

/* The character update of the character a0: the damage of this update's
 * hits (its body's pending damage) comes off its health. */
    function func_8007CC78
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s2, 0x18($sp)
    move $s2, $a0
    /* s2 (r18) the character, its hits' damage pending. */
    site damage_filter
    jal demo_level_apply_damage
    move $a0, $s2
    /* The damage is applied. */
    site character_damaged
    nop
    /* s2 (r18) the character: once its death animation has ended, its
     * corpse fades. */
    site corpse_fade
    jal demo_level_fade_corpse
    move $a0, $s2
    /* The corpse's fade is done. */
    site corpse_faded
    lw $s2, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_8007CC78

/* The guided-target publication of the held item a0, a1 1 while the aim
 * button is held: v0 whether the game publishes the guided target. */
    function func_80069250
    addiu $sp, $sp, -0x10
    sw $s8, 0x8($sp)
    addiu $t0, $zero, DEMO_ITEM_SIZE
    multu $a0, $t0
    mflo $t1
    lui $s8, %hi(DEMO_ITEM_TABLE)
    addiu $s8, $s8, %lo(DEMO_ITEM_TABLE)
    addu $s8, $s8, $t1
    move $v0, $a1
    /* s8 (r30) the item's record; v0 whether the game publishes. */
    site guided_target
    lw $s8, 0x8($sp)
    jr $ra
    addiu $sp, $sp, 0x10
    endfunction func_80069250

/* A blast reaches the character a0: its body's pending damage grows by the
 * blast's. */
    function func_8005BF84
    move $t1, $a0
    /* t1 (r9) the character the blast reaches. */
    site blast_character
    lw $t0, DEMO_PLAYER_BODY($t1)
    beq $t0, $zero, 1f
    nop
    lw $t2, 0x60($t0)
    addiu $t2, $t2, DEMO_BLAST_DAMAGE
    sw $t2, 0x60($t0)
    /* The blast is done with the character. */
    site blast_done
    nop
1:
    jr $ra
    nop
    endfunction func_8005BF84

/* The spawn of a character into the record a0 with the hand record a1 (its
 * held item as the caller laid it) and the body record a2: a character
 * (kind 1) of the class a3 with 40 health, fully shown; v0 the new record. */
    function func_80079CB4
    addiu $t0, $zero, 1
    sh $t0, DEMO_PLAYER_KIND($a0)
    sw $a1, DEMO_PLAYER_HAND($a0)
    sw $a2, DEMO_PLAYER_BODY($a0)
    addiu $t3, $zero, 0xFF
    sb $t3, DEMO_CORPSE_ALPHA($a0)
    sll $t1, $a3, 21
    sw $t1, 0x88($a2)
    lui $t2, 0x4220
    sw $t2, DEMO_PLAYER_HEALTH($a0)
    move $v0, $a0
    /* v0 (r2) the new character. */
    site character_spawned
    jr $ra
    nop
    endfunction func_80079CB4

/* The crouch blend of the player record a0: its displayed pose's height
 * (the hand's pose record at DEMO_HAND_DISPLAYED_POSE, +0xC) moves halfway
 * to the native pose's (DEMO_HAND_NATIVE_POSE). */
    function func_80006130
    addiu $sp, $sp, -0x10
    sw $s3, 0x8($sp)
    move $s3, $a0
    /* s3 (r19) the player. */
    site crouch_blend
    lw $t0, DEMO_PLAYER_HAND($s3)
    lw $t1, DEMO_HAND_DISPLAYED_POSE($t0)
    lw $t2, DEMO_HAND_NATIVE_POSE($t0)
    lwc1 $f4, 0xC($t1)
    lwc1 $f6, 0xC($t2)
    sub.s $f6, $f6, $f4
    lui $t3, 0x3F00
    mtc1 $t3, $f8
    mul.s $f6, $f6, $f8
    add.s $f4, $f4, $f6
    swc1 $f4, 0xC($t1)
    lw $s3, 0x8($sp)
    jr $ra
    addiu $sp, $sp, 0x10
    endfunction func_80006130

/* The game's ladder launch, code of the player update that the host runs
 * as a routine of its own: s1 (r17) the body, s2 (r18) the player. The
 * jump's strength f2 (a double, 0 to 3) is the ticks the jump was held
 * (the body's DEMO_BODY_JUMP_HELD); the player's fall velocity becomes
 * DEMO_LADDER_LAUNCH times it upward, off the ladder, with the jump sound. */
    function jorvo_native_ladder_launch
    lbu $t0, DEMO_BODY_JUMP_HELD($s1)
    mtc1 $t0, $f4
    cvt.d.w $f2, $f4
    nop
    nop
    /* At 0x8006A92C: f2 the strength. */
    site ladder_strength
    cvt.s.d $f6, $f2
    lui $t1, %hi(DEMO_LADDER_LAUNCH_BITS)
    mtc1 $t1, $f8
    mul.s $f6, $f6, $f8
    swc1 $f6, DEMO_PLAYER_FALL($s2)
    sh $zero, DEMO_PLAYER_PHASE($s2)
    nop
    nop
    nop
    /* At 0x8006A950: the jump sound. */
    site jump_sound
    jal demo_level_jump_sound
    nop
    jr $ra
    nop
    endfunction jorvo_native_ladder_launch

/* The inventory setup of the player a0 (its inventory, rounds and laser
 * counter: level.c). */
    function func_80064630
    /* a0 (r4) the player. */
    site weapon_setup
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_level_setup_inventory
    nop
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80064630

/* A weapon pickup by the player a0 of the pickup a1 (+0x28 its item, +0x2A
 * its rounds): the item's magazine and the rounds are granted. */
    function func_8005EF84
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s3, 0x18($sp)
    sw $s0, 0x14($sp)
    sw $a0, 0x10($sp)
    move $s3, $a1
    lhu $t0, 0x28($s3)
    addiu $t1, $zero, DEMO_ITEM_SIZE
    multu $t0, $t1
    mflo $t2
    lui $t3, %hi(DEMO_ITEM_TABLE)
    addiu $t3, $t3, %lo(DEMO_ITEM_TABLE)
    addu $t3, $t3, $t2
    lbu $v0, 0x82($t3)
    /* v0 (r2) the magazine granted; s3 (r19) the pickup. */
    site pickup_magazine
    move $a2, $v0
    lhu $s0, 0x2A($s3)
    /* s0 (r16) the rounds granted; s3 (r19) the pickup. */
    site pickup_rounds
    move $a3, $s0
    lhu $a1, 0x28($s3)
    jal demo_level_grant
    lw $a0, 0x10($sp)
    lw $s0, 0x14($sp)
    lw $s3, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_8005EF84

/* The pickup a1 by the player a0 along its route (+0x3C): 0 ammunition of
 * the type +0x3E, 1 and 2 the weapon +0x3E by the routine's two paths;
 * +0x40 the rounds. */
    function func_8005FE20
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s2, 0x18($sp)
    sw $a0, 0x10($sp)
    move $s2, $a1
    lbu $t0, 0x3C($s2)
    lhu $a0, 0x40($s2)
    bne $t0, $zero, 1f
    nop
    /* a0 (r4) the ammunition's rounds; s2 (r18) the pickup. */
    site ammo_rounds
    move $a2, $a0
    lhu $a1, 0x3E($s2)
    jal demo_level_grant_ammunition
    lw $a0, 0x10($sp)
    b 9f
    nop
1:
    addiu $t1, $zero, 1
    bne $t0, $t1, 2f
    nop
    /* a0 (r4) the weapon's rounds; s2 (r18) the pickup. */
    site weapon_rounds
    move $v1, $a0
    b 3f
    nop
2:
    move $v1, $a0
    /* v1 (r3) the weapon's rounds; s2 (r18) the pickup. */
    site weapon_rounds_v1
    nop
3:
    move $a3, $v1
    move $a2, $zero
    lhu $a1, 0x3E($s2)
    jal demo_level_grant
    lw $a0, 0x10($sp)
9:
    lw $s2, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_8005FE20

/* The mission's grant of a1 darts to the player a0. */
    function func_80064A18
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    move $v1, $a1
    /* v1 (r3) the darts granted. */
    site dart_grant
    move $a3, $v1
    move $a2, $zero
    jal demo_level_grant
    addiu $a1, $zero, DEMO_WATCH_DARTS
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80064A18

/* The laser's use by the player a0 at the cost a1: drawn from the body's
 * counter when it holds that much. */
    function func_80064860
    addiu $sp, $sp, -0x10
    sw $s0, 0x8($sp)
    sw $s2, 0x4($sp)
    lw $s0, DEMO_PLAYER_BODY($a0)
    move $s2, $a1
    addiu $a1, $s0, DEMO_BODY_AMMUNITION
    lw $t0, 0($a1)
    sltu $t1, $t0, $s2
    bne $t1, $zero, 1f
    nop
    /* s0 (r16) the body, a1 (r5) its counter, s2 (r18) the cost drawn. */
    site laser_cost
    lw $t0, 0($a1)
    subu $t0, $t0, $s2
    sw $t0, 0($a1)
1:
    lw $s2, 0x4($sp)
    lw $s0, 0x8($sp)
    jr $ra
    addiu $sp, $sp, 0x10
    endfunction func_80064860

/* A step of the reload animation of the weapon state record a0: its frame
 * (+0x74) moves by its step (+0x70). */
    function func_80002EF0
    addiu $sp, $sp, -0x10
    sw $s4, 0x8($sp)
    move $s4, $a0
    lwc1 $f0, DEMO_WEAPON_STEP($s4)
    nop
    /* s4 (r20) the weapon state record, f0 the animation's step. */
    site reload_step
    lwc1 $f2, DEMO_WEAPON_FRAME($s4)
    nop
    add.s $f2, $f2, $f0
    swc1 $f2, DEMO_WEAPON_FRAME($s4)
    lw $s4, 0x8($sp)
    jr $ra
    addiu $sp, $sp, 0x10
    endfunction func_80002EF0

/* The weapon state machine of the player a0: the hand's incoming item is
 * raised (level.c). */
    function func_800673EC
    /* a0 (r4) the player. */
    site weapon_modes
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_level_raise_weapon
    nop
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_800673EC

/* The held weapon of the player a0 checked for ammunition: out of it, its
 * remembered mode goes back to the first. */
    function func_80070CA4
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s4, 0x18($sp)
    sw $s0, 0x14($sp)
    lw $t0, DEMO_PLAYER_HAND($a0)
    lw $s4, DEMO_PLAYER_BODY($a0)
    lbu $s0, DEMO_HAND_ITEM($t0)
    move $a0, $s4
    jal func_80063D38
    move $a1, $s0
    bne $v0, $zero, 1f
    sll $t0, $s0, 3
    addu $t0, $t0, $s4
    /* s4 (r20) the body, s0 (r16) the item out of ammunition: the game
     * forgets its mode. */
    site mode_fallback_held
    sb $zero, DEMO_BODY_OWNED + 2($t0)
1:
    lw $s0, 0x14($sp)
    lw $s4, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80070CA4

/* The removal of the inventory item a1 from the body a0: its entry goes and
 * its weapon slot is no longer owned (level.c). */
    function func_80070730
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    sw $a0, 0x10($sp)
    jal demo_level_remove_item
    sw $a1, 0x0C($sp)
    lw $a0, 0x10($sp)
    lw $a1, 0x0C($sp)
    /* a0 (r4) the body, a1 (r5) the inventory item removed. */
    site shared_equipment
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80070730
