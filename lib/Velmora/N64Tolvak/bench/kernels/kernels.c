/* Compute kernels of the translation benchmark. The same source is built
 * natively and for the VR4300 (then translated and built as a game module
 * is); both builds must compute the same results. Each kernel has a setup
 * that fills its data from a seed and a run that works on it and returns a
 * check value. Freestanding: no library calls. */

typedef unsigned int u32;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))

static u32 random_state;

static u32 next_random(void) {
    random_state = random_state * 1664525u + 1013904223u;
    return random_state;
}

/* Byte copy and byte compare. */
#define BYTES 8192
static unsigned char copy_source[BYTES];
static unsigned char copy_target[BYTES];

u32 copy_compare_setup(u32 seed) {
    random_state = seed;
    for (u32 i = 0; i < BYTES; i++) {
        copy_source[i] = (unsigned char)(next_random() >> 24);
    }
    return 0;
}

u32 copy_compare_run(u32 offset) {
    const u32 n = BYTES - 8;
    const unsigned char* from = copy_source + (offset & 7);
    for (u32 i = 0; i < n; i++) {
        copy_target[i] = from[i];
    }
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
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        crc_table[i] = c;
    }
    return copy_compare_setup(seed);
}

u32 checksum_run(u32 length) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < length && i < BYTES; i++) {
        crc = crc_table[(crc ^ copy_source[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

/* Shell sort through a comparison function pointer. */
#define SORTED 2048
typedef int (*compare_function)(const int* a, const int* b);
static int sort_input[SORTED];
static int sort_values[SORTED];

NOINLINE static int ascending(const int* a, const int* b) { return *a < *b ? -1 : *a > *b; }
compare_function sort_compare = ascending;

u32 sort_setup(u32 seed) {
    random_state = seed;
    for (u32 i = 0; i < SORTED; i++) {
        sort_input[i] = (int)(next_random() >> 8) - (1 << 23);
    }
    return 0;
}

u32 sort_run(u32 count) {
    const u32 n = count < SORTED ? count : SORTED;
    for (u32 i = 0; i < n; i++) {
        sort_values[i] = sort_input[i];
    }
    for (u32 gap = n / 2; gap > 0; gap /= 2) {
        for (u32 i = gap; i < n; i++) {
            const int value = sort_values[i];
            u32 j = i;
            while (j >= gap && sort_compare(&sort_values[j - gap], &value) > 0) {
                sort_values[j] = sort_values[j - gap];
                j -= gap;
            }
            sort_values[j] = value;
        }
    }
    u32 check = 0;
    for (u32 i = 0; i < n; i++) {
        check = check * 31u + (u32)sort_values[i];
    }
    return check;
}

/* A small LZ77 compressor and its decompressor. Tokens: 0..127 = that many
 * plus one literal bytes follow; 128 + k = a match of k + 3 bytes at the
 * distance in the next two bytes (big-endian). */
#define LZ_INPUT 8192
#define LZ_HASH 4096
static unsigned char lz_input[LZ_INPUT];
static unsigned char lz_packed[LZ_INPUT + LZ_INPUT / 64 + 16];
static unsigned char lz_unpacked[LZ_INPUT];
static unsigned short lz_head[LZ_HASH];

u32 lz_setup(u32 seed) {
    static const char words[] = "the quick brown fox jumps over lazy dogs while seven wizards box and hum ";
    random_state = seed;
    u32 at = 0;
    while (at < LZ_INPUT) {
        /* A run of up to 18 characters from inside the text. */
        u32 start = (next_random() >> 16) % (sizeof(words) - 19);
        u32 length = 3 + (next_random() >> 28);
        for (u32 k = 0; k < length && at < LZ_INPUT; k++) {
            lz_input[at++] = (unsigned char)words[start + k];
        }
        if ((next_random() >> 29) == 0 && at < LZ_INPUT) {
            lz_input[at++] = (unsigned char)(next_random() >> 24);
        }
    }
    return 0;
}

static u32 lz_hash(const unsigned char* p) { return ((p[0] << 8) ^ (p[1] << 4) ^ p[2]) & (LZ_HASH - 1); }

static u32 lz_compress(u32 n) {
    for (u32 i = 0; i < LZ_HASH; i++) {
        lz_head[i] = 0;
    }
    u32 out = 0;
    u32 literal_start = 0;
    u32 i = 0;
    while (i < n) {
        u32 match = 0;
        u32 distance = 0;
        if (i + 3 <= n) {
            const u32 h = lz_hash(lz_input + i);
            const u32 candidate = lz_head[h];
            lz_head[h] = (unsigned short)(i + 1);
            if (candidate != 0 && i - (candidate - 1) < 65536) {
                const u32 from = candidate - 1;
                while (i + match < n && match < 130 && lz_input[from + match] == lz_input[i + match]) {
                    match++;
                }
                distance = i - from;
            }
        }
        if (match >= 3) {
            while (literal_start < i) {
                u32 run = i - literal_start > 128 ? 128 : i - literal_start;
                lz_packed[out++] = (unsigned char)(run - 1);
                for (u32 k = 0; k < run; k++) {
                    lz_packed[out++] = lz_input[literal_start++];
                }
            }
            lz_packed[out++] = (unsigned char)(128 + match - 3);
            lz_packed[out++] = (unsigned char)(distance >> 8);
            lz_packed[out++] = (unsigned char)distance;
            i += match;
            literal_start = i;
        } else {
            i++;
        }
    }
    while (literal_start < n) {
        u32 run = n - literal_start > 128 ? 128 : n - literal_start;
        lz_packed[out++] = (unsigned char)(run - 1);
        for (u32 k = 0; k < run; k++) {
            lz_packed[out++] = lz_input[literal_start++];
        }
    }
    return out;
}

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
    u32 same = unpacked == n;
    for (u32 i = 0; i < n; i++) {
        same &= lz_unpacked[i] == lz_input[i];
    }
    return packed << 1 | same;
}

/* A stack-machine interpreter: a switch over its opcodes. */
enum {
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

u32 interpreter_run(u32 count) {
    int stack[16];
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
            stack[sp - 1] = (int)((u32)stack[sp - 1] << (stack[sp] & 31));
            break;
        case OP_SHR:
            sp--;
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
            const int target = program[pc++];
            if (stack[--sp] != 0)
                pc = target;
            break;
        }
        case OP_DEC: stack[sp - 1]--; break;
        default: return (u32)stack[sp - 1];
        }
    }
}

/* Radix-2 FFTs in single and double precision over the same signal; the
 * twiddle factors come from a series and a recurrence, not from a library. */
#define FFT_SIZE 1024
static double twiddle_re[FFT_SIZE / 2];
static double twiddle_im[FFT_SIZE / 2];

static void make_twiddles(void) {
    const double theta = -6.283185307179586 / FFT_SIZE;
    double c = 1.0, s = theta, term_c = 1.0, term_s = theta;
    for (int k = 1; k < 12; k++) {
        term_c *= -theta * theta / ((2.0 * k - 1.0) * (2.0 * k));
        c += term_c;
        term_s *= -theta * theta / ((2.0 * k) * (2.0 * k + 1.0));
        s += term_s;
    }
    double re = 1.0, im = 0.0;
    for (int k = 0; k < FFT_SIZE / 2; k++) {
        twiddle_re[k] = re;
        twiddle_im[k] = im;
        const double next = re * c - im * s;
        im = re * s + im * c;
        re = next;
    }
}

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
    return (u32)v.u ^ (u32)(v.u >> 32);
}

FFT_KERNEL(float, float, float_bits)
FFT_KERNEL(double, double, double_bits)

/* 64-bit arithmetic: a mixing function, additions, shifts, rotates and
 * comparisons on 64-bit values. */
static u64 mix64(u64 x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

static u64 wide_seed;

u32 wide_setup(u32 seed) {
    wide_seed = (u64)seed << 32 | (seed ^ 0x9E3779B9u);
    return 0;
}

u32 wide_run(u32 count) {
    u64 acc = wide_seed;
    u32 above = 0;
    for (u32 i = 0; i < count; i++) {
        const u64 v = mix64(acc + i);
        acc += v ^ (acc << 7 | acc >> 57);
        above += v > 0x8000000000000000ull;
        acc -= (u64)(int)i * 3;
    }
    return (u32)acc ^ (u32)(acc >> 32) ^ above;
}
