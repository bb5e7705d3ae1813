#pragma once

// Guest memory for the tests that call host functions: where they keep the
// game's records, and calls with the arguments where the game puts them.

#include <cstdint>
#include <vector>

#include "jorvo_tolvak.h"
#include "tolvak/memory/guest_memory.hpp"

namespace jorvo::progress_testing::guest {

inline constexpr std::uint32_t rdram_end = 0x80800000;
// The game's own addresses.
inline constexpr std::uint32_t campaign_buffer = 0x800E1110;
inline constexpr std::uint32_t game_state = 0x800B19F0;
inline constexpr std::uint32_t player_records = 0x80115000;
// Where the tests keep records and buffers.
inline constexpr std::uint32_t pfs = 0x80100000; // an OSPfs record
inline constexpr std::uint32_t out_a = 0x80100100;
inline constexpr std::uint32_t out_b = 0x80100104;
inline constexpr std::uint32_t state_record = 0x80100140;
inline constexpr std::uint32_t name_at = 0x80100200;
inline constexpr std::uint32_t ext_at = 0x80100220;
inline constexpr std::uint32_t buffer = 0x80110000;
inline constexpr std::uint32_t buffer_b = 0x80118000;
inline constexpr std::uint32_t stack = 0x80200000;
inline constexpr std::uint32_t queue = 0x80123450;
// The campaign note's identity.
inline constexpr std::uint16_t company = JORVO_CAMPAIGN_COMPANY_CODE;
inline constexpr std::uint32_t game = JORVO_CAMPAIGN_GAME_CODE;

using HostFunction = void (*)(std::uint8_t*, tolvak_context*);

// A context with a0-a3 (sign-extended, as the guest holds 32-bit values)
// and sp, and the words from sp + 16 on written to the guest stack.
inline tolvak_context arguments(std::uint8_t* rdram, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2,
                                std::uint32_t a3, const std::vector<std::uint32_t>& stacked, std::uint32_t sp = stack) {
    tolvak_context ctx{};
    ctx.r4 = tolvak::sign_extend(a0);
    ctx.r5 = tolvak::sign_extend(a1);
    ctx.r6 = tolvak::sign_extend(a2);
    ctx.r7 = tolvak::sign_extend(a3);
    ctx.r29 = tolvak::sign_extend(sp);
    ctx.r2 = 0x5555;
    for (std::size_t k = 0; k < stacked.size(); ++k) {
        tolvak::write_u32(rdram, sp + 16 + 4 * static_cast<std::uint32_t>(k), stacked[k]);
    }
    return ctx;
}

// Calls a host function; the result is register 2 as a signed word.
inline int call(std::uint8_t* rdram, HostFunction function, std::uint32_t a0, std::uint32_t a1 = 0,
                std::uint32_t a2 = 0, std::uint32_t a3 = 0, const std::vector<std::uint32_t>& stacked = {}) {
    tolvak_context ctx = arguments(rdram, a0, a1, a2, a3, stacked);
    function(rdram, &ctx);
    return static_cast<std::int32_t>(ctx.r2);
}

} // namespace jorvo::progress_testing::guest
