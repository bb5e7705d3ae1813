/*
 * Writes a zip archive front to back, without ever seeking. Each call to add compresses its data
 * in memory first, so the checksum and both sizes are known before the local header goes out, and
 * then keeps an Entry for later. A call to finish turns those entries into the central directory
 * and closes with the end records, so it belongs after the last add. All output goes through
 * write, whose running position_ supplies every offset. The stream is flushed at the end but stays
 * open for the caller.
 */
#include "zip_writer.hpp"

#include <zlib.h>

#include <limits>
#include <stdexcept>

namespace jorvo::textures {

namespace {

// Version 4.5, needed to read ZIP64 fields; entries without them ask for 2.0.
constexpr std::uint16_t zip64_version = 45;
// 1980-01-01 00:00:00 in DOS form.
constexpr std::uint16_t dos_time = 0;
// Years since 1980 from bit 9, the month from bit 5, the day below: 33 in all.
constexpr std::uint16_t dos_date = (0 << 9) | (1 << 5) | 1;
// Stored in a 32-bit field, this value sends the reader to the ZIP64 field, so a true value equal
// to it must go there too; hence the >= tests.
constexpr std::uint32_t classic_limit = 0xFFFFFFFFu;

// Gathers one header in memory, integers low byte first: 0x04034B50 becomes 50 4B 03 04.
class Record {
public:
    void u16(std::uint32_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void text(std::string_view s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> deflate_raw(std::span<const std::uint8_t> data) {
    z_stream z{};
    // Negative window bits leave out the zlib header and trailer, which zip entries do not carry.
    if (deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("Cannot start compressing an archive entry");
    }
    // Room for the worst case, so that a single deflate call can finish the stream.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    const std::size_t written = out.size() - z.avail_out;
    // Released before the result is tested, so that the throw below does not leak zlib's state.
    deflateEnd(&z);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("Cannot compress an archive entry");
    }
    out.resize(written);
    return out;
}

} // namespace

ZipWriter::ZipWriter(std::FILE* out) : out_(out) {
    // The position only proves that the stream can report one; its value is not kept.
    if (out_ == nullptr || std::ftell(out_) < 0) {
        throw std::runtime_error("Cannot position the archive");
    }
}

void ZipWriter::write(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        throw std::runtime_error("Cannot write the archive");
    }
    position_ += bytes.size();
}

void ZipWriter::add(std::string_view name, std::span<const std::uint8_t> data) {
    // The name length has a 16-bit field, and zlib takes its input length as uInt.
    if (name.size() > 0xFFFF || data.size() > std::numeric_limits<uInt>::max()) {
        throw std::runtime_error("Archive entry too large");
    }
    const std::vector<std::uint8_t> packed = deflate_raw(data);
    Entry entry;
    entry.name = std::string(name);
    entry.crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
    entry.compressed = packed.size();
    entry.size = data.size();
    // Must be read before the local header is written.
    entry.offset = position_;
    const bool large = entry.size >= classic_limit || entry.compressed >= classic_limit;

    Record local;
    local.u32(0x04034B50);
    local.u16(large ? zip64_version : 20);
    local.u16(0); // flags
    local.u16(8); // deflate
    local.u16(dos_time);
    local.u16(dos_date);
    local.u32(entry.crc);
    local.u32(large ? classic_limit : static_cast<std::uint32_t>(entry.compressed));
    local.u32(large ? classic_limit : static_cast<std::uint32_t>(entry.size));
    local.u16(static_cast<std::uint32_t>(name.size()));
    // An id and a length of two bytes each, then two 8-byte sizes.
    local.u16(large ? 20 : 0);
    local.text(name);
    if (large) {
        local.u16(0x0001);
        local.u16(16);
        local.u64(entry.size);
        local.u64(entry.compressed);
    }
    write(local.bytes());
    write(packed);
    entries_.push_back(std::move(entry));
}

void ZipWriter::finish() {
    const std::uint64_t directory = position_;
    for (const Entry& entry : entries_) {
        const bool large_size = entry.size >= classic_limit || entry.compressed >= classic_limit;
        const bool large_offset = entry.offset >= classic_limit;
        // Only the values that overflow are stored here: a small entry at a large offset has 8
        // bytes, or 12 with the id and length.
        const std::uint16_t extra = static_cast<std::uint16_t>((large_size ? 16 : 0) + (large_offset ? 8 : 0));
        Record central;
        central.u32(0x02014B50);
        central.u16(zip64_version); // made by
        central.u16(large_size || large_offset ? zip64_version : 20);
        central.u16(0);
        central.u16(8);
        central.u16(dos_time);
        central.u16(dos_date);
        central.u32(entry.crc);
        central.u32(large_size ? classic_limit : static_cast<std::uint32_t>(entry.compressed));
        central.u32(large_size ? classic_limit : static_cast<std::uint32_t>(entry.size));
        central.u16(static_cast<std::uint32_t>(entry.name.size()));
        central.u16(extra == 0 ? 0 : extra + 4u);
        central.u16(0); // comment
        central.u16(0); // disk
        central.u16(0); // internal attributes
        central.u32(0); // external attributes
        central.u32(large_offset ? classic_limit : static_cast<std::uint32_t>(entry.offset));
        central.text(entry.name);
        if (extra != 0) {
            central.u16(0x0001);
            central.u16(extra);
            if (large_size) {
                central.u64(entry.size);
                central.u64(entry.compressed);
            }
            if (large_offset) {
                central.u64(entry.offset);
            }
        }
        write(central.bytes());
    }
    const std::uint64_t directory_size = position_ - directory;
    const std::uint64_t end64 = position_;
    const std::uint64_t count = entries_.size();

    Record end;
    end.u32(0x06064B50);
    // The bytes of this record after the length itself: 2 + 2 + 4 + 4 + 4 * 8.
    end.u64(44);
    end.u16(zip64_version);
    end.u16(zip64_version);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory);
    end.u32(0x07064B50);
    end.u32(0);
    // Where this buffer will start, as nothing has been written since the directory.
    end.u64(end64);
    end.u32(1);
    end.u32(0x06054B50);
    end.u16(0);
    end.u16(0);
    // The classic record saturates, and readers then take the ZIP64 values.
    end.u16(count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
    end.u16(count >= 0xFFFF ? 0xFFFF : static_cast<std::uint32_t>(count));
    end.u32(directory_size >= classic_limit ? classic_limit : static_cast<std::uint32_t>(directory_size));
    end.u32(directory >= classic_limit ? classic_limit : static_cast<std::uint32_t>(directory));
    end.u16(0);
    write(end.bytes());
    if (std::fflush(out_) != 0) {
        throw std::runtime_error("Cannot write the archive");
    }
}

} // namespace jorvo::textures
