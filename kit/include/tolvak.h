/* Guest memory and the register context shared by translated code and the
 * host. Every size and offset here is part of the module interface: the host
 * and separately compiled game modules must agree on them byte for byte. */
#ifndef TOLVAK_H
#define TOLVAK_H

#include <stdint.h>
#include <stddef.h>
#if !defined(__cplusplus) || defined(TOLVAK_GENERATED_CODE)
#include <fenv.h>
#include <math.h>
#endif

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
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23,
        f24, f25, f26, f27, f28, f29, f30, f31;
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

/* The physical part of a KSEG0 or KSEG1 guest address: its offset in RDRAM.
 * Host code that is handed a physical address (or may be handed either
 * segment) uses it; translated code does not. */
#define TOLVAK_PHYSICAL_ADDRESS_MASK 0x1FFFFFFFu

/* Guest memory is a 4 GiB host reservation whose first byte is guest address
 * 0x80000000 (the start of KSEG0 and of RDRAM); its first 512 MiB, guest
 * addresses 0x80000000 up to 0xA0000000, are readable and writable, the rest
 * faults. */
#define TOLVAK_GUEST_BASE_ADDRESS 0x80000000u
#define TOLVAK_RDRAM_WINDOW 0x20000000u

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

/* ------------------------------------------------------------------------
 * What generated C code is compiled against: memory access, arithmetic and
 * conversion macros, and the runtime services it calls. Seen by C code, or by
 * C++ code that defines TOLVAK_GENERATED_CODE before including this header.
 * ------------------------------------------------------------------------ */
#if !defined(__cplusplus) || defined(TOLVAK_GENERATED_CODE)

/* How a game function is defined. */
#ifdef TOLVAK_NO_MODS
/* No mod can reach this game (its entry names no mod game id), so nothing
 * ever replaces or rewrites a game function: they are plain functions that
 * the compiler may inline, clone and allocate registers across. Each keeps a
 * whole definition of its own, which the module's tables and the function
 * lookup name; inlining removes only calls between game functions. */
#define TOLVAK_GAME_FUNC
#elif defined(__clang__)
#define TOLVAK_GAME_FUNC __attribute__((noinline))
#else
/* A game function stays whole and on its own: mods replace it, and hooks
 * regenerate it, by rewriting its first bytes, so no caller may hold an
 * inlined copy or a clone of it, nor count on which registers it leaves
 * alone (GCC's interprocedural register allocation). */
#define TOLVAK_GAME_FUNC __attribute__((noipa))
#endif

#ifndef TOLVAK_FUNC
#ifdef TOLVAK_MOD_LIBRARY
#define TOLVAK_FUNC __attribute__((visibility("default")))
#else
#define TOLVAK_FUNC TOLVAK_GAME_FUNC
#endif
#endif

#define S32(val) ((int32_t)(val))
#define U32(val) ((uint32_t)(val))
#define S64(val) ((int64_t)(val))
#define U64(val) ((uint64_t)(val))
#define SIGNED(val) ((int64_t)(val))

/* 32-bit operations wrap in 32 bits; the result is sign-extended when it is
 * stored into a 64-bit register. */
#define ADD32(a, b) ((int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define SUB32(a, b) ((int32_t)((uint32_t)(a) - (uint32_t)(b)))

#define MUL_S(a, b) ((a) * (b))
#define MUL_D(a, b) ((a) * (b))
#define DIV_S(a, b) ((a) / (b))
#define DIV_D(a, b) ((a) / (b))

/* Guest address (base + offset) to its host offset from rdram, by plain
 * addition: the low 32 bits of the sum less 0x80000000, without a check.
 * Only the low 32 bits count, so sign-extended and zero-extended forms of an
 * address agree. KSEG0 addresses index RDRAM; any other address (KSEG1
 * included) lands in the closed part of the reservation and faults, as it
 * does for mod code. RDRAM words are stored in host byte order, so bytes are
 * addressed with the offset XOR 3 and halfwords with the offset XOR 2. */
