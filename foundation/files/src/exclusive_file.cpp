#include "jorvo/files/exclusive_file.hpp"

#include "jorvo/files/file_io.hpp"
#include "write_steps.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace jorvo::files {

int create_exclusive(const std::filesystem::path& path) {
    // unlink removes a link itself, never what it points to; a folder is
    // left alone and makes the creation below fail.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        throw std::system_error(errno, std::generic_category(), "Removing a stale file before creating it");
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "Creating a file exclusively");
    }
    detail::notify_step(detail::WriteStep::created, 0);
    return fd;
}

ExclusiveFile::ExclusiveFile(const std::filesystem::path& path) : path_(path), fd_(create_exclusive(path)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

ExclusiveFile::~ExclusiveFile() { close(); }

bool ExclusiveFile::write_all(const char* data, std::size_t size) {
    if (failed_ || fd_ < 0) {
        return false;
    }
    if (!files::write_all(fd_, data, size, &written_)) {
        failed_ = true;
        return false;
    }
    return true;
}

bool ExclusiveFile::flush_buffer() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    const bool ok = write_all(pbase(), pending);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
}

ExclusiveFile::int_type ExclusiveFile::overflow(int_type c) {
    if (!flush_buffer()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize ExclusiveFile::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) {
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

int ExclusiveFile::sync() { return flush_buffer() ? 0 : -1; }

bool ExclusiveFile::close() {
    if (closed_) {
        return !failed_;
    }
    flush_buffer();
    setp(nullptr, nullptr);
    if (::close(fd_) != 0) {
        failed_ = true;
    }
    fd_ = -1;
    closed_ = true;
    return !failed_;
}

} // namespace jorvo::files
