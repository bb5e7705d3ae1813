/* The game's image conversion routine and material routine at the release's
 * addresses (demo/textures.h). The host's offline texture walk runs them on
 * a scratch memory: the conversion routine's sites at fixed offsets let a
 * query skip to its conversion loop and past its end, and the material
 * routine's private entry, one instruction in, carries the material hooks
 * at its sites. Each site's comment says what the registers hold there. */
#include "demo/textures.h"
#include "demo/asm.h"

/* func_80041F68(job): a0 the job; word +0x18 the image records, +0x1C their
 * count; +0x20 is cleared while the job is converted and set after. A
 * 0x28-byte frame; s0 and s3 hold the job throughout. */
    .section .text.func_80041F68, "ax", @progbits
    .globl func_80041F68
    .type func_80041F68, @function
    .align 2
func_80041F68:
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s0, 0x20($sp)
    sw $s1, 0x1C($sp)
    sw $s2, 0x18($sp)
    sw $s3, 0x14($sp)
    move $s0, $a0
    move $s3, $a0
    /* 0x80041F94: the frame is made and s0 holds the job. */
    .org 0x2C
    sw $zero, 0x20($s0)
    /* 0x80042208: the conversion loop over the job's records; s1 the
     * record, s2 the records left. */
    .org 0x2A0
    lw $s1, 0x18($s0)
    lw $s2, 0x1C($s0)
1:  beqz $s2, 5f
    nop
    lbu $t0, 0($s1)
    lhu $t1, 2($s1)
    lhu $t2, 4($s1)
    lbu $t3, 6($s1)
    lw $t4, 8($s1)
    or $t5, $t1, $t2
    beqz $t5, 4f
    addiu $t1, $t1, 1
    addiu $t2, $t2, 1
    multu $t1, $t2
    mflo $t5
    bnez $t3, 2f
    nop
    addiu $t3, $zero, 1
2:  multu $t5, $t3
    mflo $t5
    andi $t6, $t0, 1
    bnez $t6, 3f
    move $t7, $zero
    srl $t5, $t5, 1
    /* Each byte is the sum of the stored differences up to it. */
3:  beqz $t5, 4f
    nop
    lbu $t8, 0($t4)
    addu $t7, $t7, $t8
    sb $t7, 0($t4)
    addiu $t4, $t4, 1
    b 3b
    addiu $t5, $t5, -1
4:  addiu $s1, $s1, 12
    b 1b
    addiu $s2, $s2, -1
5:
    /* 0x800422B8: every record converted. */
    .org 0x350
    addiu $t0, $zero, 1
    sw $t0, 0x20($s0)
    nop
    /* 0x800422C4: the epilogue; s3 the job just converted. */
    .org 0x35C
    lw $s3, 0x14($sp)
    lw $s2, 0x18($sp)
    lw $s1, 0x1C($sp)
    lw $s0, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    .size func_80041F68, . - func_80041F68

/* func_800336FC(stream, -, -, -, tiles, lists, image records, palette
 * records, palette data, palette word, size): the material routine. A
 * 0x90-byte frame; its stack arguments at sp + 0xA0 on. Throughout: s1 the
 * stream position, s2 the tile count, s3 the display lists (null: read
 * only), s4 the image records, s5 the palette records, s6 the selected
 * image and s7 the selected palette (-1: none). jorvo_native_materials is
 * the routine one instruction in, for a caller that made the frame. */
    .section .text.func_800336FC, "ax", @progbits
    .globl func_800336FC
    .type func_800336FC, @function
    .align 2
func_800336FC:
    addiu $sp, $sp, -0x90
    .globl jorvo_native_materials
    .type jorvo_native_materials, @function
jorvo_native_materials:
    sw $ra, 0x8C($sp)
    sw $s7, 0x88($sp)
    sw $s6, 0x84($sp)
    sw $s5, 0x80($sp)
    sw $s4, 0x7C($sp)
    sw $s3, 0x78($sp)
    sw $s2, 0x74($sp)
    sw $s1, 0x70($sp)
    sw $s0, 0x6C($sp)
    move $s1, $a0
    lw $s2, 0xA0($sp)
    lw $s3, 0xA4($sp)
    lw $s4, 0xA8($sp)
    lw $s5, 0xAC($sp)
    addiu $s6, $zero, -1
    addiu $s7, $zero, -1
