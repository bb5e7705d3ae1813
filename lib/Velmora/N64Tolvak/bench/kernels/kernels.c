/* Compute kernels of the translation benchmark. The same source is built
 * natively and for the VR4300 (then translated and built as a game module
 * is); both builds must compute the same results. Each kernel has a setup
 * that fills its data from a seed and a run that works on it and returns a
 * check value. Freestanding: no library calls. */

typedef unsigned int u32;
typedef unsigned long long u64;

/* Keeps the marked functions as real calls, so that the cost of calling them stays part of the
   measured work. */
#define NOINLINE __attribute__((noinline))

/* Shared by the setups that draw random data. Each of them stores its seed here before the first
   draw, so its data does not depend on which kernel was set up earlier. */
static u32 random_state;

/* A linear congruential generator modulo 2 to the 32nd. Its low bits are poor: with an odd factor
   and an odd addend, bit 0 simply alternates. Callers therefore shift the result right and use the
   high bits. */
static u32 next_random(void) {
    random_state = random_state * 1664525u + 1013904223u;
    return random_state;
}

/* Byte copy and byte compare. */
#define BYTES 8192
static unsigned char copy_source[BYTES];
static unsigned char copy_target[BYTES];

/* Also called by checksum_setup, so the two kernels work on the same copy_source buffer, and
   setting up either one replaces the data of the other. */
u32 copy_compare_setup(u32 seed) {
    random_state = seed;
    for (u32 i = 0; i < BYTES; i++) {
        copy_source[i] = (unsigned char)(next_random() >> 24);
    }
    return 0;
}

u32 copy_compare_run(u32 offset) {
    /* Eight bytes fewer than the buffer, because the start moves by up to 7: the last byte read is
       at most 7 + 8183 = 8190, inside copy_source. */
    const u32 n = BYTES - 8;
    const unsigned char* from = copy_source + (offset & 7);
    for (u32 i = 0; i < n; i++) {
        copy_target[i] = from[i];
    }
    /* Flipping one bit plants a difference near the end. The compare then has to pass 8181 equal
       bytes and stops at index n - 3 = 8181, so the result is 8181 * 256 plus the changed byte. */
    copy_target[n - 3] ^= 1;
    for (u32 i = 0; i < n; i++) {
        if (copy_target[i] != from[i]) {
            return i * 256 + copy_target[i];
        }
    }
    return 0;
}

/* Table-driven CRC-32 over a byte buffer. */
static u32 crc_table[256];

u32 checksum_setup(u32 seed) {
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++) {
            /* One bit of the reflected CRC: shift right, and fold in the polynomial when a 1 falls
               out. For i = 128 seven shifts bring the bit down to 1, and the eighth yields
               0xEDB88320 itself as the entry. */
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[i] = c;
    }
    /* The bytes to be summed are those of the copy kernel. */
    return copy_compare_setup(seed);
}

/* Lengths above BYTES are cut to the buffer. A length of 0 gives 0, as the start value is only
   inverted again. */
