/* What the demo's assembly routines share: no reordering or assembler
 * temporaries (each instruction stands where it is written, so a site's
 * label names it), and the macros that open and close a routine in a
 * section of its own and name a site a hook is inserted at. Included by
 * the .S files only. */
/* Assembler, not C: the formatter leaves it as written. */
/* clang-format off */
#ifndef DEMO_ASM_H
#define DEMO_ASM_H

    .set noreorder
    .set noat

    .macro function name
    .section .text.\name, "ax", @progbits
    .globl \name
    .type \name, @function
    .align 2
\name:
    .endm

    .macro endfunction name
    .size \name, . - \name
    .endm

    .macro site name
    .globl demo_site_\name
demo_site_\name:
    .endm

#endif
