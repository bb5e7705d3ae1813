/* Overlay 16's code of its own (demo/level.h): the bomb routine. */
#include "demo/level.h"

    .set noreorder

/* Starts the bomb: returns the countdown it starts with. */
    .section .text.func_80119940, "ax", @progbits
    .globl func_80119940
    .type func_80119940, @function
    .align 2
func_80119940:
    addiu $v0, $zero, DEMO_BOMB_COUNTDOWN
    /* v0 the countdown the bomb starts with. */
    .globl demo_site_bomb_timer
demo_site_bomb_timer:
    jr $ra
    nop
    .size func_80119940, . - func_80119940
