#pragma once

// A log that grows while a program runs and must survive it being killed at
// any moment with only whole records in it: a new file created exclusively
// (as create_exclusive does), its folder entry synced once, then records
// appended, each handed to the kernel by one write call, and the contents
// synced whenever the writer says a pass is complete.
//
// The object is an unbuffered stream buffer: every write it is given goes
// to the file at once, so a writer that passes whole records (a
// record-limiting stream buffer in front of it) leaves whole records in the
// file. A record the file takes only in part (a full disk, a file size
// limit) is cut off again, so a failed file ends with its last whole record.
// One cut this object cannot undo is the kernel's: when the process is
// killed in the middle of a write call the kernel keeps what it had copied
// so far, so a killed writer's file can end with part of a record after its
// last whole one. Readers of such a file take the records up to the last
// record separator and leave the rest. pubsync() syncs the contents.
//
//   jorvo::files::AppendFile file(path);
//   file.sputn(record.data(), record.size()); // one record
//   file.pubsync();                           // the pass reaches the disk
//   ...
//   bool healthy = file.close();

#include <cstdint>
#include <filesystem>
#include <streambuf>

namespace jorvo::files {

class AppendFile : public std::streambuf {
public:
    // Creates the file as create_exclusive does and syncs its folder; throws
    // std::system_error when the name cannot be created.
    explicit AppendFile(const std::filesystem::path& path);
    ~AppendFile() override;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Syncs and closes the file. True when every byte handed over reached
    // the file and every sync and the close succeeded; a second call
    // answers as the first did.
    bool close();

    const std::filesystem::path& path() const noexcept { return path_; }
    // Bytes the file holds: the records it accepted whole.
    std::uint64_t written() const noexcept { return written_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    // Syncs the contents; -1 when that or an earlier write failed.
    int sync() override;

private:
    bool write_all(const char* data, std::size_t size);

    std::filesystem::path path_;
    int fd_ = -1;
    bool failed_ = false;
    bool closed_ = false;
    std::uint64_t written_ = 0;
};

} // namespace jorvo::files
