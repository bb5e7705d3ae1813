#include "jorvo/files/advisory_lock.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo_test/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using jorvo::files::AdvisoryLock;
using jorvo::files::LockAccess;
using Outcome = AdvisoryLock::Outcome;

// One holder at a time; the lock is free again once its holder goes, and a
// path it cannot open is told apart from a lock someone else holds.
TEST(AdvisoryLock, OneHolderAtATimeAndItsFailuresByStep) {
    jorvo_test::TempFolder folder;
    const fs::path path = folder.path() / "held.lock";
    std::optional<AdvisoryLock> first{std::in_place, path, 0600};
    ASSERT_EQ(first->outcome(), Outcome::held);
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    {
        const AdvisoryLock second(path, 0600);
        EXPECT_EQ(second.outcome(), Outcome::in_use);
    }
    first.reset();
    EXPECT_EQ(AdvisoryLock(path, 0600).outcome(), Outcome::held) << "free once its holder went";

    const AdvisoryLock missing(folder.path() / "no-folder" / "x.lock", 0600);
    EXPECT_EQ(missing.outcome(), Outcome::open_failed);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Only a regular file locks, and opening what else lies at the name never
// waits (a FIFO opened for reading alone would wait for a writer): a link,
// a folder or a FIFO there is refused with the library's reason.
TEST(AdvisoryLock, AnythingButARegularFileIsRefusedAtOnce) {
    jorvo_test::TempFolder folder;
    const fs::path file = folder.path() / "file.lock";
    jorvo_test::write_text(file, "");
    fs::create_symlink(file, folder.path() / "link.lock");
    fs::create_directory(folder.path() / "folder.lock");
    ASSERT_EQ(::mkfifo((folder.path() / "fifo.lock").c_str(), 0600), 0);
    for (const char* name : {"link.lock", "folder.lock", "fifo.lock"}) {
        for (const LockAccess access : {LockAccess::read_write, LockAccess::read_enough}) {
            SCOPED_TRACE(std::string{name} + (access == LockAccess::read_write ? " read-write" : " read-enough"));
            const AdvisoryLock lock(folder.path() / name, 0600, access);
            EXPECT_EQ(lock.outcome(), Outcome::open_failed);
            EXPECT_EQ(lock.error().message(), "not a regular file");
        }
    }
    EXPECT_EQ(AdvisoryLock(file, 0600).outcome(), Outcome::held) << "the link's target is no lock of the link";
}

// A lock needs no write access: a file the holder may only read still
// locks, for a first holder and against a second; a missing file in a
// folder the holder may not write is refused with the system's reason. The
// cases run in a child process without root's privileges (as the user
// "nobody" when the test runs as root), where permissions apply.
TEST(AdvisoryLock, AFileThatMayOnlyBeReadStillLocks) {
    jorvo_test::TempFolder folder;
    const fs::path locks = folder.path() / "locks";
    fs::create_directory(locks);
    const fs::path readable = locks / "readable.lock";
    jorvo_test::write_text(readable, "");
    fs::permissions(readable, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(locks, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = ::fork();
    if (child == 0) {
        // Each failed check ends the child with its own status.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(10);
        }
        {
            const AdvisoryLock first(readable, 0644, LockAccess::read_enough);
            if (first.outcome() != Outcome::held) {
                ::_exit(11);
            }
            const AdvisoryLock second(readable, 0644, LockAccess::read_enough);
            if (second.outcome() != Outcome::in_use) {
                ::_exit(12);
            }
        }
        const AdvisoryLock writable_only(readable, 0644, LockAccess::read_write);
        if (writable_only.outcome() != Outcome::open_failed || writable_only.error() != std::errc::permission_denied) {
            ::_exit(13);
        }
        const AdvisoryLock absent(locks / "absent.lock", 0644, LockAccess::read_enough);
        if (absent.outcome() != Outcome::open_failed || absent.error() != std::errc::permission_denied) {
            ::_exit(14);
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: cannot drop root's privileges; 11: the readable file did not lock; "
                                         "12: a second holder was not refused; 13: read-write access was not "
                                         "refused; 14: a missing file was not refused";
}

} // namespace
