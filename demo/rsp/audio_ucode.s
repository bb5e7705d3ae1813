# The demo cartridge's audio microcode: mixes two blocks of signed 16-bit
# samples with two gains and writes the result back to RDRAM.
#
# Task (at 0xFC0 in data memory): output_buff (+40) receives the mix;
# data_ptr (+48) points at the input:
#   +0    gain for A (s16, 1.15 fraction)
#   +2    gain for B (s16)
#   +4    number of 8-sample groups, 1 to 8 (u16)
#   +16   block A, 16 bytes per group
#   +208  block B (after a 128-byte block A and a 64-byte gap)
# out = clamp((2 * (A * gainA + B * gainB) + 0x8000) >> 16) per sample.
# On completion data memory holds "MIX!" at 0x400 and the group count at
# 0x404; then the microcode breaks.

    .include "rsp_macros.inc"
    .set noreorder
    .set noat
    .text
    .globl start
start:
    lw      $8, 0xFF0($0)           # data_ptr
    lw      $9, 0xFE8($0)           # output_buff

    # The 16-byte header to 0x100.
    ori     $10, $0, 0x100
    mtc0    $10, $0                 # SP_MEM_ADDR
    mtc0    $8, $1                  # SP_DRAM_ADDR
    ori     $11, $0, 15
    mtc0    $11, $2                 # SP_RD_LEN: read 16 bytes
    # Blocks A and B to 0x110 and 0x190: two rows of 128 bytes, 64 apart.
    ori     $10, $0, 0x110
    mtc0    $10, $0
    addiu   $12, $8, 16
    mtc0    $12, $1
    lui     $11, 0x0400             # skip 64
    ori     $11, $11, 0x107F        # count 2, length 128
    mtc0    $11, $2
wait_in:
    mfc0    $12, $6                 # SP_DMA_BUSY
    bne     $12, $0, wait_in
    nop

    lh      $13, 0x100($0)          # gain A
    lh      $14, 0x102($0)          # gain B
    lhu     $15, 0x104($0)          # groups
    mtc2v   13, 30, 0               # v30[0] = gain A
    mtc2v   14, 30, 2               # v30[1] = gain B
    ori     $16, $0, 0x110          # A
    ori     $17, $0, 0x190          # B
    ori     $18, $0, 0x300          # output
    or      $19, $0, $15
loop:
    lqv     1, 0, 0, 16
    lqv     2, 0, 0, 17
    jal     mix
    addiu   $16, $16, 16
    sqv     3, 0, 0, 18
    addiu   $17, $17, 16
    addiu   $19, $19, -1
    bgtz    $19, loop
    addiu   $18, $18, 16

    # The mix back to output_buff.
    ori     $10, $0, 0x300
    mtc0    $10, $0
    mtc0    $9, $1
    sll     $11, $15, 4
    addiu   $11, $11, -1
    mtc0    $11, $3                 # SP_WR_LEN
    lui     $20, 0x4D49
    ori     $20, $20, 0x5821        # "MIX!"
    sw      $20, 0x400($0)
    sw      $15, 0x404($0)
    break
    nop

# v3 = v1 * gain A + v2 * gain B, rounded once.
mix:
    vmulf   3, 1, 30, 8             # broadcast element 0
    jr      $31
    vmacf   3, 2, 30, 9             # broadcast element 1
