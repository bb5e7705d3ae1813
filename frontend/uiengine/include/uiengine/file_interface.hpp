// How a context reads files (documents, their sheets and the pictures they
// name): through the interface it was given (Platform), else with the C
// library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uiengine {

// 0 is no file.
using FileHandle = std::uintptr_t;

class FileInterface {
public:
    virtual ~FileInterface() = default;
    // 0 when the file cannot be opened for reading or is no regular file.
    virtual FileHandle Open(const std::string& path) = 0;
    virtual void Close(FileHandle file) = 0;
    // Bytes read, at most `size`.
    virtual std::size_t Read(void* buffer, std::size_t size, FileHandle file) = 0;
    // `origin` is SEEK_SET, SEEK_CUR or SEEK_END; false when it fails.
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    virtual std::size_t Tell(FileHandle file) = 0;
    // The file's size through Seek and Tell, the position kept.
    virtual std::size_t Length(FileHandle file);
    // The whole file; false when it cannot be opened or read.
    virtual bool LoadFile(const std::string& path, std::string& out);
};

} // namespace uiengine
