/*
 * Maps a ZIP archive into memory and serves its entries as files by name. The constructor finds
 * the central directory from the end of the archive, reads its records and keeps the usable ones
 * in a map keyed by path; the archive counts as open only once every record has been read. Later
 * lookups use that map: getSize and load locate the stored bytes through the local header and
 * check the declared size against them, then load unpacks into the caller's buffer and compares
 * the CRC. Iterators from begin() walk the same map, so they must not outlive the FileSystemZip.
 */
#include "xelu/textures/file_system_zip.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_decompressBound
#include <zstd.h>

#include "jorvo/checksum/crc32.hpp"

namespace XELU {

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034B50;
constexpr uint32_t CentralHeaderSignature = 0x02014B50;
constexpr uint32_t EndSignature = 0x06054B50;
constexpr uint32_t Zip64EndSignature = 0x06064B50;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50;
// Sizes of the fixed parts. Local and central headers are followed by a name and an extra field
// whose lengths they carry.
constexpr uint64_t LocalHeaderSize = 30;
constexpr uint64_t CentralHeaderSize = 46;
constexpr uint64_t EndSize = 22;
constexpr uint64_t Zip64EndSize = 56;
constexpr uint64_t Zip64LocatorSize = 20;
// The comment's length is a 16-bit field, which limits how far from the end of the archive the end
// record can start.
constexpr uint64_t MaxCommentSize = 0xFFFF;
constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint32_t DosDirectoryAttribute = 0x10;

// These readers assemble little-endian values byte by byte, so neither the alignment of the
// pointer nor the host's byte order matters. Callers check the bounds.
uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint64_t read64(const uint8_t* p) { return uint64_t(read32(p)) | (uint64_t(read32(p + 4)) << 32); }

// One central directory record as parsed. The raw method and attributes serve only to filter and
// classify it in the constructor; info is what the map keeps, and its method is filled in there.
struct CentralRecord {
    std::string name;
    uint32_t method = 0;
    uint32_t externalAttributes = 0;
    FileSystemZipInfo info;
};

// Where the central directory lies and how many records it holds.
struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
};

// The end record is followed by a comment of unknown length, so the search runs backwards from the
// last place the record fits and takes the first signature it meets.
bool findDirectory(const uint8_t* data, uint64_t size, Directory& directory) {
    if (size < EndSize) {
        return false;
    }
    // For an archive of 100,000 bytes the search starts at 99,978 and stops at 34,443. An archive
    // too small for the longest comment is searched down to 0.
    const uint64_t lowest = (size - EndSize > MaxCommentSize) ? size - EndSize - MaxCommentSize : 0;
    uint64_t end = size - EndSize;
    while (read32(data + end) != EndSignature) {
        // Tested before the decrement, so that end cannot wrap below 0.
        if (end == lowest) {
            return false;
        }
        end--;
    }
    const uint8_t* record = data + end;
    // One disk only.
    if (read16(record + 4) != 0 || read16(record + 6) != 0 || read16(record + 8) != read16(record + 10)) {
        return false;
    }
    directory.count = read16(record + 10);
    directory.size = read32(record + 12);
    directory.offset = read32(record + 16);

    // The ZIP64 locator, if there is one, lies directly before the end record. The wider values it
    // leads to then replace all three taken above.
    if (end >= Zip64LocatorSize && read32(data + end - Zip64LocatorSize) == Zip64LocatorSignature) {
        const uint8_t* locator = data + end - Zip64LocatorSize;
        const uint64_t zip64End = read64(locator + 8);
        // The order matters: zip64End must be known to lie within the archive before the
        // subtraction, which would otherwise wrap, and the signature is read only once the whole
        // record fits.
        if (read32(locator + 4) != 0 || read32(locator + 16) > 1 || zip64End > size || size - zip64End < Zip64EndSize ||
            read32(data + zip64End) != Zip64EndSignature) {
            return false;
        }
        const uint8_t* zip64 = data + zip64End;
        if (read32(zip64 + 16) != 0 || read32(zip64 + 20) != 0 || read64(zip64 + 24) != read64(zip64 + 32)) {
            return false;
        }
        directory.count = read64(zip64 + 32);
        directory.size = read64(zip64 + 40);
        directory.offset = read64(zip64 + 48);
    }

    // Comparing with size - offset avoids a sum that could overflow. The count is held to what the
    // bytes can contain, so a directory of 460 bytes may claim at most 10 records.
    return directory.offset <= size && directory.size <= size - directory.offset &&
           directory.count <= directory.size / CentralHeaderSize;
}

