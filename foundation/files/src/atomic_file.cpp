/*
 * Replaces files so that the old contents stay readable until a single rename puts the new ones in
 * place. write_atomic and write_atomic_stream sweep leftovers, create a locked Temporary, fill and
 * sync it, rename it over the destination, drop the lock and sync the folder. The publish
 * functions do the sync, the move and the folder sync for a file the caller prepared. A failed
 * write, sync or rename throws, while a failed folder sync comes back as a warning, since the new
 * file is in place by then. Process-wide atomics hold the name counters and the test hooks.
 */
#include "jorvo/files/atomic_file.hpp"

#include "jorvo/files/file_io.hpp"
#include "write_steps.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jorvo::files {
namespace {

namespace fs = std::filesystem;

// One counter for each suffix, shared by all threads, so concurrent calls in a process draw
// different numbers. They start at 0 in every process, so a reused process id can meet an old
// name, which the exclusive create then detects.
std::atomic<std::uint64_t> file_sequence{0};
std::atomic<std::uint64_t> stream_sequence{0};
std::atomic<detail::StepObserver> step_observer{nullptr};
std::atomic<std::size_t> write_chunk_limit{0};
// The write calls left before the injected failure starts (1: the next one
// fails), and its error; 0 calls: no failure.
std::atomic<std::size_t> calls_before_failure{0};
std::atomic<int> injected_error{0};

constexpr std::string_view file_suffix = ".tmp-";
constexpr std::string_view stream_suffix = ".stream-";

// Attempts at a fresh temporary name before creation is given up.
constexpr int max_name_attempts = 64;

void notify(detail::WriteStep step, std::size_t written) { detail::notify_step(step, written); }

// Refuses "", "dir/", "." and "..", none of which names a file that a rename could replace.
bool has_file_name(const fs::path& destination) {
    if (destination.empty() || !destination.has_filename()) {
        return false;
    }
    const fs::path name = destination.filename();
    return name != "." && name != "..";
}

// A bare name such as "save.dat" has an empty parent path, which cannot be opened as a folder, so
// it becomes ".".
fs::path directory_of(const fs::path& destination) {
    const fs::path parent = destination.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "<name><suffix><pid>-<n>" for either suffix.
bool is_temporary_of(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() || entry.substr(0, name.size()) != name) {
        return false;
    }
    std::string_view rest = entry.substr(name.size());
    if (rest.starts_with(file_suffix)) {
        rest.remove_prefix(file_suffix.size());
    } else if (rest.starts_with(stream_suffix)) {
        rest.remove_prefix(stream_suffix.size());
    } else {
        return false;
    }
    // For the name "a.bin", the entry "a.bin.tmp-120-7" leaves "120-7" here and matches, as both
    // halves are digits. "a.bin.tmp-120-7-1" does not: the split is at the first dash, and "7-1"
    // is no number. An empty half fails as well.
    const std::size_t dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

// Removes the temporaries of `name` in `directory` that no writer holds:
// a live writer keeps its temporary locked until the rename, so a lock we
// can take belongs to a file left behind by a process that died.
void sweep_stale_temporaries(const fs::path& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.c_str());
    // The sweep is best effort: a folder or an entry that cannot be opened is passed over, and the
    // write goes on.
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!is_temporary_of(entry->d_name, name)) {
            continue;
        }
        // The matching name may belong to something other than a file: O_NOFOLLOW refuses a link
        // and O_NONBLOCK keeps a FIFO from stalling the sweep.
        const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        struct stat named {};
        // The lock applies to the open file, but the unlink goes by name. Comparing device and
        // inode after the lock is taken makes sure that the name still leads to the locked file
        // and not to one that took its place.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// A temporary file of one call: its path, the descriptor being written and
// a second descriptor that holds the lock until the rename is done.
class Temporary {
public:
    // Tries names until one is created exclusively and locked while it still has its link.
    // `access` is O_WRONLY for write_atomic and O_RDWR for the stream, whose "w+b" mode needs both
    // directions; `failure` is the text of the exception thrown.
    Temporary(const fs::path& directory, std::string_view name, std::string_view suffix,
              std::atomic<std::uint64_t>& sequence, int access, const char* failure) {
        for (int attempt = 0; attempt < max_name_attempts; ++attempt) {
            std::string file(name);
            file += suffix;
            file += std::to_string(::getpid());
            file += '-';
            // Relaxed order is enough, as the number only has to be unique. With process id 120
            // and the counter at 3, the first try ends in "120-3" and, if that is taken, the next
            // one in "120-4" unless another thread drew 4.
            file += std::to_string(sequence.fetch_add(1, std::memory_order_relaxed));
            path_ = directory / file;
            const int fd = ::open(path_.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) {
                    continue; // a left-over name never blocks a save
                }
                throw std::system_error(errno, std::generic_category(), failure);
            }
            int result;
            do {
                // This one waits, unlike the sweep's attempt: a sweep that got the lock first
                // holds it just for its check and unlink.
                result = ::flock(fd, LOCK_EX);
            } while (result != 0 && errno == EINTR);
            // A sweep may have removed the name between the create and the lock.
            struct stat status {};
            if (::fstat(fd, &status) == 0 && status.st_nlink == 0) {
                ::close(fd);
                // Without a link there is no name left to rename later, so the next attempt makes
                // a new file.
                continue;
            }
            // A flock belongs to the open file description, which the duplicate shares. Closing
            // the written descriptor therefore keeps the lock until lock_fd_ is closed too.
            const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lock_fd < 0) {
                const int error = errno;
                ::unlink(path_.c_str());
                ::close(fd);
                throw std::system_error(error, std::generic_category(), failure);
            }
            fd_ = fd;
            lock_fd_ = lock_fd;
            return;
        }
        // All 64 attempts met a taken or a swept name.
        throw std::system_error(EEXIST, std::generic_category(), failure);
    }

    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    // Closes the descriptors but does not unlink: after a successful rename the name is gone, and
    // a caller that gives up must call remove() first.
    ~Temporary() {
        close_descriptor();
        release();
    }

    int fd() const noexcept { return fd_; }
    const fs::path& path() const noexcept { return path_; }

    // The descriptor now belongs to someone else (a stdio stream).
    void hand_over_descriptor() noexcept { fd_ = -1; }

    // Closes the written descriptor; false when close reports an error.
    bool close_descriptor() noexcept {
        if (fd_ < 0) {
            return true;
        }
        const bool ok = ::close(fd_) == 0;
        // Cleared even when close failed, because Linux has released the number by then and a
        // second close could hit an unrelated file.
        fd_ = -1;
        return ok;
    }

    // Removes the temporary file (errors ignored) and drops the lock.
    void remove() noexcept {
        ::unlink(path_.c_str());
        release();
    }

    // Drops the lock; called once the file is renamed or removed.
    void release() noexcept {
        if (lock_fd_ >= 0) {
            ::close(lock_fd_);
            lock_fd_ = -1;
        }
    }

