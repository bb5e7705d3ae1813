#pragma once

// The tree's one loop that hands bytes to a descriptor and its one file copy:
// every writer that holds a descriptor writes through write_all, and every
// copy of a file goes through copy_file.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace jorvo::files {

// Hands `size` bytes at `data` to `fd`, call after call until all went,
// retrying a call that a signal interrupted. True when every byte went;
// false, with errno as the failing call left it, when a call failed or
// wrote nothing. When `total` is given it counts the bytes handed over,
// across the calls that share it. Each call reports
// detail::WriteStep::wrote with that running count (atomic_file.hpp).
bool write_all(int fd, const void* data, std::size_t size, std::uint64_t* total = nullptr);

// What copy_file may find at its destination.
enum class CopyTarget {
    new_file,    // nothing: any file or link there fails the copy
    replace_file // nothing or a regular file, which is rewritten; a link fails the copy
};

// Copies the file at `from` (a link there is followed) to `to` in blocks,
// never reading it whole and never following a link at `to`. A file this
// call creates gets `mode` before the umask. False when the copy could not
// be made whole; the destination is then removed, unless it was there
// before and left untouched (a new_file copy onto a taken name).
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, CopyTarget target,
               unsigned mode = 0666);

} // namespace jorvo::files