// Reads the record at `position`, which moves past it.
bool readRecord(const uint8_t* data, uint64_t directoryEnd, uint64_t& position, CentralRecord& record) {
    // position never passes directoryEnd, because a record is stepped over only after its full
    // size has been checked; the subtraction therefore cannot wrap.
    if (directoryEnd - position < CentralHeaderSize) {
        return false;
    }
    const uint8_t* header = data + position;
    if (read32(header) != CentralHeaderSignature) {
        return false;
    }
    const uint64_t nameLength = read16(header + 28);
    const uint64_t extraLength = read16(header + 30);
    const uint64_t commentLength = read16(header + 32);
    const uint64_t recordSize = CentralHeaderSize + nameLength + extraLength + commentLength;
    if (directoryEnd - position < recordSize) {
        return false;
    }
    record.method = read16(header + 10);
    record.info.crc32 = read32(header + 16);
    record.info.compressedSize = read32(header + 20);
    record.info.uncompressedSize = read32(header + 24);
    const uint32_t diskStart = read16(header + 34);
    record.externalAttributes = read32(header + 38);
    record.info.localHeaderOffset = read32(header + 42);
    record.name.assign(reinterpret_cast<const char*>(header + CentralHeaderSize), size_t(nameLength));

    // Fields at their largest value continue in the ZIP64 extra field, in
    // this order.
    const bool wideUncompressed = record.info.uncompressedSize == 0xFFFFFFFF;
    const bool wideCompressed = record.info.compressedSize == 0xFFFFFFFF;
    const bool wideOffset = record.info.localHeaderOffset == 0xFFFFFFFF;
    if (wideUncompressed || wideCompressed || wideOffset || diskStart == 0xFFFF) {
        const uint8_t* extra = header + CentralHeaderSize + nameLength;
        const uint8_t* extraEnd = extra + extraLength;
        bool found = false;
        while (!found && extraEnd - extra >= 4) {
            const uint16_t id = read16(extra);
            const uint16_t fieldSize = read16(extra + 2);
            // Also keeps the step to the next field at the bottom of the loop within the extra
            // data.
            if (extraEnd - extra - 4 < fieldSize) {
                return false;
            }
            if (id == Zip64ExtraId) {
                const uint8_t* field = extra + 4;
                const uint8_t* fieldEnd = field + fieldSize;
                // Takes the next 8-byte value and moves on, or fails when the field is too short
                // to hold it.
                auto take = [&](uint64_t& value) {
                    if (fieldEnd - field < 8) {
                        return false;
                    }
                    value = read64(field);
                    field += 8;
                    return true;
                };
                // Only the values marked as wide are present, packed without gaps. If the offset
                // alone is wide it is the first 8 bytes; if all three are, it starts at byte 16.
                if ((wideUncompressed && !take(record.info.uncompressedSize)) ||
                    (wideCompressed && !take(record.info.compressedSize)) ||
                    (wideOffset && !take(record.info.localHeaderOffset))) {
                    return false;
                }
                found = true;
            }
            extra += 4 + fieldSize;
        }
        // A marked value without a ZIP64 field cannot be known. A disk number of 0xFFFF is refused
        // even when the field was found, since it is not read from there.
        if (!found || diskStart == 0xFFFF) {
            return false;
        }
    }
    position += recordSize;
    return true;
}

