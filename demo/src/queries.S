/* The routines of the game that the host runs for its queries, at the
 * release's addresses (demo/level.h): the aim routine, the localised-text
 * service and the objectives list, and the simulation clock's routines.
 * Each site's comment says what the registers hold there; the C parts they
 * call are in queries.c. */
#include "demo/level.h"
#include "demo/asm.h"

/* The aim routine of the player record a0: aims the shot in its 0xC0-byte
 * frame (sp + 0x48 the origin, + 0x58 the direction, + 0x90 the aim matrix,
 * rows 12 bytes apart), then fires when the weapon may. */
    function func_8006832C
    /* The entry: a0 the player. */
    site aim_entry
    addiu $sp, $sp, -0xC0
    sw $ra, 0xBC($sp)
    sw $s0, 0xB8($sp)
    move $s0, $a0
    move $a1, $sp
    jal demo_level_aim
    move $a0, $s0
    /* v0: 1 when the weapon may fire. */
    site aim_ready
    move $t0, $v0
    /* The shot is aimed in the frame; t0 whether it fires. */
    site aim_capture
    beq $t0, $zero, 1f
    nop
    jal demo_level_fire
    move $a0, $s0
1:
    /* The epilogue. */
    site aim_epilogue
    lw $s0, 0xB8($sp)
    lw $ra, 0xBC($sp)
    jr $ra
    addiu $sp, $sp, 0xC0
    endfunction func_8006832C

/* The localised-text service: v0 the text of resource a0 (16 bits), or the
 * fallback text when the resource has none. */
    function func_80087100
    /* The entry: a0 the resource. */
    site text_entry
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    andi $s0, $a0, 0xFFFF
    lui $t0, %hi(DEMO_TEXT_BANKS)
    lw $v1, %lo(DEMO_TEXT_BANKS)($t0)
    /* v1 the bank table, before the bank's index is added. */
    site text_banks
    srl $t1, $s0, 13
    sll $t1, $t1, 2
    addu $t1, $v1, $t1
    lw $v1, 0($t1)
    beq $v1, $zero, 8f
    nop
    /* v1 the bank, before the entry's index is added. */
    site text_bank
    lw $t2, 0($v1)
    andi $t3, $s0, 0x1FFF
    sltu $t4, $t3, $t2
    beq $t4, $zero, 8f
    sll $t3, $t3, 2
    addu $a1, $v1, $t3
    addiu $a1, $a1, 8
    /* a1 the text's offset word. */
    site text_offset
    lw $t5, 0($a1)
    addiu $v0, $v1, 4
    /* v0 the bank's word that points to its strings. */
    site text_strings
    addiu $t6, $zero, -1
    beq $t5, $t6, 8f
    lw $v1, 0($v0)
    move $v0, $t5
    /* v1 the bank's strings, v0 the text's offset in them. */
    site text_span
    b 9f
    addu $v0, $v1, $v0
8:
    /* The resource has no text: the fallback's. */
    site text_fallback
    jal func_80087100
    addiu $a0, $zero, DEMO_TEXT_FALLBACK
9:
    /* The common return: v0 the text. */
    site text_return
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80087100

/* The objectives list, the inner part of the game's objectives page that
 * the module also has as an entry of its own. It walks the objective
 * table's chain from the entry before a1 (each entry's u16 at +6 the index
 * of the next, 0xFFFF the end; at most 64 entries), a0 the objectives
 * counted so far, v1 1; an entry whose status has bit 0x10 is hidden, and
 * one with a negative number is not counted. v0: the objectives counted. */
    function jorvo_native_objectives
    addiu $a1, $a1, -1
    addiu $t9, $zero, 64
1:
    ori $t0, $zero, 0xFFFF
    beq $a1, $t0, 3f
    nop
    beq $t9, $zero, 3f
    addiu $t9, $t9, -1
    lui $t2, %hi(DEMO_OBJECTIVE_TABLE)
    lw $t2, %lo(DEMO_OBJECTIVE_TABLE)($t2)
    sll $t3, $a1, 3
    addu $t3, $t2, $t3
    lhu $v0, 2($t3)
    andi $v0, $v0, 0x10
    /* a1 the entry's index; v0 0 when the entry is listed. */
    site objective_listed
    bne $v0, $zero, 2f
    lh $t4, 0($t3)
    bltz $t4, 2f
    nop
    addiu $a0, $a0, 1
2:
    b 1b
    lhu $a1, 6($t3)
3:
    jr $ra
    move $v0, $a0
    endfunction jorvo_native_objectives

/* The simulation clock's start: the game's own step period, then the time
 * the first step counts from. */
    function func_80006FB4
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    lui $t0, %hi(DEMO_SIMULATION_PERIOD)
    sw $zero, %lo(DEMO_SIMULATION_PERIOD)($t0)
    lui $t1, %hi(DEMO_GAME_PERIOD)
    ori $t1, $t1, %lo(DEMO_GAME_PERIOD)
    sw $t1, %lo(DEMO_SIMULATION_PERIOD + 4)($t0)
    /* The period is written. */
    site clock_period
    jal func_800070A4
    nop
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80006FB4

/* The clock's time of the last step := now. */
    function func_800070A4
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_level_clock_read
    nop
    /* v0, v1: the time now, high and low word. */
    site clock_start_sample
    move $a0, $v0
    jal demo_level_clock_commit
    move $a1, $v1
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_800070A4

/* The simulation's update, once a frame: the time since the last update
 * buys whole steps of the period; each step runs the input, optional and
 * world updates. */
    function func_800072B8
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    sw $s1, 0x14($sp)
    jal demo_level_clock_read
    nop
    /* v0, v1: the time now, high and low word. */
    site clock_sample
    move $a0, $v0
    jal demo_level_clock_elapse
    move $a1, $v1
    move $s1, $v0
    jal demo_level_clock_read
    nop
    /* v0, v1: the time the next update counts from, high and low word. */
    site clock_commit
    move $a0, $v0
    jal demo_level_clock_commit
    move $a1, $v1
    move $s0, $zero
1:
    beq $s0, $s1, 9f
    nop
    /* The input update. */
    site phase_input
    jal demo_level_simulate
    move $a0, $zero
    /* The optional update. */
    site phase_optional
    jal demo_level_simulate
    addiu $a0, $zero, 1
    /* The world update. */
    site phase_world
    jal demo_level_simulate
    addiu $a0, $zero, 2
    /* The step is done: s0 its number in this update. */
    site phase_done
    nop
    site clock_step
    b 1b
    addiu $s0, $s0, 1
9:
    lw $s1, 0x14($sp)
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800072B8