private:
    fs::path path_;
    int fd_ = -1;
    int lock_fd_ = -1;
};

// fsync, repeated when a signal interrupts it.
bool sync_descriptor(int fd) noexcept {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Makes a name in the folder last through a crash, which syncing the file alone does not promise.
// Failure is reported through one of the caller's two texts instead of an exception, because the
// file itself is already complete under its name.
AtomicWriteResult sync_directory(const fs::path& directory, const char* cannot_open, const char* sync_failed) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return {false, cannot_open};
    }
    bool ok = sync_descriptor(fd);
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok) {
        return {false, sync_failed};
    }
    return {true, {}};
}

} // namespace

namespace detail {

// The release store pairs with the acquire load in notify_step, so an observer sees what was set
// up before it was registered.
void set_step_observer(StepObserver observer) noexcept { step_observer.store(observer, std::memory_order_release); }

void set_write_chunk_limit(std::size_t limit) noexcept { write_chunk_limit.store(limit, std::memory_order_relaxed); }

void notify_step(WriteStep step, std::size_t written) {
    // Loaded once, so that a hook cleared by another thread between the test and the call cannot
    // turn into a call through null.
    if (const auto observer = step_observer.load(std::memory_order_acquire)) {
        observer(step, written);
    }
}

std::size_t current_write_chunk_limit() noexcept { return write_chunk_limit.load(std::memory_order_relaxed); }

void fail_writes_from(std::size_t call, int error) noexcept {
    // The error is stored before the count, so a thread that reads the new count in
    // write_call_fails also sees its error.
    injected_error.store(error, std::memory_order_relaxed);
    calls_before_failure.store(call, std::memory_order_release);
}

bool write_call_fails(int& error) noexcept {
    std::size_t left = calls_before_failure.load(std::memory_order_acquire);
    // Counts down to 1 and stays there. After fail_writes_from(3) the calls find 3, 2 and 1: the
    // first two lower the count and pass, the third and all later ones fail. A count of 0 skips
    // the loop and passes. A lost exchange reloads `left`, so concurrent calls each use up one
    // count.
    while (left > 1 && !calls_before_failure.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
    }
    if (left != 1) {
        return false;
    }
    error = injected_error.load(std::memory_order_relaxed);
    return true;
}

} // namespace detail

