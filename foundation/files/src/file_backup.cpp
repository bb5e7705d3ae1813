/*
 * Replaces a file by way of a temporary beside it and keeps the previous contents as a backup.
 * Output goes to the ".temp" name; finalizing closes it, lets an optional check read it, copies an
 * existing file to ".bak" through ".bak.temp", and only then publishes the temporary under the
 * real name. Each call works the names out again from its path, so opening, finalizing and
 * discarding must be given the same one. After a failed finalize, discarding removes what is left,
 * guided by flags kept in the stream.
 */
#include "jorvo/files/file_backup.hpp"

#include <cerrno>
#include <system_error>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/file_io.hpp"

namespace jorvo::files {
// Appends to the whole name and leaves the extension alone: "a.txt" with ".bak" gives "a.txt.bak",
// not "a.bak".
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

namespace {

// The one durable move: contents synced, one rename, the folder synced.
// The reason it failed: the contents could not be synced, the rename failed
// or the folder entry did not reach the disk.
std::error_code publish(const std::filesystem::path& prepared, const std::filesystem::path& destination) {
    try {
        if (!jorvo::files::publish_prepared_file(prepared, destination).durable) {
            return std::make_error_code(std::errc::io_error);
        }
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

// With replace_file, a temporary left by an earlier run is emptied and used again. The umask still
// cuts 0666 when the file is created.
int open_temporary(const std::filesystem::path& temporary, std::error_code& reason) {
    return open_for_writing(temporary, WriteTarget::replace_file, 0666, reason);
}

} // namespace

BackupOutput::BackupOutput(const std::filesystem::path& path)
        : std::ostream(nullptr),
          buffer_(with_suffix(path, ".temp"), open_temporary(with_suffix(path, ".temp"), error_)) {
    // The base was built without a buffer, which leaves the stream bad. Attaching one clears the
    // state, so the failbit below must be set after this call or it would be lost.
    rdbuf(&buffer_);
    // Kept apart from the buffer's own state, because discarding still needs it after the close.
    // It also stays false when something at that name could not be opened, so that is not removed.
    made_temporary_ = buffer_.is_open();
    if (!made_temporary_) {
        setstate(std::ios::failbit);
    }
}

void BackupOutput::close() {
    if (buffer_.is_open() && !buffer_.close()) {
        record_failure({buffer_.error(), std::generic_category()});
    }
}

void BackupOutput::record_failure(std::error_code reason) {
    setstate(std::ios::failbit);
    // The first reason is kept; a later failure is often only its consequence.
    if (!error_) {
        error_ = reason;
    }
}

// The stream is built directly in the caller's object, so its pointer to its own buffer stays
// valid.
BackupOutput open_output_file_with_backup(const std::filesystem::path& path) { return BackupOutput(path); }

bool finalize_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream) {
    return finalize_output_file_with_backup(path, stream, {});
}

bool finalize_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream,
                                      const std::function<bool(const std::filesystem::path& temporary)>& verify) {
    if (!stream.is_open()) {
        return false;
    }
    // Closing writes out the last buffered bytes, so an error that shows only here, such as a full
    // disk, still stops the publishing.
    stream.close();
    if (stream.fail()) {
        // A stream failed by its writer alone (a formatting error) has no
        // system error of its own.
        stream.record_failure(stream.buffer_.error() != 0
                                  ? std::error_code{stream.buffer_.error(), std::generic_category()}
                                  : std::make_error_code(std::errc::io_error));
        return false;
    }
    if (verify) {
        const std::filesystem::path temporary = with_suffix(path, ".temp");
        try {
            if (!jorvo::files::sync_file(temporary).durable) {
                stream.record_failure(std::make_error_code(std::errc::io_error));
                return false;
            }
        } catch (const std::system_error& e) {
            stream.record_failure(e.code());
            return false;
        }
        if (!verify(temporary)) {
            stream.record_failure(FileError::read_back_failed);
            return false;
        }
    }

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // A missing file may set an error too, but it only means that there is nothing to back up.
    // Other errors stop here, since an existing file might otherwise be replaced without a backup.
    if (ec && status.type() != std::filesystem::file_type::not_found) {
        stream.record_failure(ec);
        return false;
    }
    if (std::filesystem::exists(status)) {
        // P stays in place: its backup is a copy, published under its own name.
        const std::filesystem::path backup_path = with_suffix(path, ".bak");
        const std::filesystem::path backup_temp_path = with_suffix(backup_path, ".temp");
        std::error_code reason;
        if (!copy_file(path, backup_temp_path, {.target = WriteTarget::replace_file, .source_permissions = true},
                       &reason)) {
            stream.record_failure(reason);
            return false;
        }
        // True only while the finished copy waits under ".bak.temp"; discarding uses it to decide
        // whether to remove that name.
        stream.made_backup_copy_ = true;
        if (const std::error_code failed = publish(backup_temp_path, backup_path)) {
            stream.record_failure(failed);
            return false;
        }
        stream.made_backup_copy_ = false;
    }
    // Comes last: a failure in an earlier step leaves the file at path as it was.
    if (const std::error_code failed = publish(with_suffix(path, ".temp"), path)) {
        stream.record_failure(failed);
        return false;
    }
    return true;
}

void discard_output_file_with_backup(const std::filesystem::path& path, BackupOutput& stream) {
    stream.close();
    std::error_code ignored;
    if (stream.made_temporary_) {
        std::filesystem::remove(with_suffix(path, ".temp"), ignored);
        stream.made_temporary_ = false;
    }
    if (stream.made_backup_copy_) {
        std::filesystem::remove(with_suffix(path, ".bak.temp"), ignored);
        stream.made_backup_copy_ = false;
    }
}

std::error_code write_file_with_backup(const std::filesystem::path& path, std::string_view contents) {
    BackupOutput out = open_output_file_with_backup(path);
    if (out.good()) {
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        if (finalize_output_file_with_backup(path, out)) {
            return {};
        }
    }
    // A stream can fail without a system error of its own, so a general I/O error stands in and
    // failure is not returned as an empty code.
    return out.error() ? out.error() : std::make_error_code(std::errc::io_error);
}

std::ifstream open_input_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::ifstream stream(path, mode | std::ios::in);
    if (stream.good()) {
        return stream;
    }
    // The backup is tried only when the file cannot be opened; damaged contents do not lead here.
    // The returned stream may itself have failed, so callers must test it.
    return open_input_backup_file(path, mode);
}

std::ifstream open_input_backup_file(const std::filesystem::path& path, std::ios::openmode mode) {
    return std::ifstream(with_suffix(path, ".bak"), mode | std::ios::in);
}

} // namespace jorvo::files
