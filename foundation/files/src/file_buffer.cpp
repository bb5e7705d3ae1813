/*
 * Gathers stream output in memory in front of a descriptor it owns, and remembers the first error.
 * Small writes collect in the buffer until overflow, sync or close pushes them out. Once an error
 * is set nothing more is written, so no later bytes land after a gap.
 */
#include "jorvo/files/file_buffer.hpp"

#include "jorvo/files/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace jorvo::files {

FileBuffer::FileBuffer(std::filesystem::path path, int fd, int error)
        : path_(std::move(path)), fd_(fd), error_(fd < 0 ? (error != 0 ? error : EBADF) : 0) {
    if (fd_ >= 0) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
}

FileBuffer::~FileBuffer() { close(); }

void FileBuffer::fail(int error) noexcept {
    if (error_ == 0) {
        error_ = error != 0 ? error : EIO;
    }
}

bool FileBuffer::write_all(const char* data, std::size_t size) {
    if (error_ != 0 || fd_ < 0) {
        return false;
    }
    if (!files::write_all(fd_, data, size, &written_)) {
        fail(errno);
        return false;
    }
    return true;
}

bool FileBuffer::flush_buffer() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    const bool ok = pending == 0 ? error_ == 0 : write_all(pbase(), pending);
    // The buffer is emptied even when the write failed: those bytes are dropped, and the
    // remembered error reports the loss.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
}

FileBuffer::int_type FileBuffer::overflow(int_type c) {
    if (fd_ < 0 || !flush_buffer()) {
        return traits_type::eof();
    }
    // Called with eof, this is only a request to flush, and there is no character to store.
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize FileBuffer::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) {
        return 0;
    }
    if (fd_ < 0) {
        return 0;
    }
    const auto size = static_cast<std::size_t>(count);
    const auto room = static_cast<std::size_t>(epptr() - pptr());
    if (size <= room) {
        std::memcpy(pptr(), data, size);
        pbump(static_cast<int>(size));
        return count;
    }
    // Larger than the room left: what is buffered goes first, then the block
    // in place, without a copy.
    if (!flush_buffer() || !write_all(data, size)) {
        return 0;
    }
    return count;
}

int FileBuffer::sync() { return fd_ >= 0 && flush_buffer() ? 0 : -1; }

bool FileBuffer::close() {
    if (closed_ || fd_ < 0) {
        closed_ = true;
        return error_ == 0;
    }
    flush_buffer();
    // Without a put area, a later single character goes to overflow, which refuses it because the
    // descriptor is gone.
    setp(nullptr, nullptr);
    if (::close(fd_) != 0) {
        fail(errno);
    }
    // Given up even when the close failed, so the destructor's second call cannot close a number
    // the system has since reused.
    fd_ = -1;
    closed_ = true;
    return error_ == 0;
}

} // namespace jorvo::files