#define TOLVAK_RDRAM_OFFSET(a, b) ((uint32_t)((uint32_t)(a) + (uint32_t)(b)-TOLVAK_GUEST_BASE_ADDRESS))

#define MEM_W(a, b) (*(int32_t*)(rdram + TOLVAK_RDRAM_OFFSET(a, b)))
#define MEM_WU(a, b) (*(uint32_t*)(rdram + TOLVAK_RDRAM_OFFSET(a, b)))
#define MEM_H(a, b) (*(int16_t*)(rdram + (TOLVAK_RDRAM_OFFSET(a, b) ^ 2)))
#define MEM_HU(a, b) (*(uint16_t*)(rdram + (TOLVAK_RDRAM_OFFSET(a, b) ^ 2)))
#define MEM_B(a, b) (*(int8_t*)(rdram + (TOLVAK_RDRAM_OFFSET(a, b) ^ 3)))
#define MEM_BU(a, b) (*(uint8_t*)(rdram + (TOLVAK_RDRAM_OFFSET(a, b) ^ 3)))

/* Doublewords: the word at the lower address is the high half. The two
 * words are moved as one host doubleword with its halves exchanged. */
static inline uint64_t tolvak_load_doubleword(const uint8_t* rdram, uint32_t address) {
    uint64_t value;
    __builtin_memcpy(&value, rdram + address, sizeof value);
    return (value << 32) | (value >> 32);
}
static inline void tolvak_store_doubleword(uint8_t* rdram, uint32_t address, uint64_t value) {
    value = (value << 32) | (value >> 32);
    __builtin_memcpy(rdram + address, &value, sizeof value);
}
#define LD(base, offset) tolvak_load_doubleword(rdram, TOLVAK_RDRAM_OFFSET(base, offset))
#define SD(val, offset, base) tolvak_store_doubleword(rdram, TOLVAK_RDRAM_OFFSET(offset, base), (uint64_t)(val))

/* Floating-point registers loaded and stored as they are used: a single as
 * the float in its word, a double with its words exchanged in the host's
 * vector registers, so that the bits never pass through a general register. */
typedef uint32_t tolvak_word_pair __attribute__((vector_size(8)));
static inline double tolvak_load_double(const uint8_t* rdram, uint32_t address) {
    tolvak_word_pair words;
    __builtin_memcpy(&words, rdram + address, sizeof words);
    words = __builtin_shufflevector(words, words, 1, 0);
    double value;
    __builtin_memcpy(&value, &words, sizeof value);
    return value;
}
static inline void tolvak_store_double(uint8_t* rdram, uint32_t address, double value) {
    tolvak_word_pair words;
    __builtin_memcpy(&words, &value, sizeof words);
    words = __builtin_shufflevector(words, words, 1, 0);
    __builtin_memcpy(rdram + address, &words, sizeof words);
}
#define MEM_F(a, b) (*(float*)(rdram + TOLVAK_RDRAM_OFFSET(a, b)))
#define LD_F64(base, offset) tolvak_load_double(rdram, TOLVAK_RDRAM_OFFSET(base, offset))
#define SD_F64(val, offset, base) tolvak_store_double(rdram, TOLVAK_RDRAM_OFFSET(offset, base), (val))

/* Whole loops of byte accesses, which the generator puts in place of the
 * iterations of a recognised copy, fill or compare loop. Each does exactly
 * what its byte (or halfword) loop does, access by access in address order,
 * and works on whole host words where that cannot be told apart: a run that
 * does not lie wholly inside the open window [0x80000000, 0xA0000000) goes
 * byte by byte through the same address macro as the loop (so it faults at
 * the access where the loop faults). Guest bytes sit in host words big-end
 * first, so a guest word is one host word. */
