/*
 * Checks the ways of putting a whole file in place: from bytes, from a stdio callback and from a
 * file prepared beforehand, along with the sync and clean-up calls beside them. Most checks look
 * at the folder as well as the destination, since a write should leave neither a temporary nor a
 * half-written file. A process-wide step observer lets tests look in, or interfere, at a chosen
 * moment of a write. Observers share namespace-scope variables with their tests, and these must be
 * set before the write starts.
 */
#include "jorvo/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"
#include "jorvo_test/thrown.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace jorvo::files {
namespace {

using jorvo_test::Bytes;
using jorvo_test::read_bytes;
using jorvo_test::runtime_error_of;
using jorvo_test::TempFolder;
using jorvo_test::write_bytes;

// Sets the process-wide step observer for its lifetime; whatever ends the
// test, the next test starts without one.
class ObserverGuard {
public:
    // The destructor clears the observer and does not restore an earlier one, so two guards must
    // not overlap: the end of the inner one would silence the outer.
    explicit ObserverGuard(detail::StepObserver observer) { detail::set_step_observer(observer); }
    ~ObserverGuard() { detail::set_step_observer(nullptr); }
    // A copy would clear the observer when it is destroyed, while the first guard still counts on
    // it.
    ObserverGuard(const ObserverGuard&) = delete;
    ObserverGuard& operator=(const ObserverGuard&) = delete;
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Records the temporary file's name each time one is created.
std::vector<std::filesystem::path> created_temporaries;

// The folder that record_temporaries() lists. RecordTemporaries sets it before the test's first
// write.
std::filesystem::path recorded_directory;

// The observer is told the step but not the file name, so the name is found by listing the folder
// while the temporary still exists. Every matching file present is recorded, not just the newest:
// temporaries held by others are counted again at each creation.
void record_temporaries(detail::WriteStep step, std::size_t) {
    if (step != detail::WriteStep::created) {
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator(recorded_directory)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".stream-") != std::string::npos) {
            created_temporaries.push_back(entry.path().filename());
        }
    }
}

// The observer member is installed before the constructor body clears the list and sets the
// folder. That order does no harm as long as no write runs during construction.
struct RecordTemporaries {
    explicit RecordTemporaries(std::filesystem::path dir) {
        created_temporaries.clear();
        recorded_directory = std::move(dir);
    }
    ObserverGuard observer{&record_temporaries};
};

// "<name><suffix><pid>-" followed by the call number.
std::uint64_t call_number(const std::filesystem::path& temporary, const std::string& prefix) {
    const std::string name = temporary.string();
    EXPECT_TRUE(name.starts_with(prefix)) << name;
    // With the prefix "slot.bin.tmp-123-", the name "slot.bin.tmp-123-7" gives 7. A name without
    // digits after the prefix makes stoull throw, which fails the test.
    return std::stoull(name.substr(prefix.size()));
}

TEST(AtomicFile, ReplacesTheDestinationAndSyncsIt) {
    const TempFolder dir{"jorvo_atomic"};
    const auto destination = dir / "slot.bin";
    write_bytes(destination, text("previous contents"));
    const AtomicWriteResult result = write_atomic(destination, text("new"));
    EXPECT_TRUE(result.durable);
    EXPECT_EQ(result.warning, "");
    EXPECT_EQ(read_bytes(destination), text("new"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"slot.bin"});
    // The new file is readable and writable by its owner only, mode 0600. Masking with perms::all
    // compares just the nine permission bits.
    EXPECT_EQ(std::filesystem::status(destination).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Empty contents are a valid write: the destination becomes an empty file and is not removed
    // or left as it was.
    EXPECT_TRUE(write_atomic(destination, {}).durable);
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);
}

// Thrown by a step observer to end a write once it has started.
struct WriteStarted {};

