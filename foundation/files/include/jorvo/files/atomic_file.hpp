#pragma once

// Whole-file replacement: a reader of the destination sees the complete
// previous file or the complete new one, never a mixture, and a failed
// write leaves the previous file in place.
//
// The new contents go to an exclusive temporary file next to the
// destination ("<name>.tmp-<pid>-<n>" or "<name>.stream-<pid>-<n>"), which
// is synced, renamed over the destination, and the directory synced. A
// writer holds an advisory lock on its temporary file until the rename;
// temporaries of the destination that nobody holds (left by a crashed
// process) are removed when a writer starts, and a name that is still taken
// makes the writer move on to its next call number.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace jorvo::files {

struct AtomicWriteResult {
    bool durable = false; // the file and its directory entry were both synced
    std::string warning;  // empty when durable; otherwise why the directory sync failed
};

inline constexpr std::size_t max_atomic_file_size = 134'217'728;        // 128 MiB
inline constexpr std::uint64_t max_atomic_stream_bound = 8'589'934'592; // 8 GiB

AtomicWriteResult write_atomic(const std::filesystem::path& destination, std::span<const std::uint8_t> contents);

// `writer` writes the whole contents to the stream; it may throw and must
// not close the stream. More than `bound` bytes make the call fail.
AtomicWriteResult write_atomic_stream(const std::filesystem::path& destination, std::uint64_t bound,
                                      const std::function<void(std::FILE*)>& writer);

// Moves `prepared`, a complete file in the destination's directory, onto the
// destination with the same protocol: its contents reach the disk, one rename
// replaces the destination, then the directory entry reaches the disk. Throws
// std::system_error when the contents cannot be synced or the rename fails;
// the destination is then unchanged and `prepared` stays where it was.
AtomicWriteResult publish_prepared_file(const std::filesystem::path& prepared,
                                        const std::filesystem::path& destination);

// The same for a destination that must not exist yet: the rename never
// replaces a file, so a name already taken throws std::system_error (EEXIST)
// and leaves both names as they were.
AtomicWriteResult publish_new_file(const std::filesystem::path& prepared, const std::filesystem::path& destination);

// Makes a complete file durable where it is, without moving it: its contents
// reach the disk, then its directory entry. Throws std::system_error when
// the file cannot be opened or its contents cannot be synced; the result
// says whether the directory entry was synced too.
AtomicWriteResult sync_file(const std::filesystem::path& file);

// Removes the temporaries of `destination` that no writer holds, as every
// write does before it starts: what a killed writer left, without waiting
// for the next write.
void remove_stale_temporaries(const std::filesystem::path& destination);

namespace detail {

// Points of an atomic write at which a crash test stops the writer.
enum class WriteStep {
    created, // temporary file created (and locked, by the atomic writes), nothing written
    wrote,   // after each write call; `written` counts the bytes so far
    synced,  // contents synced (a write's descriptor not yet closed), not yet renamed
    renamed, // temporary renamed over the destination, directory not synced
};

using StepObserver = void (*)(WriteStep step, std::size_t written);

// Test hooks, process-wide: an observer called at every step, a limit on
// the bytes handed to one write call (0 = no limit), and a full disk: from
// the `call`-th write call of write_all on (1 = the next one), every call
// fails with `error` and hands nothing over (ENOSPC, as a full disk
// answers), until the hook is set again; 0 takes the failure away.
void set_step_observer(StepObserver observer) noexcept;
void set_write_chunk_limit(std::size_t limit) noexcept;
void fail_writes_from(std::size_t call, int error = ENOSPC) noexcept;

} // namespace detail

} // namespace jorvo::files
