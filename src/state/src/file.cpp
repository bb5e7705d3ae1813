/*
 * Packs an image's sections into one save-state file and unpacks it again. The header carries a
 * signature, format, section count, source and ROM digests, ABI number, total size and checksum;
 * behind it each section follows as number, length and payload. Encoding measures everything first
 * and fills in the checksum last. Decoding checks the header, then the checksum, then the section
 * framing, and copies data out only when all of it holds. The file functions wrap these two steps
 * with an atomic write and a whole-file read.
 */
#include "jorvo/state/file.hpp"

#include "jorvo/checksum/crc32.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

#ifndef JORVO_ROM_SHA256
#error "JORVO_ROM_SHA256 must name the supported ROM's SHA-256"
#endif

namespace jorvo::state {
namespace {

constexpr std::uint8_t magic[8] = {'J', 'O', 'R', 'V', 'O', 'S', 'T', 'A'};
// Sum of the fields before it: 8 signature, 4 format, 4 count, 32 source, 32 ROM, 4 ABI and 8 size
// bytes. It must move if the header changes.
constexpr std::size_t checksum_offset = 92;
constexpr std::size_t record_head_size = 8;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

std::uint64_t get_u64(const std::uint8_t* at) {
    return static_cast<std::uint64_t>(get_u32(at)) | (static_cast<std::uint64_t>(get_u32(at + 4)) << 32);
}

// CRC-32 of the file with its four checksum bytes taken as zero.
std::uint32_t file_checksum(std::span<const std::uint8_t> file) {
    constexpr std::uint8_t zero[4] = {};
    std::uint32_t crc = crc32(file.first(checksum_offset));
    // Each call continues from the previous CRC. Feeding zeros for the field gives the same result
    // in encode, where it is still zero, and in decode, where it already holds the checksum.
    crc = crc32(zero, crc);
    return crc32(file.subspan(checksum_offset + 4), crc);
}

} // namespace

const Digest& rom_identity() {
    // Parsed on the first call and kept; a malformed build-time fingerprint therefore throws here,
    // at first use.
    static const Digest identity = parse_fingerprint(JORVO_ROM_SHA256);
    return identity;
}

std::vector<std::uint8_t> encode(const Image& image) { return encode(image, rom_identity()); }

std::vector<std::uint8_t> encode(const Image& image, const Digest& rom) {
    std::size_t total = file_header_size;
    for (const auto& payload : image.sections) {
        // Total never exceeds max_file_size, so the limits are tested by subtraction, which can't
        // wrap as a sum could. The last test runs only after the payload is known to fit, which
        // keeps its own subtraction from going below zero. Empty sections are refused because
        // decode rejects a length of zero.
        if (payload.empty() || payload.size() > max_file_size - total ||
            record_head_size > max_file_size - total - payload.size()) {
            throw std::runtime_error("Missing or oversized save-state section");
        }
        total += record_head_size + payload.size();
    }

    std::vector<std::uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), std::begin(magic), std::end(magic));
    put_u32(out, file_format);
    put_u32(out, section_count);
    out.insert(out.end(), image.source.begin(), image.source.end());
    out.insert(out.end(), rom.begin(), rom.end());
    put_u32(out, game_state_abi);
    put_u64(out, total);
    // Placeholder for the checksum, overwritten once the whole file is built.
    put_u32(out, 0);
    for (std::size_t k = 0; k < section_count; ++k) {
        const auto& payload = image.sections[k];
        // Sections are numbered from 1, so index 0 is stored as section 1.
        put_u32(out, static_cast<std::uint32_t>(k + 1));
        put_u32(out, static_cast<std::uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
    }
    const std::uint32_t crc = file_checksum(out);
    for (int i = 0; i < 4; ++i) {
        out[checksum_offset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    return out;
}

Image decode(std::span<const std::uint8_t> bytes) { return decode(bytes, rom_identity()); }

Image decode(std::span<const std::uint8_t> bytes, const Digest& rom) {
    const std::size_t size = bytes.size();
    // The size test must come first: it makes the signature comparison and the fixed-offset header
    // reads below stay inside the buffer.
    if (size < file_header_size || size > max_file_size || std::memcmp(bytes.data(), magic, sizeof magic) != 0) {
        throw std::runtime_error("Invalid save-state signature or file size");
    }
    const std::uint8_t* head = bytes.data();
    if (get_u32(head + 8) != file_format || get_u32(head + 12) != section_count) {
        throw std::runtime_error("Unsupported save-state format");
    }
    // Checked before the checksum, so an intact file for another ROM gets this specific message.
    if (std::memcmp(head + 48, rom.data(), rom.size()) != 0) {
        throw std::runtime_error("Save state belongs to an unsupported ROM");
    }
    if (get_u32(head + 80) != game_state_abi) {
        throw std::runtime_error("Save state uses an incompatible game state ABI");
    }
    if (get_u64(head + 84) != size) {
        throw std::runtime_error("Truncated or extended save state");
    }
    if (file_checksum(bytes) != get_u32(head + checksum_offset)) {
        throw std::runtime_error("Save-state checksum mismatch");
    }

    // Holds views into the input, so no section is copied until the framing of the whole file is
    // accepted.
    std::array<std::span<const std::uint8_t>, section_count> payloads;
    std::size_t cursor = file_header_size;
    for (std::size_t k = 0; k < section_count; ++k) {
        // The cursor never passes size, so size - cursor can't wrap. It is the number of bytes
        // left.
        if (size - cursor < 4) {
            throw std::runtime_error("Truncated save state");
        }
        // Demanding the exact number catches every ordering fault at once: the sequence 1, 1 fails
        // on the second section, where 2 is expected.
        if (get_u32(head + cursor) != k + 1) {
            throw std::runtime_error("Missing, duplicate or unordered save-state section");
        }
        if (size - cursor - 4 < 4) {
            throw std::runtime_error("Truncated save state");
        }
        const std::size_t length = get_u32(head + cursor + 4);
        cursor += record_head_size;
        if (length == 0 || length > size - cursor) {
            throw std::runtime_error("Invalid save-state section length");
        }
        payloads[k] = bytes.subspan(cursor, length);
        cursor += length;
    }
    // Sections must fill the file exactly; bytes left after the last one are refused even when the
    // header size and checksum agree.
    if (cursor != size) {
        throw std::runtime_error("Unexpected trailing save-state data");
    }

    Image image;
    std::memcpy(image.source.data(), head + 16, image.source.size());
    for (std::size_t k = 0; k < section_count; ++k) {
        image.sections[k].assign(payloads[k].begin(), payloads[k].end());
    }
    return image;
}

files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image) {
    return write_file(path, image, rom_identity());
}

files::AtomicWriteResult write_file(const std::filesystem::path& path, const Image& image, const Digest& rom) {
    // Encoding finishes before the path is touched, so an oversized or missing section throws
    // without affecting an existing file.
    const std::vector<std::uint8_t> bytes = encode(image, rom);
    return files::write_atomic(path, bytes);
}

Image read_file(const std::filesystem::path& path) { return read_file(path, rom_identity()); }

Image read_file(const std::filesystem::path& path, const Digest& rom) {
    // Opening at the end lets read_whole take the file size from the stream position.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("Cannot open save state");
    }
    const std::vector<std::uint8_t> bytes = detail::read_whole(in);
    return decode(bytes, rom);
}

