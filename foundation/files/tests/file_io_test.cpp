#include "jorvo/files/file_io.hpp"

#include <gtest/gtest.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_test/temp_folder.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jorvo::files {
namespace {

using jorvo_test::read_text;
using jorvo_test::TempFolder;
using jorvo_test::write_text;

namespace fs = std::filesystem;

// Bytes no two runs of a loop would write alike, longer than a pipe's buffer
// and than the copy's block.
std::string noise(std::size_t size) {
    std::mt19937 generator(20261217);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::atomic<int> interruptions{0};

std::vector<std::size_t> steps_seen;

TEST(WriteAll, HandsEveryByteOverThroughShortAndInterruptedWrites) {
    // A handler without SA_RESTART: a signal that lands while the write
    // waits for room ends that call with EINTR or a short count.
    struct sigaction action {};
    action.sa_handler = [](int) { interruptions.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    detail::set_write_chunk_limit(40'000);
    detail::set_step_observer([](detail::WriteStep step, std::size_t written) {
        if (step == detail::WriteStep::wrote) {
            steps_seen.push_back(written);
        }
    });

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string bytes = noise(1 << 20);
    std::uint64_t total = 1000;
    bool done = false;
    std::thread writer([&] {
        done = write_all(ends[1], bytes.data(), bytes.size(), &total);
        ::close(ends[1]);
    });
    // The pipe holds far less than the bytes, so the writer waits for room
    // while the signals arrive.
    for (int sent = 0; sent < 3; ++sent) {
        const int before = interruptions.load();
        ASSERT_EQ(::pthread_kill(writer.native_handle(), SIGUSR1), 0);
        while (interruptions.load() == before) {
            std::this_thread::yield();
        }
    }
    std::string received;
    char block[4096];
    for (;;) {
        const ssize_t got = ::read(ends[0], block, sizeof block);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        received.append(block, static_cast<std::size_t>(got));
    }
    writer.join();
    ::close(ends[0]);
    detail::set_step_observer(nullptr);
    detail::set_write_chunk_limit(0);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_TRUE(done);
    EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size() << " bytes";
    EXPECT_EQ(total, 1000 + bytes.size());
    // Running totals from the count handed in, no call above the limit.
    ASSERT_FALSE(steps_seen.empty());
    std::size_t last = 1000;
    for (const std::size_t seen : steps_seen) {
        EXPECT_GT(seen, last);
        EXPECT_LE(seen - last, 40'000u);
        last = seen;
    }
    EXPECT_EQ(last, total);
}

TEST(WriteAll, ReportsAFailedWriteWithItsError) {
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(write_all(fd, "x", 1));
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

// Whatever lies at either end, a copy never waits (a FIFO at either end is
// refused at once), never writes through a link, and either makes the whole
// copy or leaves the destination as it found it; its failure says why.
TEST(CopyFile, CopiesWholeOnlyBetweenRegularFiles) {
    enum class Found {
        nothing,
        file,
        link,
        folder,
        fifo
    };
    struct Case {
        const char* label;
        Found source; // file, link (to a file), fifo or nothing
        Found found;  // at the destination
        CopyRules rules;
        std::size_t full_disk_from; // the write call from which the disk is full; 0: never
        std::string reason;         // empty: copied
    };
    const std::string not_regular = "not a regular file";
    const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();
    const CopyRules replace{.target = WriteTarget::replace_file};
    const Case cases[] = {
        {"a new file on a free name", Found::file, Found::nothing, {}, 0, ""},
        {"a new file on a taken name",
         Found::file,
         Found::file,
         {},
         0,
         std::make_error_code(std::errc::file_exists).message()},
        {"a new file on a planted link",
         Found::file,
         Found::link,
         {},
         0,
         std::make_error_code(std::errc::file_exists).message()},
        {"a replacement on a free name", Found::file, Found::nothing, replace, 0, ""},
        {"a replacement of a longer file", Found::file, Found::file, replace, 0, ""},
        {"a replacement on a planted link", Found::file, Found::link, replace, 0, not_regular},
        {"a replacement on a folder", Found::file, Found::folder, replace, 0, not_regular},
        {"a replacement on a FIFO", Found::file, Found::fifo, replace, 0, not_regular},
        {"a source that is a FIFO", Found::fifo, Found::nothing, replace, 0, not_regular},
        {"a source that is a link, followed", Found::link, Found::nothing, replace, 0, ""},
        {"a source that is a link, refused",
         Found::link,
         Found::nothing,
         {.target = WriteTarget::replace_file, .follow_source_link = false},
         0,
         not_regular},
        {"a missing source", Found::nothing, Found::nothing, replace, 0,
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"a full disk at the third block", Found::file, Found::file, replace, 3, no_space},
    };
    const std::string bytes = noise(300'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder dir{"jorvo_copy"};
        const fs::path from = dir / "source.bin";
        const fs::path to = dir / "copy.bin";
        const fs::path elsewhere = dir / "elsewhere.txt";
        const fs::path original = dir / "original.bin";
        write_text(elsewhere, "not to be touched");
        write_text(original, bytes);
        if (c.source == Found::file) {
            write_text(from, bytes);
        } else if (c.source == Found::link) {
            fs::create_symlink(original, from);
        } else if (c.source == Found::fifo) {
            ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0);
        }
        const std::string before(400'000, 'o');
        if (c.found == Found::file) {
            write_text(to, before);
        } else if (c.found == Found::link) {
            fs::create_symlink(elsewhere, to);
        } else if (c.found == Found::folder) {
            fs::create_directory(to);
        } else if (c.found == Found::fifo) {
            ASSERT_EQ(::mkfifo(to.c_str(), 0600), 0);
        }

        std::error_code reason;
        detail::fail_writes_from(c.full_disk_from);
        const bool copied = copy_file(from, to, c.rules, &reason);
        detail::fail_writes_from(0);
        EXPECT_EQ(copied, c.reason.empty());
        EXPECT_EQ(copied ? "" : reason.message(), c.reason);
        EXPECT_EQ(read_text(elsewhere), "not to be touched");
        if (copied) {
            EXPECT_TRUE(read_text(to) == bytes);
        } else if (c.full_disk_from != 0) {
            EXPECT_FALSE(fs::exists(to)) << "a partial copy is removed";
        } else if (c.found == Found::file) {
            EXPECT_TRUE(read_text(to) == before);
        } else if (c.found == Found::link) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to)));
        } else if (c.found == Found::folder) {
            EXPECT_TRUE(fs::is_directory(to));
        } else if (c.found == Found::fifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(to)));
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
        }
    }
}

