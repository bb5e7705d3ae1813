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

/* The render-camera pass of the camera record a0 for view a1
 * (demo/render.h): the view's render camera, its projection, then the
 * room walk from the camera's room within the screen. */
    function demo_render_pass
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s5, 0x20($sp)
    sw $s2, 0x1C($sp)
    move $s2, $a0
    move $s5, $a1
    /* s2 (r18) the camera record, s5 (r21) the view: the view's render
     * camera. */
    site render_camera
    jal func_80038EE8
    move $a0, $s5
    /* s2 (r18), s5 (r21): the view's visibility pass begins. */
    site prepare_visibility
    jal demo_walk_start
    nop
    jal demo_walk_screen
    sw $v0, 0x18($sp)
    move $a1, $v0
    lw $a0, 0x18($sp)
    move $a2, $zero
    /* The walk is called: it runs on a stack of its own. */
    site walk_begin
    jal func_80014EB0
    nop
    /* The walk is back: the game's stack again. */
    site walk_end
    lw $s2, 0x1C($sp)
    lw $s5, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction demo_render_pass

/* The projection writer of view a0: the projection load and the camera
 * multiply at the cursor. */
    function func_80038EE8
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_write_projection
    nop
    move $a0, $v0
    /* a0 (r4) the projection load, the camera multiply after it. */
    site projection_tag
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80038EE8

/* The screen projection of the camera record a0: a load alone at the
 * cursor, tagged at the function's end by the cursor's extent. */
    function func_80039128
    /* a0 (r4) the camera record, the view slot's word its view. */
    site screen_camera
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_write_screen_projection
    nop
    move $a0, $v0
    /* a0 (r4) the projection load just written. */
    site screen_defer
    nop
    /* The function's end: the cursor past what it wrote. */
    site screen_finish
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80039128

/* The object test: the sphere at the centre a0 with the radius a1 (a
 * float's bits) against the clip rectangle of the view record a2, for the
 * camera a3; v0 1 when it may be seen. */
    function func_80014C10
    /* a0 to a3 (r4 to r7) the test's arguments. */
    site object_test
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_sphere_visible
    nop
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80014C10

/* The room distance: f0 the distance from the camera's eye to the room
 * a0's point. */
    function func_80015BA8
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    jal demo_room_distance
    move $s0, $a0
    /* s0 (r16) the room, f0 its distance. */
    site room_distance
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_80015BA8

/* The room walk: the room a0 within the clip rectangle a1 (four floats:
 * left, right, top, bottom), a2 calls deep. Its frame: the portal's
 * accumulated rectangle at sp + 144, its plane distance at sp + 0xA0, the
 * seen flag at sp + 0xA7, the clip rectangle beyond it at sp + 0xB0 and the
 * node of the room beyond at sp + 0xE0. */
    function func_80014EB0
    /* sp: the caller's; every call of the walk starts here. */
    site walk_entry
    addiu $sp, $sp, -0xF0
    sw $ra, 0xE8($sp)
    sw $fp, 0xE4($sp)
    sw $s7, 0xDC($sp)
    sw $s6, 0xD8($sp)
    sw $s5, 0xD4($sp)
    sw $s4, 0xD0($sp)
    sw $s3, 0xCC($sp)
    sw $s2, 0xC8($sp)
    sw $s1, 0xC4($sp)
    sw $s0, 0xC0($sp)
    move $s0, $a0
    move $s1, $a1
    move $s2, $a2
    /* The room's objects within the clip rectangle. */
    lw $s3, DEMO_ROOM_OBJECTS($s0)
1:
    beq $s3, $zero, 2f
    nop
    jal demo_walk_view_record
    move $a0, $s1
    move $a2, $v0
    addiu $a0, $s3, DEMO_OBJECT_CENTRE
    lw $a1, DEMO_OBJECT_RADIUS($s3)
    lui $a3, %hi(DEMO_RENDER_CAMERA_LIST)
    jal func_80014C10
    lw $a3, %lo(DEMO_RENDER_CAMERA_LIST)($a3)
    move $a0, $s3
    jal demo_walk_seen
    move $a1, $v0
    b 1b
    lw $s3, DEMO_OBJECT_NEXT($s3)
