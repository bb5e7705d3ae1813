#pragma once

// Section 10: the game's save media as the runtime holds it in memory.
// Payload (800 + 4n bytes): schema 1, save type, n, the n image bytes one
// per u32, the 128 write-buffer bytes one per u32, then the 276-byte PI
// handle block as 69 little-endian words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jorvo::state {

inline constexpr std::uint32_t save_media_schema = 1;
inline constexpr std::size_t max_save_media_size = 0x100000;
inline constexpr std::size_t save_media_write_buffer_size = 128;
// The cartridge ROM, drive ROM and flash handles, 92 bytes each, kept in
// guest memory at 0x80800000, directly after the 8 MiB RDRAM.
inline constexpr std::size_t pi_handle_block_size = 276;

struct SaveMediaState {
    std::uint32_t save_type = 0;
    std::vector<std::uint8_t> image;  // empty when the game has no save media
    std::array<std::uint8_t, save_media_write_buffer_size> write_buffer{};
    std::array<std::uint8_t, pi_handle_block_size> pi_handles{};

    bool operator==(const SaveMediaState&) const = default;
};

std::vector<std::uint8_t> encode_save_media(const SaveMediaState& state);

// Throws std::runtime_error on a damaged or foreign payload.
SaveMediaState decode_save_media(std::span<const std::uint8_t> payload);

} // namespace jorvo::state
