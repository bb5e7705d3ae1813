# The scalar unit: inputs a (0x000) and b (0x004), a byte pattern at
# 0x010-0x01F. Results go to 0x100 onwards; see the test for the layout.
    .include "rsp_macros.inc"
    .set noreorder
    .set noat
    .text
start:
    lw      $8, 0x000($0)
    lw      $9, 0x004($0)
    addu    $10, $8, $9
    sw      $10, 0x100($0)
    subu    $10, $8, $9
    sw      $10, 0x104($0)
    and     $10, $8, $9
    sw      $10, 0x108($0)
    or      $10, $8, $9
    sw      $10, 0x10C($0)
    xor     $10, $8, $9
    sw      $10, 0x110($0)
    nor     $10, $8, $9
    sw      $10, 0x114($0)
    slt     $10, $8, $9
    sw      $10, 0x118($0)
    sltu    $10, $8, $9
    sw      $10, 0x11C($0)
    sll     $10, $8, 7
    sw      $10, 0x120($0)
    srl     $10, $8, 7
    sw      $10, 0x124($0)
    sra     $10, $8, 7
    sw      $10, 0x128($0)
    sllv    $10, $8, $9
    sw      $10, 0x12C($0)
    srlv    $10, $8, $9
    sw      $10, 0x130($0)
    srav    $10, $8, $9
    sw      $10, 0x134($0)
    addiu   $10, $8, -5
    sw      $10, 0x138($0)
    slti    $10, $8, 100
    sw      $10, 0x13C($0)
    sltiu   $10, $8, -1
    sw      $10, 0x140($0)
    andi    $10, $8, 0xF0F0
    sw      $10, 0x144($0)
    ori     $10, $8, 0x0F0F
    sw      $10, 0x148($0)
    xori    $10, $8, 0xFFFF
    sw      $10, 0x14C($0)
    lui     $10, 0x8765
    sw      $10, 0x150($0)
    add     $10, $8, $9             # never traps
    sw      $10, 0x154($0)
    sub     $10, $8, $9
    sw      $10, 0x158($0)
    addi    $10, $8, 0x7FFF
    sw      $10, 0x15C($0)

    # Loads of every width, unaligned where the width allows.
    lb      $10, 0x011($0)
    sw      $10, 0x160($0)
    lbu     $10, 0x011($0)
    sw      $10, 0x164($0)
    lh      $10, 0x013($0)
    sw      $10, 0x168($0)
    lhu     $10, 0x013($0)
    sw      $10, 0x16C($0)
    lw      $10, 0x015($0)
    sw      $10, 0x170($0)
    ori     $21, $0, 0x1004
    lw      $10, -4($21)            # 0x1000 wraps to 0x000
    sw      $10, 0x174($0)

    # Stores into a cleared area 0x180-0x18F.
    sb      $8, 0x180($0)
    sh      $8, 0x185($0)
    sw      $9, 0x189($0)

    # Branches: 1 when taken, 3 when not (the delay slot always runs).
    ori     $12, $0, 0
    beq     $8, $9, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x190($0)
    ori     $12, $0, 0
    bne     $8, $9, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x194($0)
    ori     $12, $0, 0
    blez    $8, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x198($0)
    ori     $12, $0, 0
    bgtz    $8, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x19C($0)
    ori     $12, $0, 0
    bltz    $8, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x1A0($0)
    ori     $12, $0, 0
    bgez    $8, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x1A4($0)
    ori     $12, $0, 0
    or      $31, $0, $0
    bltzal  $8, 1f                  # links whether taken or not
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x1A8($0)
    sw      $31, 0x1AC($0)
    ori     $13, $0, (1b - start + 0x80 - 4)  # the word after the delay slot
    sw      $13, 0x1B0($0)
    ori     $12, $0, 0
    bgezal  $8, 1f
    ori     $12, $12, 1
    ori     $12, $12, 2
1:  sw      $12, 0x1B4($0)

    # Calls: the link is the address after the delay slot; the return
    # goes through the register.
    jal     subroutine
    nop
return1:
    sw      $31, 0x1C0($0)
    ori     $13, $0, (return1 - start + 0x80)
    sw      $13, 0x1C4($0)
    ori     $14, $0, (subroutine15 - start + 0x80)
    jalr    $15, $14
    nop
return2:
    sw      $15, 0x1C8($0)
    ori     $13, $0, (return2 - start + 0x80)
    sw      $13, 0x1CC($0)

    # Semaphore: reads 0 then 1 until released.
    mfc0    $10, $7
    sw      $10, 0x1D0($0)
    mfc0    $10, $7
    sw      $10, 0x1D4($0)
    mtc0    $0, $7
    mfc0    $10, $7
    sw      $10, 0x1D8($0)
    # Status: set signal 0, then read it back.
    ori     $10, $0, 0x400
    mtc0    $10, $4
    mfc0    $10, $4
    sw      $10, 0x1DC($0)
    # A halfword through a vector register and back.
    mtc2v   8, 5, 1
    mfc2v   10, 5, 1
    sw      $10, 0x1E0($0)
    # Register 0 ignores writes.
    addiu   $0, $0, 5
    sw      $0, 0x1E4($0)
    break
    nop

subroutine:
    jr      $31
    nop

subroutine15:
    jr      $15
    nop