2:
    /* Through the portals while the walk may go deeper. */
    lui $t0, %hi(DEMO_RENDER_WALK_LIMIT)
    lw $t0, %lo(DEMO_RENDER_WALK_LIMIT)($t0)
    sltu $t0, $s2, $t0
    beq $t0, $zero, 9f
    nop
    lw $s4, DEMO_ROOM_PORTALS($s0)
3:
    beq $s4, $zero, 9f
    move $s6, $s4
    /* The room beyond near enough. */
    jal func_80015BA8
    lw $a0, DEMO_PORTAL_ROOM($s4)
    lw $t0, DEMO_PORTAL_ROOM($s4)
    lwc1 $f2, DEMO_ROOM_DISTANCE($t0)
    c.lt.s $f2, $f0
    nop
    bc1t 8f
    nop
    /* The camera in front of the portal's plane. */
    jal demo_portal_plane
    move $a0, $s4
    mov.s $f4, $f0
    /* s6 (r22) the portal, f4 the plane at the camera. */
    site walk_plane
    swc1 $f4, 0xA0($sp)
    mtc1 $zero, $f6
    c.le.s $f4, $f6
    nop
    bc1t 8f
    nop
    /* Its door, if any, open. */
    lw $a0, DEMO_PORTAL_DOOR($s4)
    beq $a0, $zero, 4f
    nop
    jal demo_door_open
    nop
    lw $a0, DEMO_PORTAL_DOOR($s4)
    /* a0 (r4) the door, v0 (r2) open. */
    site walk_door
    nop
    beq $v0, $zero, 8f
    nop
4:
    /* The portal's triangles: their rectangle within the clip rectangle. */
    lui $t0, 0x3F80
    sw $t0, 0x90($sp)
    sw $zero, 0x94($sp)
    sw $t0, 0x98($sp)
    sw $zero, 0x9C($sp)
    sb $zero, 0xA7($sp)
    lw $t0, DEMO_PORTAL_ROOM($s4)
    lw $t0, DEMO_ROOM_NODE($t0)
    sw $t0, 0xE0($sp)
    move $s7, $zero
    move $fp, $s1
5:
    lhu $t0, DEMO_PORTAL_TRIANGLES($s4)
    sltu $t0, $s7, $t0
    beq $t0, $zero, 6f
    nop
    lwc1 $f4, 0xA0($sp)
    /* s7 (r23) the triangle, s4 (r20) the portal, fp (r30) the clip
     * rectangle, f4 the plane distance: the game's projection of the
     * triangle and the node's distances follow. */
    site walk_triangle
    move $a0, $s4
    move $a1, $s7
    move $a2, $fp
    jal demo_project_triangle
    move $a3, $sp
    lw $a0, 0xE0($sp)
    jal demo_node_distance
    lw $a1, 0xA0($sp)
    /* After the triangle's projection. */
    site walk_triangle_done
    addiu $s7, $s7, 1
    b 5b
    nop
6:
    /* Through the portal when it was seen. */
    lbu $t0, 0xA7($sp)
    beq $t0, $zero, 8f
    nop
    addiu $a0, $sp, 0x90
    move $a1, $s1
    jal demo_clip_intersect
    addiu $a2, $sp, 0xB0
    beq $v0, $zero, 8f
    nop
    lw $a0, DEMO_PORTAL_ROOM($s4)
    addiu $a1, $sp, 0xB0
    jal func_80014EB0
    addiu $a2, $s2, 1
8:
    b 3b
    lw $s4, DEMO_PORTAL_NEXT($s4)
9:
    lw $s0, 0xC0($sp)
    lw $s1, 0xC4($sp)
    lw $s2, 0xC8($sp)
    lw $s3, 0xCC($sp)
    lw $s4, 0xD0($sp)
    lw $s5, 0xD4($sp)
    lw $s6, 0xD8($sp)
    lw $s7, 0xDC($sp)
    lw $fp, 0xE4($sp)
    lw $ra, 0xE8($sp)
    jr $ra
    addiu $sp, $sp, 0xF0
    endfunction func_80014EB0
