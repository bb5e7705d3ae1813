#include "jorvo/files/file_io.hpp"

#include "write_steps.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace jorvo::files {

bool write_all(int fd, const void* data, std::size_t size, std::uint64_t* total) {
    const auto* bytes = static_cast<const char*>(data);
    const std::size_t limit = detail::current_write_chunk_limit();
    std::uint64_t done = total != nullptr ? *total : 0;
    while (size > 0) {
        const std::size_t chunk = (limit != 0 && size > limit) ? limit : size;
        const ssize_t result = ::write(fd, bytes, chunk);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            if (result == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += result;
        size -= static_cast<std::size_t>(result);
        done += static_cast<std::uint64_t>(result);
        if (total != nullptr) {
            *total = done;
        }
        detail::notify_step(detail::WriteStep::wrote, static_cast<std::size_t>(done));
    }
    return true;
}

namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now; false when the close failed.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int open_retrying(const std::filesystem::path& path, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool copy_blocks(int in, int out) {
    std::array<char, 64 * 1024> block;
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        if (!write_all(out, block.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

} // namespace

bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, CopyTarget target, unsigned mode) {
    Descriptor in(open_retrying(from, O_RDONLY | O_CLOEXEC, 0));
    if (in.get() < 0) {
        return false;
    }
    const int made = target == CopyTarget::new_file ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
    Descriptor out(open_retrying(to, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | made, mode));
    if (out.get() < 0) {
        return false;
    }
    const bool copied = copy_blocks(in.get(), out.get());
    if (out.close() && copied) {
        return true;
    }
    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    return false;
}

} // namespace jorvo::files