namespace detail {

std::vector<std::uint8_t> read_whole(std::istream& in) {
    const std::streamoff end = in.tellg();
    // A failed tellg returns -1, which falls under the header size and is refused here too. The
    // upper limit is applied before the buffer is allocated.
    if (end < static_cast<std::streamoff>(file_header_size) || end > static_cast<std::streamoff>(max_file_size)) {
        throw std::runtime_error("Invalid save-state file size");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    in.seekg(0, std::ios::beg);
    in.read(reinterpret_cast<char*>(bytes.data()), end);
    // Fewer bytes than measured means the read failed or the file shrank; a byte still available
    // afterwards means it grew.
    if (!in || in.gcount() != end || in.peek() != std::istream::traits_type::eof()) {
        throw std::runtime_error("Save-state read failed or file changed during read");
    }
    return bytes;
}

} // namespace detail

Digest parse_fingerprint(std::string_view text) {
    if (text.size() != 64) {
        throw std::runtime_error("Invalid save-state source fingerprint length");
    }
    const auto digit = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') {
            return static_cast<std::uint8_t>(c - '0');
        }
        if (c >= 'a' && c <= 'f') {
            return static_cast<std::uint8_t>(c - 'a' + 10);
        }
        if (c >= 'A' && c <= 'F') {
            return static_cast<std::uint8_t>(c - 'A' + 10);
        }
        throw std::runtime_error("Invalid save-state source fingerprint");
    };
    Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Two hex digits form one byte, high digit first: "a3" gives 10 << 4 | 3 = 163. Either
        // letter case is accepted.
        out[i] = static_cast<std::uint8_t>((digit(text[2 * i]) << 4) | digit(text[2 * i + 1]));
    }
    return out;
}

} // namespace jorvo::state
