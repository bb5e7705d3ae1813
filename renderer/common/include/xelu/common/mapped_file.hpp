#pragma once

// A whole file, read-only in memory for the object's life.
//
// The bytes are copied into private memory when the file is opened instead
// of being a view of the file itself: a view would raise SIGBUS in whichever
// thread next touches a page that another process truncated away, and the
// readers of these bytes (archive readers working on a pack the user may
// replace) cannot guard every access. The copy costs the file's size in
// memory and one read at open time.

#include <cstdint>
#include <filesystem>

namespace XELU {

class MappedFile {
public:
    MappedFile();
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool open(const std::filesystem::path& path);
    bool isOpen() const;
    const uint8_t* data() const;
    uint64_t size() const;

private:
    void close();

    int fd = -1;
    void* mapped;
    uint64_t mappedSize = 0;
};

} // namespace XELU
