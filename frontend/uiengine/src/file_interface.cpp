/*
 * Supplies the default file access on top of C stdio, and the two helpers, Length and LoadFile,
 * that need nothing but the interface's own Open, Read, Seek, Tell and Close. A handle is the FILE
 * pointer cast to FileHandle, with 0 standing for a failed open.
 */
#include "uiengine/file_interface.hpp"

#include "built_in_interfaces.hpp"

#include <sys/stat.h>

#include <cstdio>

namespace uiengine {

namespace {

class StdioFileInterface final : public FileInterface {
public:
    FileHandle Open(const std::string& path) override {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        // A folder opens too, and its length reads as the largest offset.
        struct stat status {};
        if (file != nullptr && (::fstat(::fileno(file), &status) != 0 || !S_ISREG(status.st_mode))) {
            std::fclose(file);
            file = nullptr;
        }
        return reinterpret_cast<FileHandle>(file);
    }
    void Close(FileHandle file) override { std::fclose(reinterpret_cast<std::FILE*>(file)); }
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override {
        return std::fread(buffer, 1, size, reinterpret_cast<std::FILE*>(file));
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        return std::fseek(reinterpret_cast<std::FILE*>(file), offset, origin) == 0;
    }
    std::size_t Tell(FileHandle file) override {
        const long position = std::ftell(reinterpret_cast<std::FILE*>(file));
        return position < 0 ? 0 : static_cast<std::size_t>(position);
    }
};

} // namespace

std::size_t FileInterface::Length(FileHandle file) {
    // The length is found by seeking to the end, so the position is saved here and restored below
    // for the caller.
    const std::size_t position = Tell(file);
    if (!Seek(file, 0, SEEK_END)) {
        return 0;
    }
    const std::size_t length = Tell(file);
    Seek(file, static_cast<long>(position), SEEK_SET);
    return length;
}

bool FileInterface::LoadFile(const std::string& path, std::string& out) {
    const FileHandle file = Open(path);
    if (file == 0) {
        return false;
    }
    out.assign(Length(file), '\0');
    // A file that fails to open leaves out untouched. An empty one succeeds without a read. A
    // short read returns false, with out still at full length: 7 bytes read of 10 leave three zero
    // bytes at the end.
    const std::size_t read = out.empty() ? 0 : Read(out.data(), out.size(), file);
    Close(file);
    return read == out.size();
}

FileInterface& detail::BuiltInFileInterface() {
    static StdioFileInterface built_in;
    return built_in;
}

} // namespace uiengine
