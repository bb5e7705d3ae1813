# Runs every computational vector instruction once from a known state and
# records the result, the accumulator and the flags. Inputs in data memory:
# v1 at 0x000, v2 at 0x010 (neither is written), VCO/VCC/VCE words at 0x020/0x024/0x028. Each
# case stores an 80-byte row from 0x040: vd, accumulator high, middle and
# low slices, then VCO, VCC and VCE words. Case list: (function, vs field,
# element), in order:
#   vmulf 0x00 1 0
#   vmulu 0x01 1 5
#   vrndp 0x02 1 10
#   vmulq 0x03 1 15
#   vmudl 0x04 1 4
#   vmudm 0x05 1 9
#   vmudn 0x06 1 14
#   vmudh 0x07 1 3
#   vmacf 0x08 1 8
#   vmacu 0x09 1 13
#   vrndn 0x0A 1 2
#   vmacq 0x0B 1 7
#   vmadl 0x0C 1 12
#   vmadm 0x0D 1 1
#   vmadn 0x0E 1 6
#   vmadh 0x0F 1 11
#   vadd 0x10 1 0
#   vsub 0x11 1 5
#   vabs 0x13 1 10
#   vaddc 0x14 1 15
#   vsubc 0x15 1 4
#   vsar 0x1D 1 8
#   vlt 0x20 1 14
#   veq 0x21 1 3
#   vne 0x22 1 8
#   vge 0x23 1 13
#   vcl 0x24 1 2
#   vch 0x25 1 7
#   vcr 0x26 1 12
#   vmrg 0x27 1 1
#   vand 0x28 1 6
#   vnand 0x29 1 11
#   vor 0x2A 1 0
#   vnor 0x2B 1 5
#   vxor 0x2C 1 10
#   vnxor 0x2D 1 15
#   vrcp 0x30 1 4
#   vrcpl 0x31 1 9
#   vrcph 0x32 1 14
#   vmov 0x33 1 3
#   vrsq 0x34 1 8
#   vrsql 0x35 1 13
#   vrsqh 0x36 1 2
#   vnop 0x37 1 7
#   vrcph 0x32 1 9
#   vrcpl 0x31 2 10
#   vrsqh 0x36 1 11
#   vrsql 0x35 3 12

    .include "rsp_macros.inc"
    .set noreorder
    .set noat
    .text
    .macro case funct, vs, e
    vmudh   0, 1, 2, 0
    vmadn   0, 2, 1, 0
    ctc2v   8, 0
    ctc2v   9, 1
    ctc2v   10, 2
    rsp_vop \funct, 3, \vs, 2, \e
    sqv     3, 0, 0, 20
    vsar    4, 8
    sqv     4, 0, 16, 20
    vsar    4, 9
    sqv     4, 0, 32, 20
    vsar    4, 10
    sqv     4, 0, 48, 20
    cfc2v   11, 0
    sw      $11, 64($20)
    cfc2v   11, 1
    sw      $11, 68($20)
    cfc2v   11, 2
    sw      $11, 72($20)
    addiu   $20, $20, 80
    .endm

    lw      $8, 0x20($0)
    lw      $9, 0x24($0)
    lw      $10, 0x28($0)
    ori     $20, $0, 0x40
    lqv     1, 0, 0x000, 0
    lqv     2, 0, 0x010, 0
    case 0x00, 1, 0    # vmulf
    case 0x01, 1, 5    # vmulu
    case 0x02, 1, 10    # vrndp
    case 0x03, 1, 15    # vmulq
    case 0x04, 1, 4    # vmudl
    case 0x05, 1, 9    # vmudm
    case 0x06, 1, 14    # vmudn
    case 0x07, 1, 3    # vmudh
    case 0x08, 1, 8    # vmacf
    case 0x09, 1, 13    # vmacu
    case 0x0A, 1, 2    # vrndn
    case 0x0B, 1, 7    # vmacq
    case 0x0C, 1, 12    # vmadl
    case 0x0D, 1, 1    # vmadm
    case 0x0E, 1, 6    # vmadn
    case 0x0F, 1, 11    # vmadh
    case 0x10, 1, 0    # vadd
    case 0x11, 1, 5    # vsub
    case 0x13, 1, 10    # vabs
    case 0x14, 1, 15    # vaddc
    case 0x15, 1, 4    # vsubc
    case 0x1D, 1, 8    # vsar
    case 0x20, 1, 14    # vlt
    case 0x21, 1, 3    # veq
    case 0x22, 1, 8    # vne
    case 0x23, 1, 13    # vge
    case 0x24, 1, 2    # vcl
    case 0x25, 1, 7    # vch
    case 0x26, 1, 12    # vcr
    case 0x27, 1, 1    # vmrg
    case 0x28, 1, 6    # vand
    case 0x29, 1, 11    # vnand
    case 0x2A, 1, 0    # vor
    case 0x2B, 1, 5    # vnor
    case 0x2C, 1, 10    # vxor
    case 0x2D, 1, 15    # vnxor
    case 0x30, 1, 4    # vrcp
    case 0x31, 1, 9    # vrcpl
    case 0x32, 1, 14    # vrcph
    case 0x33, 1, 3    # vmov
    case 0x34, 1, 8    # vrsq
    case 0x35, 1, 13    # vrsql
    case 0x36, 1, 2    # vrsqh
    case 0x37, 1, 7    # vnop
    case 0x32, 1, 9    # vrcph
    case 0x31, 2, 10    # vrcpl
    case 0x36, 1, 11    # vrsqh
    case 0x35, 3, 12    # vrsql
    break
