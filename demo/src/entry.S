/* The cartridge's entry routine, the empty operating-system routines that
 * the generator replaces by host services, the entries of the program's
 * seven threads and two routines whose exact instructions the generator
 * configuration refers to. */
#include "demo_layout.h"
#include "demo/asm.h"

/* Runs the boot routine on the cartridge's own boot stack and returns to
 * the host with the caller's stack pointer and return address. */
    function tolvak_entrypoint
    /* The game starts: the host resets its prompt state and its render
     * tags. */
    .globl demo_site_entry
demo_site_entry:
    lui $t0, %hi(demo_boot_stack_top)
    addiu $t0, $t0, %lo(demo_boot_stack_top)
    addiu $t0, $t0, -24
    sw $ra, 20($t0)
    sw $sp, 16($t0)
    jal demo_boot
    move $sp, $t0
    lw $ra, 20($sp)
    lw $sp, 16($sp)
    jr $ra
    nop
    endfunction tolvak_entrypoint

    .macro service name
    function \name
    jr $ra
    nop
    endfunction \name
    .endm

    service osCreateThread
    service osStartThread
    service osSetThreadPri
    service osGetThreadPri
    service osYieldThread
    service osCreateMesgQueue
    service osSendMesg
    service osJamMesg
    service osRecvMesg
    service osSetEventMesg
    service osSetTimer
    service osGetTime
    service osGetCount
    service osCreatePiManager
    service osPiStartDma
    service osCreateViManager
    service osViSetEvent
    service osViBlack
    service osViSwapBuffer
    service osViSetMode
    service osWritebackDCache
    service osWritebackDCacheAll
    service osInvalDCache
    service osSpTaskLoad
    service osSpTaskStartGo
    service osGetMemSize
    service osAiSetFrequency
    service osAiSetNextBuffer
    service osEepromProbe
    service osEepromWrite
    service osContInit
    service osContStartReadData
    service osContGetReadData
    service osPfsInitPak
    service osPfsInit
    service osPfsRepairId
    service osPfsFindFile
    service osPfsAllocateFile
    service osPfsDeleteFile
    service osPfsReadWriteFile
    service osPfsFileState
    service osPfsNumFiles
    service osPfsFreeBlocks
    service kmcWritebackDCache

/* The entries of the seven threads (demo/threads.h), each named after the
 * supported release's entry address, where the cartridge builder puts it.
 * Each is a loop around routines of program.c. The loops of the scene
 * thread and of the workers begin at the save-state root sites: the
 * generator configuration inserts the root hooks before the instruction at
 * demo_site_root0 to demo_site_root4. */

/* Thread 1, the idle thread: starts the scene thread, then idles. */
    function func_800009A4
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    jal demo_idle_start
    nop
1:
    b 1b
    nop
    endfunction func_800009A4

/* Thread 3, the pre-NMI thread: waits on its queue, which nothing sends to. */
    function func_800004BC
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
1:
    jal demo_prenmi_wait
    nop
    b 1b
    nop
    endfunction func_800004BC

/* Thread 2, the scene thread (root 0): the boot walk, then a frame after
 * each retrace. The number of the frame to draw lives in s0 across the
 * loop, as the registers of a real game's loop hold its state. */
    function func_80000570
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    sw $s0, 16($sp)
    jal demo_scene_start
    nop
    move $s0, $v0
    .globl demo_site_root0
demo_site_root0:
    jal demo_scene_frame
    move $a0, $s0
    b demo_site_root0
    move $s0, $v0
    endfunction func_80000570

/* The workers (roots 1 to 4): once their letter, then a message at a time. */
    .macro worker name, index, root
    function \name
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
    jal demo_worker_start
    addiu $a0, $zero, \index
    .globl demo_site_root\root
demo_site_root\root:
    jal demo_worker_step
    addiu $a0, $zero, \index
    b demo_site_root\root
    nop
    endfunction \name
    .endm

    worker func_8000ADB8, 0, 1
    worker func_80088FB0, 1, 2
    worker func_8000B690, 2, 3
    worker func_8000AECC, 3, 4

/* Returns 0x11; the generator configuration replaces the marked word so
 * that the translated routine returns 0x22. */
    function demo_patched_value
    .globl demo_site_patched_value
demo_site_patched_value:
    addiu $v0, $zero, 0x11
    jr $ra
    nop
    endfunction demo_patched_value

/* Counts the words before the first zero word at a0. The generator
 * configuration inserts a test at the marked instruction that also ends the
 * count at an all-ones word, by a jump to the label of the exit. */
    function demo_count_words
    move $v0, $zero
1:
    lw $t0, 0($a0)
    beq $t0, $zero, 2f
    nop
    .globl demo_site_count_words
demo_site_count_words:
    addiu $v0, $v0, 1
    b 1b
    addiu $a0, $a0, 4
    .globl demo_site_count_exit
demo_site_count_exit:
2:
    jr $ra
    nop
    endfunction demo_count_words

/* Returns twice a0 + a1. The generator configuration inserts a jump past the
 * doubling when a0 is 7, to the return, which no branch of the routine
 * targets: a label row gives it its label. */
    function demo_labelled_sum
    addu $v0, $a0, $a1
    .globl demo_site_label_skip
demo_site_label_skip:
    sll $v0, $v0, 1
    .globl demo_site_label_target
demo_site_label_target:
    jr $ra
    nop
    endfunction demo_labelled_sum

    .section .bss.demo_boot_stack, "aw", @nobits
    .align 4
    .space 0x2000
    .globl demo_boot_stack_top
demo_boot_stack_top:
