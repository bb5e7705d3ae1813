/* The level's routines at the release's addresses whose sites have the host
 * read or write registers (demo/level.h): the gameplay tick, the player's
 * control and update, the movement resolver, the axis query, the weapon
 * cycle and the gadget scan. Each site's comment says what the registers
 * hold there; a hook inserted at a site runs before the instruction at its
 * label. The C parts they call are in level.c. */
#include "demo/level.h"
#include "demo/asm.h"

/* The gameplay tick, once a frame after the controller latch; a 0x28-byte
 * frame. */
    function func_80016FCC
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    /* The frame is set up and nothing else: sp + 0x28 and a return leave
     * the tick. */
    site tick_begin
    jal demo_level_tick
    nop
    site tick_finish
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction func_80016FCC

/* Player control of the player slot a0: the discrete actions, then the
 * look. Throughout: s3 (r19) the player slot, s2 (r18) the player record,
 * s1 (r17) the body record. Each action's test leaves in v0 whether the
 * game's own input asks for it (a newly pressed button); the action's site
 * is the test of v0. */
    function func_80065D90
    addiu $sp, $sp, -0x30
    sw $ra, 0x2C($sp)
    sw $s3, 0x28($sp)
    sw $s2, 0x24($sp)
    sw $s1, 0x20($sp)
    move $s3, $a0
    sll $t0, $a0, 2
    lui $t1, %hi(DEMO_PLAYERS)
    addu $t1, $t1, $t0
    lw $s2, %lo(DEMO_PLAYERS)($t1)
    beq $s2, $zero, 9f
    nop
    lw $s1, DEMO_PLAYER_BODY($s2)
    /* s1 (r17) the body, s2 (r18) the player, s3 (r19) the slot: the
     * player's inventory as the actions below find it. */
    site radial_sync
    lui $t2, %hi(DEMO_GAME_BUTTONS)

    /* Cycle mode: C-up. */
    lhu $v0, %lo(DEMO_GAME_BUTTONS + 2)($t2)
    andi $v0, $v0, 0x0008
    /* r2: the cycle-mode action is taken. */
    site action_mode
    beq $v0, $zero, 1f
    nop
    jal demo_level_mode_taken
    nop
1:
    /* Gadget cycle: R. */
    lui $t2, %hi(DEMO_GAME_BUTTONS)
    lhu $v0, %lo(DEMO_GAME_BUTTONS + 2)($t2)
    andi $v0, $v0, 0x0010
    /* r2: the gadget action is taken (the gadget scan runs). */
    site action_gadget
    beq $v0, $zero, 2f
    nop
    jal func_80070B40
    move $a0, $s2
2:
    /* Weapon cycle: A. */
    lui $t2, %hi(DEMO_GAME_BUTTONS)
    lhu $v0, %lo(DEMO_GAME_BUTTONS + 2)($t2)
    andi $v0, $v0, 0x8000
    /* r2: the weapon action is taken (the weapon cycle runs). */
    site action_weapon
    beq $v0, $zero, 3f
    nop
    jal func_8007092C
    move $a0, $s2
3:
    /* s1 (r17) the body, s3 (r19) the slot: the game's own checks of its
     * special equipment (the goggles' toggle on d-pad up) follow. */
    site radial_special
    jal demo_level_specials
    move $a0, $s1
    /* The look: the game's own look input is none; the site may write the
     * yaw input of this tick (DEMO_LOOK_YAW), which the game adds to the
     * player's yaw, and the player's pitch. */
    lui $t0, %hi(DEMO_LOOK_YAW)
    sw $zero, %lo(DEMO_LOOK_YAW)($t0)
    site look
    lui $t0, %hi(DEMO_LOOK_YAW)
    lwc1 $f4, %lo(DEMO_LOOK_YAW)($t0)
    lwc1 $f6, DEMO_PLAYER_YAW($s2)
    add.s $f6, $f6, $f4
    swc1 $f6, DEMO_PLAYER_YAW($s2)
9:
    lw $s1, 0x20($sp)
    lw $s2, 0x24($sp)
    lw $s3, 0x28($sp)
    lw $ra, 0x2C($sp)
    jr $ra
    addiu $sp, $sp, 0x30
    endfunction func_80065D90

