// A zip archive written entry by entry onto a C stdio stream: each entry is
// compressed with raw deflate at level 1 and written at once, so that only
// the entry in hand is held in memory. Every entry is dated 1980-01-01
// 00:00, carries no extra data but the ZIP64 fields its sizes or offset
// need, and the archive always ends with the ZIP64 end record and its
// locator before the classic end record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace jorvo::textures {

class ZipWriter {
public:
    // Offsets count from the stream's position now. Throws
    // std::runtime_error when the position cannot be read.
    explicit ZipWriter(std::FILE* out);

    // Compresses and writes one entry; throws std::runtime_error when
    // compressing or writing fails.
    void add(std::string_view name, std::span<const std::uint8_t> data);

    // Writes the central directory and the end records; throws
    // std::runtime_error when writing fails.
    void finish();

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    void write(std::span<const std::uint8_t> bytes);

    std::FILE* out_;
    std::uint64_t position_ = 0;
    std::vector<Entry> entries_;
};

} // namespace jorvo::textures
