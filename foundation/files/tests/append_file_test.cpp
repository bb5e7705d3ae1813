/*
 * Runs the append-only stream buffer and the move onto a free name against real files in a
 * temporary folder. Steps reach a shared vector through a process-wide observer, so a test clears
 * the vector before it writes and removes the observer once the file is closed. The size-limit
 * case runs in a forked child, because a lowered limit would hamper the rest of the test program,
 * and the child reports through its exit status.
 */
#include "jorvo/files/append_file.hpp"

#include <gtest/gtest.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_test/temp_folder.hpp"

#include <csignal>
#include <cstring>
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

// Kept at namespace scope so that the observer lambda can add to it without capturing anything.
std::vector<std::pair<detail::WriteStep, std::size_t>> append_steps;

// Records go to the file as they are given, each in one write call; a pass
// is synced; a planted link is replaced, never followed.
TEST(AppendFile, AppendsRecordsAsTheyComeAndSyncsEachPass) {
    const TempFolder dir{"jorvo_append"};
    const fs::path path = dir / "run.journal.jsonl";
    write_text(dir / "elsewhere.txt", "not to be touched");
    fs::create_symlink(dir / "elsewhere.txt", path);
    append_steps.clear();
    detail::set_step_observer(
        [](detail::WriteStep step, std::size_t written) { append_steps.emplace_back(step, written); });
    {
        AppendFile file(path);
        std::ostream out(&file);
        out.write("{\"a\":1}\n", 8);
        EXPECT_EQ(read_text(path), "{\"a\":1}\n") << "unbuffered: the record is in the file at once";
        out.write("{\"b\":22}\n", 9);
        out.flush();
        out << 'x';
        EXPECT_TRUE(out.good());
        EXPECT_TRUE(file.close());
        // The second close answers true again and adds no step: the expected list has a single
        // sync at 18 bytes.
        EXPECT_TRUE(file.close());
        EXPECT_EQ(file.written(), 18u);
    }
    detail::set_step_observer(nullptr);
    EXPECT_EQ(read_text(path), "{\"a\":1}\n{\"b\":22}\nx");
    EXPECT_EQ(read_text(dir / "elsewhere.txt"), "not to be touched");
    // The counts are running totals: 8, then 8 + 9 = 17, then 18 with the lone 'x'. The first sync
    // comes from flush() and the second from close().
    const std::vector<std::pair<detail::WriteStep, std::size_t>> expected = {
        {detail::WriteStep::created, 0}, {detail::WriteStep::wrote, 8},  {detail::WriteStep::wrote, 17},
        {detail::WriteStep::synced, 17}, {detail::WriteStep::wrote, 18}, {detail::WriteStep::synced, 18}};
    EXPECT_EQ(append_steps, expected);
    EXPECT_THROW(AppendFile(dir / "missing" / "journal"), std::system_error);
    fs::create_directory(dir / "folder");
    EXPECT_THROW(AppendFile(dir / "folder"), std::system_error);
}

// A file that may grow to 100 bytes: the record that passes it fails the
// stream, the sync and the close, and the part of it that fitted is cut off
// again, so the file ends with the last whole record.
TEST(AppendFile, AShortWriteFailsEverythingAfterIt) {
    const TempFolder dir{"jorvo_append"};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an
        // error that the stream can show.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        AppendFile file(dir / "full.jsonl");
        std::ostream out(&file);
        // 61 bytes with the newline, which leaves room for 39 of the next 60. Those 39 must be
        // gone at the end.
        out << std::string(60, 'a') << '\n';
        out.flush();
        const bool first_good = out.good();
        out.write(std::string(60, 'b').c_str(), 60);
        const bool stream_failed = !out.good();
        const bool sync_failed = file.pubsync() != 0;
        const bool close_failed = !file.close();
        ::_exit(first_good && stream_failed && sync_failed && close_failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(dir / "full.jsonl"), std::string(60, 'a') + '\n');
}

// The source name disappears on success and survives a refusal, so the caller still holds its data
// when the target name is taken.
TEST(PublishNewFile, MovesOntoAFreeNameOnlyAndNeverReplaces) {
    const TempFolder dir{"jorvo_append"};
    write_text(dir / "a.tmp", "new contents");
    publish_new_file(dir / "a.tmp", dir / "a.bin");
    EXPECT_EQ(read_text(dir / "a.bin"), "new contents");
    EXPECT_FALSE(fs::exists(dir / "a.tmp"));

    write_text(dir / "b.tmp", "second");
    try {
        publish_new_file(dir / "b.tmp", dir / "a.bin");
        ADD_FAILURE() << "a taken name was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_EQ(read_text(dir / "a.bin"), "new contents");
    EXPECT_EQ(read_text(dir / "b.tmp"), "second");
    EXPECT_THROW(publish_new_file(dir / "missing.tmp", dir / "c.bin"), std::system_error);
}

} // namespace
} // namespace jorvo::files