TEST(AtomicFile, SizeBoundIsExactly128MiB) {
    const TempFolder dir{"jorvo_atomic"};
    // One array serves both sizes, as a view of size + 1 bytes and one of size bytes. It has no
    // initialiser, so the 128 MiB are not filled in.
    const std::size_t size = max_atomic_file_size;
    // Never read: the refused size is refused before anything is created,
    // and the accepted one is stopped as soon as its temporary file exists.
    const std::unique_ptr<std::uint8_t[]> contents(new std::uint8_t[size + 1]);
    // The parent folder is missing on purpose: if the size were checked after the directories are
    // made, "absent" would exist afterwards.
    const auto refused_destination = dir / "absent" / "big.bin";
    EXPECT_EQ(runtime_error_of([&] {
                  write_atomic(refused_destination, {contents.get(), size + 1});
              }),
              "Atomic file exceeds bounded size");
    EXPECT_FALSE(std::filesystem::exists(dir / "absent")) << "nothing is created";

    {
        // The exception leaves write_atomic() from inside the observer. Getting as far as the
        // created step proves that the largest size passed the check, without writing it out.
        const ObserverGuard stop([](detail::WriteStep step, std::size_t) {
            if (step == detail::WriteStep::created) {
                throw WriteStarted{};
            }
        });
        EXPECT_THROW(write_atomic(dir / "big.bin", {contents.get(), size}), WriteStarted);
    }
    EXPECT_TRUE(dir.entries().empty()) << "the stopped write leaves nothing behind";
}

TEST(AtomicFile, DestinationsAndDirectories) {
    const TempFolder dir{"jorvo_atomic"};
    // None of these names a file: the first is empty, the second ends in a slash and so has an
    // empty last part, and the third ends in "..".
    for (const std::filesystem::path& bad : {std::filesystem::path(), dir / "folder/", dir.path() / ".."}) {
        SCOPED_TRACE(bad.string());
        EXPECT_EQ(runtime_error_of([&] { write_atomic(bad, text("x")); }), "Invalid atomic file destination");
        // The bound of 10 is valid here, so the refusal can only come from the destination,
        // although both faults share one message.
        EXPECT_EQ(runtime_error_of([&] { write_atomic_stream(bad, 10, [](std::FILE*) {}); }),
                  "Invalid atomic stream destination or bound");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "folder"));

    // Missing directories are created first.
    const auto nested = dir / "a" / "b" / "c" / "file.bin";
    EXPECT_TRUE(write_atomic(nested, text("nested")).durable);
    EXPECT_EQ(read_bytes(nested), text("nested"));

    // A bare name is written in the current directory.
    const auto previous = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back straight after the
    // write and the result is read through the full path.
    std::filesystem::current_path(dir.path());
    const AtomicWriteResult result = write_atomic("bare.bin", text("bare"));
    std::filesystem::current_path(previous);
    EXPECT_TRUE(result.durable);
    EXPECT_EQ(read_bytes(dir / "bare.bin"), text("bare"));

    // A directory in the way of the rename: the file system's error, the
    // temporary removed and the directory untouched.
    const auto occupied = dir / "occupied";
    std::filesystem::create_directories(occupied / "inside");
    EXPECT_THROW(write_atomic(occupied, text("x")), std::filesystem::filesystem_error);
    EXPECT_THROW(write_atomic_stream(occupied, 10, [](std::FILE* f) { std::fputs("x", f); }),
                 std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_directory(occupied / "inside"));
    // Temporaries are named after the destination with a dot and a suffix, so the prefix
    // "occupied." finds them but not the folder "occupied" itself.
    const auto entries = dir.entries();
    EXPECT_EQ(
        std::count_if(entries.begin(), entries.end(), [](const std::string& n) { return n.starts_with("occupied."); }),
        0);
}

TEST(AtomicFile, TemporaryThatCannotBeCreatedIsASystemError) {
    const TempFolder dir{"jorvo_atomic"};
    // The destination's name fits, its temporary's name does not.
    const auto destination = dir / std::string(250, 'n');
    // Common file systems allow 255 bytes in a name. The suffix ".tmp-<pid>-<number>" adds at
    // least 8 to the 250, which makes 258 or more.
    try {
        write_atomic(destination, text("x"));
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        // Two error codes are equal only if value and category both match, so this also pins the
        // generic category: the same number in the system category would fail.
        EXPECT_EQ(error.code(), std::error_code(ENAMETOOLONG, std::generic_category()));
        EXPECT_TRUE(std::string(error.what()).starts_with("Creating atomic file temporary file")) << error.what();
    }
    try {
        write_atomic_stream(destination, 10, [](std::FILE*) {});
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::error_code(ENAMETOOLONG, std::generic_category()));
        EXPECT_TRUE(std::string(error.what()).starts_with("Creating atomic stream")) << error.what();
    }
}

