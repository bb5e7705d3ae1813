#pragma once

// A texture pack that is a zip archive (".xpk" by convention). The archive
// is read into memory once and its central directory indexed at
// construction; entries are then read straight from memory: stored, Deflate
// (method 8) and Zstandard (method 93) entries, each checked against its
// CRC-32. ZIP64 archives are understood.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "xelu/common/mapped_file.hpp"
#include "xelu/textures/file_system.hpp"

namespace XELU {

struct FileSystemZipInfo {
    enum Method : uint32_t {
        Stored = 0,
        Deflate = 1,
        Zstandard = 2
    };

    uint64_t localHeaderOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t crc32 = 0;
    uint32_t method = Stored;
};

using FileSystemZipEntries = std::unordered_map<std::string, FileSystemZipInfo>;

class FileSystemZipIterator : public FileSystemIteratorImplementation {
public:
    // `entries` null: the past-the-end position.
    explicit FileSystemZipIterator(const FileSystemZipEntries* entries);

    const std::string& value() override;
    void increment() override;
    bool compare(const FileSystemIteratorImplementation* other) const override;

private:
    const FileSystemZipEntries* entries = nullptr;
    FileSystemZipEntries::const_iterator node;
};

class FileSystemZip : public FileSystem {
public:
    // Leaves isOpen() false when the archive cannot be read or its directory
    // cannot be read completely. `baseDirectory` (no trailing slash) makes
    // that folder of the archive the pack's root; empty for the archive root.
    FileSystemZip(const std::filesystem::path& archivePath, const std::string& baseDirectory);
    ~FileSystemZip() override;

    // Empty when the archive cannot be opened.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& archivePath,
                                                 const std::string& baseDirectory);

    bool isOpen() const;
    FileSystemIterator begin() const override;
    FileSystemIterator end() const override;
    bool load(const std::string& path, uint8_t* destination, uint64_t size) const override;
    uint64_t getSize(const std::string& path) const override;
    bool exists(const std::string& path) const override;
    // Entry names are already canonical: the path comes back unchanged.
    std::string makeCanonical(const std::string& path) const override;
    using FileSystem::load;

private:
    struct Implementation;
    std::unique_ptr<Implementation> implementation;
};

} // namespace XELU
