#pragma once

// Section 10: the game's save media as the runtime holds it in memory, the
// save-media participant's own record. Payload (800 + 4n bytes): schema 1,
// save type, n, the n image bytes one per u32, the 128 write-buffer bytes one
// per u32, then the 276-byte PI handle block as 69 little-endian words.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "libtolvak/save.hpp"

namespace jorvo::state {

using tolvak::state::SaveMediaState;

inline constexpr std::uint32_t save_media_schema = 1;
inline constexpr std::size_t max_save_media_size = 0x100000;

std::vector<std::uint8_t> encode_save_media(const SaveMediaState& state);

// Throws std::runtime_error on a damaged or foreign payload.
SaveMediaState decode_save_media(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
