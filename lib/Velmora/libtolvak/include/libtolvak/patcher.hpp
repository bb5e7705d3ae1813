#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvak::patcher {

// Result of patch_rom; every value other than `applied` leaves the output
// untouched.
enum class PatchResult : std::uint32_t {
    applied = 0,
    malformed = 1,            // bad magic, truncated, out-of-range action
    source_size_mismatch = 2, // the patch was made for a source of another size
    source_checksum_mismatch = 3,
    target_checksum_mismatch = 4,
    patch_checksum_mismatch = 5,
    target_too_large = 6,     // declared target size above max_target_size
    target_size_mismatch = 7, // the actions do not produce the declared size
};

// Declared target sizes above this are refused before anything is allocated.
inline constexpr std::uint64_t max_target_size = 256ull * 1024 * 1024;

// Applies a BPS patch to `source`. On success `output` is replaced by the
// patched image; on any failure it keeps its previous contents.
PatchResult patch_rom(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                      std::vector<std::uint8_t>& output);

// The CRC-32 BPS uses (zlib's); an empty span gives 0.
std::uint32_t calculate_crc32(std::span<const std::uint8_t> bytes);

// Readers over a patch at a position they advance; false when the value
// runs past the end of the patch (or does not fit 64 bits).
bool read_number(std::span<const std::uint8_t> patch, std::size_t& position, std::uint64_t& value);
bool read_signed_number(std::span<const std::uint8_t> patch, std::size_t& position, std::int64_t& value);
bool read_u32(std::span<const std::uint8_t> patch, std::size_t& position, std::uint32_t& value);

// The four actions; each appends to `output` and returns false when a check
// fails. `limit` is the declared target size, which the output never passes.
bool do_source_read(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& output, std::uint64_t length,
                    std::uint64_t limit);
bool do_target_read(std::span<const std::uint8_t> patch, std::size_t& position, std::vector<std::uint8_t>& output,
                    std::uint64_t length, std::uint64_t limit);
bool do_source_copy(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch, std::size_t& position,
                    std::int64_t& source_offset, std::vector<std::uint8_t>& output, std::uint64_t length,
                    std::uint64_t limit);
bool do_target_copy(std::span<const std::uint8_t> patch, std::size_t& position, std::int64_t& target_offset,
                    std::vector<std::uint8_t>& output, std::uint64_t length, std::uint64_t limit);

} // namespace tolvak::patcher
