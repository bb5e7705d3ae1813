/*
 * Tests a buffered stream that writes to a newly created file, whatever held the name before. Text
 * goes in through a std::ostream, and the tests then compare the stream state, the answer of
 * close() and the bytes on disk. One test records the write steps in a shared vector through
 * process-wide hooks, which are set back before the results are compared. The size-limit test runs
 * in a forked child and passes its verdict on through the exit status.
 */
#include "jorvo/files/exclusive_file.hpp"

#include <gtest/gtest.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_test/temp_folder.hpp"

#include <csignal>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jorvo::files {
namespace {

using jorvo_test::read_text;
using jorvo_test::TempFolder;
using jorvo_test::write_text;

namespace fs = std::filesystem;

// Larger than the file's own buffer, so that blocks pass both through the
// buffer and around it.
std::string long_text() {
    std::string text;
    for (int i = 0; text.size() < 200'000; ++i) {
        text += "record " + std::to_string(i) + '\n';
    }
    return text;
}

TEST(ExclusiveFile, WritesANewFileWhateverHeldTheName) {
    struct Case {
        const char* label;
        std::string_view left_behind; // "file", "link" or nothing
    };
    const Case cases[] = {{"a new name", ""}, {"a file left by a crashed run", "file"}, {"a planted link", "link"}};
    const std::string text = long_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TempFolder dir{"jorvo_exclusive"};
        const fs::path path = dir / "report.json.tmp";
        const fs::path elsewhere = dir / "elsewhere.txt";
        write_text(elsewhere, "not to be touched");
        if (c.left_behind == "file") {
            // Longer than the roughly 200,000 bytes written later, so an old file that was reused
            // without being emptied would show its tail.
            write_text(path, std::string(300'000, 'x'));
        } else if (c.left_behind == "link") {
            fs::create_symlink(elsewhere, path);
        }

        ExclusiveFile file(path);
        std::ostream out(&file);
        // A short piece and a single character come before one large write. If the large block
        // went around the buffer before these 11 bytes were written out, the order in the file
        // would be wrong.
        out << text.substr(0, 10) << 'c';
        out.write(text.data() + 10, static_cast<std::streamsize>(text.size() - 10));
        out.flush();
        EXPECT_TRUE(out.good());
        EXPECT_TRUE(file.close());
        EXPECT_TRUE(file.close()) << "a second close answers as the first";
        EXPECT_EQ(file.written(), text.size() + 1);

        // symlink_status() does not follow links, so a link still in place would fail here even if
        // it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(read_text(path), text.substr(0, 10) + 'c' + text.substr(10));
        EXPECT_EQ(read_text(elsewhere), "not to be touched");
    }
}

TEST(ExclusiveFile, NamesThatCannotBeCreatedAreSystemErrors) {
    const TempFolder dir{"jorvo_exclusive"};
    fs::create_directories(dir / "folder" / "inside");
    EXPECT_THROW(ExclusiveFile(dir / "folder"), std::system_error);
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside")) << "a folder is never removed";
    EXPECT_THROW(ExclusiveFile(dir / "missing" / "file.tmp"), std::system_error);
    EXPECT_THROW(create_exclusive(dir / "missing" / "file.tmp"), std::system_error);
}

// Filled by an observer lambda without captures, hence at namespace scope; the test clears it
// first.
std::vector<std::pair<detail::WriteStep, std::size_t>> steps;

TEST(ExclusiveFile, ReportsItsStepsAndSplitsItsWritesLikeTheAtomicWrites) {
    const TempFolder dir{"jorvo_exclusive"};
    steps.clear();
    detail::set_step_observer([](detail::WriteStep step, std::size_t written) { steps.emplace_back(step, written); });
    // Caps each write call, so 10,000 bytes go out as 4000, 4000 and 2000, reported as the running
    // totals 4000, 8000 and 10000.
    detail::set_write_chunk_limit(4000);
    {
        ExclusiveFile file(dir / "a.tmp");
        std::ostream out(&file);
        out << std::string(10'000, 'a');
        out.flush();
        EXPECT_TRUE(file.close());
    }
    detail::set_write_chunk_limit(0);
    detail::set_step_observer(nullptr);
    // No synced step is expected, although the test flushes and closes: unlike AppendFile, this
    // class reports no sync for either.
    const std::vector<std::pair<detail::WriteStep, std::size_t>> expected = {{detail::WriteStep::created, 0},
                                                                             {detail::WriteStep::wrote, 4000},
                                                                             {detail::WriteStep::wrote, 8000},
                                                                             {detail::WriteStep::wrote, 10000}};
    EXPECT_EQ(steps, expected);
}

// A file that may grow to 1000 bytes only: the writes past it fail, and so
// does close(), while the stream shows the failure once it flushes.
TEST(ExclusiveFile, AShortWriteFailsTheStreamAndTheClose) {
    const TempFolder dir{"jorvo_exclusive"};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this the signal for passing the size limit would end the child before it could
        // check anything.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ExclusiveFile file(dir / "full.tmp");
        std::ostream out(&file);
        out << std::string(100'000, 'z');
        // Part of the text may still sit in the buffer, so the stream state is read only after a
        // flush has forced the writes.
        out.flush();
        const bool stream_failed = !out.good();
        const bool close_failed = !file.close();
        ::_exit(stream_failed && close_failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The bytes that fitted stay in the file. A caller has to go by the failed close(), since the
    // cut-off file is not removed or shortened.
    EXPECT_EQ(fs::file_size(dir / "full.tmp"), 1000u);
}

} // namespace
} // namespace jorvo::files