/* The player update of the player record a0 by the tick's displacement, the
 * three floats at a1: moves the player, then resolves its movement. */
    function func_80069DCC
    addiu $sp, $sp, -0x30
    sw $ra, 0x2C($sp)
    sw $s8, 0x28($sp)
    sw $s6, 0x24($sp)
    sw $s5, 0x20($sp)
    sw $s2, 0x1C($sp)
    move $s2, $a0
    lw $s5, 0($a1)
    lw $s8, 4($a1)
    lw $s6, 8($a1)
    /* s2 (r18) the player; s5, s8, s6 (r21, r30, r22) the tick's
     * displacement x, y, z as float bits, not applied yet. */
    site update_move
    mtc1 $s5, $f4
    lwc1 $f6, DEMO_PLAYER_POSITION($s2)
    add.s $f6, $f6, $f4
    swc1 $f6, DEMO_PLAYER_POSITION($s2)
    mtc1 $s8, $f4
    lwc1 $f6, DEMO_PLAYER_POSITION + 4($s2)
    add.s $f6, $f6, $f4
    swc1 $f6, DEMO_PLAYER_POSITION + 4($s2)
    mtc1 $s6, $f4
    lwc1 $f6, DEMO_PLAYER_POSITION + 8($s2)
    add.s $f6, $f6, $f4
    swc1 $f6, DEMO_PLAYER_POSITION + 8($s2)
    jal func_8006E648
    move $a0, $s2
    /* s2 (r18) the player, moved and resolved; v0 what the resolver
     * touched. */
    site update_moved
    sw $s1, 0x18($sp)
    lw $s1, DEMO_PLAYER_BODY($s2)
    lw $t2, DEMO_PLAYER_HAND($s2)
    lhu $v0, DEMO_HAND_SUPPORT($t2)
    andi $v0, $v0, 1
    /* s1 (r17) the body; v0 1 while the player aims (the scope up), which
     * suspends climbing off a ladder. */
    site ladder_aim
    bne $v0, $zero, 1f
    lbu $t0, DEMO_BODY_LADDER($s1)
    addiu $t1, $zero, DEMO_LADDER_EXITING
    bne $t0, $t1, 1f
    nop
    /* s1 (r17) the body, s2 (r18) the player climbing off the ladder:
     * the game aligns the player with the ladder's top. */
    site ladder_exit
    jal demo_level_ladder_top
    move $a0, $s2
    sb $zero, DEMO_BODY_LADDER($s1)
1:
    lbu $t0, DEMO_BODY_LADDER($s1)
    addiu $t1, $zero, DEMO_LADDER_JUMPING
    bne $t0, $t1, 2f
    nop
    /* s1 (r17) the body, s2 (r18) the player jumping off the ladder. */
    site ladder_jump
    sb $zero, DEMO_BODY_LADDER($s1)
2:
    lw $s1, 0x18($sp)
    lw $s2, 0x1C($sp)
    lw $s5, 0x20($sp)
    lw $s6, 0x24($sp)
    lw $s8, 0x28($sp)
    lw $ra, 0x2C($sp)
    jr $ra
    addiu $sp, $sp, 0x30
    endfunction func_80069DCC

/* The movement resolver of the player record a0: the tick's free fall,
 * then the floor, walls and ceiling of its room and the grapple's walls,
 * then the landing's damage; v0 what it touched (1 floor, 2 ceiling, 4 a
 * wall). A 0x68-byte frame: the resolved position at 0x30, the contact
 * point at 0x40, the fall velocity at 0x58. */
    function func_8006E648
    addiu $sp, $sp, -0x68
    sw $ra, 0x54($sp)
    sw $s1, 0x50($sp)
    sw $s2, 0x5C($sp)
    /* s1 (r17) the player. */
    move $s1, $a0
    jal demo_level_fall
    move $a0, $s1
    mov.s $f2, $f0
    /* s1 (r17) the player; f0 the fall velocity after this tick and f2 the
     * tick's fall, not applied yet. */
    site gravity
    swc1 $f0, DEMO_PLAYER_FALL($s1)
    swc1 $f0, 0x58($sp)
    lwc1 $f4, DEMO_PLAYER_POSITION + 4($s1)
    add.s $f4, $f4, $f2
    swc1 $f4, DEMO_PLAYER_POSITION + 4($s1)
    move $a0, $s1
    jal demo_level_resolve
    addiu $a1, $sp, 0x30
    /* s1 (r17) the player, resolved; v0 (r2) what it touched; the frame's
     * 0x30 the resolved position and 0x40 the contact point. */
    site resolved
    sw $v0, 0x60($sp)
    lw $s2, DEMO_PLAYER_BODY($s1)
    /* s1 (r17) the player, s2 (r18) its body: a landing on the floor (v0
     * bit 1) after a fast fall (the frame's 0x58) deals its damage. */
    site landing_damage
    move $a0, $s1
    move $a1, $v0
    jal demo_level_landing_damage
    lw $a2, 0x58($sp)
    /* The landing is done. */
    site landed
    lw $v0, 0x60($sp)
    lw $s2, 0x5C($sp)
    lw $s1, 0x50($sp)
    lw $ra, 0x54($sp)
    jr $ra
    addiu $sp, $sp, 0x68
    endfunction func_8006E648

