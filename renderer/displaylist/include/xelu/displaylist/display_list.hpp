#pragma once

// One display-list command: two 32-bit words exactly as they lie in RDRAM
// (host-order words, so w0 >> 24 is the command byte).

#include <cstdint>

namespace XELU {

struct DisplayList {
    uint32_t w0;
    uint32_t w1;

    // Bit field of the first word: `bits` bits from bit `shift` up.
    constexpr uint32_t p0(uint32_t shift, uint32_t bits) const { return field(w0, shift, bits); }
    // Bit field of the second word.
    constexpr uint32_t p1(uint32_t shift, uint32_t bits) const { return field(w1, shift, bits); }

private:
    static constexpr uint32_t field(uint32_t word, uint32_t shift, uint32_t bits) {
        const uint32_t mask = (bits >= 32) ? 0xFFFFFFFFu : ((1u << bits) - 1u);
        return (shift >= 32) ? 0u : ((word >> shift) & mask);
    }
};

static_assert(sizeof(DisplayList) == 8);

// The signature of every command handler: the state and the walk's current
// command pointer, which a handler may move (a branch) or clear (the end).
class State;
using GBIFunction = void (*)(State* state, DisplayList** dl);

} // namespace XELU
