// A recording child killed at seeded moments while its journal, live
// checkpoint, control status and attachments are being written: whatever
// is on disk is whole, and the journal read as a reader of a killed run
// reads it (the lines up to the last line feed) is whole JSON lines.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_startup.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace xelu_kill_test {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceAttachmentChecksum;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;

// The multiplication and the remainder come before the addition: n = 1 gives 1037, and n = 200
// gives 7400 % 5000 + 1000 = 3400. Sizes lie between 1000 and 5999. The Python check repeats this
// formula as size(n), so the two must be changed together.
std::uint64_t attachmentSize(std::uint64_t n) { return 1000 + n * 37 % 5000; }

// The child: records on two threads and queues attachments until killed.
[[noreturn]] void recordUntilKilled(const fs::path& folder) {
    // Sends the child's standard error to /dev/null, so that its messages don't mix with the
    // test's own output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // The short journal interval of 25 ms makes writes frequent, so that more of the kills have a
    // chance to land in one.
    xelu_profiler_test::Environment environment =
        xelu_profiler_test::smallDetailed({{"XELU_PROFILE_OUTPUT", (folder / "run.json").string()},
                                           {"XELU_PROFILE_CONTROL", (folder / "control").string()},
                                           {"XELU_PROFILE_JOURNAL_INTERVAL_MS", "25"},
                                           {"XELU_PROFILE_CHECKPOINT_INTERVAL_MS", "1000"},
                                           {"XELU_PROFILE_STREAM_CAPACITY", "4096"},
                                           {"XELU_PROFILE_STREAM_BYTES", "3014656"}});
    // Not freed on purpose: detached threads and the observers use it until the process is killed.
    auto* state = new XELU::ProfilerState;
    // Leaves without running exit handlers or flushing the stdio buffers copied from the parent;
    // the code 3 reaches the parent through waitpid.
    if (!XELU::ProfilerDetail::startUp(*state, xelu_profiler_test::lookupIn(environment))) {
        ::_exit(3);
    }
    // The static recording calls below take no state argument, so this state is put in place
    // before any of them runs.
    XELU::ProfilerDetail::replaceProcessState(state);
    XELU::ProfilerDetail::startObservers(*state);
    for (int t = 0; t < 2; ++t) {
        std::thread([t] {
            for (std::uint64_t i = 0;; ++i) {
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.Work", i, t, 0);
                // A pause of 200 microseconds once in 64 events keeps the two threads from
                // recording flat out.
                if (i % 64 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        }).detach();
    }
    for (std::uint64_t n = 1;; ++n) {
        std::vector<std::uint8_t> bytes(attachmentSize(n), static_cast<std::uint8_t>(n));
        // The size argument is computed again because bytes is moved from in the same call. It
        // ends up as the event's argument0, which the check compares with the file's size.
        if (!PerformanceProfiler::writeOwnedAttachment(".att-" + std::to_string(n) + ".bin", std::move(bytes),
                                                       PerformanceAttachmentChecksum::Crc32, "Test.Attachment", n,
                                                       attachmentSize(n), 0, "")) {
            // Together with the loop's increment this tries the same number again, so a refused
            // attachment leaves no gap: 5 refused becomes 4, then 5.
            --n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Prints one line per folder: its name, the event and attachment counts, then ok or the problems.
// The tail test compares up to 11 characters, the length of a record's fixed start, so an empty
// tail and a cut such as {"rec pass, while text from the middle of a record fails. Files that
// don't exist yet are accepted, as the kill may come before they are written. An attachment's
// event requires its whole file, but a file without its event is fine. A broken live or status
// file raises and ends the script.
constexpr char Check[] = R"PY(
import json, os, re, sys
HEADER = '{"record":"header","schema":"xelu-performance-journal-v1","clock":"steady_clock_nanoseconds"}\n'
def size(n): return 1000 + n * 37 % 5000
for folder in sys.argv[1:]:
    problems = []
    journal = os.path.join(folder, "run.json.journal.jsonl")
    data = open(journal, "rb").read().decode() if os.path.exists(journal) else ""
    if data and not data.startswith(HEADER): problems.append("header")
    # A reader of a killed run's journal takes the lines up to the last line
    # feed: a kill in the middle of the write of a record leaves the part
    # the kernel had copied after them. That part is the start of one
    # record, never more than one.
    whole, _, tail = data.rpartition("\n")
    if not '{"record":"'.startswith(tail[:11]): problems.append("a tail of " + repr(tail[:40]))
    events = 0
    for line in whole.split("\n") if whole else []:
        try: record = json.loads(line)
        except ValueError:
            problems.append("a line not whole: " + repr(line[:60]))
            continue
        if record["record"] == "event":
            events += 1
            if record["name"] == "Test.Attachment":
                name = os.path.join(folder, "run.json.att-%d.bin" % record["correlation_id"])
                if not os.path.exists(name) or os.path.getsize(name) != record["argument0"]:
                    problems.append("attachment %d shorter than its event" % record["correlation_id"])
    for name in ("run.json.live.json", "control/status.json"):
        path = os.path.join(folder, name)
        if os.path.exists(path): json.load(open(path))
    files = 0
    for entry in os.listdir(folder):
        m = re.fullmatch(r"run\.json\.att-(\d+)\.bin", entry)
        if m:
            files += 1
            if os.path.getsize(os.path.join(folder, entry)) != size(int(m.group(1))):
                problems.append(entry + " not whole")
    print(os.path.basename(folder), events, files, "ok" if not problems else ";".join(problems))
)PY";

TEST(ProfilerKills, WhatIsOnDiskIsWholeWhenTheRecorderIsKilled) {
    // Lives until the end of the test, because the folders are read only after all twenty runs.
    const jorvo_test::TempFolder root("xelu_kills");
    // A fixed seed gives the same thresholds in each run of the test; the exact point of a kill
    // still depends on timing.
    std::mt19937 seeds(20261216);
    std::string folders;
    std::vector<std::string> names;
    for (int run = 0; run < 20; ++run) {
        const fs::path folder = root / ("run-" + std::to_string(run));
        fs::create_directories(folder);
        // The moment: once the journal holds this many bytes, or the child
        // wrote this many attachments.
        const std::uint64_t journalBytes = 200 + seeds() % 120'000;
        // From 0 to 39 attachments, drawn after a journal size between 200 and 120199 bytes.
        // Changing the order of the draws changes all the moments.
        const std::uint64_t attachments = seeds() % 40;
        // The child gets a copy of whatever the stdio buffers hold, so they are emptied first to
        // keep that text from being printed twice.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Does not return, so the child can't run on into the parent's part of the loop.
            recordUntilKilled(folder);
        }
        const fs::path journal = folder / "run.json.journal.jsonl";
        // Both thresholds have to be met before this is true: the journal's size is tested first,
        // then the attachments are counted.
        const auto reached = [&] {
            std::error_code error;
            const std::uint64_t size = fs::file_size(journal, error);
            // The journal may not exist yet. The error is tested first because the size returned
            // with it is the largest possible value, which would pass as big enough.
            if (error || size < journalBytes) {
                return false;
            }
            std::uint64_t files = 0;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                files += entry.path().extension() == ".bin" ? 1 : 0;
            }
            return files >= attachments;
        };
        // Running into this deadline is no failure by itself; the child is then killed wherever it
        // happens to be.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        bool ended = false;
        while (!reached() && std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG the call returns 0 while the child runs, so equality means that it has
            // ended and has already been reaped.
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            std::this_thread::yield();
        }
        // The status shown is the raw wait status: on Linux an exit code of 3 appears as 768.
        ASSERT_FALSE(ended) << "the child ended by itself, status " << status;
        ::kill(child, SIGKILL);
        // Waits for the child to be gone, so nothing is still writing when the folder is checked.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        folders += " '" + folder.string() + "'";
        names.push_back(folder.filename().string());
    }
    const jorvo_test::TempFolder scripts("xelu_kills_check");
    jorvo_test::write_text(scripts / "check.py", Check);
    // Standard error is joined in, so a Python traceback shows up in the report that the failed
    // assertions print.
    const std::string report =
        jorvo_test::command_output(JORVO_TEST_PYTHON " '" + (scripts / "check.py").string() + "'" + folders + " 2>&1");
    std::size_t whole = 0;
    std::size_t from = 0;
    for (const std::string& name : names) {
        // The space after the name keeps "run-1" from matching "run-10". The script reports in
        // argument order, so each search can start at the previous match.
        const std::size_t at = report.find(name + " ", from);
        ASSERT_NE(at, std::string::npos) << report;
        // Without a final line feed the length is larger than what remains, and substr then stops
        // at the end of the report.
        const std::string line = report.substr(at, report.find('\n', at) - at);
        EXPECT_TRUE(line.ends_with(" ok")) << line;
        whole += line.ends_with(" ok") ? 1 : 0;
        from = at;
    }
    EXPECT_EQ(whole, names.size()) << report;
}

} // namespace
} // namespace xelu_kill_test
