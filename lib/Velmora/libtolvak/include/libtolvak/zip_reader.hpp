#pragma once

// Read access to a zip archive on disk or in memory, on libzip: the one zip
// reader of mod containers, the mod installer and the compilation kit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace tolvak {

// Entries larger than this are not read into memory: they read as absent.
inline constexpr std::uint64_t max_zip_entry_bytes = 256ull << 20;

class ZipReader {
public:
    enum class OpenResult : std::uint32_t {
        Good = 0,
        CannotOpenFile = 1, // the file cannot be opened for reading
        NotZip = 2,         // the bytes are no readable zip archive
    };

    // A reader on the file, which stays open while the reader exists.
    ZipReader(const std::filesystem::path& path, OpenResult& result);
    // A reader on bytes that must outlive the reader unchanged; not copied.
    ZipReader(std::span<const std::uint8_t> bytes, OpenResult& result);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool good() const { return archive != nullptr; }

    std::size_t entry_count() const;
    // The stored name of an entry (bytes as in the archive); nothing for an
    // index past the end.
    std::optional<std::string> entry_name(std::size_t index) const;
    // The first entry whose whole stored name equals name, exactly or
    // ignoring ASCII case.
    std::optional<std::size_t> locate(std::string_view name, bool ignore_case) const;
    // The uncompressed size the archive's directory gives.
    std::optional<std::uint64_t> entry_size(std::size_t index) const;
    // The entry's external attributes as the directory stores them (on Unix
    // the file mode in the upper 16 bits).
    std::optional<std::uint32_t> external_attributes(std::size_t index) const;

    // The entry's bytes, checked against its stored size and checksum;
    // nothing when the entry is damaged, cannot be decompressed or is larger
    // than max_zip_entry_bytes.
    std::optional<std::vector<char>> read(std::size_t index) const;

    // Hands the entry's bytes to sink in order, in pieces; sink returns false
    // to stop. True when every byte reached the sink and the entry's size and
    // checksum held.
    bool extract(std::size_t index, const std::function<bool(std::span<const std::uint8_t>)>& sink) const;

private:
    zip* archive = nullptr;
};

} // namespace tolvak
