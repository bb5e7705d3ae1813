/*
 * Applies a BPS patch to a source image held in memory. patch_rom checks the header, runs the
 * encoded actions until the footer is reached, then compares sizes and checksums. A single read
 * cursor, position, is passed by reference through the readers and the do_ functions, which append
 * to a shared result and return false on bad input. The caller's output is replaced after the last
 * check has passed, so a failed patch leaves it as it was.
 */
#include "libtolvak/patcher.hpp"

#include "jorvo/checksum/crc32.hpp"

#include <algorithm>
#include <cstring>

namespace tolvak::patcher {
namespace {

// Three four-byte checksums close a patch, for source, target and patch in that order: 3 * 4 = 12.
constexpr std::size_t footer_size = 12;

// Compares by subtraction so that a huge length cannot overflow a sum. With limit 100 and length
// 30, output may already hold up to 70 bytes.
bool fits(const std::vector<std::uint8_t>& output, std::uint64_t length, std::uint64_t limit) {
    return length <= limit && output.size() <= limit - length;
}

} // namespace

std::uint32_t calculate_crc32(std::span<const std::uint8_t> bytes) { return jorvo::crc32(bytes); }

// Decodes seven bits per byte, lowest group first; a set high bit marks the last byte. Adding
// factor after a byte that continues gives longer encodings their own range: 0x80 decodes to 0,
// while 0x00 0x80 decodes to 128. On failure value is untouched, but position may have advanced.
bool read_number(std::span<const std::uint8_t> patch, std::size_t& position, std::uint64_t& value) {
    std::uint64_t result = 0;
    std::uint64_t factor = 1;
    while (true) {
        if (position >= patch.size()) {
            return false;
        }
        const std::uint8_t byte = patch[position++];
        std::uint64_t term;
        if (__builtin_mul_overflow(std::uint64_t{byte & 0x7Fu}, factor, &term) ||
            __builtin_add_overflow(result, term, &result)) {
            return false;
        }
        if (byte & 0x80) {
            value = result;
            return true;
        }
        if (__builtin_mul_overflow(factor, std::uint64_t{128}, &factor) ||
            __builtin_add_overflow(result, factor, &result)) {
            return false;
        }
    }
}

// The low bit is the sign and the rest the magnitude, so raw 6 gives 3 and raw 7 gives -3. After
// the shift the magnitude fits in 63 bits, so neither the cast nor the negation can overflow.
bool read_signed_number(std::span<const std::uint8_t> patch, std::size_t& position, std::int64_t& value) {
    std::uint64_t raw;
    if (!read_number(patch, position, raw)) {
        return false;
    }
    const auto magnitude = static_cast<std::int64_t>(raw >> 1);
    value = (raw & 1) ? -magnitude : magnitude;
    return true;
}

// Assembles the value lowest byte first: 78 56 34 12 becomes 0x12345678. Testing position before
// subtracting keeps the unsigned difference from wrapping.
bool read_u32(std::span<const std::uint8_t> patch, std::size_t& position, std::uint32_t& value) {
    if (position > patch.size() || patch.size() - position < 4) {
        return false;
    }
    value = std::uint32_t{patch[position]} | (std::uint32_t{patch[position + 1]} << 8) |
            (std::uint32_t{patch[position + 2]} << 16) | (std::uint32_t{patch[position + 3]} << 24);
    position += 4;
    return true;
}

// Copies from the source at the offset where output currently ends, so the action needs no offset
// in the patch and leaves both copy offsets alone.
bool do_source_read(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& output, std::uint64_t length,
                    std::uint64_t limit) {
    const std::size_t start = output.size();
    if (length > source.size() || start > source.size() - length || !fits(output, length, limit)) {
        return false;
    }
    output.insert(output.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                  source.begin() + static_cast<std::ptrdiff_t>(start + length));
    return true;
}

// Appends literal bytes stored in the patch itself. A length that runs into the footer passes here
// and makes the footer reads in patch_rom fail later.
bool do_target_read(std::span<const std::uint8_t> patch, std::size_t& position, std::vector<std::uint8_t>& output,
                    std::uint64_t length, std::uint64_t limit) {
    if (position > patch.size() || length > patch.size() - position || !fits(output, length, limit)) {
        return false;
    }
    output.insert(output.end(), patch.begin() + static_cast<std::ptrdiff_t>(position),
                  patch.begin() + static_cast<std::ptrdiff_t>(position + length));
    position += length;
    return true;
}

// The delta is relative to where the previous source copy ended, not to the start. From offset 0,
// delta +10 with length 5 leaves source_offset at 15; a following delta of -15 returns to 0.
bool do_source_copy(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch, std::size_t& position,
                    std::int64_t& source_offset, std::vector<std::uint8_t>& output, std::uint64_t length,
                    std::uint64_t limit) {
    std::int64_t delta;
    if (!read_signed_number(patch, position, delta)) {
        return false;
    }
    std::int64_t offset;
    if (__builtin_add_overflow(source_offset, delta, &offset) || offset < 0 || length > source.size() ||
        static_cast<std::uint64_t>(offset) > source.size() - length || !fits(output, length, limit)) {
        return false;
    }
    const auto begin = source.begin() + offset;
    output.insert(output.end(), begin, begin + static_cast<std::ptrdiff_t>(length));
    source_offset = offset + static_cast<std::int64_t>(length);
    return true;
}

bool do_target_copy(std::span<const std::uint8_t> patch, std::size_t& position, std::int64_t& target_offset,
                    std::vector<std::uint8_t>& output, std::uint64_t length, std::uint64_t limit) {
    std::int64_t delta;
    if (!read_signed_number(patch, position, delta)) {
        return false;
    }
    std::int64_t offset;
    // Just the starting byte has to exist already; the end of the range may lie past the current
    // output. With output AB, offset 1 and length 3, the loop yields ABBBB.
    if (__builtin_add_overflow(target_offset, delta, &offset) || offset < 0 ||
        static_cast<std::uint64_t>(offset) >= output.size() || !fits(output, length, limit)) {
        return false;
    }
    // Byte by byte: the copy may read what it has just appended (run filling).
    std::size_t from = static_cast<std::size_t>(offset);
    for (std::uint64_t i = 0; i < length; ++i) {
        output.push_back(output[from++]);
    }
    target_offset = offset + static_cast<std::int64_t>(length);
    return true;
}

PatchResult patch_rom(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                      std::vector<std::uint8_t>& output) {
    // The size test comes first so that memcmp cannot read past a short patch.
    if (patch.size() <= 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        return PatchResult::malformed;
    }
    std::size_t position = 4;
    std::uint64_t source_size, target_size, metadata_size;
    // Metadata is skipped unread, and must leave at least one byte after it.
    if (!read_number(patch, position, source_size) || !read_number(patch, position, target_size) ||
        !read_number(patch, position, metadata_size) || metadata_size >= patch.size() - position) {
        return PatchResult::malformed;
    }
    position += metadata_size;
    if (source_size != source.size()) {
        return PatchResult::source_size_mismatch;
    }
    // target_size comes from the patch, so it is capped before it decides how much memory to
    // reserve.
    if (target_size > max_target_size) {
        return PatchResult::target_too_large;
    }

    std::vector<std::uint8_t> result;
    result.reserve(target_size);
    std::int64_t source_offset = 0;
    std::int64_t target_offset = 0;
    while (position < patch.size() && patch.size() - position > footer_size) {
        std::uint64_t action;
        if (!read_number(patch, position, action)) {
            return PatchResult::malformed;
        }
        // The low two bits choose the action and the rest is the length minus one. Action 13 gives
        // 13 & 3 = 1 and (13 >> 2) + 1 = 4, so four literal bytes follow.
        const std::uint64_t length = (action >> 2) + 1;
        bool ok = false;
        switch (action & 3) {
        case 0: ok = do_source_read(source, result, length, target_size); break;
        case 1: ok = do_target_read(patch, position, result, length, target_size); break;
        case 2: ok = do_source_copy(source, patch, position, source_offset, result, length, target_size); break;
        case 3: ok = do_target_copy(patch, position, target_offset, result, length, target_size); break;
        }
        if (!ok) {
            return PatchResult::malformed;
        }
    }

    std::uint32_t source_crc, target_crc, patch_crc;
    if (!read_u32(patch, position, source_crc) || !read_u32(patch, position, target_crc) ||
        !read_u32(patch, position, patch_crc) || position != patch.size()) {
        return PatchResult::malformed;
    }
    // The patch checksum covers everything before its own four bytes. It is compared before the
    // source checksum, so a damaged patch is not reported as a wrong source.
    if (calculate_crc32(patch.first(patch.size() - 4)) != patch_crc) {
        return PatchResult::patch_checksum_mismatch;
    }
    if (calculate_crc32(source) != source_crc) {
        return PatchResult::source_checksum_mismatch;
    }
    // The actions cannot exceed target_size, so a difference here means that they produced too
    // little.
    if (result.size() != target_size) {
        return PatchResult::target_size_mismatch;
    }
    if (calculate_crc32(result) != target_crc) {
        return PatchResult::target_checksum_mismatch;
    }
    output = std::move(result);
    return PatchResult::applied;
}

} // namespace tolvak::patcher