static inline uint8_t* tolvak_byte_at(uint8_t* rdram, uint32_t address) {
    return rdram + (TOLVAK_RDRAM_OFFSET(address, 0) ^ 3u);
}
static inline uint32_t tolvak_word_at(const uint8_t* rdram, uint32_t offset) {
    uint32_t word;
    __builtin_memcpy(&word, rdram + offset, sizeof word);
    return word;
}
static inline void tolvak_set_word_at(uint8_t* rdram, uint32_t offset, uint32_t word) {
    __builtin_memcpy(rdram + offset, &word, sizeof word);
}
/* Whether count bytes from address stay inside the open window. */
static inline int tolvak_run_fits(uint32_t address, uint32_t count) {
    return count <= TOLVAK_RDRAM_WINDOW && TOLVAK_RDRAM_OFFSET(address, 0) <= TOLVAK_RDRAM_WINDOW - count;
}
/* The four guest bytes from offset (any alignment) as a guest word; reads
 * only the host words that hold them. */
static inline uint32_t tolvak_bytes_at(const uint8_t* rdram, uint32_t offset) {
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t high = tolvak_word_at(rdram, offset & ~3u);
    if (shift == 0) {
        return high;
    }
    return (high << shift) | (tolvak_word_at(rdram, (offset & ~3u) + 4u) >> (32u - shift));
}

/* Four guest words from offset (a multiple of four) as four host words, and
 * four guest words at once from any offset: the words that hold them
 * shifted into place, lane by lane. Reads only the host words that hold the
 * bytes (at an offset that is a multiple of four, the first sixteen). */
typedef uint32_t tolvak_word_quad __attribute__((vector_size(16)));
static inline tolvak_word_quad tolvak_quad_at(const uint8_t* rdram, uint32_t offset) {
    tolvak_word_quad quad;
    __builtin_memcpy(&quad, rdram + offset, sizeof quad);
    return quad;
}
static inline tolvak_word_quad tolvak_shifted_quad_at(const uint8_t* rdram, uint32_t offset) {
    const uint32_t shift = (offset & 3u) * 8u;
    const uint32_t aligned = offset & ~3u;
    return (tolvak_quad_at(rdram, aligned) << shift) | (tolvak_quad_at(rdram, aligned + 4u) >> (32u - shift));
}

/* The words of a copy of count bytes from offset from to offset to, where
 * to is a multiple of four, front to back: sixteen bytes, then four, at a
 * time, each read before it is written, as long as at least four bytes are
 * left. The bytes each step reads lie wholly behind to (a source at least
 * step bytes behind), or at or ahead of to: the byte loop then reads the
 * same values. The number of bytes copied. */
static inline uint32_t tolvak_copy_words(uint8_t* rdram, uint32_t to, uint32_t from, uint32_t count, int quads) {
    uint32_t k = 0;
    if (((to ^ from) & 3u) == 0) {
        for (; quads && count - k >= 16u; k += 16u) {
            const tolvak_word_quad quad = tolvak_quad_at(rdram, from + k);
            __builtin_memcpy(rdram + to + k, &quad, sizeof quad);
        }
        for (; count - k >= 4u; k += 4u) {
            tolvak_set_word_at(rdram, to + k, tolvak_word_at(rdram, from + k));
        }
    } else {
        for (; quads && count - k >= 16u; k += 16u) {
            const tolvak_word_quad quad = tolvak_shifted_quad_at(rdram, from + k);
            __builtin_memcpy(rdram + to + k, &quad, sizeof quad);
        }
        for (; count - k >= 4u; k += 4u) {
            tolvak_set_word_at(rdram, to + k, tolvak_bytes_at(rdram, from + k));
        }
    }
    return k;
}

/* count bytes of value from offset to, a run inside the open window. */
static inline void tolvak_fill_run(uint8_t* rdram, uint32_t to, uint8_t value, uint32_t count) {
    uint32_t k = 0;
    for (; k < count && ((to + k) & 3u) != 0; k++) {
        rdram[(to + k) ^ 3u] = value;
    }
    const uint32_t words = (count - k) & ~3u;
    __builtin_memset(rdram + to + k, value, words);
    k += words;
    for (; k < count; k++) {
        rdram[(to + k) ^ 3u] = value;
    }
}

