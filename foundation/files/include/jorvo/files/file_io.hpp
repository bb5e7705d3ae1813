#pragma once

// The tree's one loop that hands bytes to a descriptor, its one way to open
// a file for writing by name and its one file copy: every writer that holds
// a descriptor writes through write_all, every writer that opens a name it
// did not just create exclusively opens it through open_for_writing, and
// every copy of a file goes through copy_file. None of them ever waits for a
// reader or a writer at the other end of a FIFO, and none writes into
// anything but a regular file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace jorvo::files {

// The reasons of this library's own refusals, beside the system's errors.
enum class FileError {
    not_regular_file = 1, // a folder, a link, a FIFO, a socket or a device where a file was to be
    read_back_failed,     // a written file did not read back as written
};
const std::error_category& file_error_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

// Hands `size` bytes at `data` to `fd`, call after call until all went,
// retrying a call that a signal interrupted. True when every byte went;
// false, with errno as the failing call left it, when a call failed or
// wrote nothing. When `total` is given it counts the bytes handed over,
// across the calls that share it. Each call reports
// detail::WriteStep::wrote with that running count (atomic_file.hpp).
bool write_all(int fd, const void* data, std::size_t size, std::uint64_t* total = nullptr);

// What a writer may find at the name it writes.
enum class WriteTarget {
    new_file,    // nothing: any file or link there fails the write
    replace_file // nothing or a regular file, which is rewritten; anything else fails the write
};

// Opens `path` for writing (close-on-exec), never following a link there
// and never waiting: a missing name is created with `mode` before the umask;
// a regular file there is refused (new_file) or emptied (replace_file);
// anything else there is refused with FileError::not_regular_file and left
// as it is. The descriptor, which the caller closes; -1 with `reason` set
// when the name cannot be opened.
int open_for_writing(const std::filesystem::path& path, WriteTarget target, unsigned mode, std::error_code& reason);

// What copy_file does with its source and with the file it writes.
struct CopyRules {
    WriteTarget target = WriteTarget::new_file;
    // A link at the source is followed; otherwise it fails the copy.
    bool follow_source_link = true;
    // The copy gets exactly the source's permission bits (as a backup keeps
    // them); otherwise a file the copy creates gets `mode` before the umask.
    bool source_permissions = false;
    unsigned mode = 0666;
};

// Copies the regular file at `from` to `to` in blocks, never reading it
// whole, never waiting on a FIFO at either end and never following a link
// at `to`. False, with `reason` set when given, when the copy could not be
// made whole; the destination is then removed, unless it was there before
// and left untouched (a taken name, something that is no regular file).
bool copy_file(const std::filesystem::path& from, const std::filesystem::path& to, const CopyRules& rules,
               std::error_code* reason = nullptr);

} // namespace jorvo::files

template <>
struct std::is_error_code_enum<jorvo::files::FileError> : std::true_type {};
