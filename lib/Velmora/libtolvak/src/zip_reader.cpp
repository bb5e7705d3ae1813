/*
 * Reads zip archives through libzip, from a file on disk or from bytes in memory. Both
 * constructors build a libzip source and pass it to one shared opening step, and the archive
 * handle that results serves every later query. Entries are addressed by index, which locate finds
 * from a name. Reading a whole entry into memory is built on the streaming extraction, so both
 * share the same size and checksum checks.
 */
#include "libtolvak/zip_reader.hpp"

#include <zip.h>

#include <cstdio>
#include <memory>

namespace tolvak {
namespace {

// Lets extract close the entry on each of its return paths.
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Opens the archive over a source, which it then owns; frees the source on
// failure. An empty source is no archive (libzip would open it as an empty one).
zip_t* open_source(zip_source_t* source) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) && stat.size == 0) {
        zip_source_free(source);
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    // A failed open does not take over the source, so it still has to be freed here.
    if (archive == nullptr) {
        zip_source_free(source);
    }
    return archive;
}

} // namespace

ZipReader::ZipReader(const std::filesystem::path& path, OpenResult& result) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        result = OpenResult::CannotOpenFile;
        return;
    }
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 cover the file to its end. Once created, the source owns the FILE and
    // closes it when freed; only a failed creation leaves that to this constructor.
    zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
    zip_error_fini(&error);
    if (source == nullptr) {
        std::fclose(file);
        result = OpenResult::CannotOpenFile;
        return;
    }
    archive = open_source(source);
    result = archive != nullptr ? OpenResult::Good : OpenResult::NotZip;
}

ZipReader::ZipReader(std::span<const std::uint8_t> bytes, OpenResult& result) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is not copied either, so the bytes must
    // outlive the reader.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    archive = source != nullptr ? open_source(source) : nullptr;
    result = archive != nullptr ? OpenResult::Good : OpenResult::NotZip;
}

ZipReader::~ZipReader() {
    if (archive != nullptr) {
        // Closes without writing anything back, and releases the source along with its file.
        zip_discard(archive);
    }
}

std::size_t ZipReader::entry_count() const {
    if (archive == nullptr) {
        return 0;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<std::string> ZipReader::entry_name(std::size_t index) const {
    // Also covers a missing archive, whose entry count is 0.
    if (index >= entry_count()) {
        return std::nullopt;
    }
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) {
        return std::nullopt;
    }
    return std::string(name);
}

std::optional<std::size_t> ZipReader::locate(std::string_view name, bool ignore_case) const {
    // An embedded NUL would cut the name short at c_str(), so "a\0b" would wrongly match an entry
    // "a".
    if (archive == nullptr || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text(name);
    const zip_int64_t index =
        zip_name_locate(archive, text.c_str(), ZIP_FL_ENC_RAW | (ignore_case ? ZIP_FL_NOCASE : 0));
    if (index < 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(index);
}

std::optional<std::uint64_t> ZipReader::entry_size(std::size_t index) const {
    if (index >= entry_count()) {
        return std::nullopt;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // A successful stat may still lack the size, hence the test of the valid bit.
    if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    return stat.size;
}

std::optional<std::uint32_t> ZipReader::external_attributes(std::size_t index) const {
    if (index >= entry_count()) {
        return std::nullopt;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        return std::nullopt;
    }
    return attributes;
}

// Streams the entry in pieces of at most 64 KiB. The sink gets data before the checksum is
// verified, so on false the caller must discard what it has received.
bool ZipReader::extract(std::size_t index, const std::function<bool(std::span<const std::uint8_t>)>& sink) const {
    const std::optional<std::uint64_t> size = entry_size(index);
    if (!size) {
        return false;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file) {
        return false;
    }
    // Reading on to the end lets libzip check the entry's CRC-32; the count
    // read must match the directory's size.
    std::uint8_t chunk[64 * 1024];
    std::uint64_t done = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            // An empty entry succeeds here on the first read, without the sink ever being called.
            return done == *size;
        }
        done += static_cast<std::uint64_t>(got);
        // The size is tested before the sink runs, so it never receives more than the declared
        // total.
        if (done > *size || !sink(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(got)))) {
            return false;
        }
    }
}

std::optional<std::vector<char>> ZipReader::read(std::size_t index) const {
    const std::optional<std::uint64_t> size = entry_size(index);
    // The limit is applied before the reserve, so a huge declared size cannot trigger a huge
    // allocation.
    if (!size || *size > max_zip_entry_bytes) {
        return std::nullopt;
    }
    std::vector<char> bytes;
    bytes.reserve(static_cast<std::size_t>(*size));
    const bool complete = extract(index, [&](std::span<const std::uint8_t> piece) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        return true;
    });
    if (!complete) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace tolvak