// A name that stays inside the pack: relative, and no component climbs out.
bool nameStaysInside(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    // The bound includes name.size(), so the last component is examined too; start then becomes
    // size + 1 and ends the loop.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) {
            slash = name.size();
        }
        // Only a component that is exactly ".." counts: "a/../b" is refused, "a/..b" passes.
        if (name.compare(start, slash - start, "..") == 0 && slash - start == 2) {
            return false;
        }
        start = slash + 1;
    }
    return true;
}

bool inflateRaw(const uint8_t* source, uint64_t sourceSize, uint8_t* destination, uint64_t destinationSize) {
    z_stream stream{};
    // Negative window bits select a raw Deflate stream, the form ZIP stores, without zlib's header
    // and checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    // zlib counts available bytes in a uInt, so 64-bit sizes are handed over in pieces: 2.5 GiB
    // goes in as 1, 1 and 0.5 GiB.
    constexpr uint64_t Chunk = 1ull << 30;
    uint64_t sourceLeft = sourceSize;
    uint64_t destinationLeft = destinationSize;
    stream.next_in = const_cast<Bytef*>(source);
    stream.next_out = destination;
    int result = Z_OK;
    while (result == Z_OK) {
        // Refilled only when used up. inflate advances next_in and next_out itself, so the next
        // piece follows on without setting the pointers again.
        if (stream.avail_in == 0 && sourceLeft > 0) {
            stream.avail_in = uInt(std::min(sourceLeft, Chunk));
            sourceLeft -= stream.avail_in;
        }
        if (stream.avail_out == 0 && destinationLeft > 0) {
            stream.avail_out = uInt(std::min(destinationLeft, Chunk));
            destinationLeft -= stream.avail_out;
        }
        const uInt inputBefore = stream.avail_in;
        const uInt outputBefore = stream.avail_out;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_OK && stream.avail_in == inputBefore && stream.avail_out == outputBefore) {
            // No progress: input ran out or the output is full before the end.
            break;
        }
    }
    // The stream must reach its own end and yield exactly the declared size. A stream that is cut
    // short, or has more to give than the buffer holds, fails.
    const bool complete = (result == Z_STREAM_END) && (stream.total_out == destinationSize);
    inflateEnd(&stream);
    return complete;
}

} // namespace

// The entries hold offsets into mappedFile rather than contents, so the mapping has to stay open
// as long as they are used.
struct FileSystemZip::Implementation {
    FileSystemZipEntries entries;
    FileSystemIterator endIterator;
    std::filesystem::path archivePath;
    MappedFile mappedFile;
    // Empty, or the base directory followed by '/'.
    std::string basePrefix;
    bool open = false;
};

// A null map makes an end iterator that belongs to no archive. Its node is never set, so it must
// not be read or advanced.
FileSystemZipIterator::FileSystemZipIterator(const FileSystemZipEntries* entries) : entries(entries) {
    if (entries != nullptr) {
        node = entries->begin();
    }
}

const std::string& FileSystemZipIterator::value() { return node->first; }

void FileSystemZipIterator::increment() { ++node; }

bool FileSystemZipIterator::compare(const FileSystemIteratorImplementation* other) const {
    const auto* zipOther = dynamic_cast<const FileSystemZipIterator*>(other);
    if (zipOther == nullptr) {
        return false;
    }
    // The null test has to come first, because without a map there is no end() to compare the node
    // with.
    const bool atEnd = (entries == nullptr) || (node == entries->end());
    const bool otherAtEnd = (zipOther->entries == nullptr) || (zipOther->node == zipOther->entries->end());
    // An iterator that has run off its map equals the shared end iterator, though that one has no
    // map. Nodes are compared only when neither is at its end.
    if (atEnd || otherAtEnd) {
        return atEnd == otherAtEnd;
    }
    return node == zipOther->node;
}