/* The surface test of triangle a2 (0: a b c, 1: a c d) of the wall a1 for
 * the player record a0, run by the resolver for the triangles near the
 * player. A 0x1A8-byte frame: the wall's matrix at 0x38, the player's
 * position at 0xF0, the player record at 0x194. */
    function func_800515D0
    addiu $sp, $sp, -0x1A8
    sw $ra, 0x1A4($sp)
    sw $s1, 0x1A0($sp)
    sw $s2, 0x19C($sp)
    sw $s3, 0x198($sp)
    sw $s6, 0x190($sp)
    sw $a0, 0x194($sp)
    move $s6, $a1
    addiu $s1, $a1, DEMO_WALL_VERTICES
    addiu $s2, $a1, DEMO_WALL_VERTICES + 12
    addiu $s3, $a1, DEMO_WALL_VERTICES + 24
    beq $a2, $zero, 1f
    nop
    addiu $s2, $a1, DEMO_WALL_VERTICES + 24
    addiu $s3, $a1, DEMO_WALL_VERTICES + 36
1:
    addiu $t0, $zero, 0
2:
    addu $t1, $a1, $t0
    lw $t2, DEMO_WALL_MATRIX($t1)
    addu $t1, $sp, $t0
    sw $t2, 0x38($t1)
    addiu $t0, $t0, 4
    slti $t3, $t0, 36
    bne $t3, $zero, 2b
    nop
    lw $t2, DEMO_PLAYER_POSITION($a0)
    sw $t2, 0xF0($sp)
    lw $t2, DEMO_PLAYER_POSITION + 4($a0)
    sw $t2, 0xF4($sp)
    lw $t2, DEMO_PLAYER_POSITION + 8($a0)
    sw $t2, 0xF8($sp)
    /* s1, s2, s3 (r17-r19) the triangle's vertices, s6 (r22) the wall (the
     * collision owner); the frame's 0x194 the player, 0x38 the matrix. */
    site surface_test
    move $v0, $zero
    lw $s6, 0x190($sp)
    lw $s3, 0x198($sp)
    lw $s2, 0x19C($sp)
    lw $s1, 0x1A0($sp)
    lw $ra, 0x1A4($sp)
    jr $ra
    addiu $sp, $sp, 0x1A8
    endfunction func_800515D0

/* The paired-axis query: a0 the player slot, a1 and a2 the pair ((0, 1)
 * forward, (2, 3) leftward); the answer in f0. */
    function func_80081B44
    /* The entry: a hook that answers leaves f0 set and returns. */
    site axis
    addiu $sp, $sp, -0x18
    sw $ra, 0x14($sp)
    jal demo_level_own_axis
    nop
    lw $ra, 0x14($sp)
    jr $ra
    addiu $sp, $sp, 0x18
    endfunction func_80081B44

/* The weapon forward-cycle transition of the player record a0: its target
 * is the hand's incoming item when one is set, else the next owned weapon;
 * then the transition equips the target. */
    function func_8007092C
    addiu $sp, $sp, -0x30
    sw $ra, 0x2C($sp)
    sw $s4, 0x28($sp)
    sw $s1, 0x24($sp)
    sw $s0, 0x20($sp)
    move $s0, $a0
    lw $s1, DEMO_PLAYER_HAND($s0)
    lw $s4, DEMO_PLAYER_BODY($s0)
    lbu $t0, DEMO_HAND_INCOMING($s1)
    bne $t0, $zero, 1f
    nop
    move $a0, $s0
    jal demo_level_next_item
    addiu $a1, $zero, 1
    sb $v0, DEMO_HAND_INCOMING($s1)
