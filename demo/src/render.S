/* The frame routine and the scene's writers at the release's addresses
 * whose sites have the host read registers (demo/render.h): each is a short
 * routine around C parts (render.c, program.c) that keeps in its registers
 * what the site's comment names. A hook inserted at a site runs before the
 * instruction at its label. */
#include "demo/render.h"
#include "demo/asm.h"

/* The frame routine: draws frame a0 (demo/render.h). */
    function func_80007958
    /* a0 the frame number: the frame's prompt frame opens. */
    site prompt_frame_begin
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s4, 0x20($sp)
    sw $s1, 0x1C($sp)
    sw $s0, 0x18($sp)
    move $s0, $a0
    jal demo_render_recycle
    move $a0, $s0
    jal demo_render_task
    move $a0, $s0
    move $s4, $v0
    /* s4 (r20) the frame's task record, its arena index set: the render
     * tags open. */
    site render_begin
    move $a0, $s0
    jal demo_frame_build
    move $a1, $s4
    move $s1, $s4
    /* s1 (r17) the task record, its display list complete: the tags close
     * (the task's list becomes their prologue), the task is captured and
     * the list's read is awaited (sp stands 32 bytes lower until it is
     * read: nothing here reads the frame until then). */
    site render_finish
    jal demo_frame_submit
    move $a0, $s1
    /* The task is handed over: the wait for the read. */
    site render_read
    jal demo_frame_show
    move $a0, $s0
    /* The frame is shown: the prompt frame closes. */
    site prompt_frame_finish
    lw $s0, 0x18($sp)
    lw $s1, 0x1C($sp)
    lw $s4, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction func_80007958

/* The world of the frame: its matrix from its floats, its model-view load,
 * then the floor section a0 as a static draw. */
    function func_800362B4
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    move $s0, $a0
    lui $a0, %hi(DEMO_RENDER_WORLD_FLOATS)
    addiu $a0, $a0, %lo(DEMO_RENDER_WORLD_FLOATS)
    lui $a1, %hi(DEMO_RENDER_WORLD_MATRIX)
    jal func_800A37C0
    addiu $a1, $a1, %lo(DEMO_RENDER_WORLD_MATRIX)
    jal demo_render_load_world
    nop
    /* The command before the cursor word's: the world's model-view load. */
    site world_load
    nop
    /* s0 (r16) the floor section, drawn next as a static draw. */
    site static_begin
    jal func_80032630
    move $a0, $s0
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800362B4

/* A static section's call: the section a0's display list. */
    function func_80032630
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    move $s0, $a0
    jal demo_render_call_section
    move $a0, $s0
    /* s0 (r16) the section whose call was just written. */
    site static_finish
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80032630

/* The model writer: the cube of the model record a0 (+0 its vertices, +4
 * its part). */
    function func_80000A40
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s4, 0x20($sp)
    sw $s3, 0x1C($sp)
    sw $s2, 0x18($sp)
    move $s2, $a0
    lw $s3, 0($a0)
    jal demo_render_push_cube
    lw $s4, 4($a0)
    move $a0, $v0
    /* a0 (r4) the model's matrix command; s2, s3, s4 (r18, r19, r20) the
     * model, its vertices and its part. */
    site model_matrix
    jal demo_render_cube_geometry
    nop
    lw $s2, 0x18($sp)
    lw $s3, 0x1C($sp)
    lw $s4, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction func_80000A40

/* The object writer: the box of the object record a0. */
    function func_80036BBC
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    jal demo_render_push_box
    move $s0, $a0
    move $a0, $v0
    /* a0 (r4) the object's matrix command; s0 (r16) the object, its word
     * at +0x3C its model. */
    site object_matrix
    jal demo_render_box_geometry
    move $a0, $s0
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80036BBC

/* A scope: the scene's panels a0 (+0 their model, the quads' vertices)
 * under a matrix of the scope's own, pushed here and popped by the caller
 * after their draws. */
    function func_80037788
    /* a0 (r4) the scope's owner. */
    site scope_begin
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s1, 0x18($sp)
    jal demo_render_push_panels
    lw $s1, 0($a0)
    move $a1, $v0
    /* a1 (r5) the scope's matrix command. */
    site scope_matrix
    nop
    /* s1 (r17) the scope's model. */
    site scope_model
    lw $s1, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80037788

/* A sprite's draw: the instance a0 (+0 its asset) by the sprite writer. */
    function func_800090A4
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s2, 0x18($sp)
    move $s2, $a0
    /* s2 (r18) the sprite instance the writer draws next. */
    site sprite_owner
    jal func_80008598
    lw $a0, 0($s2)
    lw $s2, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800090A4

/* The sprite writer: a billboard of the asset a0 (+0 its vertices). */
    function func_80008598
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    jal demo_render_push_sprite
    move $s0, $a0
    move $a0, $v0
    /* a0 (r4) the sprite's matrix command; s0 (r16) its asset. */
    site sprite_matrix
    jal demo_render_sprite_geometry
    move $a0, $s0
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80008598

/* The float-to-fixed conversion of the 16 floats a0 into the matrix a1. */
    function func_800A37C0
    /* a0 (r4) the floats, a1 (r5) the fixed-point matrix they become. */
    site float_matrix
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    jal demo_store_matrix
    move $s0, $a1
    addiu $a1, $s0, 32
    /* a1 (r5) the matrix + 32: its integer halves and fractions are
     * written. */
    site float_matrix_done
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800A37C0

/* The block free of the user pointer a0 (a 12-byte header before it, its
 * size at -4): the header's used word at -8 becomes 0. */
    function func_80084048
    move $a3, $a0
    /* a3 (r7) the user pointer of the block being freed. */
    site block_free
    jr $ra
    sw $zero, -8($a3)
    endfunction func_80084048

/* Takes the first entity of the free list a0 (+0 the first, an entity's +4
 * the next); v0 the entity, 0 when the list is empty. */
    function func_800168D4
    lw $a1, 0($a0)
    beq $a1, $zero, 1f
    move $v0, $a1
    /* a1 (r5) the entity taken from the free list. */
    site free_list_take
    lw $t0, 4($a1)
    sw $t0, 0($a0)
1:
    jr $ra
    nop
    endfunction func_800168D4
