/*
 * Opens, writes and copies regular files on raw descriptors. A copy opens its source and
 * destination, passes blocks through write_all, and removes the destination if a step after the
 * opening fails. The file type is checked on the open descriptor, so the file that was checked is
 * the one used. Between the steps errno carries the reason, so it has to be read before another
 * call can change it.
 */
#include "jorvo/files/file_io.hpp"

#include "write_steps.hpp"

#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jorvo::files {

namespace {

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "jorvo.files"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
        case FileError::not_regular_file: return "not a regular file";
        case FileError::read_back_failed: return "the written file did not read back as written";
        }
        return "unknown file error";
    }
};

} // namespace

const std::error_category& file_error_category() noexcept {
    // Error categories compare by address, so codes are equal only if they all point to this one
    // object.
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error) noexcept { return {static_cast<int>(error), file_error_category()}; }

bool write_all(int fd, const void* data, std::size_t size, std::uint64_t* total) {
    const auto* bytes = static_cast<const char*>(data);
    const std::size_t limit = detail::current_write_chunk_limit();
    // A caller's total runs on across calls: if it holds 100 and 30 bytes go out, it becomes 130,
    // and the step observer is told 130. It is updated after each successful write, so it stays
    // right when a later one fails.
    std::uint64_t done = total != nullptr ? *total : 0;
    while (size > 0) {
        // With a limit of 4, ten bytes go out as 4, 4 and 2. A short write needs no special case:
        // the loop goes on from the first byte not yet taken.
        const std::size_t chunk = (limit != 0 && size > limit) ? limit : size;
        int injected = 0;
        if (detail::write_call_fails(injected)) {
            errno = injected;
            return false;
        }
        const ssize_t result = ::write(fd, bytes, chunk);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing sets no errno, so EIO is supplied; callers read errno after a
        // false result.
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
        // Cleared before the close, so the destructor does not close the same number again, even
        // if this close fails.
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

std::error_code system_error_now() { return {errno, std::generic_category()}; }

// Why `path` could not be opened: what lies there when it is no regular file
// (a link refused, a FIFO without a reader, a folder), else the system's
// error the open left.
std::error_code open_failure(const std::filesystem::path& path, int error) {
    struct stat found {};
    // ENOENT is passed on as it is. When a link is followed and its target is missing, lstat would
    // still find the link and report the wrong reason.
    if (error != ENOENT && ::lstat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode)) {
        return FileError::not_regular_file;
    }
    return {error, std::generic_category()};
}

bool is_regular(int fd, std::error_code& reason) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        reason = system_error_now();
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = FileError::not_regular_file;
        return false;
    }
    return true;
}

// Opens the source of a copy: a regular file, read without ever waiting.
int open_source(const std::filesystem::path& path, bool follow_link, mode_t& permissions, std::error_code& reason) {
    // O_NONBLOCK lets the opening of a FIFO return at once when nobody writes to it; the type
    // check below then refuses it.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = open_retrying(path, flags, 0);
    if (fd < 0) {
        reason = open_failure(path, errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        reason = system_error_now();
    } else if (!S_ISREG(status.st_mode)) {
        reason = FileError::not_regular_file;
    } else {
        // Only the read, write and execute bits are kept: a source with 04755 gives 0755, without
        // the set-user-ID bit.
        permissions = status.st_mode & 0777;
        return fd;
    }
    ::close(fd);
    return -1;
}

bool copy_blocks(int in, int out) {
    std::array<char, 64 * 1024> block;
    for (;;) {
        // A file of 150000 bytes arrives as 65536, 65536 and 18928, and the next read returns 0,
        // which ends the copy as a success.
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

int open_for_writing(const std::filesystem::path& path, WriteTarget target, unsigned mode, std::error_code& reason) {
    // No O_TRUNC here: what is there is emptied only once it is known to be
    // a regular file.
    const int made = target == WriteTarget::new_file ? O_CREAT | O_EXCL : O_CREAT;
    const int fd = open_retrying(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | made, mode);
    if (fd < 0) {
        // EEXIST is kept because with new_file a link or a folder at the name gives it too, and
        // open_failure would turn that into not_regular_file.
        reason = errno == EEXIST ? system_error_now() : open_failure(path, errno);
        return -1;
    }
    if (!is_regular(fd, reason)) {
        ::close(fd);
        return -1;
    }
    if (target == WriteTarget::replace_file && ::ftruncate(fd, 0) != 0) {
        reason = system_error_now();
        ::close(fd);
        return -1;
    }
    return fd;
}

bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, const CopyRules& rules,
               std::error_code* reason) {
    std::error_code failure;
    mode_t permissions = 0;
    Descriptor in(open_source(from, rules.follow_source_link, permissions, failure));
    if (in.get() < 0) {
        if (reason != nullptr) {
            *reason = failure;
        }
        return false;
    }
    // A copy that keeps the source's bits is made private first, then given
    // them once it is open.
    Descriptor out(open_for_writing(to, rules.target, rules.source_permissions ? 0600 : rules.mode, failure));
    if (out.get() < 0) {
        if (reason != nullptr) {
            *reason = failure;
        }
        return false;
    }
    // fchmod sets the bits exactly, while a mode given to open is cut by the umask. If it fails,
    // no block is copied and its errno is the one reported.
    bool copied =
        (!rules.source_permissions || ::fchmod(out.get(), permissions) == 0) && copy_blocks(in.get(), out.get());
    if (!copied) {
        failure = system_error_now();
    }
    // Some write errors show only at the close, so a copy counts as done only after it. The
    // close's reason is used only if all went well before, which keeps the first failure.
    if (!out.close() && copied) {
        copied = false;
        failure = system_error_now();
    }
    if (copied) {
        return true;
    }
    std::error_code ignored;
    // Reached only once the destination was opened, so when new_file refuses an existing file,
    // that file is not removed.
    std::filesystem::remove(to, ignored);
    if (reason != nullptr) {
        *reason = failure;
    }
    return false;
}

} // namespace jorvo::files
