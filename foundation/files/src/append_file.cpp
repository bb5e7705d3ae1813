#include "jorvo/files/append_file.hpp"

#include "jorvo/files/exclusive_file.hpp"
#include "jorvo/files/file_io.hpp"
#include "write_steps.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace jorvo::files {
namespace {

bool sync_appended(int fd) noexcept {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The folder entry of a new file reaches the disk; false when it did not.
bool sync_folder_entry(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = sync_appended(fd);
    return ::close(fd) == 0 && ok;
}

} // namespace

AppendFile::AppendFile(const std::filesystem::path& path) : path_(path), fd_(create_exclusive(path)) {
    // A folder that cannot be synced costs the entry's durability only; the
    // records still reach the file.
    sync_folder_entry(path_);
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::write_all(const char* data, std::size_t size) {
    if (failed_ || fd_ < 0) {
        return false;
    }
    const std::uint64_t record_start = written_;
    if (!files::write_all(fd_, data, size, &written_)) {
        // The part of the record that did reach the file goes again, so that
        // the file ends with the last whole record.
        failed_ = true;
        if (written_ != record_start && ::ftruncate(fd_, static_cast<off_t>(record_start)) == 0) {
            written_ = record_start;
        }
        return false;
    }
    return true;
}

AppendFile::int_type AppendFile::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    const char byte = traits_type::to_char_type(c);
    return write_all(&byte, 1) ? c : traits_type::eof();
}

std::streamsize AppendFile::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) {
        return 0;
    }
    return write_all(data, static_cast<std::size_t>(count)) ? count : 0;
}

int AppendFile::sync() {
    if (failed_ || fd_ < 0) {
        return -1;
    }
    if (!sync_appended(fd_)) {
        failed_ = true;
        return -1;
    }
    detail::notify_step(detail::WriteStep::synced, static_cast<std::size_t>(written_));
    return 0;
}

bool AppendFile::close() {
    if (closed_) {
        return !failed_;
    }
    sync();
    if (::close(fd_) != 0) {
        failed_ = true;
    }
    fd_ = -1;
    closed_ = true;
    return !failed_;
}

} // namespace jorvo::files
