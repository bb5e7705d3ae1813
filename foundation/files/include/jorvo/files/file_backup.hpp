#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <ostream>
#include <string_view>
#include <system_error>

#include "jorvo/files/file_buffer.hpp"

namespace jorvo::files {

// Durable files are replaced through sibling names formed by appending to the
// whole file name: new contents go to P.temp; finalising copies P to
// P.bak.temp, renames that to P.bak, then renames P.temp onto P. P is never
// moved away, so a reader always finds a complete file (old or new). Each
// move is the atomic writer's: contents synced, one rename, folder synced.

// P with the suffix appended to its file name (P + ".bak", P + ".temp").
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// The stream that writes P + ".temp": opened as open_for_writing opens a
// name to replace (file_io.hpp: never through a link, never waiting on a
// FIFO, nothing but a regular file emptied), written through write_all.
// Bytes go out unchanged, text or binary alike. A failure to open shows in
// the stream's state; error() says why the write failed, once it has.
class BackupOutput : public std::ostream {
public:
    explicit BackupOutput(const std::filesystem::path& path);
    BackupOutput(const BackupOutput&) = delete;
    BackupOutput& operator=(const BackupOutput&) = delete;

    bool is_open() const noexcept { return buffer_.is_open(); }
    // Closes P + ".temp" where it is; finalising closes it too.
    void close();
    // Why opening, writing or finalising failed; empty while nothing did.
    const std::error_code& error() const noexcept { return error_; }

private:
    friend void discard_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream);
    friend bool
    finalize_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream,
                                     const std::function<bool(const std::filesystem::path& temporary)>& verify);
    // Marks the write failed, keeping the first reason.
    void record_failure(std::error_code reason);

    std::error_code error_; // before buffer_, whose opening sets it
    FileBuffer buffer_;
    // What this write made beside P: the temporary (once it opened) and a
    // backup copy that finalising made but could not publish.
    bool made_temporary_ = false;
    bool made_backup_copy_ = false;
};

// Opens P + ".temp" for writing (an existing temporary is emptied).
BackupOutput open_output_file_with_backup(const std::filesystem::path& path);

// Closes the stream and, when all it wrote reached the disk, keeps the
// current P as P + ".bak" (a copy with P's permission bits) and moves
// P + ".temp" onto P. True when P now durably holds the new contents.
// Prints and throws nothing on file-system failures: the stream's error()
// says what failed.
bool finalize_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream);

// The same, with the new contents checked before anything is replaced: once
// the stream is closed, P + ".temp" is made durable where it is (contents,
// then folder) and `verify` reads it back. When `verify` returns false the
// write ends there: P and P + ".bak" are untouched and P + ".temp" stays.
bool finalize_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream,
                                      const std::function<bool(const std::filesystem::path& temporary)>& verify);

// After a write that failed: closes the stream and removes what the write
// made beside P (P + ".temp", a backup copy under P + ".bak" + ".temp"), for
// a caller that must not leave a large file behind. P and P + ".bak" stay
// as they were.
void discard_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream);

// The whole write of `contents` as the new P: open, write, finalise. The
// reason it failed; empty when P holds the contents.
std::error_code write_file_with_backup(const std::filesystem::path& path, std::string_view contents);

// Opens P for reading (mode | in); when that stream is not good, returns a
// stream on P + ".bak" instead.
std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in);

// Opens P + ".bak" for reading (mode | in).
std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode = std::ios::in);

} // namespace jorvo::files
