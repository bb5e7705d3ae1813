/*
 * Tests writing a file through a temporary with the previous contents kept as a backup, and
 * reading it back with the backup as a fallback. A write opens a stream on P + ".temp", takes the
 * contents, then finalizes, which makes P + ".bak" from the old file before the new one takes its
 * name. Wrappers around fsync and rename log into a shared list while a flag is on, which lets two
 * tests compare the order of steps. The later tests make writes fail through planted folders,
 * FIFOs and links, a simulated full disk or a file size limit, and look at what is left on disk.
 */
#include "jorvo/files/file_backup.hpp"

#include <gtest/gtest.h>

#include "jorvo/files/atomic_file.hpp"

#include "jorvo_test/temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iterator>
#include <limits.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// fsync and rename are interposed so that the order of flushes and renames
// the writer performs can be observed.
namespace {
// Off by default, so files that a test prepares before switching it on leave no entries. It has no
// lock: the tests that set it also write on their own thread.
bool record_calls = false;
// Entries are "fsync TARGET" and "rename FROM TO", plus the "verify PATH" that one test adds from
// its callback, so that all three kinds share one order.
std::vector<std::string> calls;
} // namespace

// Takes the place of the C library's fsync for calls that the dynamic linker resolves to this
// program, logs the call if asked, then forwards it.
extern "C" int fsync(int fd) {
    using fsync_fn = int (*)(int);
    // RTLD_NEXT looks past this object for the next definition. A lookup that found this function
    // again would recurse without end. The static keeps the result, so the lookup runs once.
    static const auto real = reinterpret_cast<fsync_fn>(::dlsym(RTLD_NEXT, "fsync"));
    if (record_calls) {
        char target[PATH_MAX] = {};
        // fsync receives a bare descriptor, so the name comes from the link that Linux keeps for
        // it under /proc. That is the resolved path, which is why the tests build the expected
        // flushes from a canonical folder.
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink does not terminate its result, so the returned length bounds the string. A
        // failed call returns -1 and logs an empty name rather than a made-up one.
        calls.push_back("fsync " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    // The real flush still happens and its result goes back unchanged, so recording does not alter
    // what the writer sees.
    return real(fd);
}

// Same scheme as fsync above, but both names arrive as text and are logged exactly as the caller
// spelled them, without resolving links. noexcept agrees with glibc's own declaration.
extern "C" int rename(const char* from, const char* to) noexcept {
    using rename_fn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
    if (record_calls) {
        calls.push_back(std::string("rename ") + from + " " + to);
    }
    return real(from, to);
}

namespace {

// Gives each test a fresh folder and helpers that go around the writer (`read`, `put`) or through
// it (`write`), so results are checked independently of the code under test.
class FileBackup : public ::testing::Test {
protected:
    // A failed ASSERT returns from the test at once, possibly with recording still on. Resetting
    // here keeps that from spilling entries into the next test.
    void TearDown() override {
        record_calls = false;
        calls.clear();
    }

    // A missing file reads as an empty string, so comparing with non-empty text also proves that
    // the file exists.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }
    // Runs the whole protocol once. False means that either the opening or the finalizing failed;
    // after a failed opening nothing is written or finalized.
    static bool write(const fs::path& path, const std::string& contents) {
        jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(path);
        if (!out.good()) {
            return false;
        }
        out << contents;
        return jorvo::files::finalize_output_file_with_backup(path, out);
    }
    // += appends to the last name without a separator: "f.json" with ".bak" gives "f.json.bak".
    // The / operator would name an entry inside a folder instead.
    static fs::path sibling(const fs::path& path, const char* suffix) {
        fs::path result = path;
        result += suffix;
        return result;
    }
    void expect_no_temporaries(const fs::path& path) {
        EXPECT_FALSE(fs::exists(sibling(path, ".temp")));
        EXPECT_FALSE(fs::exists(sibling(path, ".bak.temp")));
    }

    // Must stay declared before `dir`, which is initialized from it: members are initialized in
    // declaration order.
    jorvo_test::TempFolder temp_folder{"jorvo_backup"};
    const std::filesystem::path dir = temp_folder.path();
};

TEST_F(FileBackup, SuccessiveWritesKeepThePreviousContentsAsBackup) {
    const fs::path path = dir / "controls.json";

    ASSERT_TRUE(write(path, "first"));
    EXPECT_EQ(read(path), "first");
    // The first write finds no earlier file, so there is nothing to back up and no ".bak" may
    // appear.
    EXPECT_FALSE(fs::exists(sibling(path, ".bak")));
    expect_no_temporaries(path);

    ASSERT_TRUE(write(path, "second"));
    EXPECT_EQ(read(path), "second");
    EXPECT_EQ(read(sibling(path, ".bak")), "first");
    expect_no_temporaries(path);

    // The explicit length 5 is needed because the literal starts with a NUL, where a plain C
    // string would end. Any text-mode translation of the line ending or a cut at the NUL would
    // show in the comparison.
    const std::string raw("\0\r\n\xff\x1a", 5);
    ASSERT_TRUE(write(path, raw));
    EXPECT_EQ(read(path), raw);
    EXPECT_EQ(read(sibling(path, ".bak")), "second");
    expect_no_temporaries(path);
}

TEST_F(FileBackup, ANewTemporaryReplacesALeftoverOne) {
    const fs::path path = dir / "save.bin";
    // Longer than "new" on purpose: a temporary reopened without being emptied would keep the tail
    // of this text after the new contents.
    put(sibling(path, ".temp"), "a much longer leftover from an interrupted write");
    put(sibling(path, ".bak.temp"), "partial backup copy");
    put(path, "old");
    ASSERT_TRUE(write(path, "new"));
    EXPECT_EQ(read(path), "new");
    EXPECT_EQ(read(sibling(path, ".bak")), "old");
    expect_no_temporaries(path);
}

TEST_F(FileBackup, ContentsReachTheDiskBeforeEachRenameAndTheFolderAfterEach) {
    const fs::path path = dir / "general.json";
    // Without an existing file there would be no backup step to observe. It is made before
    // recording starts, so the list holds the writer's own calls.
    put(path, "old");
    record_calls = true;
    ASSERT_TRUE(write(path, "new"));
    record_calls = false;

    // Flushes name the file as the kernel sees it, renames as passed.
    const fs::path real_dir = fs::canonical(dir);
    const std::string temp = sibling(path, ".temp").string();
    const std::string backup_temp = sibling(path, ".bak.temp").string();
    const std::string backup = sibling(path, ".bak").string();
    // Each name is replaced only after the contents it will point at are on
    // the disk, and each rename reaches the disk before the next one starts:
    // P + ".bak" holds the old contents before P takes the new ones.
    const std::vector<std::string> expected = {
        "fsync " + (real_dir / "general.json.bak.temp").string(),
        "rename " + backup_temp + " " + backup,
        "fsync " + real_dir.string(),
        "fsync " + (real_dir / "general.json.temp").string(),
        "rename " + temp + " " + path.string(),
        "fsync " + real_dir.string(),
    };
    EXPECT_EQ(calls, expected);
}

// The callback must run once the temporary and its folder entry are flushed, and before the backup
// or the file is touched. Accepting leads to the usual six calls after the first three entries;
// refusing ends the list at "verify".
TEST_F(FileBackup, AVerifiedWriteChecksTheDurableTemporaryBeforeReplacingAnything) {
    const fs::path path = dir / "campaign.profile";
    const fs::path real_dir = fs::canonical(dir);
    const std::string temp = sibling(path, ".temp").string();
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        put(path, "old");
        // Tells the outcomes apart: an accepted write replaces "older" with "old", a refused one
        // must leave "older" in place.
        put(sibling(path, ".bak"), "older");
        jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(path);
        out << "new";
        std::string seen;
        record_calls = true;
        const bool written = jorvo::files::finalize_output_file_with_backup(path, out, [&](const fs::path& temporary) {
            calls.push_back("verify " + temporary.string());
            // Reads through a separate stream, so "new" is seen here only if it has already left
            // the writer's buffer.
            seen = read(temporary);
            return accepted;
        });
        record_calls = false;
        EXPECT_EQ(written, accepted);
        EXPECT_EQ(seen, "new");
        std::vector<std::string> expected = {
            "fsync " + (real_dir / "campaign.profile.temp").string(),
            "fsync " + real_dir.string(),
            "verify " + temp,
        };
        // The temporary is flushed a second time here, because the usual sequence runs in full
        // after the check: nine entries in all against three for a refusal.
        if (accepted) {
            expected.insert(expected.end(),
                            {
                                "fsync " + (real_dir / "campaign.profile.bak.temp").string(),
                                "rename " + sibling(path, ".bak.temp").string() + " " + sibling(path, ".bak").string(),
                                "fsync " + real_dir.string(),
                                "fsync " + (real_dir / "campaign.profile.temp").string(),
                                "rename " + temp + " " + path.string(),
                                "fsync " + real_dir.string(),
                            });
        }
        EXPECT_EQ(calls, expected);
        calls.clear();
        EXPECT_EQ(read(path), accepted ? "new" : "old");
        EXPECT_EQ(read(sibling(path, ".bak")), accepted ? "old" : "older");
        // Accepting renames the temporary away, while refusing leaves it under its own name.
        EXPECT_EQ(fs::exists(temp), !accepted);
        // Clears what a refused round leaves behind. Removing a name that is already gone is no
        // error, so the accepted round passes here too.
        fs::remove(temp);
    }
}

// Runs `write` on another thread and waits for it at most a minute. A writer
// still waiting then is one that opened a FIFO of `folder` and waits for its
// other end: every FIFO there is opened at both ends, which lets it go on,
// and the test fails with that.
bool finishes_without_waiting(const fs::path& folder, const std::function<bool()>& write, bool& result) {
    // The async policy forces a real thread. A deferred task would not start until get(), and
    // wait_for would never report it ready.
    auto running = std::async(std::launch::async, write);
    if (running.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
        result = running.get();
        return true;
    }
    std::vector<int> opened;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_fifo()) {
            // On Linux, opening a FIFO for reading and writing does not wait and counts as both
            // ends, so a writer blocked on either side is released.
            opened.push_back(::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        }
    }
    // The descriptors stay open until the writer has returned; closing them earlier could leave it
    // waiting again at a later open.
    result = running.get();
    for (const int fd : opened) {
        ::close(fd);
    }
    return false;
}

// What a write of the protocol meets where it writes, and what it leaves:
// each failure reported with its reason, P and P + ".bak" as they were, and
// the new contents under P + ".temp" once they were whole. The failures are
// made as the system makes them for root too (a folder, a FIFO, a link or a
// file where a name goes) or with the writers' full disk.
TEST_F(FileBackup, AFailedWriteSaysWhyAndLeavesTheFileAndItsBackupWhole) {
    // One obstacle per row. `arrange` plants it in an empty folder and returns the target; the
    // loop then adds the file and the backup where the row left their names free.
    struct Case {
        const char* label;
        std::function<fs::path(const fs::path& dir)> arrange; // returns the target path
        std::size_t full_disk_from;                           // the write call from which the disk is full; 0: never
        bool open_fails;
        bool new_contents_in_temp;
        std::string reason;
    };
    const std::string not_regular = "not a regular file";
    // ASSERT_EQ returns from its function without a value, so it cannot stand in the `arrange`
    // lambdas, which return a path. This void helper holds it for them.
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at; };
    const Case cases[] = {
        {"folder where the temporary file goes",
         [](const fs::path& d) {
             fs::create_directory(d / "f.json.temp");
             return d / "f.json";
         },
         0, true, false, not_regular},
        {"FIFO where the temporary file goes",
         [&](const fs::path& d) {
             fifo(d / "f.json.temp");
             return d / "f.json";
         },
         0, true, false, not_regular},
        {"link where the temporary file goes",
         [](const fs::path& d) {
             // Known text behind the link, compared at the end of the loop: a writer that followed
             // the link would overwrite it.
             put(d / "elsewhere", "elsewhere");
             fs::create_symlink(d / "elsewhere", d / "f.json.temp");
             return d / "f.json";
         },
         0, true, false, not_regular},
        {"missing parent folder", [](const fs::path& d) { return d / "missing" / "f.json"; }, 0, true, false,
         std::make_error_code(std::errc::no_such_file_or_directory).message()},
        {"path through a regular file",
         [](const fs::path& d) {
             put(d / "file", "a file, not a folder");
             return d / "file" / "f.json";
         },
         0, true, false, std::make_error_code(std::errc::not_a_directory).message()},
        {"full disk while the new contents are written", [](const fs::path& d) { return d / "f.json"; }, 1, false,
         false, std::make_error_code(std::errc::no_space_on_device).message()},
        {"folder where the backup copy goes",
         [](const fs::path& d) {
             // The opening succeeds here, so the new contents are already whole in ".temp" when
             // the backup step fails. The rows after this one fail late in the same way.
             fs::create_directory(d / "f.json.bak.temp");
             return d / "f.json";
         },
         0, false, true, not_regular},
        {"FIFO where the backup copy goes",
         [&](const fs::path& d) {
             fifo(d / "f.json.bak.temp");
             return d / "f.json";
         },
         0, false, true, not_regular},
        {"FIFO where the current file is",
         [&](const fs::path& d) {
             fifo(d / "f.json");
             return d / "f.json";
         },
         0, false, true, not_regular},
        {"full disk while the backup copy is written", [](const fs::path& d) { return d / "f.json"; }, 2, false, true,
         std::make_error_code(std::errc::no_space_on_device).message()},
        {"non-empty folder where the backup goes",
         [](const fs::path& d) {
             // The backup copy itself can be made; publishing it fails, since a file cannot be
             // renamed onto a folder.
             fs::create_directories(d / "f.json.bak" / "inside");
             return d / "f.json";
         },
         0, false, true, std::make_error_code(std::errc::is_a_directory).message()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path path = c.arrange(dir);
        const bool parent_exists = fs::is_directory(path.parent_path());
        // Names that the row already occupies are skipped. Opening a planted FIFO for writing here
        // would block the test itself, outside the guarded thread.
        if (parent_exists && !fs::exists(fs::symlink_status(path))) {
            put(path, "previous");
        }
        if (parent_exists && !fs::exists(sibling(path, ".bak"))) {
            put(sibling(path, ".bak"), "older");
        }

        // Starts as true so that the check below passes on a failure that was reported, not on an
        // untouched value.
        bool written = true;
        const bool finished = finishes_without_waiting(
            dir,
            [&] {
                jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(path);
                EXPECT_EQ(!out.good(), c.open_fails);
                // Set after the opening and cleared with 0 before the lambda ends, so the
                // simulated full disk does not reach the next row. With 2, the first write call
                // stores "replacement" in the temporary and the second, for the backup copy,
                // fails.
                jorvo::files::detail::fail_writes_from(c.full_disk_from);
                out << "replacement";
                // Also called when the opening failed: it must then return false and leave the
                // opening's reason in error().
                const bool result = jorvo::files::finalize_output_file_with_backup(path, out);
                jorvo::files::detail::fail_writes_from(0);
                EXPECT_EQ(out.error().message(), c.reason);
                return result;
            },
            written);
        EXPECT_TRUE(finished) << "the writer waited for the other end of a FIFO";
        EXPECT_FALSE(written);

        // Rows whose target is a FIFO or lies below a missing or non-folder parent have no
        // previous contents to compare.
        if (fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(read(path), "previous");
        }
        if (fs::is_regular_file(sibling(path, ".bak"))) {
            EXPECT_EQ(read(sibling(path, ".bak")), "older");
        }
        if (c.new_contents_in_temp) {
            EXPECT_EQ(read(sibling(path, ".temp")), "replacement");
        }
        if (fs::exists(dir / "elsewhere")) {
            EXPECT_EQ(read(dir / "elsewhere"), "elsewhere") << "written through the link";
        }
    }
}

// A write that failed takes back, when its caller asks, what it made beside
// the file: its temporary and a backup copy it could not publish; what it
// found there and the file and its backup stay.
TEST_F(FileBackup, ADiscardedWriteRemovesWhatItMadeAndNothingElse) {
    // `left` is the complete, sorted listing of the folder, so a forgotten temporary and a wrongly
    // removed file both show up as a difference.
    struct Case {
        const char* label;
        std::function<void(const fs::path& dir)> arrange;
        std::size_t full_disk_from;
        std::vector<std::string> left; // the folder's names afterwards
    };
    const Case cases[] = {
        {"full disk in the new contents", [](const fs::path&) {}, 1, {"f.bin", "f.bin.bak"}},
        {"full disk in the backup copy", [](const fs::path&) {}, 2, {"f.bin", "f.bin.bak"}},
        {"the backup cannot be published",
         [](const fs::path& d) { fs::create_directories(d / "f.bin.bak" / "inside"); },
         0,
         {"f.bin", "f.bin.bak"}},
        {"a folder where the temporary goes",
         [](const fs::path& d) { fs::create_directory(d / "f.bin.temp"); },
         0,
         {"f.bin", "f.bin.bak", "f.bin.temp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path path = dir / "f.bin";
        c.arrange(dir);
        put(path, "previous");
        if (!fs::exists(sibling(path, ".bak"))) {
            put(sibling(path, ".bak"), "older");
        }
        jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(path);
        jorvo::files::detail::fail_writes_from(c.full_disk_from);
        out << std::string(100'000, 'n');
        // A full disk may already show in the stream, in which case finalize is skipped, or may
        // show in finalize. Either way the discard below has to clean up.
        EXPECT_FALSE(out.good() && jorvo::files::finalize_output_file_with_backup(path, out));
        jorvo::files::detail::fail_writes_from(0);
        jorvo::files::discard_output_file_with_backup(path, out);

        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            left.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted before the comparison.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(read(path), "previous");
    }
}

// The backup keeps the permission bits of the file it copies, whatever the
// umask; the new file is made as any new file is.
TEST_F(FileBackup, TheBackupKeepsThePermissionsOfTheFileItCopies) {
    const fs::path path = dir / "controls.json";
    put(path, "first");
    // These bits are 0640, which differ both from the 0777 given to the old backup below and from
    // the 0644 that a new file gets from 0666 under a umask of 022. Inherited or default bits
    // would therefore be noticed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    put(sibling(path, ".bak"), "older");
    fs::permissions(sibling(path, ".bak"), fs::perms::all);
    ASSERT_TRUE(write(path, "second"));
    EXPECT_EQ(fs::status(sibling(path, ".bak")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(read(sibling(path, ".bak")), "first");
}

TEST_F(FileBackup, AStreamInAFailedStateIsNotFinalized) {
    const fs::path path = dir / "f.json";
    put(path, "previous");
    jorvo::files::BackupOutput out = jorvo::files::open_output_file_with_backup(path);
    out << "half";
    // Stands for a caller whose output went wrong halfway. Finalize has to refuse before its
    // backup step, hence the check that no ".bak" appears.
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(jorvo::files::finalize_output_file_with_backup(path, out));
    EXPECT_EQ(read(path), "previous");
    EXPECT_FALSE(fs::exists(sibling(path, ".bak")));
}

// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes; returns what `body` returned.
bool run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
    // A lowered hard limit cannot be raised again without privilege, so it is confined to a child.
    // The child leaves through _exit, which skips destructors and exit handlers that belong to the
    // parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Growing a file past the limit raises SIGXFSZ, which kills the process by default.
        // Ignored, it lets the write fail with EFBIG, the error path being tested.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit codes are 1 for true, 0 for false and 2 for a limit that could not be set; a child
    // ended by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "setrlimit failed";
    return WEXITSTATUS(status) == 1;
}

TEST_F(FileBackup, AFileSizeLimitMidWriteFailsAndKeepsTheCurrentFile) {
    const fs::path path = dir / "save.bin";
    // 3000 bytes fit under the 4096 limit and the 65536 new ones do not, so it is the new contents
    // that hit it, not the backup copy.
    const std::string previous(3000, 'p');
    put(path, previous);
    put(sibling(path, ".bak"), "older");

    const bool reported = run_with_file_size_limit(4096, [&] { return write(path, std::string(65536, 'n')); });
    EXPECT_FALSE(reported);
    EXPECT_EQ(read(path), previous);
    EXPECT_EQ(read(sibling(path, ".bak")), "older");
}

TEST_F(FileBackup, AFileSizeLimitDuringTheBackupCopyFailsAndKeepsBothCopies) {
    const fs::path path = dir / "save.bin";
    // The reverse of the test above: "small" fits under 4096 bytes, but copying these 65536 into
    // the backup does not. The new contents are therefore whole in ".temp" at the end.
    const std::string previous(65536, 'p');
    put(path, previous);
    put(sibling(path, ".bak"), "older");

    const bool reported = run_with_file_size_limit(4096, [&] { return write(path, "small"); });
    EXPECT_FALSE(reported);
    EXPECT_EQ(read(path), previous);
    EXPECT_EQ(read(sibling(path, ".bak")), "older");
    EXPECT_EQ(read(sibling(path, ".temp")), "small");
}

TEST_F(FileBackup, ReadersFallBackToTheBackupOnlyWhenTheFileCannotBeOpened) {
    struct Case {
        const char* label;
        const char* file;   // nullptr: absent
        const char* backup; // nullptr: absent
        bool good;
        const char* contents;
    };
    // The corrupt row fixes the rule: the fallback depends on whether the file opens, not on what
    // it holds, so judging the contents is left to the caller.
    const Case cases[] = {
        {"file present", "current", "earlier", true, "current"},
        {"corrupt file is returned as it is", "{not json", "earlier", true, "{not json"},
        {"file missing, backup present", nullptr, "earlier", true, "earlier"},
        {"both missing", nullptr, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "mods.json";
        // All rows share one path, so what the previous row left has to go, or an "absent" file
        // would still be there.
        fs::remove(path);
        fs::remove(sibling(path, ".bak"));
        if (c.file != nullptr) {
            put(path, c.file);
        }
        if (c.backup != nullptr) {
            put(sibling(path, ".bak"), c.backup);
        }
        std::ifstream in = jorvo::files::open_input_file_with_backup(path);
        EXPECT_EQ(in.good(), c.good);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents);

        // The backup can also be opened directly. This reader depends on the backup alone: with
        // both missing it fails, and a present main file does not change its result.
        std::ifstream backup = jorvo::files::open_input_backup_file(path, std::ios::binary);
        EXPECT_EQ(backup.good(), c.backup != nullptr);
    }
}

} // namespace