AtomicWriteResult write_atomic(const fs::path& destination, std::span<const std::uint8_t> contents) {
    if (contents.size() > max_atomic_file_size) {
        throw std::runtime_error("Atomic file exceeds bounded size");
    }
    if (!has_file_name(destination)) {
        throw std::runtime_error("Invalid atomic file destination");
    }
    const fs::path directory = directory_of(destination);
    fs::create_directories(directory);
    const std::string name = destination.filename().string();
    sweep_stale_temporaries(directory, name);

    Temporary temporary(directory, name, file_suffix, file_sequence, O_WRONLY, "Creating atomic file temporary file");
    try {
        // Inside the try, so that an observer that throws still gets the temporary removed.
        notify(detail::WriteStep::created, 0);
        const std::size_t written = contents.size();
        bool ok = write_all(temporary.fd(), contents.data(), written);
        if (ok) {
            // The contents must be on the disk before the rename; otherwise a crash could leave
            // the destination's name on incomplete data.
            ok = sync_descriptor(temporary.fd());
            if (ok) {
                notify(detail::WriteStep::synced, written);
            }
        }
        // Closed before the rename because close can still report a write error; the lock lives on
        // in the second descriptor.
        if (!temporary.close_descriptor()) {
            ok = false;
        }
        if (!ok) {
            throw std::runtime_error("Writing/flushing file failed; previous file preserved");
        }
        fs::rename(temporary.path(), destination);
    } catch (...) {
        temporary.remove();
        throw;
    }
    // The temporary name no longer exists after the rename, so just the lock is dropped, with no
    // unlink.
    temporary.release();
    notify(detail::WriteStep::renamed, contents.size());
    return sync_directory(directory, "File replaced, but its directory could not be opened for durability sync",
                          "File replaced, but directory durability sync failed");
}