1:
    /* s4 (r20) the body, s1 (r17) the hand, s0 (r16) the player: the
     * transition's target is the hand's incoming item, which the site may
     * replace. */
    site weapon_category
    move $a0, $s0
    jal demo_level_equip_weapon
    nop
    /* The weapon equipped out of ammunition: the game forgets its mode. */
    lbu $s0, DEMO_HAND_ITEM($s1)
    move $a0, $s4
    jal func_80063D38
    move $a1, $s0
    bne $v0, $zero, 2f
    sll $t0, $s0, 3
    addu $t0, $t0, $s4
    /* s4 (r20) the body, s0 (r16) the item out of ammunition. */
    site mode_fallback
    sb $zero, DEMO_BODY_OWNED + 2($t0)
2:
    lw $s0, 0x20($sp)
    lw $s1, 0x24($sp)
    lw $s4, 0x28($sp)
    lw $ra, 0x2C($sp)
    jr $ra
    addiu $sp, $sp, 0x30
    endfunction func_8007092C

/* The gadget scan of the player record a0: saves the held weapon in the
 * body, then equips the hand's incoming item when one is set, else the next
 * owned gadget. */
    function func_80070B40
    addiu $sp, $sp, -0x30
    sw $ra, 0x2C($sp)
    sw $s4, 0x28($sp)
    sw $s1, 0x24($sp)
    sw $s0, 0x20($sp)
    move $s0, $a0
    lw $s1, DEMO_PLAYER_HAND($s0)
    lw $s4, DEMO_PLAYER_BODY($s0)
    lbu $t0, DEMO_HAND_ITEM($s1)
    sb $t0, DEMO_BODY_SAVED_WEAPON($s4)
    /* s0 (r16) the player: the held weapon is saved; the scan's target is
     * the hand's incoming item when the site sets one. */
    site gadget_scan
    lbu $t0, DEMO_HAND_INCOMING($s1)
    bne $t0, $zero, 1f
    nop
    move $a0, $s0
    jal demo_level_next_item
    move $a1, $zero
    sb $v0, DEMO_HAND_INCOMING($s1)
1:
    move $a0, $s0
    jal demo_level_equip_gadget
    nop
    lw $s0, 0x20($sp)
    lw $s1, 0x24($sp)
    lw $s4, 0x28($sp)
    lw $ra, 0x2C($sp)
    jr $ra
    addiu $sp, $sp, 0x30
    endfunction func_80070B40

/* The options menus' shared menu-transition callback: a0 the child menu the
 * picked row opens. The game's clean-up consumes the manager's selection;
 * then the child menu opens unless a0 is 0. */
    function func_800294E4
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    move $s0, $a0
    /* The manager (DEMO_MENU_MANAGER) still holds the picked row (+0x18)
     * and its menu (+0x10). */
    site route_options
    lui $t0, %hi(DEMO_MENU_MANAGER)
    lw $t0, %lo(DEMO_MENU_MANAGER)($t0)
    beq $t0, $zero, 1f
    nop
    sw $zero, 0x18($t0)
1:
    move $a0, $s0
    /* a0 the child menu to open, 0 none. */
    site cancel_options
    jal demo_level_open_menu
    nop
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800294E4

/* ------------------------------------------------------------ aiming and view */

/* The shared camera builder of the camera record a0: a pass sets up the
 * player camera's lenses, the authored base lens and the scope's, and hands
 * them with the camera to the level (demo_level_lenses), which places the
 * camera at its player's eye. s2 (r18) the camera throughout. */
    function func_80038000
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s2, 0x20($sp)
    sw $s1, 0x1C($sp)
    move $s2, $a0
    /* s2 (r18) the camera: the pass begins. */
    site camera_begin
    lui $a2, 0x4270
    /* a2 (r6) the base lens (60 degrees) as float bits. */
    site camera_base_lens
    move $s1, $a2
    lui $a2, 0x41F0
    /* a2 (r6) the scope lens (30 degrees) as float bits. */
    site camera_scope_lens
    move $a1, $a2
    move $a0, $s1
    /* The pass ends. */
    site camera_finish
    jal demo_level_lenses
    move $a2, $s2
    lw $s1, 0x1C($sp)
    lw $s2, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction func_80038000