// Failure is not thrown: open stays false and the map is empty, which create turns into a null
// pointer.
FileSystemZip::FileSystemZip(const std::filesystem::path& archivePath, const std::string& baseDirectory)
        : implementation(std::make_unique<Implementation>()) {
    Implementation& zip = *implementation;
    zip.archivePath = archivePath;
    zip.basePrefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    zip.endIterator = std::make_shared<FileSystemZipIterator>(nullptr);
    if (!zip.mappedFile.open(archivePath)) {
        return;
    }

    const uint8_t* data = zip.mappedFile.data();
    const uint64_t size = zip.mappedFile.size();
    Directory directory;
    if (!findDirectory(data, size, directory)) {
        return;
    }

    const uint64_t directoryEnd = directory.offset + directory.size;
    uint64_t position = directory.offset;
    CentralRecord record;
    for (uint64_t i = 0; i < directory.count; i++) {
        // One malformed record rejects the whole archive, and the entries gathered so far are
        // dropped so that no partial listing shows.
        if (!readRecord(data, directoryEnd, position, record)) {
            zip.entries.clear();
            return;
        }
        const bool directoryEntry =
            (!record.name.empty() && record.name.back() == '/') || (record.externalAttributes & DosDirectoryAttribute);
        if (directoryEntry) {
            continue;
        }
        // Slashes are unified before the prefix and the components are tested, so "a\..\b" is
        // refused like "a/../b". The moved-from name is assigned again by the next readRecord.
        std::string name = toForwardSlashes(std::move(record.name));
        // With the base "pack" the prefix is "pack/": "pack/a.dds" is kept as "a.dds", while
        // "package/a.dds" is skipped.
        if (!zip.basePrefix.empty()) {
            if (name.compare(0, zip.basePrefix.size(), zip.basePrefix) != 0) {
                continue;
            }
            name.erase(0, zip.basePrefix.size());
        }
        // Tested after the prefix is cut off, so it is the final key that is judged.
        if (!nameStaysInside(name)) {
            continue;
        }
        // An entry with another compression method is left out alone; continue goes on to the next
        // record, not just out of the switch.
        switch (record.method) {
        case 0: record.info.method = FileSystemZipInfo::Stored; break;
        case 8: record.info.method = FileSystemZipInfo::Deflate; break;
        case 93: record.info.method = FileSystemZipInfo::Zstandard; break;
        default: continue;
        }
        // A later entry of the same name replaces the earlier one.
        zip.entries[name] = record.info;
    }
    zip.open = true;
}

FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& archivePath,
                                                     const std::string& baseDirectory) {
    auto zip = std::make_unique<FileSystemZip>(archivePath, baseDirectory);
    if (!zip->isOpen()) {
        return nullptr;
    }
    return zip;
}

bool FileSystemZip::isOpen() const { return implementation->open; }

FileSystemIterator FileSystemZip::begin() const {
    return std::make_shared<FileSystemZipIterator>(&implementation->entries);
}

FileSystemIterator FileSystemZip::end() const { return implementation->endIterator; }