// A new file gets the mode asked before the umask; a copy that keeps the
// source's permissions gets exactly the source's bits, also over a file that
// had others.
TEST(CopyFile, GivesTheCopyTheModeAskedOrTheSourcesPermissions) {
    const TempFolder dir{"jorvo_copy"};
    write_text(dir / "log.txt", "tool output\n");
    ASSERT_TRUE(copy_file(dir / "log.txt", dir / "kept.txt", {.mode = 0600}));
    EXPECT_EQ(fs::status(dir / "kept.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(dir / "kept.txt"), "tool output\n");

    const fs::perms source = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(dir / "log.txt", source);
    write_text(dir / "backup.txt", "older");
    fs::permissions(dir / "backup.txt", fs::perms::all);
    for (const char* name : {"backup.txt", "new-backup.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(
            copy_file(dir / "log.txt", dir / name, {.target = WriteTarget::replace_file, .source_permissions = true}));
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, source);
        EXPECT_EQ(read_text(dir / name), "tool output\n");
    }
}

// A name is opened for writing only when it is free or a regular file, and
// never by waiting: what else lies there is refused and left alone.
TEST(OpenForWriting, OpensOnlyAFreeNameOrARegularFile) {
    const TempFolder dir{"jorvo_open"};
    write_text(dir / "file", "old contents");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    const struct {
        const char* name;
        WriteTarget target;
        std::string reason; // empty: opened
    } rows[] = {
        {"free", WriteTarget::new_file, ""},
        {"file", WriteTarget::replace_file, ""},
        {"file", WriteTarget::new_file, std::make_error_code(std::errc::file_exists).message()},
        {"fifo", WriteTarget::replace_file, "not a regular file"},
        {"folder", WriteTarget::replace_file, "not a regular file"},
        {"link", WriteTarget::replace_file, "not a regular file"},
        {"file/below", WriteTarget::replace_file, std::make_error_code(std::errc::not_a_directory).message()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code reason;
        const int fd = open_for_writing(dir / row.name, row.target, 0600, reason);
        EXPECT_EQ(fd >= 0, row.reason.empty());
        EXPECT_EQ(fd >= 0 ? "" : reason.message(), row.reason);
        if (fd >= 0) {
            EXPECT_EQ(fs::file_size(dir / row.name), 0u) << "a file replaced starts empty";
            ::close(fd);
        }
    }
    EXPECT_EQ(fs::file_size(dir / "file"), 0u);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
}

} // namespace
} // namespace jorvo::files
