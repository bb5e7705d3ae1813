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

TEST(CopyFile, CopiesWholeOnlyWhereTheDestinationAllows) {
    enum class Found {
        nothing,
        file,
        link,
        folder
    };
    struct Case {
        const char* label;
        Found found;
        CopyTarget target;
        bool copied;
    };
    const Case cases[] = {
        {"a new file on a free name", Found::nothing, CopyTarget::new_file, true},
        {"a new file on a taken name", Found::file, CopyTarget::new_file, false},
        {"a new file on a planted link", Found::link, CopyTarget::new_file, false},
        {"a replacement on a free name", Found::nothing, CopyTarget::replace_file, true},
        {"a replacement of a longer file", Found::file, CopyTarget::replace_file, true},
        {"a replacement on a planted link", Found::link, CopyTarget::replace_file, false},
        {"a replacement on a folder", Found::folder, CopyTarget::replace_file, false},
    };
    const std::string bytes = noise(300'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder dir{"jorvo_copy"};
        const fs::path from = dir / "source.bin";
        const fs::path to = dir / "copy.bin";
        const fs::path elsewhere = dir / "elsewhere.txt";
        write_text(from, bytes);
        write_text(elsewhere, "not to be touched");
        const std::string before(400'000, 'o');
        if (c.found == Found::file) {
            write_text(to, before);
        } else if (c.found == Found::link) {
            fs::create_symlink(elsewhere, to);
        } else if (c.found == Found::folder) {
            fs::create_directory(to);
        }

        EXPECT_EQ(copy_file(from, to, c.target), c.copied);
        EXPECT_EQ(read_text(elsewhere), "not to be touched");
        EXPECT_EQ(read_text(from), bytes);
        if (c.copied) {
            EXPECT_TRUE(read_text(to) == bytes);
        } else if (c.found == Found::file) {
            EXPECT_TRUE(read_text(to) == before);
        } else if (c.found == Found::link) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to)));
        } else if (c.found == Found::folder) {
            EXPECT_TRUE(fs::is_directory(to));
        }
    }
}

TEST(CopyFile, AMissingSourceLeavesNothingBehind) {
    const TempFolder dir{"jorvo_copy"};
    for (const CopyTarget target : {CopyTarget::new_file, CopyTarget::replace_file}) {
        EXPECT_FALSE(copy_file(dir / "absent.bin", dir / "copy.bin", target));
        EXPECT_TRUE(dir.entries().empty());
    }
}

TEST(CopyFile, GivesANewFileTheModeAsked) {
    const TempFolder dir{"jorvo_copy"};
    write_text(dir / "log.txt", "tool output\n");
    ASSERT_TRUE(copy_file(dir / "log.txt", dir / "kept.txt", CopyTarget::new_file, 0600));
    EXPECT_EQ(fs::status(dir / "kept.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(dir / "kept.txt"), "tool output\n");
}

} // namespace
} // namespace jorvo::files