// Byte writes and stream writes count separately, and a write of one kind must not use up a number
// of the other.
TEST(AtomicFile, TemporaryNamesCarryThePidAndASeparateCallNumberPerOperation) {
    const TempFolder dir{"jorvo_atomic"};
    RecordTemporaries record(dir.path());
    const auto destination = dir / "slot.bin";
    const auto write_stream = [&] { write_atomic_stream(destination, 100, [](std::FILE* f) { std::fputs("s", f); }); };
    // The order is file, file, stream, file, stream, so entries 0, 1 and 3 of the record are byte
    // writes and entries 2 and 4 are stream writes.
    write_atomic(destination, text("1"));
    write_atomic(destination, text("2"));
    write_stream();
    write_atomic(destination, text("3"));
    write_stream();
    ASSERT_EQ(created_temporaries.size(), 5u);
    const std::string pid = std::to_string(::getpid());
    const std::string file_prefix = "slot.bin.tmp-" + pid + "-";
    const std::string stream_prefix = "slot.bin.stream-" + pid + "-";
    // The first number is read and not assumed to be 0, because earlier tests in the same process
    // may already have moved the counter on.
    const std::uint64_t first = call_number(created_temporaries[0], file_prefix);
    EXPECT_EQ(call_number(created_temporaries[1], file_prefix), first + 1);
    EXPECT_EQ(call_number(created_temporaries[3], file_prefix), first + 2);
    const std::uint64_t stream_first = call_number(created_temporaries[2], stream_prefix);
    EXPECT_EQ(call_number(created_temporaries[4], stream_prefix), stream_first + 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"slot.bin"});
}

// Temporaries left by a crashed writer (or a previous process with the
// same id) are removed when the next write of that destination starts.
TEST(AtomicFile, StaleTemporariesOfTheDestinationAreRemoved) {
    const TempFolder dir{"jorvo_atomic"};
    const auto destination = dir / "slot.bin";
    const std::string pid = std::to_string(::getpid());
    std::vector<std::string> stale;
    // These carry this process's own id, so a matching id alone must not protect a file. What
    // protects one is a lock held by a live writer, as the next test shows.
    for (int n = 0; n < 300; ++n) {
        stale.push_back("slot.bin.tmp-" + pid + "-" + std::to_string(n));
    }
    stale.push_back("slot.bin.tmp-1-0");
    stale.push_back("slot.bin.stream-" + pid + "-0");
    stale.push_back("slot.bin.stream-99999999-12");
    // Near misses that must stay: no id, no call number, a call number or id that is not a number,
    // another destination, another suffix, and a name that merely begins like the destination.
    const std::vector<std::string> unrelated = {"slot.bin.tmp-",    "slot.bin.tmp-1",    "slot.bin.tmp-1-x",
                                                "slot.bin.tmp-a-1", "other.bin.tmp-1-0", "slot.bin.bak",
                                                "slot.binx.tmp-1-0"};
    for (const auto& name : stale) {
        write_bytes(dir / name, text("stale"));
    }
    for (const auto& name : unrelated) {
        write_bytes(dir / name, text("keep"));
    }
    // One byte write removes leftovers of both kinds, ".tmp-" and ".stream-".
    write_atomic(destination, text("fresh"));
    std::vector<std::string> expected = unrelated;
    expected.push_back("slot.bin");
    // Both lists are sorted because only the set of names matters, not the order in which the
    // folder is listed.
    std::sort(expected.begin(), expected.end());
    auto entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(read_bytes(destination), text("fresh"));

    for (const auto& name : stale) {
        write_bytes(dir / name, text("stale"));
    }
    // The same leftovers are planted again to show that a stream write cleans up just as a byte
    // write does.
    write_atomic_stream(destination, 100, [](std::FILE* f) { std::fputs("streamed", f); });
    entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(read_bytes(destination), text("streamed"));

    // Removed on their own, without a write: the destination stays as it is.
    for (const auto& name : stale) {
        write_bytes(dir / name, text("stale"));
    }
    remove_stale_temporaries(destination);
    entries = dir.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(read_bytes(destination), text("streamed"));
}

