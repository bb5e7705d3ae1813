// The lock that keeps one program per application folder: a second holder is
// refused while the first lives, and the folder is free again as soon as the
// first is gone, even when it was killed and the programs it started go on.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jorvo/app/folder_lock.hpp"
#include "jorvo_test/temp_folder.hpp"

extern char** environ;

namespace {

using jorvo::app::FolderLock;
using Outcome = FolderLock::Outcome;

// Reads one value the child wrote, waiting for it; false when the child
// closed the pipe first.
template <typename T>
bool read_value(int fd, T& value) {
    auto* bytes = reinterpret_cast<char*>(&value);
    std::size_t got = 0;
    while (got < sizeof value) {
        const ssize_t n = ::read(fd, bytes + got, sizeof value - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// A child process that takes the folder's lock, then (when asked) starts a
// program of its own that outlives it, writes that program's id (0 when none)
// and waits to be killed.
struct Holder {
    pid_t pid = -1;
    pid_t started = 0;
    Outcome outcome = Outcome::unlockable;

    Holder(const std::filesystem::path& folder, bool start_program) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            FolderLock lock(folder);
            const Outcome taken = lock.outcome();
            pid_t child = 0;
            if (start_program) {
                char sleep_name[] = "sleep";
                char forever[] = "infinity";
                char* argv[] = {sleep_name, forever, nullptr};
                if (::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0) {
                    child = 0;
                }
            }
            if (::write(fds[1], &taken, sizeof taken) != sizeof taken ||
                ::write(fds[1], &child, sizeof child) != sizeof child) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(fds[1]);
        if (pid > 0 && !(read_value(fds[0], outcome) && read_value(fds[0], started))) {
            outcome = Outcome::unlockable;
        }
        ::close(fds[0]);
    }
    // Kills the holder and waits until it is gone.
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Holder() {
        kill();
        if (started > 0) {
            ::kill(started, SIGKILL);
            ::waitpid(started, nullptr, 0);
        }
    }
};

TEST(FolderLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    jorvo_test::TempFolder folder;
    std::optional<FolderLock> first(std::in_place, folder.path());
    ASSERT_EQ(first->outcome(), Outcome::held) << first->error();
    {
        FolderLock second(folder.path());
        EXPECT_EQ(second.outcome(), Outcome::in_use);
    }
    first.reset();
    FolderLock third(folder.path());
    EXPECT_EQ(third.outcome(), Outcome::held) << third.error();
}

TEST(FolderLock, AKilledHoldersFolderIsFreeAtOnce) {
    struct Case {
        const char* label;
        bool holder_starts_a_program; // which outlives it
    };
    for (const Case c : {Case{"the holder alone", false}, Case{"the holder's program still runs", true}}) {
        SCOPED_TRACE(c.label);
        jorvo_test::TempFolder folder;
        Holder holder(folder.path(), c.holder_starts_a_program);
        ASSERT_GT(holder.pid, 0);
        ASSERT_EQ(holder.outcome, Outcome::held);
        if (c.holder_starts_a_program) {
            ASSERT_GT(holder.started, 0) << "sleep could not be started";
        }
        {
            FolderLock refused(folder.path());
            EXPECT_EQ(refused.outcome(), Outcome::in_use);
        }
        holder.kill();
        FolderLock after(folder.path());
        EXPECT_EQ(after.outcome(), Outcome::held) << after.error();
    }
}

TEST(FolderLock, AFolderThatCannotHoldTheFileIsReportedAsSuch) {
    jorvo_test::TempFolder folder;
    FolderLock lock(folder.path() / "missing");
    EXPECT_EQ(lock.outcome(), Outcome::unlockable);
    EXPECT_EQ(lock.error(), "its lock file jorvo.lock cannot be opened: " +
                                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

// Runs `body` in a child process without root's privileges (as the user
// "nobody" when the test runs as root), where permissions apply; its exit
// status, 100 when the privileges could not be dropped.
int as_unprivileged_user(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// A folder that cannot serve the program is told in plain words; a folder
// that can is made when it is missing.
TEST(AppFolder, WhatCannotServeTheProgramIsToldInPlainWords) {
    jorvo_test::TempFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    jorvo_test::write_text(folder / "file", "a file");
    std::filesystem::create_directory(folder / "closed");
    const struct {
        const char* label;
        std::filesystem::path path;
        bool unprivileged;
        std::optional<std::string> why;
    } rows[] = {
        {"a missing folder", folder / "new" / "app", false, std::nullopt},
        {"a file", folder / "file", false, "it is a file, not a folder"},
        {"a path through a file", folder / "file" / "app", false, "its path goes through a file, not a folder"},
        {"a folder this user may not write", folder / "closed", true, "this user may not write there"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.unprivileged) {
            const int status =
                as_unprivileged_user([&] { return jorvo::app::prepare_app_folder(row.path) == row.why ? 0 : 1; });
            EXPECT_EQ(status, 0) << "100: the privileges could not be dropped";
        } else {
            EXPECT_EQ(jorvo::app::prepare_app_folder(row.path), row.why);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "new" / "app"));
}

// Whatever lies at the lock file's name, the program either holds the
// folder or is refused with the reason: a lock file that may only be read
// still locks, against a second program too; one that is no regular file
// (a link, a folder, a FIFO) locks nothing and is never waited on.
TEST(FolderLock, ALockFileThatMayOnlyBeReadLocksAndAnythingElseIsRefused) {
    jorvo_test::TempFolder folder;
    const std::filesystem::path lock_file = folder / jorvo::app::folder_lock_file_name;
    std::filesystem::permissions(folder.path(),
                                 std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const struct {
        const char* label;
        std::function<void()> arrange;
    } refused[] = {
        {"a link", [&] { std::filesystem::create_symlink(folder / "elsewhere", lock_file); }},
        {"a folder", [&] { std::filesystem::create_directory(lock_file); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_file.c_str(), 0644), 0); }},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.label);
        row.arrange();
        const FolderLock lock(folder.path());
        EXPECT_EQ(lock.outcome(), Outcome::unlockable);
        EXPECT_EQ(lock.error(), "its lock file jorvo.lock is not a regular file");
        std::filesystem::remove(lock_file);
    }

    jorvo_test::write_text(lock_file, "");
    std::filesystem::permissions(lock_file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                std::filesystem::perms::others_read);
    const int status = as_unprivileged_user([&] {
        const FolderLock first(folder.path());
        const FolderLock second(folder.path());
        return first.outcome() == Outcome::held && second.outcome() == Outcome::in_use ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: a read-only lock file did not hold the folder against a second program; 100: the "
                            "privileges could not be dropped";
}

} // namespace
