/* The UI traversal at the release's address (demo/ui.h): walks the node
 * chain of the root a0 and draws each node of the layer a2 (ui.c). A hook
 * inserted at a site runs before the instruction at its label. */
#include "demo/ui.h"
#include "demo/asm.h"

    function func_8003C228
    /* a0 (r4) the viewport's camera record, the walk's root; a2 (r6) the
     * draw layer in its low 6 bits. */
    site ui_begin
    addiu $sp, $sp, -0x28
    sw $ra, 0x24($sp)
    sw $s7, 0x20($sp)
    sw $s2, 0x1C($sp)
    sw $s1, 0x18($sp)
    sw $s0, 0x14($sp)
    move $s1, $a0
    andi $s2, $a2, 0x3F
    jal demo_ui_x_offset
    move $a0, $s1
    move $s7, $v0
    lw $s0, DEMO_UI_ROOT_FIRST($s1)
1:
    beq $s0, $zero, 3f
    nop
    lw $t0, DEMO_UI_NODE_MODE($s0)
    srl $t0, $t0, 2
    andi $t0, $t0, 0x3F
    bne $t0, $s2, 2f
    nop
    /* s0 (r16) the node, s7 (r23) the walk's x offset. */
    site ui_align
    move $a0, $s0
    move $a1, $s7
    jal demo_ui_draw_node
    move $a2, $s1
    /* The node's commands are written. */
    site ui_finish
    nop
2:
    lw $t1, DEMO_UI_NODE_NEXT($s0)
    beq $t1, $s0, 3f
    nop
    b 1b
    move $s0, $t1
3:
    nop
    /* The walk is done. */
    site ui_end
    lw $s0, 0x14($sp)
    lw $s1, 0x18($sp)
    lw $s2, 0x1C($sp)
    lw $s7, 0x20($sp)
    lw $ra, 0x24($sp)
    jr $ra
    addiu $sp, $sp, 0x28
    endfunction func_8003C228