u32 checksum_run(u32 length) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < length && i < BYTES; i++) {
        /* The low byte of the running value, mixed with the input byte, picks the entry that
           stands for eight single-bit steps; the other 24 bits move down. */
        crc = crc_table[(crc ^ copy_source[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

/* Shell sort through a comparison function pointer. */
#define SORTED 2048
typedef int (*compare_function)(const int* a, const int* b);
static int sort_input[SORTED];
static int sort_values[SORTED];

/* Two comparisons rather than a subtraction, which could overflow for values of opposite sign. The
   result is -1, 0 or 1. */
NOINLINE static int ascending(const int* a, const int* b) { return *a < *b ? -1 : *a > *b; }
/* Neither static nor const, so code elsewhere could change it; the compiler has to load the
   pointer and make an indirect call for each comparison. */
compare_function sort_compare = ascending;

u32 sort_setup(u32 seed) {
    random_state = seed;
    for (u32 i = 0; i < SORTED; i++) {
        /* The top 24 bits less 2 to the 23rd give values from -8388608 to 8388607, so negative
           numbers are sorted too. */
        sort_input[i] = (int)(next_random() >> 8) - (1 << 23);
    }
    return 0;
}

u32 sort_run(u32 count) {
    const u32 n = count < SORTED ? count : SORTED;
    /* Sorts a copy, so that each run starts from the same unsorted input and does the same work. */
    for (u32 i = 0; i < n; i++) {
        sort_values[i] = sort_input[i];
    }
    /* For 2048 values the gaps are 1024, 512 and so on down to 1; the last pass is a plain
       insertion sort and is what guarantees the order. With n of 0 or 1 there is no pass. */
    for (u32 gap = n / 2; gap > 0; gap /= 2) {
        for (u32 i = gap; i < n; i++) {
            const int value = sort_values[i];
            u32 j = i;
            /* The test of j against gap must come first: j - gap is unsigned and would wrap to a
               huge index. The value being placed was copied out, since its slot is overwritten by
               the first shift. */
            while (j >= gap && sort_compare(&sort_values[j - gap], &value) > 0) {
                sort_values[j] = sort_values[j - gap];
                j -= gap;
            }
            sort_values[j] = value;
        }
    }
    u32 check = 0;
    for (u32 i = 0; i < n; i++) {
        /* Multiplying before each addition makes the check depend on the order of the values and
           not just on their sum. */
        check = check * 31u + (u32)sort_values[i];
    }
    return check;
}

/* A small LZ77 compressor and its decompressor. Tokens: 0..127 = that many
 * plus one literal bytes follow; 128 + k = a match of k + 3 bytes at the
 * distance in the next two bytes (big-endian). */
#define LZ_INPUT 8192
/* Must be a power of two, since lz_hash masks with LZ_HASH - 1. */
#define LZ_HASH 4096
static unsigned char lz_input[LZ_INPUT];
static unsigned char lz_packed[LZ_INPUT + LZ_INPUT / 64 + 16];
static unsigned char lz_unpacked[LZ_INPUT];
/* Holds the last position seen for a hash plus one, so that 0 can mean empty. With 8192 input
   bytes the largest entry fits in 16 bits with room to spare. */
static unsigned short lz_head[LZ_HASH];

u32 lz_setup(u32 seed) {
    static const char words[] = "the quick brown fox jumps over lazy dogs while seven wizards box and hum ";
    random_state = seed;
    u32 at = 0;
    while (at < LZ_INPUT) {
        /* A run of up to 18 characters from inside the text. */
        u32 start = (next_random() >> 16) % (sizeof(words) - 19);
        /* From 3 to 18 characters. The start is at most sizeof(words) - 20, so the longest run
           ends two characters before the terminating zero. */
        u32 length = 3 + (next_random() >> 28);
        for (u32 k = 0; k < length && at < LZ_INPUT; k++) {
            lz_input[at++] = (unsigned char)words[start + k];
        }
        /* After one phrase in eight, on average, a random byte is added, which breaks up the
           repeats and gives the compressor literals to write. */
        if ((next_random() >> 29) == 0 && at < LZ_INPUT) {
            lz_input[at++] = (unsigned char)(next_random() >> 24);
        }
    }
    return 0;
}

/* Three bytes to a 12-bit index: for "the" it is 0x7400 ^ 0x680 ^ 0x65 = 0x72E5, masked to 0x2E5.
   A collision costs only a failed comparison, since lz_compress compares the bytes themselves. */
static u32 lz_hash(const unsigned char* p) { return ((p[0] << 8) ^ (p[1] << 4) ^ p[2]) & (LZ_HASH - 1); }

static u32 lz_compress(u32 n) {
    /* Entries of an earlier run would point at positions ahead of the current one, so the table
       starts empty each time. */
    for (u32 i = 0; i < LZ_HASH; i++) {
        lz_head[i] = 0;
    }
    u32 out = 0;
    u32 literal_start = 0;
    u32 i = 0;
    while (i < n) {
        u32 match = 0;
        u32 distance = 0;
        /* The hash reads three bytes, so the last two positions cannot start a match and end up as
           literals unless an earlier match covers them. */
        if (i + 3 <= n) {
            const u32 h = lz_hash(lz_input + i);
            const u32 candidate = lz_head[h];
            /* The old entry is read before it is replaced; otherwise the position would find
               itself at distance 0. */
            lz_head[h] = (unsigned short)(i + 1);
            if (candidate != 0 && i - (candidate - 1) < 65536) {
                const u32 from = candidate - 1;
                /* The match may run past i into the bytes it is itself producing, which the
                   decompressor handles by copying in order. The limit of 130 is what the largest
                   token, 255, stands for: 255 - 128 + 3. */
                while (i + match < n && match < 130 && lz_input[from + match] == lz_input[i + match]) {
                    match++;
                }
                distance = i - from;
            }
        }
        /* A match token takes three bytes, so anything shorter than three would gain nothing. */
        if (match >= 3) {
            /* Literals collect until a match is found and must be written ahead of it. One token
               covers at most 128: 200 waiting bytes become token 127 with 128 bytes, then token 71
               with 72. */
            while (literal_start < i) {
                u32 run = i - literal_start > 128 ? 128 : i - literal_start;
                lz_packed[out++] = (unsigned char)(run - 1);
                for (u32 k = 0; k < run; k++) {
                    lz_packed[out++] = lz_input[literal_start++];
                }
            }
            /* A match of 10 bytes at distance 300 is written as 135, 1, 44. */
            lz_packed[out++] = (unsigned char)(128 + match - 3);
            lz_packed[out++] = (unsigned char)(distance >> 8);
            lz_packed[out++] = (unsigned char)distance;
            /* Jumps over the match without entering the positions inside it in the table, so later
               text can only refer to places where a search began. */
            i += match;
            literal_start = i;
        } else {
            i++;
        }
    }
    /* Whatever follows the last match is still waiting here. For input without any match this loop
       writes the whole block. */
    while (literal_start < n) {
        u32 run = n - literal_start > 128 ? 128 : n - literal_start;
        lz_packed[out++] = (unsigned char)(run - 1);
        for (u32 k = 0; k < run; k++) {
            lz_packed[out++] = lz_input[literal_start++];
        }
    }
    return out;
}

/* Reads tokens until the packed bytes are used up. It does no bounds checks on tokens or distances
   and so relies on being given exactly what lz_compress wrote. */
static u32 lz_decompress(u32 packed) {
    u32 in = 0;
    u32 out = 0;
    while (in < packed) {
        const u32 token = lz_packed[in++];
        if (token < 128) {
            for (u32 k = 0; k <= token; k++) {
                lz_unpacked[out++] = lz_packed[in++];
            }
        } else {
            const u32 length = token - 128 + 3;
            const u32 distance = (u32)lz_packed[in] << 8 | lz_packed[in + 1];
            in += 2;
            for (u32 k = 0; k < length; k++, out++) {
                /* One byte at a time and forwards, so that a match can read what it has just
                   written: distance 1 repeats the last byte length times. */
                lz_unpacked[out] = lz_unpacked[out - distance];
            }
        }
    }
    return out;
}

u32 lz_run(u32 n) {
    if (n > LZ_INPUT) {
        n = LZ_INPUT;
    }
    const u32 packed = lz_compress(n);
    const u32 unpacked = lz_decompress(packed);
    /* Starts from the size and is then cleared by the first differing byte. The result carries the
       packed size above bit 0 and this flag in bit 0, so a failed round trip shows in the check
       value. */
    u32 same = unpacked == n;
    for (u32 i = 0; i < n; i++) {
        same &= lz_unpacked[i] == lz_input[i];
    }
    return packed << 1 | same;
}

/* A stack-machine interpreter: a switch over its opcodes. */
enum {
    /* The values follow from the order and are dense from 0. PUSH, LOAD, STORE and JNZ take an
       operand from the next program word; the others work on the stack alone. */
    OP_PUSH,
    OP_LOAD,
    OP_STORE,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_XOR,
    OP_SHL,
    OP_SHR,
    OP_DUP,
    OP_DROP,
    OP_SWAP,
    OP_JNZ,
    OP_DEC,
    OP_HALT
};
/* Each turn sets x = x * 1103515245 + 12345 and acc = (((x >> 16) ^ acc) << 1) - acc, with the
   remaining count at the bottom of the stack. The jump target 10 is an index into this array, so
   words added before the loop would have to move it. */
static const int program[] = {
    OP_PUSH,
    12345,
    OP_STORE,
    0, /* x = 12345 */
    OP_PUSH,
    0,
    OP_STORE,
    1, /* acc = 0 */
    OP_LOAD,
    2, /* count on the stack */
    /* loop (10): */
    OP_LOAD,
    0,
    OP_PUSH,
    1103515245,
    OP_MUL,
    OP_PUSH,
    12345,
    OP_ADD,
    OP_DUP,
    OP_STORE,
    0,
    OP_PUSH,
    16,
    OP_SHR,
    OP_LOAD,
    1,
    OP_XOR,
    OP_PUSH,
    1,
    OP_SHL,
    OP_LOAD,
    1,
    OP_SUB,
    OP_STORE,
    1,
    OP_DEC,
    OP_DUP,
    OP_JNZ,
    10,
    OP_DROP,
    OP_LOAD,
    1,
    OP_HALT,
};

u32 interpreter_setup(u32 seed) { return seed; }

/* The count must be at least 1: the program runs its loop body before it tests the counter, so 0
   would be decremented to -1 and the loop would go on. */
u32 interpreter_run(u32 count) {
    /* The program never has more than three values on the stack: the count and two operands. Depth
       is not checked, so a longer program has to be counted against the 16 slots. */
    int stack[16];
    /* The count is handed over in cell 2, where the program loads it from. Cell numbers are masked
       with 3 to stay within the four. */
    int memory[4] = {0, 0, (int)count, 0};
    int sp = 0;
    int pc = 0;
    for (;;) {
        const int op = program[pc++];
        switch (op) {
        case OP_PUSH: stack[sp++] = program[pc++]; break;
        case OP_LOAD: stack[sp++] = memory[program[pc++] & 3]; break;
        case OP_STORE: memory[program[pc++] & 3] = stack[--sp]; break;
        case OP_ADD:
            sp--;
            /* Done in unsigned, where overflow wraps; in int it would be undefined, and the two
               builds could then differ. Subtraction and multiplication do the same. */
            stack[sp - 1] = (int)((u32)stack[sp - 1] + (u32)stack[sp]);
            break;
        case OP_SUB:
            sp--;
            stack[sp - 1] = (int)((u32)stack[sp - 1] - (u32)stack[sp]);
            break;
        case OP_MUL:
            sp--;
            stack[sp - 1] = (int)((u32)stack[sp - 1] * (u32)stack[sp]);
            break;
        case OP_XOR:
            sp--;
            stack[sp - 1] ^= stack[sp];
            break;
        case OP_SHL:
            sp--;
            /* Masking with 31 keeps the shift below the width of the type, beyond which C leaves
               the result undefined. */
            stack[sp - 1] = (int)((u32)stack[sp - 1] << (stack[sp] & 31));
            break;
        case OP_SHR:
            sp--;
            /* The cast makes this a logical shift: zeros come in at the top even for a negative
               value. */
            stack[sp - 1] = (int)((u32)stack[sp - 1] >> (stack[sp] & 31));
            break;
        case OP_DUP:
            stack[sp] = stack[sp - 1];
            sp++;
            break;
        case OP_DROP: sp--; break;
        case OP_SWAP: {
            const int t = stack[sp - 1];
            stack[sp - 1] = stack[sp - 2];
            stack[sp - 2] = t;
            break;
        }
        case OP_JNZ: {
            /* The operand is read before the test, so that pc has already moved past it when the
               jump is not taken. */
            const int target = program[pc++];
            if (stack[--sp] != 0)
                pc = target;
            break;
        }
        case OP_DEC: stack[sp - 1]--; break;
        /* OP_HALT arrives here, and the top of the stack is the result. */
        default: return (u32)stack[sp - 1];
        }
    }
}

/* Radix-2 FFTs in single and double precision over the same signal; the
 * twiddle factors come from a series and a recurrence, not from a library. */
#define FFT_SIZE 1024
/* Half a circle is enough: the largest index used is (length / 2 - 1) * (FFT_SIZE / length), which
   stays below FFT_SIZE / 2. */
static double twiddle_re[FFT_SIZE / 2];
static double twiddle_im[FFT_SIZE / 2];

/* Takes the cosine and sine of one step from their power series, then reaches the other angles by
   turning the previous one by that step. The tables are in double, and each precision converts its
   own copy. */
static void make_twiddles(void) {
    /* One step of the circle, negative for the forward transform. */
    const double theta = -6.283185307179586 / FFT_SIZE;
    double c = 1.0, s = theta, term_c = 1.0, term_s = theta;
    for (int k = 1; k < 12; k++) {
        /* Each term follows from the one before, so no powers or factorials are needed: for k = 1
           the cosine gains -theta^2 / 2 and the sine -theta^3 / 6. The angle is about 0.006, so
           the terms shrink very quickly. */
        term_c *= -theta * theta / ((2.0 * k - 1.0) * (2.0 * k));
        c += term_c;
        term_s *= -theta * theta / ((2.0 * k) * (2.0 * k + 1.0));
        s += term_s;
    }
    double re = 1.0, im = 0.0;
    for (int k = 0; k < FFT_SIZE / 2; k++) {
        twiddle_re[k] = re;
        twiddle_im[k] = im;
        /* Complex multiplication by (c, s). The new real part waits in next because the imaginary
           part still needs the old one. */
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
    }
}

/* Setup draws a real signal between -4 and just under 4. Each round first swaps elements into
   bit-reversed order (1 with 512, 3 with 768), once per pair because of i < j, then merges blocks
   of 2, 4, up to 1024, and divides by FFT_SIZE. At length 8 the twiddle step is 128. Further
   rounds transform the result of the previous one; each run starts again from the signal. */
#define FFT_KERNEL(type, suffix, to_bits)                                                                              \
    static type signal_re_##suffix[FFT_SIZE], signal_im_##suffix[FFT_SIZE];                                            \
    static type data_re_##suffix[FFT_SIZE], data_im_##suffix[FFT_SIZE];                                                \
    static type tw_re_##suffix[FFT_SIZE / 2], tw_im_##suffix[FFT_SIZE / 2];                                            \
    u32 fft_##suffix##_setup(u32 seed) {                                                                               \
        make_twiddles();                                                                                               \
        random_state = seed;                                                                                           \
        for (int k = 0; k < FFT_SIZE / 2; k++) {                                                                       \
            tw_re_##suffix[k] = (type)twiddle_re[k];                                                                   \
            tw_im_##suffix[k] = (type)twiddle_im[k];                                                                   \
        }                                                                                                              \
        for (int k = 0; k < FFT_SIZE; k++) {                                                                           \
            signal_re_##suffix[k] = (type)((int)(next_random() >> 20) - 2048) / (type)512;                             \
            signal_im_##suffix[k] = (type)0;                                                                           \
        }                                                                                                              \
        return 0;                                                                                                      \
    }                                                                                                                  \
    u32 fft_##suffix##_run(u32 rounds) {                                                                               \
        type* re = data_re_##suffix;                                                                                   \
        type* im = data_im_##suffix;                                                                                   \
        for (int k = 0; k < FFT_SIZE; k++) {                                                                           \
            re[k] = signal_re_##suffix[k];                                                                             \
            im[k] = signal_im_##suffix[k];                                                                             \
        }                                                                                                              \
        for (u32 round = 0; round < rounds; round++) {                                                                 \
            for (int i = 1, j = 0; i < FFT_SIZE; i++) {                                                                \
                int bit = FFT_SIZE >> 1;                                                                               \
                for (; j & bit; bit >>= 1) {                                                                           \
                    j ^= bit;                                                                                          \
                }                                                                                                      \
                j ^= bit;                                                                                              \
                if (i < j) {                                                                                           \
                    type t = re[i];                                                                                    \
                    re[i] = re[j];                                                                                     \
                    re[j] = t;                                                                                         \
                    t = im[i];                                                                                         \
                    im[i] = im[j];                                                                                     \
                    im[j] = t;                                                                                         \
                }                                                                                                      \
            }                                                                                                          \
            for (int length = 2; length <= FFT_SIZE; length <<= 1) {                                                   \
                const int step = FFT_SIZE / length;                                                                    \
                for (int i = 0; i < FFT_SIZE; i += length) {                                                           \
                    for (int k = 0; k < length / 2; k++) {                                                             \
                        const type wr = tw_re_##suffix[k * step], wi = tw_im_##suffix[k * step];                       \
                        const int a = i + k, b = i + k + length / 2;                                                   \
                        const type xr = re[b] * wr - im[b] * wi;                                                       \
                        const type xi = re[b] * wi + im[b] * wr;                                                       \
                        re[b] = re[a] - xr;                                                                            \
                        im[b] = im[a] - xi;                                                                            \
                        re[a] = re[a] + xr;                                                                            \
                        im[a] = im[a] + xi;                                                                            \
                    }                                                                                                  \
                }                                                                                                      \
            }                                                                                                          \
            for (int k = 0; k < FFT_SIZE; k++) {                                                                       \
                re[k] = re[k] / (type)FFT_SIZE;                                                                        \
                im[k] = im[k] / (type)FFT_SIZE;                                                                        \
            }                                                                                                          \
        }                                                                                                              \
        u32 check = 0;                                                                                                 \
        for (int k = 0; k < FFT_SIZE; k++) {                                                                           \
            check = check * 33u + to_bits(re[k]) + 7u * to_bits(im[k]);                                                \
        }                                                                                                              \
        return check;                                                                                                  \
    }

/* Gives the bit pattern rather than the rounded value, so that a difference in the last bit of a
   result changes the check value. */
static u32 float_bits(float value) {
    union {
        float f;
        u32 u;
    } v;
    v.f = value;
    return v.u;
}

static u32 double_bits(double value) {
    union {
        double d;
        u64 u;
    } v;
    v.d = value;
    /* Folds both halves together, so that a difference in either one shows in the 32-bit check. */
    return (u32)v.u ^ (u32)(v.u >> 32);
}

/* Each expansion has its own signal, data and twiddle arrays. With equal seeds both signals hold
   the same values, as multiples of 1/512 in this range are exact in float as well. */
FFT_KERNEL(float, float, float_bits)
FFT_KERNEL(double, double, double_bits)

/* 64-bit arithmetic: a mixing function, additions, shifts, rotates and
 * comparisons on 64-bit values. */
static u64 mix64(u64 x) {
    /* Each step can be undone: a right shift mixed in by exclusive or, or a multiplication by an
       odd number modulo 2 to the 64th. Different inputs therefore give different outputs. */
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

static u64 wide_seed;

u32 wide_setup(u32 seed) {
    /* The seed fills the upper half and a changed copy of it the lower, so both 32-bit halves of
       the accumulator start out with data. */
    wide_seed = (u64)seed << 32 | (seed ^ 0x9E3779B9u);
    return 0;
}

u32 wide_run(u32 count) {
    u64 acc = wide_seed;
    u32 above = 0;
    for (u32 i = 0; i < count; i++) {
        /* The input depends on the accumulator of the previous turn, so the turns form one chain
           and cannot be computed side by side. */
        const u64 v = mix64(acc + i);
        /* The two shifts together are a rotation left by 7, as 7 + 57 = 64. */
        acc += v ^ (acc << 7 | acc >> 57);
        /* An unsigned 64-bit comparison: counts the values above the middle of the range. */
        above += v > 0x8000000000000000ull;
        /* The cast through int makes this a sign extension to 64 bits followed by a 64-bit
           multiplication. For the counts below 2 to the 31st it has the same value as i * 3. */
        acc -= (u64)(int)i * 3;
    }
    return (u32)acc ^ (u32)(acc >> 32) ^ above;
}

/* Byte copies as a freestanding library writes them: its own memcpy, a byte
 * loop the compiler must not turn into a call. Not static, so that it keeps
 * its name in both builds. */
NOINLINE void* kernel_copy_bytes(void* to, const void* from, u32 n) {
    unsigned char* d = to;
    const unsigned char* s = from;
    /* Copies forwards, and n may be 0, as when two matches follow each other without literals. The
       calls in this file copy between separate arrays; overlapping matches are copied by loops of
       their own. */
    for (u32 k = 0; k < n; k++) {
        d[k] = s[k];
    }
    return to;
}

/* An LZ4-style block compressor and decompressor. A sequence is a token
 * (literal count in its high four bits, match length less 4 in its low
 * four, 15 meaning that bytes of 255 and a last byte below it follow), the
 * literals, and a match of a two-byte distance (low byte first). The input
 * mixes text, runs of one byte and short repeated patterns, so that many
 * matches overlap their own output at distances 1 to 7. The block is packed
 * once and unpacked four times. */
#define LZ4_INPUT 16384
#define LZ4_HASH_BITS 12
static unsigned char lz4_input[LZ4_INPUT];
static unsigned char lz4_packed[LZ4_INPUT + LZ4_INPUT / 255 + 64];
static unsigned char lz4_unpacked[LZ4_INPUT + 32];
/* Last position seen for each hash, with 0xFFFF for none. Positions stay below 16384, so that
   marker cannot be a real one. */
static unsigned short lz4_table[1 << LZ4_HASH_BITS];

u32 lz4_setup(u32 seed) {
    static const char words[] = "in the middle of the night seven quiet owls watch over a field of barley ";
    random_state = seed;
    u32 at = 0;
    while (at < LZ4_INPUT) {
        /* Two random bits choose the piece: 0 a repeated pattern, 1 a few random bytes, 2 and 3
           text, which is thus about half of the pieces. The base length is 4 to 35. */
        const u32 kind = next_random() >> 30;
        u32 length = 4 + (next_random() >> 27);
        if (kind == 0) {
            /* A run of one byte or of a pattern of 2 to 7 bytes. */
            const u32 period = 1 + (next_random() >> 29);
            /* The period is 1 plus three random bits, hence 1 to 8, and the array just holds the
               longest. */
            unsigned char pattern[8];
            for (u32 k = 0; k < period; k++) {
                pattern[k] = (unsigned char)(next_random() >> 24);
            }
            for (u32 k = 0; k < length + 8 && at < LZ4_INPUT; k++) {
                lz4_input[at++] = pattern[k % period];
            }
        } else if (kind == 1) {
            for (u32 k = 0; k < (length & 7) + 1 && at < LZ4_INPUT; k++) {
                lz4_input[at++] = (unsigned char)(next_random() >> 24);
            }
        } else {
            /* The start is at most sizeof(words) - 37 and the length at most 35, so the copy ends
               before the terminating zero. */
            const u32 start = (next_random() >> 16) % (sizeof(words) - 36);
            for (u32 k = 0; k < length && at < LZ4_INPUT; k++) {
                lz4_input[at++] = (unsigned char)words[start + k];
            }
        }
    }
    return 0;
}

/* Put together from bytes, so that the value, and with it the hash, is the same whatever the byte
   order of the machine, and p needs no alignment. */
static u32 lz4_read32(const unsigned char* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

/* The multiplication carries the influence of all four bytes upwards, so the index is taken from
   the top 12 bits: 0 to 4095. */
static u32 lz4_hash(u32 sequence) { return (sequence * 2654435761u) >> (32 - LZ4_HASH_BITS); }

/* Writes what is left of a count after the 15 in the token and returns the new write position. 600
   becomes 255, 255, 90; 255 becomes 255, 0. The last byte is below 255 even if it has to be 0,
   since that is how the reader sees the end. */
static u32 lz4_length(unsigned char* out, u32 at, u32 length) {
    while (length >= 255) {
        out[at++] = 255;
        length -= 255;
    }
    out[at++] = (unsigned char)length;
    return at;
}

/* Greedy: takes the first match the table offers at each position. Literals gather from anchor and
   go out in the same sequence as the match that follows them. */
static u32 lz4_compress(u32 n) {
    for (u32 i = 0; i < (1u << LZ4_HASH_BITS); i++) {
        lz4_table[i] = 0xFFFF;
    }
    u32 out = 0;
    u32 anchor = 0;
    u32 i = 0;
    /* No match starts within the last 11 bytes, which also keeps the four-byte read inside the
       input. Input shorter than 12 bytes becomes literals alone. */
    while (i + 12 <= n) {
        const u32 sequence = lz4_read32(lz4_input + i);
        const u32 h = lz4_hash(sequence);
        const u32 candidate = lz4_table[h];
        lz4_table[h] = (unsigned short)i;
        const u32 from = candidate;
        /* The marker for an empty entry has to be tested before the input is read at that
           position. Comparing four bytes rules out hash collisions and means that a match is at
           least 4 long. */
        if (from == 0xFFFF || from >= i || lz4_read32(lz4_input + from) != sequence) {
            i++;
            continue;
        }
        u32 match = 4;
        /* A match ends at least five bytes before the end of the input, so the final sequence has
           literals left to carry. */
        while (i + match + 5 < n && lz4_input[from + match] == lz4_input[i + match]) {
            match++;
        }
        const u32 literals = i - anchor;
        /* Keeps a place for the token, ahead of the length bytes and literals that belong to it. */
        const u32 token_at = out++;
        const u32 literal_code = literals < 15 ? literals : 15;
        const u32 match_code = match - 4 < 15 ? match - 4 : 15;
        /* For 20 literals and a match of 30 both codes are 15, so the token is 0xFF. Then come 5,
           the literals, the distance, and 11 for 30 - 4 - 15. */
        lz4_packed[token_at] = (unsigned char)(literal_code << 4 | match_code);
        if (literal_code == 15) {
            out = lz4_length(lz4_packed, out, literals - 15);
        }
        kernel_copy_bytes(lz4_packed + out, lz4_input + anchor, literals);
        out += literals;
        const u32 distance = i - from;
        lz4_packed[out++] = (unsigned char)distance;
        lz4_packed[out++] = (unsigned char)(distance >> 8);
        if (match_code == 15) {
            out = lz4_length(lz4_packed, out, match - 4 - 15);
        }
        i += match;
        anchor = i;
    }
    /* The closing sequence has literals and no match. It must be written, since the decompressor
       can stop only after literals. */
    const u32 literals = n - anchor;
    lz4_packed[out++] = (unsigned char)((literals < 15 ? literals : 15) << 4);
    if (literals >= 15) {
        out = lz4_length(lz4_packed, out, literals - 15);
    }
    kernel_copy_bytes(lz4_packed + out, lz4_input + anchor, literals);
    return out + literals;
}

/* Reverses lz4_compress sequence by sequence. Lengths and distances are taken as they come, so the
   input has to be a block that lz4_compress wrote. */
static u32 lz4_decompress(u32 packed) {
    u32 in = 0;
    u32 out = 0;
    for (;;) {
        const u32 token = lz4_packed[in++];
        u32 literals = token >> 4;
        if (literals == 15) {
            u32 more;
            do {
                more = lz4_packed[in++];
                literals += more;
            } while (more == 255);
        }
        kernel_copy_bytes(lz4_unpacked + out, lz4_packed + in, literals);
        in += literals;
        out += literals;
        /* The end is tested between the literals and the distance, because the last sequence has
           no distance to read. */
        if (in >= packed) {
            return out;
        }
        const u32 distance = (u32)lz4_packed[in] | (u32)lz4_packed[in + 1] << 8;
        in += 2;
        /* The four that the compressor took off is put back here; further bytes add to it only
           when the code is 15. */
        u32 length = (token & 15) + 4;
        if ((token & 15) == 15) {
            u32 more;
            do {
                more = lz4_packed[in++];
                length += more;
            } while (more == 255);
        }
        /* The match may overlap what it writes: byte by byte. */
        unsigned char* to = lz4_unpacked + out;
        /* With distance 2 after "ab", a length of 5 writes "ababa": from the third byte on it
           reads its own output. */
        const unsigned char* from = to - distance;
        for (u32 k = 0; k < length; k++) {
            to[k] = from[k];
        }
        out += length;
    }
}

u32 lz4_run(u32 n) {
    if (n > LZ4_INPUT) {
        n = LZ4_INPUT;
    }
    /* Unpacked more often than packed, as a game's data is. */
    const u32 packed = lz4_compress(n);
    u32 unpacked = 0;
    for (u32 round = 0; round < 4; round++) {
        unpacked = lz4_decompress(packed);
    }
    u32 same = unpacked == n;
    for (u32 i = 0; i < n; i++) {
        same &= lz4_unpacked[i] == lz4_input[i];
    }
    /* The packed size above bit 0 and the success of the round trip in bit 0, as in lz_run. */
    return packed << 1 | same;
}

/* A deflate-style compressor and inflater with the fixed codes of the
 * format: hash chains for matches, codes written least significant bit
 * first, and an inflater that is a state machine (a switch over its modes)
 * writing through an output callback and decoding through a table of
 * decoders, as zlib-style libraries do. */
#define DEFLATE_INPUT 8192
#define DEFLATE_WINDOW 4096
#define DEFLATE_HASH 2048
static unsigned char deflate_input[DEFLATE_INPUT];
/* A literal costs at most 9 bits, so twice the input is ample even when no match is found. */
static unsigned char deflate_packed[DEFLATE_INPUT * 2];
static unsigned char deflate_unpacked[DEFLATE_INPUT];
static unsigned short deflate_head[DEFLATE_HASH];
/* Links each position to the previous one with the same hash. Together with deflate_head, which
   has the newest, this forms chains that run backwards through the input and end at 0xFFFF. */
static unsigned short deflate_prev[DEFLATE_INPUT];

/* Base and extra bits of length symbols 257 to 285. A length of 20 falls under entry 12: symbol
   269, base 19, and the remaining 1 in two extra bits. */
static const unsigned short length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const unsigned char length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
/* The same for distances: 100 falls under entry 13, with base 97 and the remaining 3 in five extra
   bits. */
static const unsigned short distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                 33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const unsigned char distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

typedef struct {
    /* count has the number of codes of each length; symbol lists the symbols by code length and,
       within a length, in ascending order. That is all decode needs, as canonical codes follow
       from it. */
    unsigned short count[16];
    unsigned short symbol[288];
} huffman;
static huffman fixed_lengths, fixed_distances;
/* Codes as the writer needs them, with the first bit to be sent lowest. Distances need no table of
   lengths, since all of theirs are 5 bits. */
static unsigned short literal_code[288], distance_code[30];
static unsigned char literal_bits[288];

/* Canonical codes from code lengths: the decoder's counts and symbols, and
 * each symbol's code with its bits reversed for the writer. */
static void build_code(huffman* h, const unsigned char* lengths, u32 n, unsigned short* codes) {
    /* offsets is the next free place in symbol for each length, next the next code to give out.
       Only lengths 1 to 15 may occur, as the entry for 0 is not set. */
    unsigned short offsets[16];
    unsigned short next[16];
    for (u32 len = 0; len < 16; len++) {
        h->count[len] = 0;
    }
    for (u32 s = 0; s < n; s++) {
        h->count[lengths[s]]++;
    }
    offsets[1] = 0;
    next[1] = 0;
    for (u32 len = 1; len < 15; len++) {
        offsets[len + 1] = offsets[len] + h->count[len];
        /* The first code of a length follows the last of the shorter one, with a zero appended.
           For the literal lengths, with 24 codes of 7 bits and 152 of 8, the codes start at 0 for
           7 bits, 48 for 8 and (48 + 152) * 2 = 400 for 9. */
        next[len + 1] = (unsigned short)((next[len] + h->count[len]) << 1);
    }
    /* Symbols are taken in ascending order, which is what makes the codes canonical and keeps
       decode's symbol list in step with them. */
    for (u32 s = 0; s < n; s++) {
        const u32 len = lengths[s];
        h->symbol[offsets[len]++] = (unsigned short)s;
        u32 code = next[len]++;
        u32 reversed = 0;
        /* decode takes a code from its top bit, whereas put_bits sends the lowest bit first, so
           the code is turned round. Symbol 257 has the 7-bit code 0000001 and is stored as
           1000000. */
        for (u32 b = 0; b < len; b++) {
            reversed = reversed << 1 | (code & 1);
            code >>= 1;
        }
        codes[s] = (unsigned short)reversed;
    }
}

typedef struct {
    /* bits holds what does not yet fill a byte, lowest bit first, and count says how many; between
       calls count is below 8. */
    unsigned char* out;
    u32 at;
    u32 bits;
    u32 count;
} bit_writer;

/* The value must fit in n bits, or it would spill into those written next. With 5 bits waiting, 9
   more make 14: one byte goes out and 6 bits stay. With n = 0 and value 0, as for codes without
   extra bits, nothing changes. */
static void put_bits(bit_writer* w, u32 value, u32 n) {
    w->bits |= value << w->count;
    w->count += n;
    while (w->count >= 8) {
        w->out[w->at++] = (unsigned char)w->bits;
        w->bits >>= 8;
        w->count -= 8;
    }
}

static void put_literal(bit_writer* w, u32 symbol) { put_bits(w, literal_code[symbol], literal_bits[symbol]); }

static void put_match(bit_writer* w, u32 length, u32 distance) {
    /* Searches downwards for the largest base that does not exceed the length. It needs a length
       of at least 3 to stop. 258 has a code of its own without extra bits, while 257 is base 227
       plus 30. */
    u32 code = 28;
    while (length_base[code] > length) {
        code--;
    }
    put_literal(w, 257 + code);
    put_bits(w, length - length_base[code], length_extra[code]);
    u32 dcode = 29;
    while (distance_base[dcode] > distance) {
        dcode--;
    }
    /* The order of length, its extra bits, distance code and its extra bits is the one the
       inflater's modes read. */
    put_bits(w, distance_code[dcode], 5);
    put_bits(w, distance - distance_base[dcode], distance_extra[dcode]);
}

/* Reads three bytes from at onwards, so callers check first that at + 3 does not exceed n. */
static u32 deflate_hash(u32 at) {
    return ((u32)deflate_input[at] << 6 ^ (u32)deflate_input[at + 1] << 3 ^ deflate_input[at + 2]) & (DEFLATE_HASH - 1);
}

/* Match finders: the compressor calls the one of its level through a
 * pointer at each position. */
typedef u32 (*match_finder)(u32 at, u32 n, u32* distance);

/* Walks at most chain earlier positions with the same hash and returns the best length, or 0 if
   nothing matches. The distance is written only along with a length, so the caller's value stands
   otherwise. */
static u32 longest_match(u32 at, u32 n, u32* distance, u32 chain) {
    u32 best = 0;
    u32 candidate = deflate_head[deflate_hash(at)];
    /* The chain runs from near to far, so the first candidate outside the window ends the search:
       the ones after it are further away still. */
    while (candidate != 0xFFFF && chain-- > 0 && at - candidate <= DEFLATE_WINDOW) {
        u32 length = 0;
        /* 258 is the longest length that has a code. Comparing from the first byte also weeds out
           hash collisions, which come out short or empty. */
        while (at + length < n && length < 258 && deflate_input[candidate + length] == deflate_input[at + length]) {
            length++;
        }
        /* Strictly greater, so that among equal lengths the nearest wins; a shorter distance never
           needs more extra bits. */
        if (length > best) {
            best = length;
            *distance = at - candidate;
        }
        candidate = deflate_prev[candidate];
    }
    return best;
}

/* The two levels differ only in how many candidates are tried, 4 or 32, so they trade time for
   packed size. */
NOINLINE static u32 find_fast(u32 at, u32 n, u32* distance) { return longest_match(at, n, distance, 4); }
NOINLINE static u32 find_thorough(u32 at, u32 n, u32* distance) { return longest_match(at, n, distance, 32); }
match_finder deflate_finders[2] = {find_fast, find_thorough};

/* The old head has to be saved in the chain before it is replaced, or the earlier positions would
   be lost. */
static void insert_hash(u32 at) {
    const u32 h = deflate_hash(at);
    deflate_prev[at] = deflate_head[h];
    deflate_head[h] = (unsigned short)at;
}

static u32 deflate_compress(u32 n, u32 level) {
    for (u32 i = 0; i < DEFLATE_HASH; i++) {
        /* Clearing the heads is enough: deflate_prev is reached only through them, so only entries
           written in this run are read. */
        deflate_head[i] = 0xFFFF;
    }
    bit_writer w = {deflate_packed, 0, 0, 0};
    const match_finder find = deflate_finders[level];
    u32 i = 0;
    while (i < n) {
        u32 distance = 0;
        /* With fewer than three bytes left there is nothing to hash, and they go out as literals. */
        const u32 length = i + 3 <= n ? find(i, n, &distance) : 0;
        if (length >= 3) {
            put_match(&w, length, distance);
            /* Enters each position the match covers, not just its start, so that later matches may
               begin inside it; i advances here too. This comes after the search, so a position is
               never its own candidate. */
            for (u32 k = 0; k < length; k++, i++) {
                if (i + 3 <= n) {
                    insert_hash(i);
                }
            }
        } else {
            put_literal(&w, deflate_input[i]);
            if (i + 3 <= n) {
                insert_hash(i);
            }
            i++;
        }
    }
    /* Symbol 256 ends the data and sends the inflater to MODE_END. The stream has no block header:
       it starts directly with the first symbol. */
    put_literal(&w, 256);
    /* Seven zero bits push out a last partial byte. If 3 bits wait, 10 make one byte; if none
       wait, the 7 stay behind and nothing is lost. */
    put_bits(&w, 0, 7);
    return w.at;
}

typedef struct {
    const unsigned char* in;
    u32 at;
    u32 bits;
    u32 count;
} bit_reader;

/* Fetches a byte only when the bits at hand do not suffice, so the position never runs ahead of
   what was asked for; MODE_END relies on that. With n = 0 it returns 0 and reads nothing. */
static u32 get_bits(bit_reader* r, u32 n) {
    while (r->count < n) {
        r->bits |= (u32)r->in[r->at++] << r->count;
        r->count += 8;
    }
    const u32 value = r->bits & ((1u << n) - 1);
    r->bits >>= n;
    r->count -= n;
    return value;
}

/* A symbol, one bit at a time through the canonical code. */
static u32 decode(bit_reader* r, const huffman* h) {
    /* first is the first code of the current length and index the place of its symbol. For 'A'
       (65) the code is 113: after 7 bits it is 56, not below 24, so first becomes 48 and index 24.
       After 8 bits 113 - 48 = 65 is below 152, and symbol[89] is 65. */
    u32 code = 0, first = 0, index = 0;
    for (u32 len = 1; len < 16; len++) {
        code |= get_bits(r, 1);
        const u32 count = h->count[len];
        if (code - first < count) {
            return h->symbol[index + (code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    /* No code of up to 15 bits fits. The value lies above the valid symbols of both codes, so the
       inflater goes to MODE_BAD whichever one it was reading. */
    return 0xFFFF;
}

NOINLINE static u32 decode_literal(bit_reader* r) { return decode(r, &fixed_lengths); }
NOINLINE static u32 decode_distance(bit_reader* r) { return decode(r, &fixed_distances); }
/* Entry 0 decodes literals and lengths, entry 1 distances. Being visible to other code and not
   const, the table is read at each use and the calls stay indirect. */
u32 (*deflate_decoders[2])(bit_reader*) = {decode_literal, decode_distance};

/* The inflater's output: whole windows handed to a callback. */
typedef struct {
    /* fill counts the bytes waiting in the window, total those already handed on; their sum is the
       length of the output so far. */
    unsigned char window[256];
    u32 fill;
    u32 total;
} inflate_output;
typedef void (*output_function)(inflate_output* o);

/* Appends the window to deflate_unpacked. The copy uses total as its target, so total may only be
   advanced afterwards. An empty window is allowed. */
NOINLINE static void flush_window(inflate_output* o) {
    kernel_copy_bytes(deflate_unpacked + o->total, o->window, o->fill);
    o->total += o->fill;
    o->fill = 0;
}
output_function deflate_output = flush_window;

enum {
    MODE_SYMBOL,
    MODE_LITERAL,
    MODE_LENGTH,
    MODE_DISTANCE,
    MODE_COPY,
    MODE_END,
    MODE_BAD
};

static u32 deflate_inflate(u32 packed) {
    bit_reader r = {deflate_packed, 0, 0, 0};
    inflate_output o;
    o.fill = 0;
    o.total = 0;
    u32 mode = MODE_SYMBOL;
    u32 symbol = 0, length = 0, distance = 0;
    for (;;) {
        switch (mode) {
        case MODE_SYMBOL:
            symbol = deflate_decoders[0](&r);
            /* Below 256 is a byte, 256 the end, 257 to 285 a length; anything higher, including
               decode's 0xFFFF, is an error. */
            mode = symbol < 256 ? MODE_LITERAL : symbol == 256 ? MODE_END : symbol < 286 ? MODE_LENGTH : MODE_BAD;
            break;
        case MODE_LITERAL:
            o.window[o.fill++] = (unsigned char)symbol;
            /* Emptied as soon as it is full, so there is room for a byte whenever one is stored. */
            if (o.fill == sizeof o.window) {
                deflate_output(&o);
            }
            mode = MODE_SYMBOL;
            break;
        case MODE_LENGTH:
            /* Now an index into the length tables, 0 to 28. */
            symbol -= 257;
            length = length_base[symbol] + get_bits(&r, length_extra[symbol]);
            mode = MODE_DISTANCE;
            break;
        case MODE_DISTANCE: {
            u32 code = deflate_decoders[1](&r);
            if (code >= 30) {
                mode = MODE_BAD;
                break;
            }
            distance = distance_base[code] + get_bits(&r, distance_extra[code]);
            /* A distance that reaches back before the start of the output would read bytes that
               were never written. */
            mode = distance > o.total + o.fill ? MODE_BAD : MODE_COPY;
            break;
        }
        case MODE_COPY:
            while (length > 0) {
                /* Recent bytes are still in the window, older ones already in deflate_unpacked.
                   With 512 handed on, 10 waiting and distance 50, the source is
                   deflate_unpacked[472]. The choice is made anew for each byte, because a flush in
                   the middle of a match changes fill and total, and a match may read its own
                   output. */
                const u32 back =
                    o.fill >= distance ? o.window[o.fill - distance] : deflate_unpacked[o.total + o.fill - distance];
                o.window[o.fill++] = (unsigned char)back;
                length--;
                if (o.fill == sizeof o.window) {
                    deflate_output(&o);
                }
            }
            mode = MODE_SYMBOL;
            break;
        /* Hands on the partly filled window before the total is read. If the reader went past the
           packed bytes the result is 0, which deflate_run sees as a size mismatch. */
        case MODE_END: deflate_output(&o); return r.at <= packed ? o.total : 0;
        default: return 0;
        }
    }
}

u32 deflate_setup(u32 seed) {
    unsigned char lengths[288];
    for (u32 s = 0; s < 288; s++) {
        /* The fixed code lengths of the format: 8 bits for 0 to 143, 9 up to 255, 7 up to 279 and
           8 for the rest. */
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    }
    build_code(&fixed_lengths, lengths, 288, literal_code);
    /* The lengths are saved for the writer now, because the array is used again for the distance
       codes just below. */
    for (u32 s = 0; s < 288; s++) {
        literal_bits[s] = lengths[s];
    }
    for (u32 s = 0; s < 30; s++) {
        lengths[s] = 5;
    }
    build_code(&fixed_distances, lengths, 30, distance_code);
    /* Borrows the text of the LZ kernel. This refills lz_input as well, so that kernel's data then
       comes from this seed. */
    lz_setup(seed);
    for (u32 i = 0; i < DEFLATE_INPUT; i++) {
        deflate_input[i] = lz_input[i];
    }
    return 0;
}

u32 deflate_run(u32 n) {
    if (n > DEFLATE_INPUT) {
        n = DEFLATE_INPUT;
    }
    u32 check = 0;
    /* Runs both levels on the same input, and the check takes in the packed size and the round
       trip of each one. */
    for (u32 level = 0; level < 2; level++) {
        const u32 packed = deflate_compress(n, level);
        const u32 unpacked = deflate_inflate(packed);
        u32 same = unpacked == n;
        for (u32 i = 0; i < n; i++) {
            same &= deflate_unpacked[i] == deflate_input[i];
        }
        check = check * 31u + (packed << 1 | same);
    }
    return check;
}

/* A mixed-radix complex FFT (Stockham, radix 2, 3, 4 and 5 butterflies) in
 * single and double precision over 960 = 4 * 4 * 4 * 3 * 5 points, with its
 * twiddle factors in a table read at a stride. The table comes from a
 * series and a recurrence, not from a library. */
#define MIXED_SIZE 960
/* The product has to be MIXED_SIZE, since each stage divides the full size by its radix and the
   spans multiply up to it. */
static const unsigned char mixed_radices[] = {4, 4, 4, 3, 5};
/* The full circle, unlike the tables of the radix-2 kernels: with higher radices the index step *
   r goes past the half, though it stays below MIXED_SIZE. */
static double mixed_cos[MIXED_SIZE], mixed_sin[MIXED_SIZE];

/* The same method as make_twiddles, with a step of 1/960 of the circle and 960 entries. */
static void make_mixed_twiddles(void) {
    const double theta = -6.283185307179586 / MIXED_SIZE;
    double c = 1.0, s = theta, term_c = 1.0, term_s = theta;
    for (int k = 1; k < 12; k++) {
        term_c *= -theta * theta / ((2.0 * k - 1.0) * (2.0 * k));
        c += term_c;
        term_s *= -theta * theta / ((2.0 * k) * (2.0 * k + 1.0));
        s += term_s;
    }
    double re = 1.0, im = 0.0;
    for (int k = 0; k < MIXED_SIZE; k++) {
        mixed_cos[k] = re;
        mixed_sin[k] = im;
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
    }
}

/* A stage reads from one array and writes to the other in an order that spares a reordering pass,
   so in and out must differ; run swaps them after each stage and finds the result in in. For radix
   4 and span 4 the stride is 240: j = 5 reads 5, 245, 485 and 725, has phase 1 and twiddle step
   60, and writes to 17, 21, 25 and 29. The radix 5 butterfly is the default case. */
#define MIXED_KERNEL(type, suffix, to_bits)                                                                            \
    typedef struct {                                                                                                   \
        type re, im;                                                                                                   \
    } complex_##suffix;                                                                                                \
    static complex_##suffix mixed_signal_##suffix[MIXED_SIZE];                                                         \
    static complex_##suffix mixed_a_##suffix[MIXED_SIZE], mixed_b_##suffix[MIXED_SIZE];                                \
    static complex_##suffix mixed_twiddle_##suffix[MIXED_SIZE];                                                        \
    u32 mixed_##suffix##_setup(u32 seed) {                                                                             \
        make_mixed_twiddles();                                                                                         \
        random_state = seed;                                                                                           \
        for (int k = 0; k < MIXED_SIZE; k++) {                                                                         \
            mixed_twiddle_##suffix[k].re = (type)mixed_cos[k];                                                         \
            mixed_twiddle_##suffix[k].im = (type)mixed_sin[k];                                                         \
            mixed_signal_##suffix[k].re = (type)((int)(next_random() >> 20) - 2048) / (type)512;                       \
            mixed_signal_##suffix[k].im = (type)((int)(next_random() >> 20) - 2048) / (type)512;                       \
        }                                                                                                              \
        return 0;                                                                                                      \
    }                                                                                                                  \
    /* One stage: n / radix butterflies over inputs n / radix apart. */                                                \
    NOINLINE static void mixed_stage_##suffix(const complex_##suffix* in, complex_##suffix* out, u32 radix,            \
                                              u32 span) {                                                              \
        const u32 stride = MIXED_SIZE / radix;                                                                         \
        const type s3 = (type)0.8660254037844386;                                                                      \
        const type c5a = (type)0.30901699437494745, s5a = (type)0.9510565162951535;                                    \
        const type c5b = (type)-0.8090169943749475, s5b = (type)0.5877852522924731;                                    \
        for (u32 j = 0; j < stride; j++) {                                                                             \
            const u32 phase = j % span;                                                                                \
            const u32 step = phase * (MIXED_SIZE / (span * radix));                                                    \
            complex_##suffix v[5];                                                                                     \
            for (u32 r = 0; r < radix; r++) {                                                                          \
                const complex_##suffix x = in[j + r * stride];                                                         \
                const complex_##suffix w = mixed_twiddle_##suffix[step * r];                                           \
                v[r].re = x.re * w.re - x.im * w.im;                                                                   \
                v[r].im = x.re * w.im + x.im * w.re;                                                                   \
            }                                                                                                          \
            complex_##suffix y[5];                                                                                     \
            switch (radix) {                                                                                           \
            case 2:                                                                                                    \
                y[0].re = v[0].re + v[1].re, y[0].im = v[0].im + v[1].im;                                              \
                y[1].re = v[0].re - v[1].re, y[1].im = v[0].im - v[1].im;                                              \
                break;                                                                                                 \
            case 3: {                                                                                                  \
                const type sr = v[1].re + v[2].re, si = v[1].im + v[2].im;                                             \
                const type dr = (v[1].im - v[2].im) * s3, di = (v[1].re - v[2].re) * s3;                               \
                const type mr = v[0].re - sr * (type)0.5, mi = v[0].im - si * (type)0.5;                               \
                y[0].re = v[0].re + sr, y[0].im = v[0].im + si;                                                        \
                y[1].re = mr + dr, y[1].im = mi - di;                                                                  \
                y[2].re = mr - dr, y[2].im = mi + di;                                                                  \
                break;                                                                                                 \
            }                                                                                                          \
            case 4: {                                                                                                  \
                const type ar = v[0].re + v[2].re, ai = v[0].im + v[2].im;                                             \
                const type br = v[0].re - v[2].re, bi = v[0].im - v[2].im;                                             \
                const type cr = v[1].re + v[3].re, ci = v[1].im + v[3].im;                                             \
                const type dr = v[1].re - v[3].re, di = v[1].im - v[3].im;                                             \
                y[0].re = ar + cr, y[0].im = ai + ci;                                                                  \
                y[2].re = ar - cr, y[2].im = ai - ci;                                                                  \
                y[1].re = br + di, y[1].im = bi - dr;                                                                  \
                y[3].re = br - di, y[3].im = bi + dr;                                                                  \
                break;                                                                                                 \
            }                                                                                                          \
            default: {                                                                                                 \
                const type s1r = v[1].re + v[4].re, s1i = v[1].im + v[4].im;                                           \
                const type d1r = v[1].re - v[4].re, d1i = v[1].im - v[4].im;                                           \
                const type s2r = v[2].re + v[3].re, s2i = v[2].im + v[3].im;                                           \
                const type d2r = v[2].re - v[3].re, d2i = v[2].im - v[3].im;                                           \
                const type ar = v[0].re + s1r * c5a + s2r * c5b, ai = v[0].im + s1i * c5a + s2i * c5b;                 \
                const type br = v[0].re + s1r * c5b + s2r * c5a, bi = v[0].im + s1i * c5b + s2i * c5a;                 \
                const type er = d1i * s5a + d2i * s5b, ei = d1r * s5a + d2r * s5b;                                     \
                const type fr = d1i * s5b - d2i * s5a, fi = d1r * s5b - d2r * s5a;                                     \
                y[0].re = v[0].re + s1r + s2r, y[0].im = v[0].im + s1i + s2i;                                          \
                y[1].re = ar + er, y[1].im = ai - ei;                                                                  \
                y[4].re = ar - er, y[4].im = ai + ei;                                                                  \
                y[2].re = br + fr, y[2].im = bi - fi;                                                                  \
                y[3].re = br - fr, y[3].im = bi + fi;                                                                  \
                break;                                                                                                 \
            }                                                                                                          \
            }                                                                                                          \
            const u32 base = (j - phase) * radix + phase;                                                              \
            for (u32 r = 0; r < radix; r++) {                                                                          \
                out[base + r * span] = y[r];                                                                           \
            }                                                                                                          \
        }                                                                                                              \
    }                                                                                                                  \
    u32 mixed_##suffix##_run(u32 rounds) {                                                                             \
        complex_##suffix* in = mixed_a_##suffix;                                                                       \
        complex_##suffix* out = mixed_b_##suffix;                                                                      \
        for (int k = 0; k < MIXED_SIZE; k++) {                                                                         \
            in[k] = mixed_signal_##suffix[k];                                                                          \
        }                                                                                                              \
        for (u32 round = 0; round < rounds; round++) {                                                                 \
            u32 span = 1;                                                                                              \
            for (u32 s = 0; s < sizeof mixed_radices; s++) {                                                           \
                mixed_stage_##suffix(in, out, mixed_radices[s], span);                                                 \
                span *= mixed_radices[s];                                                                              \
                complex_##suffix* t = in;                                                                              \
                in = out;                                                                                              \
                out = t;                                                                                               \
            }                                                                                                          \
            for (int k = 0; k < MIXED_SIZE; k++) {                                                                     \
                in[k].re = in[k].re / (type)MIXED_SIZE;                                                                \
                in[k].im = in[k].im / (type)MIXED_SIZE;                                                                \
            }                                                                                                          \
        }                                                                                                              \
        u32 check = 0;                                                                                                 \
        for (int k = 0; k < MIXED_SIZE; k++) {                                                                         \
            check = check * 33u + to_bits(in[k].re) + 7u * to_bits(in[k].im);                                          \
        }                                                                                                              \
        return check;                                                                                                  \
    }

/* As with the radix-2 kernels, each precision has its own arrays and the check is made from bit
   patterns. Both setups refill the shared double tables and then convert them. */
MIXED_KERNEL(float, float, float_bits)
MIXED_KERNEL(double, double, double_bits)