/* The portal-visibility projection of the camera record a0 with its base
 * lens (demo_level_portal_lens). */
    function func_800484F8
    addiu $sp, $sp, -0x20
    sw $ra, 0x1C($sp)
    sw $s0, 0x18($sp)
    move $s0, $a0
    lui $t0, 0x4270
    mtc1 $t0, $f4
    /* s0 (r16) the camera, f4 its lens (60 degrees). */
    site portal_lens
    mfc1 $a0, $f4
    jal demo_level_portal_lens
    nop
    lw $s0, 0x18($sp)
    lw $ra, 0x1C($sp)
    jr $ra
    addiu $sp, $sp, 0x20
    endfunction func_800484F8

/* The game's auto-aim assistance of the player record a0: whether it is
 * refused (the player's own auto-aim setting off), the acquisition bounds of
 * a target and the correction axes it keeps, each handed to the level. s3
 * (r19) the player record throughout. */
    function func_8006F974
    addiu $sp, $sp, -0x30
    sw $ra, 0x2C($sp)
    sw $s3, 0x28($sp)
    swc1 $f22, 0x24($sp)
    swc1 $f28, 0x20($sp)
    move $s3, $a0
    lui $t0, %hi(DEMO_AUTO_AIM_SETTING)
    lbu $t0, %lo(DEMO_AUTO_AIM_SETTING)($t0)
    sltiu $v0, $t0, 1
    /* v0 (r2) the refusal: non-zero, the assistance does not apply (the
     * bounds and axes are worked out all the same). */
    site aim_gate
    move $a0, $v0
    jal demo_level_aim_gate
    nop
    lui $t0, 0x3F80
    mtc1 $t0, $f22
    lui $t0, 0x4000
    mtc1 $t0, $f28
    /* f22 and f28 the acquisition bounds (1 and 2). */
    site aim_window
    mfc1 $a0, $f22
    mfc1 $a1, $f28
    jal demo_level_aim_bounds
    nop
    /* The correction keeps the game's one axis, unless the site goes to
     * aim_both_axes. */
    site aim_correction
    addiu $a0, $zero, 1
    jal demo_level_aim_axes
    nop
    b 9f
    nop
    /* Both correction axes, over the whole range of the target; no branch
     * comes here. */
    site aim_both_axes
    addiu $a0, $zero, 2
    jal demo_level_aim_axes
    nop
9:
    lwc1 $f28, 0x20($sp)
    lwc1 $f22, 0x24($sp)
    lw $s3, 0x28($sp)
    lw $ra, 0x2C($sp)
    jr $ra
    addiu $sp, $sp, 0x30
    endfunction func_8006F974

/* The auto-aim range of the camera record a0's player, in f0: 0 on the
 * hardest difficulty, else DEMO_AUTO_AIM_RANGE. */
    function func_8006F90C
    mtc1 $zero, $f2
    lui $t0, %hi(DEMO_DIFFICULTY)
    lbu $t0, %lo(DEMO_DIFFICULTY)($t0)
    addiu $t1, $zero, 2
    beq $t0, $t1, 1f
    nop
    lui $t2, 0x4120
    mtc1 $t2, $f2
1:
    nop
    /* a0 (r4) the camera (its word +0x138 the player record), f2 the
     * range. */
    site aim_range_camera
    mov.s $f0, $f2
    jr $ra
    nop
    endfunction func_8006F90C

/* The auto-aim range of the player record a0, in f0, as func_8006F90C's. */
    function func_8006591C
    mtc1 $zero, $f0
    lui $t0, %hi(DEMO_DIFFICULTY)
    lbu $t0, %lo(DEMO_DIFFICULTY)($t0)
    addiu $t1, $zero, 2
    beq $t0, $t1, 1f
    nop
    lui $t2, 0x4120
    mtc1 $t2, $f0
1:
    nop
    /* a0 (r4) the player record, f0 the range. */
    site aim_range_player
    jr $ra
    nop
    endfunction func_8006591C

/* The options code storing the auto-aim setting a1 of the player a0. */
    function func_80022118
    move $v1, $a0
    move $a0, $a1
    /* v1 (r3) the player, a0 (r4) the setting it stores. */
    site auto_aim_option
    sll $t0, $v1, 7
    sll $t1, $v1, 5
    addu $t0, $t0, $t1
    lui $t1, %hi(DEMO_AUTO_AIM_SETTING)
    addu $t1, $t1, $t0
    sb $a0, %lo(DEMO_AUTO_AIM_SETTING)($t1)
    jr $ra
    nop
    endfunction func_80022118