namespace {

// At most how many bytes one byte of a Deflate stream can produce.
constexpr uint64_t MaxDeflateRatio = 1032;

// The bytes an entry stores, when its local header is sound and they lie
// inside the archive.
std::optional<std::span<const uint8_t>> storedBytes(const MappedFile& archive, const FileSystemZipInfo& info) {
    const uint64_t archiveSize = archive.size();
    // The first test keeps the subtraction from wrapping, and the header is read only when all 30
    // bytes are there.
    if (info.localHeaderOffset > archiveSize || archiveSize - info.localHeaderOffset < LocalHeaderSize) {
        return std::nullopt;
    }
    const uint8_t* header = archive.data() + info.localHeaderOffset;
    if (read32(header) != LocalHeaderSignature) {
        return std::nullopt;
    }
    // The name and extra lengths come from the local header, since its extra field may differ from
    // the central one. A header at 100 with a 5-byte name and no extra field puts the data at 135.
    const uint64_t dataOffset = info.localHeaderOffset + LocalHeaderSize + read16(header + 26) + read16(header + 28);
    if (dataOffset > archiveSize || archiveSize - dataOffset < info.compressedSize) {
        return std::nullopt;
    }
    return std::span<const uint8_t>(archive.data() + dataOffset, size_t(info.compressedSize));
}

// Whether the stored bytes can produce the size the entry declares: a
// Stored entry stores exactly that many, a Deflate stream produces at most
// MaxDeflateRatio bytes a byte, Zstandard frames bound what they produce.
// Checked before anything is set aside for the entry's contents.
bool canProduceDeclaredSize(const std::optional<std::span<const uint8_t>>& stored, const FileSystemZipInfo& info) {
    if (!stored) {
        return false;
    }
    switch (info.method) {
    case FileSystemZipInfo::Zstandard: {
        // The bound covers all frames in the bytes; bytes that do not parse as frames give the
        // error value.
        const unsigned long long bound = ZSTD_decompressBound(stored->data(), stored->size());
        return bound != ZSTD_CONTENTSIZE_ERROR && info.uncompressedSize <= bound;
    }
    // Dividing avoids the overflow that a multiplication could bring. It rounds down, so 10 stored
    // bytes allow up to 11,351 rather than 10,320; inflateRaw later demands the exact size.
    case FileSystemZipInfo::Deflate: return info.uncompressedSize / MaxDeflateRatio <= info.compressedSize;
    default: return info.compressedSize == info.uncompressedSize;
    }
}

} // namespace

// The buffer may be larger than the entry, and only uncompressedSize bytes are written. On a
// failure during or after unpacking, destination may already hold data that must not be used.
bool FileSystemZip::load(const std::string& path, uint8_t* destination, uint64_t size) const {
    const Implementation& zip = *implementation;
    const auto found = zip.entries.find(path);
    if (found == zip.entries.end() || size < found->second.uncompressedSize) {
        return false;
    }
    const FileSystemZipInfo& info = found->second;
    const std::optional<std::span<const uint8_t>> stored = storedBytes(zip.mappedFile, info);
    if (!canProduceDeclaredSize(stored, info)) {
        return false;
    }
    const uint8_t* source = stored->data();
    switch (info.method) {
    case FileSystemZipInfo::Zstandard: {
        const size_t result =
            ZSTD_decompress(destination, size_t(info.uncompressedSize), source, size_t(info.compressedSize));
        // Without an error the result is the number of bytes produced, so a stream that yields
        // less than declared fails as well.
        if (ZSTD_isError(result) || result != info.uncompressedSize) {
            return false;
        }
        break;
    }
    case FileSystemZipInfo::Deflate:
        if (!inflateRaw(source, info.compressedSize, destination, info.uncompressedSize)) {
            return false;
        }
        break;
    default:
        // memcpy needs valid pointers even for zero bytes, and the buffer for an empty entry may
        // be null.
        if (info.uncompressedSize != 0) {
            std::memcpy(destination, source, size_t(info.uncompressedSize));
        }
        break;
    }
    // Taken over the unpacked bytes, so one check serves all three methods.
    const uint32_t crc = jorvo::crc32(std::span<const uint8_t>(destination, size_t(info.uncompressedSize)));
    return crc == info.crc32;
}

// Gives 0 for a missing entry, for one whose stored bytes cannot produce its declared size, and
// for an empty one. FileSystem::load sizes its vector from this, so an impossible size is refused
// before memory is set aside.
uint64_t FileSystemZip::getSize(const std::string& path) const {
    const Implementation& zip = *implementation;
    const auto found = zip.entries.find(path);
    if (found == zip.entries.end() ||
        !canProduceDeclaredSize(storedBytes(zip.mappedFile, found->second), found->second)) {
        return 0;
    }
    return found->second.uncompressedSize;
}

// Looks at the map alone, so an entry can exist while getSize gives 0 for it.
bool FileSystemZip::exists(const std::string& path) const { return implementation->entries.count(path) != 0; }

// The path comes back unchanged, whether or not an entry has that name; lookups need the exact
// key.
std::string FileSystemZip::makeCanonical(const std::string& path) const { return path; }

} // namespace XELU
