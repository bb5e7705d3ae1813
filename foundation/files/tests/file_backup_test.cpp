#include "jorvo/files/file_backup.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <iterator>
#include <limits.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// fsync and rename are interposed so that the order of flushes and renames
// the writer performs can be observed.
namespace {
bool record_calls = false;
std::vector<std::string> calls;
} // namespace

extern "C" int fsync(int fd) {
    using fsync_fn = int (*)(int);
    static const auto real = reinterpret_cast<fsync_fn>(::dlsym(RTLD_NEXT, "fsync"));
    if (record_calls) {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        calls.push_back("fsync " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0));
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using rename_fn = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
    if (record_calls) {
        calls.push_back(std::string("rename ") + from + " " + to);
    }
    return real(from, to);
}

namespace {

class FileBackup : public ::testing::Test {
protected:
    void TearDown() override {
        record_calls = false;
        calls.clear();
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const fs::path& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
    }
    static bool write(const fs::path& path, const std::string& contents, std::ios::openmode mode = std::ios::binary) {
        std::ofstream out = jorvo::files::open_output_file_with_backup(path, mode);
        if (!out.good()) {
            return false;
        }
        out << contents;
        return jorvo::files::finalize_output_file_with_backup(path, out);
    }
    static fs::path sibling(const fs::path& path, const char* suffix) {
        fs::path result = path;
        result += suffix;
        return result;
    }
    void expect_no_temporaries(const fs::path& path) {
        EXPECT_FALSE(fs::exists(sibling(path, ".temp")));
        EXPECT_FALSE(fs::exists(sibling(path, ".bak.temp")));
    }

    jorvo_test::TempFolder temp_folder{"jorvo_backup"};
    const std::filesystem::path dir = temp_folder.path();
};

TEST_F(FileBackup, SuccessiveWritesKeepThePreviousContentsAsBackup) {
    const fs::path path = dir / "controls.json";

    ASSERT_TRUE(write(path, "first"));
    EXPECT_EQ(read(path), "first");
    EXPECT_FALSE(fs::exists(sibling(path, ".bak")));
    expect_no_temporaries(path);

    ASSERT_TRUE(write(path, "second"));
    EXPECT_EQ(read(path), "second");
    EXPECT_EQ(read(sibling(path, ".bak")), "first");
    expect_no_temporaries(path);

    const std::string raw("\0\r\n\xff\x1a", 5);
    ASSERT_TRUE(write(path, raw));
    EXPECT_EQ(read(path), raw);
    EXPECT_EQ(read(sibling(path, ".bak")), "second");
    expect_no_temporaries(path);
}

TEST_F(FileBackup, ANewTemporaryReplacesALeftoverOne) {
    const fs::path path = dir / "save.bin";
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

TEST_F(FileBackup, AVerifiedWriteChecksTheDurableTemporaryBeforeReplacingAnything) {
    const fs::path path = dir / "campaign.profile";
    const fs::path real_dir = fs::canonical(dir);
    const std::string temp = sibling(path, ".temp").string();
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        put(path, "old");
        put(sibling(path, ".bak"), "older");
        std::ofstream out = jorvo::files::open_output_file_with_backup(path, std::ios::binary);
        out << "new";
        std::string seen;
        record_calls = true;
        const bool written = jorvo::files::finalize_output_file_with_backup(path, out, [&](const fs::path& temporary) {
            calls.push_back("verify " + temporary.string());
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
        EXPECT_EQ(fs::exists(temp), !accepted);
        fs::remove(temp);
    }
}

TEST_F(FileBackup, FailedWritesLeaveTheCurrentFileAndBackupWhole) {
    struct Case {
        const char* label;
        std::function<fs::path(const fs::path& dir)> arrange; // returns the target path
        bool open_fails;
        bool new_contents_in_temp;
    };
    const Case cases[] = {
        {"folder where the temporary file goes",
         [](const fs::path& d) {
             fs::create_directory(d / "f.json.temp");
             return d / "f.json";
         },
         true, false},
        {"missing parent folder", [](const fs::path& d) { return d / "missing" / "f.json"; }, true, false},
        {"folder where the backup copy goes",
         [](const fs::path& d) {
             fs::create_directory(d / "f.json.bak.temp");
             return d / "f.json";
         },
         false, true},
        {"non-empty folder where the backup goes",
         [](const fs::path& d) {
             fs::create_directories(d / "f.json.bak" / "inside");
             return d / "f.json";
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir);
        fs::create_directory(dir);
        const fs::path path = c.arrange(dir);
        const bool parent_exists = fs::exists(path.parent_path());
        if (parent_exists) {
            put(path, "previous");
            if (!fs::exists(sibling(path, ".bak"))) {
                put(sibling(path, ".bak"), "older");
            }
        }

        std::ofstream out = jorvo::files::open_output_file_with_backup(path, std::ios::binary);
        EXPECT_EQ(!out.good(), c.open_fails);
        out << "replacement";
        EXPECT_FALSE(jorvo::files::finalize_output_file_with_backup(path, out));

        if (parent_exists) {
            EXPECT_EQ(read(path), "previous");
            if (fs::is_regular_file(sibling(path, ".bak"))) {
                EXPECT_EQ(read(sibling(path, ".bak")), "older");
            }
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        if (c.new_contents_in_temp) {
            EXPECT_EQ(read(sibling(path, ".temp")), "replacement");
        }
    }
}

TEST_F(FileBackup, AStreamInAFailedStateIsNotFinalized) {
    const fs::path path = dir / "f.json";
    put(path, "previous");
    std::ofstream out = jorvo::files::open_output_file_with_backup(path);
    out << "half";
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(jorvo::files::finalize_output_file_with_backup(path, out));
    EXPECT_EQ(read(path), "previous");
    EXPECT_FALSE(fs::exists(sibling(path, ".bak")));
}

// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes; returns what `body` returned.
bool run_with_file_size_limit(rlim_t limit, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
            ::_exit(2);
        }
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "setrlimit failed";
    return WEXITSTATUS(status) == 1;
}

TEST_F(FileBackup, AFileSizeLimitMidWriteFailsAndKeepsTheCurrentFile) {
    const fs::path path = dir / "save.bin";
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
    const Case cases[] = {
        {"file present", "current", "earlier", true, "current"},
        {"corrupt file is returned as it is", "{not json", "earlier", true, "{not json"},
        {"file missing, backup present", nullptr, "earlier", true, "earlier"},
        {"both missing", nullptr, nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "mods.json";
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

        std::ifstream backup = jorvo::files::open_input_backup_file(path, std::ios::binary);
        EXPECT_EQ(backup.good(), c.backup != nullptr);
    }
}

} // namespace