/* for (k = 0; k < count; k++) byte[dst + k] = byte[src + k];
 * A destination ahead of its source by fewer than count bytes repeats the
 * source's first distance bytes: a distance of one fills, and every later
 * byte equals the one a multiple of the distance behind it (at least four
 * bytes behind, sixteen for whole quads), which is already written. */
static inline void tolvak_copy_bytes(uint8_t* rdram, uint32_t dst, uint32_t src, uint32_t count) {
    if (!tolvak_run_fits(dst, count) || !tolvak_run_fits(src, count)) {
        for (uint32_t k = 0; k < count; k++) {
            *tolvak_byte_at(rdram, dst + k) = *tolvak_byte_at(rdram, src + k);
        }
        return;
    }
    const uint32_t to = TOLVAK_RDRAM_OFFSET(dst, 0);
    const uint32_t from = TOLVAK_RDRAM_OFFSET(src, 0);
    const uint32_t distance = to - from;
    if (distance == 0) {
        return; /* each byte onto itself */
    }
    /* Behind: the repeat's source, this far behind the byte it stands for. */
    uint32_t behind = 0;
    uint32_t k = 0;
    if (distance < count) {
        if (distance == 1) {
            tolvak_fill_run(rdram, to, rdram[from ^ 3u], count);
            return;
        }
        behind = distance;
        while (behind < 4u) {
            behind += distance;
        }
        /* Bytes until that many lie behind. */
        for (; k < count && k < behind - distance; k++) {
            rdram[(to + k) ^ 3u] = rdram[(from + k) ^ 3u];
        }
    }
    for (; k < count && ((to + k) & 3u) != 0; k++) {
        rdram[(to + k) ^ 3u] = rdram[(from + k) ^ 3u];
    }
    if (behind == 0) {
        k += tolvak_copy_words(rdram, to + k, from + k, count - k, 1);
    } else {
        k += tolvak_copy_words(rdram, to + k, to + k - behind, count - k, behind >= 16u);
    }
    for (; k < count; k++) {
        rdram[(to + k) ^ 3u] = rdram[(from + k) ^ 3u];
    }
}

/* for (k = 0; k < count; k++) byte[address + k] = value; */
static inline void tolvak_fill_bytes(uint8_t* rdram, uint32_t address, uint8_t value, uint32_t count) {
    if (!tolvak_run_fits(address, count)) {
        for (uint32_t k = 0; k < count; k++) {
            *tolvak_byte_at(rdram, address + k) = value;
        }
        return;
    }
    tolvak_fill_run(rdram, TOLVAK_RDRAM_OFFSET(address, 0), value, count);
}

/* for (k = 0; k < count; k++) halfword[address + 2 * k] = value; an odd
 * address stores as the halfword access of the generated code does. */
static inline void tolvak_fill_halfwords(uint8_t* rdram, uint32_t address, uint16_t value, uint32_t count) {
    const uint32_t to = TOLVAK_RDRAM_OFFSET(address, 0);
    if ((address & 1u) != 0 || count > TOLVAK_RDRAM_WINDOW / 2 || !tolvak_run_fits(address, 2 * count)) {
        for (uint32_t k = 0; k < count; k++) {
            __builtin_memcpy(rdram + (TOLVAK_RDRAM_OFFSET(address + 2 * k, 0) ^ 2u), &value, sizeof value);
        }
        return;
    }
    uint32_t k = 0;
    if ((to & 2u) != 0 && count != 0) {
        __builtin_memcpy(rdram + (to ^ 2u), &value, sizeof value);
        k = 1;
    }
    const uint32_t pair = (uint32_t)value * 0x10001u;
    for (; count - k >= 2; k += 2) {
        tolvak_set_word_at(rdram, to + 2 * k, pair);
    }
    if (k < count) {
        __builtin_memcpy(rdram + ((to + 2 * k) ^ 2u), &value, sizeof value);
    }
}