material_loop:
    /* s1 at the next command. */
    site material_cursor
    lbu $t0, 0($s1)
    beqz $t0, material_exit
    addiu $t1, $zero, DEMO_MATERIAL_IMAGE
    beq $t0, $t1, material_image
    addiu $t1, $zero, DEMO_MATERIAL_PALETTE
    beq $t0, $t1, material_palette
    addiu $t1, $zero, DEMO_MATERIAL_DRAW
    beq $t0, $t1, material_draw
    addiu $t1, $zero, DEMO_MATERIAL_COLOUR
    beq $t0, $t1, material_colour
    nop
    b material_exit
    nop

material_image:
    move $a0, $s1
    /* a0 and s1 at the command. */
    site material_image
    lbu $s6, 1($s1)
    b material_loop
    addiu $s1, $s1, 2

material_palette:
    move $a0, $s1
    /* a0 and s1 at the command. */
    site material_palette
    lbu $s7, 1($s1)
    b material_loop
    addiu $s1, $s1, 2

material_draw:
    /* s1 at the command. */
    site material_draw
    lbu $s0, 1($s1)
    beqz $s3, material_drawn
    nop
    bltz $s6, material_drawn
    nop
    /* The palette word: the selected palette's address, or 0. */
    lw $t0, 0xB4($sp)
    move $t1, $zero
    bltz $s7, 1f
    lw $t2, 0xB0($sp)
    beqz $t2, 1f
    sll $t3, $s7, 3
    addu $t3, $s5, $t3
    lw $t4, 4($t3)
    sll $t4, $t4, 1
    addu $t1, $t2, $t4
1:  sw $t1, 0($t0)
    move $a0, $t0
    beqz $t1, 2f
    addiu $a1, $zero, 5
    addiu $a1, $zero, 1
2:  sll $t5, $s6, 2
    sll $t6, $s6, 3
    addu $t5, $t5, $t6
    addu $a2, $s4, $t5
    move $a3, $zero
    sw $s2, 0x10($sp)
    lw $t7, 0xB8($sp)
    jal func_80032978
    sw $t7, 0x14($sp)
    /* A call of display list n at the cursor. */
    sll $t0, $s0, 2
    addu $t0, $s3, $t0
    lw $t1, 0($t0)
    lui $t2, %hi(DEMO_TEXTURE_CURSOR)
    lw $t3, %lo(DEMO_TEXTURE_CURSOR)($t2)
    lui $t4, 0xDE00
    sw $t4, 0($t3)
    sw $t1, 4($t3)
    addiu $t3, $t3, 8
    sw $t3, %lo(DEMO_TEXTURE_CURSOR)($t2)
material_drawn:
    b material_loop
    addiu $s1, $s1, 2

material_colour:
    /* s1 at the command. */
    site material_colour
    lbu $t0, 1($s1)
    beqz $s3, 1f
    nop
    lbu $t1, 2($s1)
    lbu $t2, 3($s1)
    lbu $t3, 4($s1)
    sll $t0, $t0, 24
    sll $t1, $t1, 16
    sll $t2, $t2, 8
    or $t0, $t0, $t1
    or $t0, $t0, $t2
    or $t0, $t0, $t3
    lui $t5, %hi(DEMO_TEXTURE_CURSOR)
    lw $t6, %lo(DEMO_TEXTURE_CURSOR)($t5)
    lui $t4, 0xFB00
    sw $t4, 0($t6)
    sw $t0, 4($t6)
    addiu $t6, $t6, 8
    sw $t6, %lo(DEMO_TEXTURE_CURSOR)($t5)
1:  b material_loop
    addiu $s1, $s1, 6

material_exit:
    site material_exit
    lw $s0, 0x6C($sp)
    lw $s1, 0x70($sp)
    lw $s2, 0x74($sp)
    lw $s3, 0x78($sp)
    lw $s4, 0x7C($sp)
    lw $s5, 0x80($sp)
    lw $s6, 0x84($sp)
    lw $s7, 0x88($sp)
    lw $ra, 0x8C($sp)
    jr $ra
    addiu $sp, $sp, 0x90
    .size jorvo_native_materials, . - jorvo_native_materials
    .size func_800336FC, . - func_800336FC
