/* The level overlay's code of its own (the cartridge builder fills the rest
 * of the overlay with ordinary functions). A routine named func_XXXXXXXX
 * sits at the address its name gives in the overlay slot; a label
 * demo_site_<name> here is a site as in the main code, whose function the
 * generator configuration names func_XXXXXXXX_ovl_17. Overlay code may call
 * the main code's routines by name. */

    .set noreorder

/* The routine the program runs once it has loaded the level: returns
 * 0x170000 plus a0. */
    .section .text.func_8011E95C, "ax", @progbits
    .globl func_8011E95C
    .type func_8011E95C, @function
    .align 2
func_8011E95C:
    /* The routine's entry. */
    .globl demo_site_level_routine
demo_site_level_routine:
    lui $v0, 0x17
    jr $ra
    addu $v0, $v0, $a0
    .size func_8011E95C, . - func_8011E95C
