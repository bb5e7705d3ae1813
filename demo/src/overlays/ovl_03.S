/* Overlay 3's code of its own (demo/level.h): the snowboard look. */
#include "demo/level.h"

    .set noreorder

/* The snowboard look of the player record a0: the local player's yaw
 * recentring and clamp, then the route heading's step; v0 the route steps
 * taken (1). */
    .section .text.func_8011A234, "ax", @progbits
    .globl func_8011A234
    .type func_8011A234, @function
    .align 2
func_8011A234:
    nop
    /* a0 (r4) the player record: the yaw is recentred, unless the site goes
     * past it to snowboard_route. */
    .globl demo_site_snowboard_look
demo_site_snowboard_look:
    sw $zero, DEMO_PLAYER_YAW($a0)
    /* The route heading's step; no branch comes here. */
    .globl demo_site_snowboard_route
demo_site_snowboard_route:
    addiu $v0, $zero, 1
    jr $ra
    nop
    .size func_8011A234, . - func_8011A234