/* The number of leading bytes (at most count) where byte[a + k] equals
 * byte[b + k]. */
static inline uint32_t tolvak_equal_bytes(uint8_t* rdram, uint32_t a, uint32_t b, uint32_t count) {
    uint32_t k = 0;
    if (!tolvak_run_fits(a, count) || !tolvak_run_fits(b, count)) {
        while (k < count && *tolvak_byte_at(rdram, a + k) == *tolvak_byte_at(rdram, b + k)) {
            k++;
        }
        return k;
    }
    const uint32_t x = TOLVAK_RDRAM_OFFSET(a, 0);
    const uint32_t y = TOLVAK_RDRAM_OFFSET(b, 0);
    for (; k < count && ((x + k) & 3u) != 0; k++) {
        if (rdram[(x + k) ^ 3u] != rdram[(y + k) ^ 3u]) {
            return k;
        }
    }
    for (; count - k >= 4; k += 4) {
        const uint32_t differ = tolvak_word_at(rdram, x + k) ^ tolvak_bytes_at(rdram, y + k);
        if (differ != 0) {
            return k + (uint32_t)__builtin_clz(differ) / 8u;
        }
    }
    for (; k < count; k++) {
        if (rdram[(x + k) ^ 3u] != rdram[(y + k) ^ 3u]) {
            return k;
        }
    }
    return k;
}

/* Unaligned partial loads: the bytes outside the loaded part keep the
 * register's old value. */
static inline gpr do_lwl(uint8_t* rdram, gpr initial_value, gpr base, gpr offset) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t word = MEM_WU(address & ~3u, 0);
    uint32_t shift = (address & 3u) * 8u;
    uint32_t mask = 0xFFFFFFFFu << shift;
    uint32_t result = ((uint32_t)initial_value & ~mask) | (word << shift);
    return (gpr)(int64_t)(int32_t)result;
}

static inline gpr do_lwr(uint8_t* rdram, gpr initial_value, gpr base, gpr offset) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t word = MEM_WU(address & ~3u, 0);
    uint32_t shift = (3u - (address & 3u)) * 8u;
    uint32_t mask = 0xFFFFFFFFu >> shift;
    if (shift == 0) {
        return (gpr)(int64_t)(int32_t)word;
    }
    return (initial_value & ~(gpr)mask) | (gpr)((word >> shift) & mask);
}

static inline gpr do_ldl(uint8_t* rdram, gpr initial_value, gpr base, gpr offset) {
    uint32_t address = (uint32_t)(base + offset);
    uint64_t dword = LD(address & ~7u, 0);
    uint32_t shift = (address & 7u) * 8u;
    uint64_t mask = ~(uint64_t)0 << shift;
    return (initial_value & ~mask) | (dword << shift);
}

static inline gpr do_ldr(uint8_t* rdram, gpr initial_value, gpr base, gpr offset) {
    uint32_t address = (uint32_t)(base + offset);
    uint64_t dword = LD(address & ~7u, 0);
    uint32_t shift = (7u - (address & 7u)) * 8u;
    uint64_t mask = ~(uint64_t)0 >> shift;
    return (initial_value & ~mask) | (dword >> shift);
}

/* Unaligned partial stores: only the bytes the instruction covers change. */
static inline void do_swl(uint8_t* rdram, gpr offset, gpr base, gpr value) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t aligned = address & ~3u;
    uint32_t shift = (address & 3u) * 8u;
    uint32_t mask = 0xFFFFFFFFu >> shift;
    uint32_t old = MEM_WU(aligned, 0);
    MEM_WU(aligned, 0) = (old & ~mask) | (((uint32_t)value >> shift) & mask);
}

static inline void do_swr(uint8_t* rdram, gpr offset, gpr base, gpr value) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t aligned = address & ~3u;
    uint32_t shift = (3u - (address & 3u)) * 8u;
    uint32_t mask = 0xFFFFFFFFu << shift;
    uint32_t old = MEM_WU(aligned, 0);
    MEM_WU(aligned, 0) = (old & ~mask) | ((uint32_t)value << shift);
}