// A name still held by a live writer is left alone, and the writer moves
// on to its next call number instead of failing.
TEST(AtomicFile, NameHeldByAnotherWriterDoesNotBlockTheSave) {
    const TempFolder dir{"jorvo_atomic"};
    RecordTemporaries record(dir.path());
    const auto destination = dir / "slot.bin";
    write_atomic(destination, text("first"));
    ASSERT_EQ(created_temporaries.size(), 1u);
    const std::string prefix = "slot.bin.tmp-" + std::to_string(::getpid()) + "-";
    const std::uint64_t first = call_number(created_temporaries[0], prefix);

    std::vector<int> held;
    std::vector<std::string> held_names;
    // Takes the next five numbers. If the first write used 7, then 8 to 12 are taken and the
    // writer has to go on to 13.
    for (std::uint64_t n = first + 1; n <= first + 5; ++n) {
        held_names.push_back(prefix + std::to_string(n));
        const int fd = ::open((dir / held_names.back()).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // A flock belongs to the open file description, not to the process. A second open of the
        // same file conflicts with this lock even here, so one process can play both writers.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        held.push_back(fd);
    }
    created_temporaries.clear();
    EXPECT_NO_THROW(write_atomic(destination, text("second")));
    EXPECT_EQ(read_bytes(destination), text("second"));
    // Five held names plus the writer's own make 6. A smaller count would mean that the sweep had
    // removed a locked file before the new one was created.
    ASSERT_EQ(created_temporaries.size(), 6u) << "the held names are still there when the writer's is created";
    for (const auto& name : held_names) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    // Still held, a sweep of its own leaves them too.
    remove_stale_temporaries(destination);
    for (const auto& name : held_names) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    // Each descriptor is the only one for its lock, so closing it releases the lock while the file
    // stays in the folder.
    for (const int fd : held) {
        ::close(fd);
    }
    // Released, they are stale and go with the next write.
    write_atomic(destination, text("third"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"slot.bin"});
}

TEST(AtomicFile, StreamWritesThroughStdioWithinItsBound) {
    const TempFolder dir{"jorvo_atomic"};
    const auto destination = dir / "pack.bin";
    write_bytes(destination, text("old pack"));

    // Exactly as many bytes as the bound allows is still accepted; the next call writes 11 and is
    // refused.
    const AtomicWriteResult exact =
        write_atomic_stream(destination, 10, [](std::FILE* f) { std::fwrite("0123456789", 1, 10, f); });
    EXPECT_TRUE(exact.durable);
    EXPECT_EQ(exact.warning, "");
    EXPECT_EQ(read_bytes(destination), text("0123456789"));

    // The callback ignores what fwrite returns, so the call itself has to notice the overrun and
    // keep the old destination.
    EXPECT_EQ(runtime_error_of([&] {
                  write_atomic_stream(destination, 10, [](std::FILE* f) { std::fwrite("0123456789A", 1, 11, f); });
              }),
              "Atomic stream write failed or exceeded its bound");
    EXPECT_EQ(read_bytes(destination), text("0123456789"));

    struct Refusal {};
    // An exception from the callback reaches the caller with its own type, and the "half" already
    // written is not published.
    EXPECT_THROW(write_atomic_stream(destination, 100,
                                     [](std::FILE* f) {
                                         std::fputs("half", f);
                                         throw Refusal{};
                                     }),
                 Refusal);
    EXPECT_EQ(read_bytes(destination), text("0123456789"));

    // Valid bounds run from 1 to max_atomic_stream_bound. Zero and one past the maximum are
    // refused before the destination is touched.
    for (const std::uint64_t bound : {std::uint64_t{0}, max_atomic_stream_bound + 1}) {
        EXPECT_EQ(runtime_error_of([&] { write_atomic_stream(destination, bound, [](std::FILE*) {}); }),
                  "Invalid atomic stream destination or bound");
    }
    // The bound is a limit and not an expected size: a callback that writes nothing publishes an
    // empty file.
    EXPECT_NO_THROW(write_atomic_stream(destination, max_atomic_stream_bound, [](std::FILE*) {}));
    EXPECT_EQ(std::filesystem::file_size(destination), 0u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"pack.bin"});
}

