// The scratch guest memory's byte order and the register context of a game
// routine called on it.
#pragma once

#include <cstdint>
#include <span>

#include "tolvak/memory/guest_memory.hpp"
#include "tolvak.h"

namespace jorvo::textures {

inline constexpr std::size_t scratch_size = tolvak::rdram_size;

// Copies bytes to guest memory in the guest's byte order.
inline void put_bytes(std::uint8_t* rdram, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        tolvak::write_u8(rdram, address + static_cast<std::uint32_t>(i), bytes[i]);
    }
}

inline void get_bytes(const std::uint8_t* rdram, std::uint32_t address, std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = tolvak::read_u8(rdram, address + static_cast<std::uint32_t>(i));
    }
}

// A zeroed register context with the stack pointer set.
inline tolvak_context fresh_context(std::uint32_t stack_pointer) {
    tolvak_context ctx{};
    ctx.f_odd = &ctx.f0.u32h;
    ctx.r29 = tolvak::sign_extend(stack_pointer);
    return ctx;
}

} // namespace jorvo::textures