static inline void do_sdl(uint8_t* rdram, gpr offset, gpr base, gpr value) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t aligned = address & ~7u;
    uint32_t shift = (address & 7u) * 8u;
    uint64_t mask = ~(uint64_t)0 >> shift;
    uint64_t old = LD(aligned, 0);
    SD((old & ~mask) | ((value >> shift) & mask), aligned, 0);
}

static inline void do_sdr(uint8_t* rdram, gpr offset, gpr base, gpr value) {
    uint32_t address = (uint32_t)(base + offset);
    uint32_t aligned = address & ~7u;
    uint32_t shift = (7u - (address & 7u)) * 8u;
    uint64_t mask = ~(uint64_t)0 << shift;
    uint64_t old = LD(aligned, 0);
    SD((old & ~mask) | (value << shift), aligned, 0);
}

/* 64-bit multiply and divide. Division never traps: by zero it leaves the
 * dividend in hi and -1 (or 1 for a negative signed dividend) in lo, and the
 * most negative dividend divided by -1 gives itself with remainder 0. */
__extension__ typedef __int128 tolvak_int128;
__extension__ typedef unsigned __int128 tolvak_uint128;

static inline void DMULT(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    tolvak_int128 product = (tolvak_int128)a * (tolvak_int128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)((tolvak_uint128)product >> 64);
}

static inline void DMULTU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    tolvak_uint128 product = (tolvak_uint128)a * (tolvak_uint128)b;
    *lo = (uint64_t)product;
    *hi = (uint64_t)(product >> 64);
}

static inline void DDIV(int64_t a, int64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = a >= 0 ? (uint64_t)-1 : 1;
        *hi = (uint64_t)a;
    } else if (a == INT64_MIN && b == -1) {
        *lo = (uint64_t)a;
        *hi = 0;
    } else {
        *lo = (uint64_t)(a / b);
        *hi = (uint64_t)(a % b);
    }
}

static inline void DDIVU(uint64_t a, uint64_t b, uint64_t* lo, uint64_t* hi) {
    if (b == 0) {
        *lo = (uint64_t)-1;
        *hi = a;
    } else {
        *lo = a / b;
        *hi = a % b;
    }
}

/* Float to integer conversions. Truncation of a value outside the target
 * range (or NaN) gives the most negative integer, as the host's truncating
 * conversion does; cvt follows the current rounding mode. */
static inline int32_t tolvak_trunc_w_s(float value) {
    return value >= -2147483648.0f && value < 2147483648.0f ? (int32_t)value : INT32_MIN;
}
static inline int32_t tolvak_trunc_w_d(double value) {
    return value > -2147483649.0 && value < 2147483648.0 ? (int32_t)value : INT32_MIN;
}
static inline int64_t tolvak_trunc_l_s(float value) {
    return value >= -9223372036854775808.0f && value < 9223372036854775808.0f ? (int64_t)value : INT64_MIN;
}
static inline int64_t tolvak_trunc_l_d(double value) {
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0 ? (int64_t)value : INT64_MIN;
}

#define CVT_S_W(val) ((float)(int32_t)(val))
#define CVT_W_S(val) ((int32_t)lrintf(val))
#define CVT_D_W(val) ((double)(int32_t)(val))
#define CVT_W_D(val) ((int32_t)lrint(val))
#define CVT_D_S(val) ((double)(val))
#define CVT_S_D(val) ((float)(val))
#define CVT_D_L(val) ((double)(int64_t)(val))
#define CVT_L_D(val) ((int64_t)llrint(val))
#define CVT_S_L(val) ((float)(int64_t)(val))
#define CVT_L_S(val) ((int64_t)llrintf(val))
#define TRUNC_W_S(val) tolvak_trunc_w_s(val)
#define TRUNC_W_D(val) tolvak_trunc_w_d(val)
#define TRUNC_L_S(val) tolvak_trunc_l_s(val)
#define TRUNC_L_D(val) tolvak_trunc_l_d(val)

