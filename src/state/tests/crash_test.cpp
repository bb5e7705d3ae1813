// A writer process is killed at each step of an atomic write; the
// destination must afterwards hold the whole previous file or the whole new
// one, and the next writer must succeed.

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/state/file.hpp"

#include <gtest/gtest.h>

#include "jorvo_test/temp_folder.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jorvo::state {
namespace {

using files::detail::WriteStep;
using jorvo_test::Bytes;
using jorvo_test::TempFolder;

// Writer and reader are given this same digest, so the ROM check passes and the tests depend on
// the file contents alone.
const Digest rom = [] {
    Digest d{};
    d.fill(0x5C);
    return d;
}();

// Sections differ in length and in contents, so mixed-up ones would show: with fill 0x10 and size
// 3000, section 3 has 3039 bytes of 0x13.
Image make_image(std::uint8_t fill, std::size_t size) {
    Image image;
    image.source.fill(fill);
    for (std::size_t k = 0; k < section_count; ++k) {
        image.sections[k].assign(size + 13 * k, static_cast<std::uint8_t>(fill + k));
    }
    return image;
}

enum class Api {
    file,
    stream
};

struct CrashPoint {
    const char* label;
    Api api;
    WriteStep step;
    bool partial; // stop with only part of the contents written
    // True only for stops after the rename, since until then the destination name still belongs to
    // the old file.
    bool expect_new;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.label; }

// State of the child process.
int ready_fd = -1;
// Must be set before the observer is installed, because observe compares each reported step with
// it.
CrashPoint target{};

// Sends one byte to the parent, then sleeps until SIGKILL arrives. The process thus dies at this
// very point, with no destructor run and no stdio buffer flushed.
[[noreturn]] void announce_and_wait() {
    const char byte = 1;
    (void)!::write(ready_fd, &byte, 1);
    for (;;) {
        ::pause();
    }
}

// Called by the file code at its steps. A point that is not partial stops when its step is first
// reported; a partial stream write stops inside the test's own callback, so only the file API is
// handled in the second branch.
void observe(WriteStep step, std::size_t) {
    if (step == target.step && !target.partial) {
        announce_and_wait();
    }
    if (step == WriteStep::wrote && target.partial && target.api == Api::file) {
        announce_and_wait(); // the first of several chunks is on disk
    }
}

// The folder holds the destination and whatever writers left beside it, so every other name counts
// as a temporary.
std::vector<std::string> temporaries_in(const TempFolder& dir) {
    std::vector<std::string> names;
    for (const auto& name : dir.entries()) {
        if (name != "manual.jorvostate") {
            names.push_back(name);
        }
    }
    return names;
}

// Runs `body` in a child process; returns its pid and a pipe end on which
// it announces that it reached its crash point.
std::pair<pid_t, int> spawn(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ready_fd = fds[1];
        // Exit code 3 means the body threw, and 2 that it finished without stopping. _exit skips
        // the exit handlers and stdio buffers inherited from the test process.
        try {
            body();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(2);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so a child that dies early shows up as end of file and
    // does not leave the reader blocked.
    return {pid, fds[0]};
}

class AtomicWriteCrash : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(AtomicWriteCrash, DestinationIsWholeOldOrWholeNew) {
    const CrashPoint point = GetParam();
    const TempFolder dir{"jorvo_state"};
    const auto destination = dir / "manual.jorvostate";
    const Image old_image = make_image(0x10, 3000);
    const Image new_image = make_image(0x60, 9000);
    const Bytes old_bytes = encode(old_image, rom);
    const Bytes new_bytes = encode(new_image, rom);
    write_file(destination, old_image, rom);

    const auto [child, ready] = spawn([&] {
        target = point;
        files::detail::set_step_observer(&observe);
        if (point.api == Api::file) {
            // The new file holds over 90,000 bytes in ten sections, so a first chunk of at most
            // 4096 leaves it clearly incomplete.
            files::detail::set_write_chunk_limit(4096);
            write_file(destination, new_image, rom);
        } else {
            files::write_atomic_stream(destination, 1 << 20, [&](std::FILE* stream) {
                const std::size_t half = new_bytes.size() / 2;
                std::fwrite(new_bytes.data(), 1, half, stream);
                if (point.partial) {
                    // Pushes the first half out of the stdio buffer, which would otherwise be lost
                    // with the process and leave less than half a file on disk.
                    std::fflush(stream);
                    announce_and_wait();
                }
                std::fwrite(new_bytes.data() + half, 1, new_bytes.size() - half, stream);
            });
        }
    });

    pollfd wait_for{ready, POLLIN, 0};
    // Waits up to 20 seconds. poll also returns 1 when the child has hung up, so only the one-byte
    // read below tells an announcement from an early exit.
    const int polled = ::poll(&wait_for, 1, 20000);
    char byte = 0;
    const bool reached = polled == 1 && ::read(ready, &byte, 1) == 1;
    ::kill(child, SIGKILL);
    // The child is reaped and the pipe closed before the first assertion, so a failing test leaves
    // no process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready);
    ASSERT_TRUE(reached) << "the writer never reached its crash point";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const Bytes found = jorvo_test::read_bytes(destination);
    if (point.expect_new) {
        EXPECT_EQ(found, new_bytes);
        EXPECT_EQ(read_file(destination, rom), new_image);
        // The rename turned the temporary into the destination, so nothing is left over.
        EXPECT_TRUE(temporaries_in(dir).empty());
    } else {
        EXPECT_EQ(found, old_bytes);
        EXPECT_EQ(read_file(destination, rom), old_image);
        const auto left = temporaries_in(dir);
        ASSERT_EQ(left.size(), 1u) << "the killed writer's temporary stays behind";
        const std::string suffix = point.api == Api::file ? ".tmp-" : ".stream-";
        // The temporary's name carries the writer's process id; for child 1234 the file API's
        // begins with manual.jorvostate.tmp-1234-. rfind with position 0 tests for that prefix.
        EXPECT_EQ(left[0].rfind("manual.jorvostate" + suffix + std::to_string(child) + "-", 0), 0u) << left[0];
    }

    // The next writer clears what the dead one left and succeeds.
    const Image next_image = make_image(0x30, 500);
    EXPECT_TRUE(write_file(destination, next_image, rom).durable);
    EXPECT_EQ(read_file(destination, rom), next_image);
    EXPECT_TRUE(temporaries_in(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, AtomicWriteCrash,
    ::testing::Values(CrashPoint{"file_after_create", Api::file, WriteStep::created, false, false},
                      CrashPoint{"file_after_partial_write", Api::file, WriteStep::wrote, true, false},
                      CrashPoint{"file_after_fsync", Api::file, WriteStep::synced, false, false},
                      CrashPoint{"file_after_rename", Api::file, WriteStep::renamed, false, true},
                      CrashPoint{"stream_after_create", Api::stream, WriteStep::created, false, false},
                      CrashPoint{"stream_after_partial_write", Api::stream, WriteStep::wrote, true, false},
                      CrashPoint{"stream_after_fsync", Api::stream, WriteStep::synced, false, false},
                      CrashPoint{"stream_after_rename", Api::stream, WriteStep::renamed, false, true}),
    [](const auto& info) { return std::string(info.param.label); });

// With the file size limited below the new file's size the write comes up
// short; the failure is reported and the previous file stays as it was.
TEST(AtomicWriteShortWrite, FileSizeLimitIsReportedAndOldFileKept) {
    struct Case {
        const char* label;
        Api api;
        const char* message;
    };
    const Case cases[] = {
        {"file", Api::file, "Writing/flushing file failed; previous file preserved"},
        {"stream", Api::stream, "Atomic stream write failed or exceeded its bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder dir{"jorvo_state"};
        const auto destination = dir / "manual.jorvostate";
        const Image old_image = make_image(0x10, 3000);
        const Image new_image = make_image(0x60, 20000);
        write_file(destination, old_image, rom);
        const Bytes old_bytes = jorvo_test::read_bytes(destination);
        const Bytes new_bytes = encode(new_image, rom);

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            // By default SIGXFSZ would kill the child at the limit. When it is ignored, the write
            // fails with an error the file code can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // About 100,000 of some 200,000 bytes, so the write fails partway. The limit is set
            // after the fork and binds only the child.
            const rlim_t limit = new_bytes.size() / 2;
            const rlimit rl{limit, limit};
            std::string outcome = "no error";
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) {
                outcome = "setrlimit failed";
            } else {
                try {
                    if (c.api == Api::file) {
                        write_file(destination, new_image, rom);
                    } else {
                        files::write_atomic_stream(destination, 1 << 20, [&](std::FILE* stream) {
                            std::fwrite(new_bytes.data(), 1, new_bytes.size(), stream);
                        });
                    }
                } catch (const std::exception& error) {
                    outcome = error.what();
                }
            }
            (void)!::write(fds[1], outcome.data(), outcome.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string outcome;
        char chunk[256];
        ssize_t n;
        // Reads until end of file, which comes when the child exits, as the parent's own write end
        // is already closed.
        while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
            outcome.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(outcome, c.message);
        EXPECT_EQ(jorvo_test::read_bytes(destination), old_bytes);
        EXPECT_EQ(read_file(destination, rom), old_image);
        // Unlike a killed writer, one that fails gets to remove its own temporary.
        EXPECT_TRUE(temporaries_in(dir).empty());
    }
}

} // namespace
} // namespace jorvo::state
