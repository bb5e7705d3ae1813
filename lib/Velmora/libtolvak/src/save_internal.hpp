// Shared between the save media and its flash entry points.
#pragma once

#include <array>
#include <cstdint>

#include "tolvak.h"

namespace tolvak::detail {

// What a save-media call returns in r2 when it refuses the request.
inline constexpr gpr refused = static_cast<gpr>(-1);

// A device transfer that reaches past its source or its destination.
inline constexpr const char* transfer_exceeds_allocation = "Device transfer exceeds the ROM, save or RDRAM allocation";

// The flash chip's page buffer (128 bytes), part of a save state.
std::array<std::uint8_t, 128>& flash_write_buffer();

// Checks a guest range against the guest memory window: bit 31 set and the
// range ending at or below 0xA0000000. Returns the offset from 0x80000000.
std::uint32_t checked_guest_offset(std::int32_t guest_address, std::uint64_t count);

} // namespace tolvak::detail
