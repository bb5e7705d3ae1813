#pragma once

// Which texels a draw call samples, read from its colour-combiner words and
// cycle type. Shared by the draw-call state (how many tiles a call needs) and
// the draw-call finalisation (the texel flags of its material).

#include <cstdint>

namespace XELU::combiner {

// The cycle types of the other mode's high word, bits 20-21.
constexpr uint32_t CycleTypeShift = 20;
constexpr uint32_t OneCycle = 0;
constexpr uint32_t TwoCycle = 1;
constexpr uint32_t Copy = 2;
constexpr uint32_t Fill = 3;

inline uint32_t cycleType(uint32_t otherModeH) { return (otherModeH >> CycleTypeShift) & 3; }

// The texels one combiner cycle selects among its eight inputs.
struct CycleTexels {
    bool texel0 = false;
    bool texel1 = false;
};

// The inputs of every selector are brought to one numbering in which 1 and 9
// are texel 0 (colour and alpha) and 2 and 10 texel 1; a selector that reads
// zero never matches.
namespace detail {

constexpr uint32_t NoMatch = 0xFF;

constexpr uint32_t colorAB(uint32_t v) { return v; }
constexpr uint32_t colorD(uint32_t v) { return v; }

constexpr uint32_t colorC(uint32_t v) {
    constexpr uint32_t upper[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
    if (v <= 5) {
        return v;
    }

    return (v <= 15) ? upper[v - 6] : NoMatch;
}

constexpr uint32_t alphaABD(uint32_t v) {
    if (v == 6) {
        return 8;
    }

    return (v == 7) ? NoMatch : v;
}

constexpr uint32_t alphaC(uint32_t v) {
    if (v == 0) {
        return 6;
    }

    if (v == 6) {
        return 7;
    }

    return (v == 7) ? NoMatch : v;
}

inline void add(CycleTexels& texels, uint32_t canonical) {
    texels.texel0 = texels.texel0 || (canonical == 1) || (canonical == 9);
    texels.texel1 = texels.texel1 || (canonical == 2) || (canonical == 10);
}

} // namespace detail

// Cycle 0 or 1 of the Set Combine Mode words: L is the command's first word
// without its opcode, H its second.
inline CycleTexels cycleTexels(uint32_t L, uint32_t H, uint32_t cycle) {
    using namespace detail;
    CycleTexels texels;
    if (cycle == 0) {
        add(texels, colorAB((L >> 20) & 0xF));
        add(texels, colorAB((H >> 28) & 0xF));
        add(texels, colorC((L >> 15) & 0x1F));
        add(texels, colorD((H >> 15) & 0x7));
        add(texels, alphaABD((L >> 12) & 0x7));
        add(texels, alphaABD((H >> 12) & 0x7));
        add(texels, alphaC((L >> 9) & 0x7));
        add(texels, alphaABD((H >> 9) & 0x7));
    } else {
        add(texels, colorAB((L >> 5) & 0xF));
        add(texels, colorAB((H >> 24) & 0xF));
        add(texels, colorC(L & 0x1F));
        add(texels, colorD((H >> 6) & 0x7));
        add(texels, alphaABD((H >> 21) & 0x7));
        add(texels, alphaABD((H >> 3) & 0x7));
        add(texels, alphaC((H >> 18) & 0x7));
        add(texels, alphaABD(H & 0x7));
    }

    return texels;
}

// The texels a draw samples: copy mode texel 0, fill mode none, one-cycle
// mode what its second cycle selects, two-cycle mode with the second cycle's
// texels swapped (there texel 0 and 1 stand for the first cycle's 1 and 0).
inline CycleTexels sampledTexels(uint32_t L, uint32_t H, uint32_t otherModeH) {
    switch (cycleType(otherModeH)) {
    case OneCycle: return cycleTexels(L, H, 1);
    case TwoCycle: {
        const CycleTexels first = cycleTexels(L, H, 0);
        const CycleTexels second = cycleTexels(L, H, 1);
        return {first.texel0 || second.texel1, first.texel1 || second.texel0};
    }
    case Copy: return {true, false};
    default: return {};
    }
}

} // namespace XELU::combiner