/* The FPU control/status register keeps only the rounding mode (RM field:
 * 0 nearest, 1 toward zero, 2 up, 3 down), in the host thread's floating
 * point environment. */
static inline uint32_t get_cop1_cs(void) {
    switch (fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

static inline void set_cop1_cs(uint32_t value) {
    static const int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    fesetround(modes[value & 3u]);
}

/* Diagnostics the generator may place before floating-point operations;
 * they check nothing in release builds of the kit. */
#define CHECK_FR(ctx, idx) ((void)(ctx), (void)(idx))
#define NAN_CHECK(val) ((void)(val))

/* Relocated halves of a section's run-time address: the high half rounded
 * for a following sign-extended low half. */
#ifndef TOLVAK_SECTION_ADDRESS
extern int32_t section_addresses[];
#define TOLVAK_SECTION_ADDRESS(index) (section_addresses[index])
#endif
#ifndef TOLVAK_REFERENCE_SECTION_ADDRESS
extern int32_t* reference_section_addresses;
#define TOLVAK_REFERENCE_SECTION_ADDRESS(index) (reference_section_addresses[index])
#endif
#define TOLVAK_HI16(x) ((uint16_t)((((uint32_t)(x)) >> 16) + ((((uint32_t)(x)) >> 15) & 1u)))
#define TOLVAK_LO16(x) ((uint16_t)((uint32_t)(x)&0xFFFFu))
#define RELOC_HI16(index, offset) TOLVAK_HI16((uint32_t)TOLVAK_SECTION_ADDRESS(index) + (uint32_t)(offset))
#define RELOC_LO16(index, offset) TOLVAK_LO16((uint32_t)TOLVAK_SECTION_ADDRESS(index) + (uint32_t)(offset))
#define REF_RELOC_HI16(index, offset)                                                                                  \
    TOLVAK_HI16((uint32_t)TOLVAK_REFERENCE_SECTION_ADDRESS(index) + (uint32_t)(offset))
#define REF_RELOC_LO16(index, offset)                                                                                  \
    TOLVAK_LO16((uint32_t)TOLVAK_REFERENCE_SECTION_ADDRESS(index) + (uint32_t)(offset))

/* Runtime services. A game module links them as functions; a mod library
 * holds them as pointer variables that the loader fills in. */
#ifdef TOLVAK_MOD_LIBRARY
extern tolvak_func_t (*get_function)(int32_t vram);
extern gpr (*cop0_status_read)(tolvak_context* ctx);
extern void (*cop0_status_write)(tolvak_context* ctx, gpr value);
extern void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl);
extern void (*do_break)(uint32_t vram);
extern void (*tolvak_trigger_event)(uint8_t* rdram, tolvak_context* ctx, uint32_t event_index);
extern uint32_t base_event_index;
#else
tolvak_func_t get_function(int32_t vram);
gpr cop0_status_read(tolvak_context* ctx);
void cop0_status_write(tolvak_context* ctx, gpr value);
void switch_error(const char* func, uint32_t vram, uint32_t jtbl);
void do_break(uint32_t vram);
void tolvak_trigger_event(uint8_t* rdram, tolvak_context* ctx, uint32_t event_index);
extern uint32_t base_event_index;
#endif
void pause_self(uint8_t* rdram);
void tolvak_syscall_handler(uint8_t* rdram, tolvak_context* ctx, int32_t instruction_vram);

#define LOOKUP_FUNC(vram) get_function((int32_t)(vram))

#ifndef TRACE_ENTRY
#define TRACE_ENTRY()                                                                                                  \
    {}
#endif
#ifndef TRACE_RETURN
#define TRACE_RETURN()                                                                                                 \
    {}
#endif

#endif /* generated code */

#ifdef __cplusplus
}
#endif

#endif
