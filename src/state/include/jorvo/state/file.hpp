#pragma once

// The save-state file: a 96-byte header ("JORVOSTA", format 2, ten
// sections, source fingerprint, ROM identity, game-state ABI 1, file size,
// CRC-32) followed by ten section records (number, length, payload) in
// ascending order. Little-endian throughout, at most 128 MiB.

#include "jorvo/files/atomic_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <span>
#include <string_view>
#include <vector>

namespace jorvo::state {

using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t section_count = 10;
inline constexpr std::size_t file_header_size = 96;
inline constexpr std::size_t max_file_size = 134'217'728;
inline constexpr std::uint32_t file_format = 2;
inline constexpr std::uint32_t game_state_abi = 1;

// Where each section lies in Image::sections: its number minus one.
enum SectionIndex : std::size_t {
    memory_section = 0,    // 1: game memory (RDRAM)
    threads_section,       // 2: the guest threads
    overlays_section,      // 3: loaded overlays
    timers_section,        // 4: guest timers
    events_section,        // 5: video state and external messages
    audio_section,         // 6: audio
    renderer_section,      // 7: the renderer
    enhancements_section,  // 8: the game's enhancement sidecar
    modernization_section, // 9: the game's modernization sidecar
    save_media_section,    // 10: save media
};
static_assert(save_media_section + 1 == section_count);

// A save state in memory, its sections in the order of their numbers.
struct Image {
    Digest source{};
    std::array<std::vector<std::uint8_t>, section_count> sections;

    bool operator==(const Image&) const = default;
};

// The SHA-256 of the supported ROM image, a constant of the build.
const Digest& rom_identity();

// Throws std::runtime_error "Missing or oversized save-state section".
std::vector<std::uint8_t> encode(const Image& image);
std::vector<std::uint8_t> encode(const Image& image, const Digest& rom);

// Throws std::runtime_error naming the first check the bytes fail.
Image decode(std::span<const std::uint8_t> bytes);
Image decode(std::span<const std::uint8_t> bytes, const Digest& rom);

// Replaces the file as a whole; the previous file stays on any failure.
files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image);
files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image, const Digest& rom);

Image read_file(const std::filesystem::path& path);
Image read_file(const std::filesystem::path& path, const Digest& rom);

// 64 hexadecimal digits (either case) to 32 bytes.
Digest parse_fingerprint(std::string_view text);

namespace detail {

// Reads exactly the bytes of a stream opened at its end; throws when the
// size is outside the file limits or the stream does not hold exactly
// that many bytes.
std::vector<std::uint8_t> read_whole(std::istream& in);

} // namespace detail

} // namespace jorvo::state