AtomicWriteResult write_atomic_stream(const fs::path& destination, std::uint64_t bound,
                                      const std::function<void(std::FILE*)>& writer) {
    if (!has_file_name(destination) || bound == 0 || bound > max_atomic_stream_bound) {
        throw std::runtime_error("Invalid atomic stream destination or bound");
    }
    const fs::path directory = directory_of(destination);
    fs::create_directories(directory);
    const std::string name = destination.filename().string();
    sweep_stale_temporaries(directory, name);

    Temporary temporary(directory, name, stream_suffix, stream_sequence, O_RDWR, "Creating atomic stream");
    notify(detail::WriteStep::created, 0);
    std::FILE* stream = ::fdopen(temporary.fd(), "w+b");
    if (stream == nullptr) {
        temporary.close_descriptor();
        temporary.remove();
        throw std::runtime_error("Opening atomic output stream failed");
    }
    // From here on fclose closes this descriptor; if the Temporary closed it as well, it could hit
    // a number already reused elsewhere.
    temporary.hand_over_descriptor();

    std::uint64_t size = 0;
    try {
        writer(stream);
        // ferror catches a failed write the writer did not report, and fflush empties the stdio
        // buffer so that fstat sees the full size.
        bool failed = std::ferror(stream) != 0 || std::fflush(stream) != 0;
        if (!failed) {
            struct stat status {};
            // The bound is checked on the finished file and is inclusive: with a bound of 100, 100
            // bytes pass and 101 fail.
            failed = ::fstat(::fileno(stream), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > bound;
            size = static_cast<std::uint64_t>(status.st_size);
        }
        if (failed) {
            throw std::runtime_error("Atomic stream write failed or exceeded its bound");
        }
    } catch (...) {
        std::fclose(stream);
        temporary.remove();
        throw;
    }
    // Stdio makes the write calls itself, so this step is reported once with the final size, and
    // the write_all hooks do not apply.
    notify(detail::WriteStep::wrote, static_cast<std::size_t>(size));

    bool ok = sync_descriptor(::fileno(stream));
    if (ok) {
        notify(detail::WriteStep::synced, static_cast<std::size_t>(size));
    }
    // Stands outside both try blocks, so the stream is closed exactly once on either path.
    if (std::fclose(stream) != 0) {
        ok = false;
    }
    if (!ok) {
        temporary.remove();
        throw std::runtime_error("Atomic stream flush failed");
    }
    try {
        fs::rename(temporary.path(), destination);
    } catch (...) {
        temporary.remove();
        throw;
    }
    temporary.release();
    notify(detail::WriteStep::renamed, static_cast<std::size_t>(size));
    return sync_directory(directory, "Cache published but directory durability sync unavailable",
                          "Cache published but directory durability sync failed");
}

namespace {

// Syncs the contents of a complete file, a regular file and no link to one
// (opened without waiting, as a FIFO would have it); returns its size.
std::size_t sync_contents(const fs::path& file) {
    int fd;
    do {
        // Reading access is enough, since fsync flushes the file's data whichever descriptor wrote
        // it.
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // O_NOFOLLOW makes open answer ELOOP for a link at the name, which is reported as the
        // library's own error.
        if (errno == ELOOP) {
            throw std::system_error(make_error_code(FileError::not_regular_file), "Opening prepared file to sync it");
        }
        throw std::system_error(errno, std::generic_category(), "Opening prepared file to sync it");
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw std::system_error(make_error_code(FileError::not_regular_file), "Syncing prepared file");
    }
    const bool synced = sync_descriptor(fd) && ::fstat(fd, &status) == 0;
    // Saved before close, which may change errno.
    const int sync_error = errno;
    ::close(fd);
    if (!synced) {
        throw std::system_error(sync_error, std::generic_category(), "Syncing prepared file");
    }
    return static_cast<std::size_t>(status.st_size);
}

} // namespace

void remove_stale_temporaries(const fs::path& destination) {
    // A destination without a file name is ignored here, whereas the writers throw for it.
    if (has_file_name(destination)) {
        sweep_stale_temporaries(directory_of(destination), destination.filename().string());
    }
}

AtomicWriteResult sync_file(const fs::path& file) {
    const std::size_t size = sync_contents(file);
    notify(detail::WriteStep::synced, size);
    return sync_directory(directory_of(file), "File synced, but its directory could not be opened for durability sync",
                          "File synced, but directory durability sync failed");
}

AtomicWriteResult publish_prepared_file(const fs::path& prepared, const fs::path& destination) {
    const std::size_t size = sync_contents(prepared);
    notify(detail::WriteStep::synced, size);
    // A rename cannot cross file systems; its exception leaves `prepared` in place for the caller.
    fs::rename(prepared, destination);
    notify(detail::WriteStep::renamed, size);
    return sync_directory(directory_of(destination),
                          "File replaced, but its directory could not be opened for durability sync",
                          "File replaced, but directory durability sync failed");
}

AtomicWriteResult publish_new_file(const fs::path& prepared, const fs::path& destination) {
    const std::size_t size = sync_contents(prepared);
    notify(detail::WriteStep::synced, size);
    if (::renameat2(AT_FDCWD, prepared.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        // Just these two errors, which mean that the flag or the call is not supported, lead to
        // the fallback. A taken name gives EEXIST and throws here, as it does from link below.
        if (errno != EINVAL && errno != ENOSYS) {
            throw std::system_error(errno, std::generic_category(), "Moving a prepared file to a new name");
        }
        // A file system without the no-replace rename: a hard link never
        // replaces either, then the prepared name goes.
        if (::link(prepared.c_str(), destination.c_str()) != 0) {
            throw std::system_error(errno, std::generic_category(), "Linking a prepared file to a new name");
        }
        ::unlink(prepared.c_str());
    }
    notify(detail::WriteStep::renamed, size);
    return sync_directory(directory_of(destination),
                          "File published, but its directory could not be opened for durability sync",
                          "File published, but directory durability sync failed");
}

} // namespace jorvo::files
