#pragma once

// A stream buffer that writes a file through its descriptor: what it is
// given is gathered in a 64 KiB buffer and handed to the file with
// write_all (file_io.hpp), whose step reports and test hooks it therefore
// shares. The first failure sticks: every later write fails too, and the
// system's error of that failure is kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <streambuf>

namespace jorvo::files {

class FileBuffer : public std::streambuf {
public:
    // Takes `fd`, a file open for writing at `path`; -1 makes a buffer that
    // is not open, whose writes and close fail with `error`.
    FileBuffer(std::filesystem::path path, int fd, int error = 0);
    // Closes the file if close() was not called (what is buffered is written,
    // errors are lost). The file stays where it is.
    ~FileBuffer() override;
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // Writes what is buffered and closes the file. True when every byte
    // handed over reached the file and the close succeeded; a second call
    // answers as the first did.
    bool close();

    bool is_open() const noexcept { return fd_ >= 0; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // Bytes the file accepted so far.
    std::uint64_t written() const noexcept { return written_; }
    // The system's error number of the first failure; 0 while none.
    int error() const noexcept { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool write_all(const char* data, std::size_t size);
    bool flush_buffer();
    void fail(int error) noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool closed_ = false;
    std::uint64_t written_ = 0;
    std::array<char, 65536> buffer_;
};

} // namespace jorvo::files