// When publishing fails, the prepared file keeps its name and contents, and whatever held the
// destination stays as it was.
TEST(AtomicFile, PreparedFileIsPublishedWholeOrNotAtAll) {
    struct Case {
        const char* label;
        bool prepared_exists;
        const char* destination; // nullptr: absent; "/": a non-empty folder
        bool published;
    };
    const Case cases[] = {
        {"replaces the previous file", true, "previous", true},
        {"first file of its name", true, nullptr, true},
        {"nothing prepared", false, "previous", false},
        {"a folder holds the name", true, "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder dir{"jorvo_atomic"};
        const auto prepared = dir / "settings.json.temp";
        const auto destination = dir / "settings.json";
        if (c.prepared_exists) {
            write_bytes(prepared, text("new contents"));
        }
        if (c.destination != nullptr && std::string(c.destination) == "/") {
            std::filesystem::create_directories(destination / "inside");
        } else if (c.destination != nullptr) {
            write_bytes(destination, text(c.destination));
        }

        if (c.published) {
            const AtomicWriteResult result = publish_prepared_file(prepared, destination);
            EXPECT_TRUE(result.durable);
            EXPECT_EQ(result.warning, "");
            EXPECT_EQ(read_bytes(destination), text("new contents"));
            EXPECT_EQ(dir.entries(), std::vector<std::string>{"settings.json"});
            continue;
        }
        EXPECT_THROW(publish_prepared_file(prepared, destination), std::system_error);
        EXPECT_EQ(std::filesystem::exists(prepared), c.prepared_exists);
        if (c.prepared_exists) {
            EXPECT_EQ(read_bytes(prepared), text("new contents"));
        }
        // The pointer is used without a null check, so a case that is not published must name a
        // destination.
        if (std::string(c.destination) == "/") {
            EXPECT_TRUE(std::filesystem::is_directory(destination / "inside"));
        } else {
            EXPECT_EQ(read_bytes(destination), text(c.destination));
        }
    }
}

// sync_file() makes an existing file durable in place: no rename, no temporary, and a missing file
// is an error and is not created.
TEST(AtomicFile, SyncingAFileLeavesItWhereItIs) {
    const TempFolder dir{"jorvo_atomic"};
    const auto file = dir / "profile.temp";
    write_bytes(file, text("contents"));
    const AtomicWriteResult result = sync_file(file);
    EXPECT_TRUE(result.durable);
    EXPECT_EQ(result.warning, "");
    EXPECT_EQ(read_bytes(file), text("contents"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"profile.temp"});
    EXPECT_THROW(sync_file(dir / "missing"), std::system_error);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"profile.temp"});
}

// The directory disappears between the rename and its sync: the call still
// succeeds, reports that the rename may not be durable, and the new file is
// in place.
std::filesystem::path vanishing_directory;

TEST(AtomicFile, DirectoryThatCannotBeSyncedGivesAWarningNotAFailure) {
    const TempFolder dir{"jorvo_atomic"};
    vanishing_directory = dir / "slots";
    // The renamed step comes after the new file has its final name and before the directory is
    // opened for its sync, the one moment at which this failure can be staged.
    const ObserverGuard observer([](detail::WriteStep step, std::size_t) {
        if (step == detail::WriteStep::renamed) {
            // The folder moves away with the new file in it, and a regular file takes its name, so
            // opening that path as a directory fails.
            std::filesystem::rename(vanishing_directory, vanishing_directory.string() + "-moved");
            write_bytes(vanishing_directory, text("not a directory"));
        }
    });
    // Byte writes and prepared files share one warning text, while streams have their own, so each
    // case carries the text it expects.
    struct Case {
        const char* label;
        std::function<AtomicWriteResult(const std::filesystem::path&)> write;
        const char* warning;
    };
    const Case cases[] = {
        {"file", [](const auto& path) { return write_atomic(path, text("new")); },
         "File replaced, but its directory could not be opened for durability sync"},
        {"prepared file",
         [](const auto& path) {
             // The prepared file is written inside the folder that is about to vanish, so it has
             // to be made anew in each round.
             write_bytes(path.parent_path() / "slot.bin.prepared", text("new"));
             return publish_prepared_file(path.parent_path() / "slot.bin.prepared", path);
         },
         "File replaced, but its directory could not be opened for durability sync"},
        {"stream",
         [](const auto& path) { return write_atomic_stream(path, 10, [](std::FILE* f) { std::fputs("new", f); }); },
         "Cache published but directory durability sync unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::create_directories(vanishing_directory);
        const AtomicWriteResult result = c.write(vanishing_directory / "slot.bin");
        EXPECT_FALSE(result.durable);
        EXPECT_EQ(result.warning, c.warning);
        // The contents are read from the moved folder, since the rename into place had already
        // happened there.
        EXPECT_EQ(read_bytes(dir / "slots-moved" / "slot.bin"), text("new"));
        // The name now belongs to the regular file. It has to go before the folder can be made
        // again, and the moved folder has to go so that the next move finds its name free.
        std::filesystem::remove(vanishing_directory);
        std::filesystem::remove_all(dir / "slots-moved");
    }
}

} // namespace
} // namespace jorvo::files
