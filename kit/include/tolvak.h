/* Guest memory and the register context shared by translated code and the
 * host. Every size and offset here is part of the module interface: the host
 * and separately compiled game modules must agree on them byte for byte. */
#ifndef TOLVAK_H
#define TOLVAK_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t gpr;

typedef union {
    double d;
    struct {
        float fl; /* bytes 0-3 */
        float fh; /* bytes 4-7 */
    };
    struct {
        uint32_t u32l; /* bytes 0-3 */
        uint32_t u32h; /* bytes 4-7 */
    };
    uint64_t u64;
} fpr;

/* The register file of one guest thread (0x220 bytes). */
typedef struct tolvak_context {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15,
        r16, r17, r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15,
        f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t hi;
    uint64_t lo;
    /* Where odd-numbered FPRs live: &f0.u32h in 32-bit FPU mode,
     * &f1.u32l in 64-bit mode. */
    uint32_t* f_odd;
    uint32_t status_reg;
    uint8_t mips3_float_mode;
} tolvak_context;

typedef void (*tolvak_func_t)(uint8_t* rdram, tolvak_context* ctx);

#define TOLVAK_CONTEXT_SIZE 0x220
#define TOLVAK_STATUS_REG_OFFSET 0x218

#ifdef __cplusplus
static_assert(sizeof(tolvak_context) == TOLVAK_CONTEXT_SIZE, "tolvak_context size");
static_assert(offsetof(tolvak_context, status_reg) == TOLVAK_STATUS_REG_OFFSET, "status_reg offset");
static_assert(offsetof(tolvak_context, f0) == 0x100, "fpr offset");
static_assert(offsetof(tolvak_context, hi) == 0x200, "hi offset");
static_assert(offsetof(tolvak_context, f_odd) == 0x210, "f_odd offset");
static_assert(offsetof(tolvak_context, mips3_float_mode) == 0x21C, "float mode offset");
#else
_Static_assert(sizeof(tolvak_context) == TOLVAK_CONTEXT_SIZE, "tolvak_context size");
_Static_assert(offsetof(tolvak_context, status_reg) == TOLVAK_STATUS_REG_OFFSET, "status_reg offset");
#endif

/* Guest virtual addresses start at 0x80000000; RDRAM words are stored in host
 * byte order, so bytes are addressed with the address XOR 3 and halfwords
 * with the address XOR 2. */
#define TOLVAK_GUEST_BASE 0x80000000u

#ifdef __cplusplus
}
#endif

#endif
