// The lock that keeps one program per application folder: a second holder is
// refused while the first lives, and the folder is free again as soon as the
// first is gone, even when it was killed and the programs it started go on.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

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
    EXPECT_NE(lock.error().find("missing"), std::string::npos) << lock.error();
}

} // namespace
