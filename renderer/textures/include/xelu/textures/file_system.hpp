#pragma once

// The read-only view of a texture pack, whatever its container: every file
// listed once by its path relative to the pack's root, with forward slashes.
//
// A pack comes from the user, so a file system never reaches outside its
// root: paths that lead out (dot-dot components, links, absolute names) are
// neither listed nor found nor read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace XELU {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current path, relative to the pack's root.
    virtual const std::string& value() = 0;
    virtual void increment() = 0;
    virtual bool compare(const FileSystemIteratorImplementation* other) const = 0;
};

using FileSystemIterator = std::shared_ptr<FileSystemIteratorImplementation>;

class FileSystem {
public:
    // The largest file a pack may hand out: bigger sizes come only from a
    // damaged or hostile archive directory and are refused before any
    // memory is set aside for them.
    static constexpr uint64_t MaxLoadSize = 0x7FFFFFFF;

    virtual ~FileSystem() = default;

    // Walk: take begin and end once, then value/increment on the first until
    // it compares equal to the second. The order is unspecified.
    virtual FileSystemIterator begin() const = 0;
    virtual FileSystemIterator end() const = 0;
    // Reads the file's first `size` bytes; false when the file is shorter,
    // missing or damaged. Only the file's bytes of the destination are written.
    virtual bool load(const std::string& path, uint8_t* destination, uint64_t size) const = 0;
    // 0 when unknown.
    virtual uint64_t getSize(const std::string& path) const = 0;
    virtual bool exists(const std::string& path) const = 0;
    // The canonical relative form of the path; empty when it cannot be formed.
    virtual std::string makeCanonical(const std::string& path) const = 0;

    // The whole file into the vector, sized to it exactly; false without
    // touching the vector for an empty, unknown or oversized file.
    bool load(const std::string& path, std::vector<uint8_t>& destination) const;

    static std::string toForwardSlashes(std::string path);
};

} // namespace XELU
