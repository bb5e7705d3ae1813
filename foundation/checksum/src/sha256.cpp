/*
 * Compresses 64-byte blocks into the eight state words and writes the final state as hexadecimal
 * text. Whole blocks from update() and the padded ones from finish() go through blocks(), which
 * picks the SHA-instruction rounds or the portable ones on each call. Both read and leave state_
 * in the same word order, so a hash may change between them midway. The choice rests on a
 * processor check made once and on a process-wide switch.
 */
#include "jorvo/checksum/sha256.hpp"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace jorvo {
namespace {

constexpr std::array<std::uint32_t, 64> round_constants = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::atomic<bool> sha_instructions_allowed{true};

bool cpu_has_sha_instructions() {
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_SHA) == 0) {
        return false;
    }
    // The SHA bit alone is not enough, as the rounds also use byte shuffles and alignment from
    // SSSE3 and the blend from SSE4.1.
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSE4_1) != 0 && (ecx & bit_SSSE3) != 0;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// The rounds with the SHA extensions: the state is kept as the two halves
// the instructions take (ABEF and CDGH), and each group of four rounds
// extends the message schedule from the four groups before it.
__attribute__((target("sha,sse4.1,ssse3"))) void sha_instruction_blocks(std::array<std::uint32_t, 8>& state,
                                                                        const std::uint8_t* data, std::size_t count) {
    // Reverses the bytes of each 32-bit lane, since message words are big-endian: bytes 00 01 02
    // 03 load as 0x03020100 and become 0x00010203.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The names list lanes from highest to lowest: state[0], a, loads into the lowest lane, hence
    // dcba.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        // A ring of the last four groups, 16 words. From group 4 on, each group overwrites the one
        // four before it, so w[16..19] replace w[0..3].
        __m128i schedule[4];
        for (int group = 0; group < 16; ++group) {
            __m128i& words = schedule[group & 3];
            if (group < 4) {
                words =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byte_swap);
            } else {
                // The words seven back, straddling two groups: for w[16..19] these are w[9..12],
                // three from group 2 and one from group 3.
                const __m128i minus7 = _mm_alignr_epi8(schedule[(group - 1) & 3], schedule[(group - 2) & 3], 4);
                words = _mm_add_epi32(_mm_sha256msg1_epu32(schedule[group & 3], schedule[(group + 1) & 3]), minus7);
                // Adds the sigma of the words two back. For the upper two lanes those are the
                // lower two being made here, which the instruction handles itself.
                words = _mm_sha256msg2_epu32(words, schedule[(group - 1) & 3]);
            }
            __m128i message =
                _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&round_constants[4 * group])));
            // Each instruction does two rounds and returns the new ABEF, while the old ABEF serves
            // as the new CDGH. The variables thus swap roles here and swap back with the second
            // call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // Moves the upper two words down, because the instruction reads only the low two
            // lanes.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the rearrangement made before the loop, so that state is stored in its plain a to h
    // order.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}
#endif

} // namespace

namespace detail {

// Relaxed order is enough, as the flag guards no other data.
void use_sha_instructions(bool use) noexcept { sha_instructions_allowed.store(use, std::memory_order_relaxed); }

bool has_sha_instructions() noexcept {
    static const bool has = cpu_has_sha_instructions();
    return has;
}

} // namespace detail

void Sha256::blocks(const std::uint8_t* data, std::size_t count) {
#if defined(__x86_64__)
    if (detail::has_sha_instructions() && sha_instructions_allowed.load(std::memory_order_relaxed)) {
        sha_instruction_blocks(state_, data, count);
        return;
    }
#endif
    for (; count > 0; --count, data += block_size) {
        portable_block(data);
    }
}

void Sha256::portable_block(const std::uint8_t* data) {
    std::array<std::uint32_t, 64> w;
    for (int i = 0; i < 16; ++i) {
        // Each byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted
        // by 24 would reach the sign bit.
        w[i] = (std::uint32_t{data[4 * i]} << 24) | (std::uint32_t{data[4 * i + 1]} << 16) |
               (std::uint32_t{data[4 * i + 2]} << 8) | std::uint32_t{data[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + ch + round_constants[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

std::string Sha256::finish() {
    // Taken from total_, which counts message bytes only, as the padding goes straight to block().
    const std::uint64_t bits = total_ * 8;
    // There is room for this byte, since update() empties a full buffer at once and leaves at most
    // 63 bytes.
    buffer_[buffered_++] = 0x80;
    // The last 8 bytes of the final block hold the length. With 55 bytes buffered the marker makes
    // 56 and one block suffices; with 56 it makes 57, so this block is zero-filled and the length
    // goes into another.
    if (buffered_ > 56) {
        while (buffered_ < block_size) {
            buffer_[buffered_++] = 0;
        }
        block(buffer_.data());
        buffered_ = 0;
    }
    while (buffered_ < 56) {
        buffer_[buffered_++] = 0;
    }
    // Big-endian: for a 3-byte message bits is 24, so buffer_[63] is 0x18 and the seven bytes
    // before it are 0.
    for (int i = 0; i < 8; ++i) {
        buffer_[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    block(buffer_.data());
    buffered_ = 0;

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint32_t word : state_) {
        // Goes from the top four bits down and keeps leading zeros, so each word gives exactly
        // eight characters.
        for (int shift = 28; shift >= 0; shift -= 4) {
            text.push_back(digits[(word >> shift) & 0xF]);
        }
    }
    return text;
}

std::string Sha256::digest(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

} // namespace jorvo
