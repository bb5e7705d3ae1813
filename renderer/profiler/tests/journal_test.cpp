// The journal and the live checkpoint: the observer thread in the detailed
// mode with producers on four threads, its files read by Python's json,
// jq and sha256sum; the disk budget; a folder in the journal's place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_state.hpp"

namespace xelu_journal_test {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using xelu_profiler_test::RecordingSession;
using xelu_profiler_test::smallDetailed;

// The journal's first record with its line feed, compared byte for byte with the start of the file
// the observer writes.
constexpr char Header[] =
    "{\"record\":\"header\",\"schema\":\"xelu-performance-journal-v1\",\"clock\":\"steady_clock_nanoseconds\"}\n";

// Splits at line feeds. A closing line feed adds no empty entry, so "a\nb\n" and "a\nb" both give
// two lines; whether the last line was finished needs its own ends_with check. Empty text gives no
// lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> split;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        split.push_back(line);
    }
    return split;
}

// Waits until `done` holds; false after 30 s.
template <class Predicate>
bool waitFor(Predicate done) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The predicate runs before the deadline is looked at, so it is tried at least once, and then
    // over and over on the calling thread; it has to stand being repeated.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Single quotes keep the shell from splitting the path at spaces or expanding it; the path itself
// must hold no single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Every step the project's file writers report while a test watches.
using Step = std::pair<jorvo::files::detail::WriteStep, std::size_t>;
// Guards the list while the watcher is installed, since steps can arrive from the observer's
// thread. The test clears the list before it installs the watcher and reads it after the stop, so
// it takes no lock there.
std::mutex stepsMutex;
std::vector<Step> steps;

// For a wrote step, the second value is taken below as the file offset at which that write ended.
void watchSteps(jorvo::files::detail::WriteStep step, std::size_t written) {
    std::lock_guard lock(stepsMutex);
    steps.emplace_back(step, written);
}

// Where the journal's write calls ended: the steps outside every replaced
// file's (created ... renamed); the steps after the journal's own created,
// never renamed, are the journal's.
std::vector<std::size_t> journalWriteEnds(const std::vector<Step>& all) {
    using jorvo::files::detail::WriteStep;
    // Files are told apart by the order of steps alone, so this holds only while one replaced file
    // is finished before the next begins. Example: created, wrote 94, created, wrote 300, renamed,
    // wrote 500. The second created moves 94 to the result, renamed drops 300, and 500 goes
    // straight in: the result is 94, 500.
    std::vector<std::size_t> ends;
    std::vector<std::size_t> sinceCreated;
    bool open = false;
    for (const auto& [step, written] : all) {
        if (step == WriteStep::created) {
            // A new created with no renamed before it means the file held back so far was not a
            // replaced one, so its writes are kept.
            ends.insert(ends.end(), sinceCreated.begin(), sinceCreated.end());
            sinceCreated.clear();
            open = true;
        } else if (step == WriteStep::renamed) {
            // A rename proves that the writes held back belonged to a replaced file. Later writes,
            // up to the next created, belong to the journal, which stays open across replacements.
            sinceCreated.clear();
            open = false;
        } else if (step == WriteStep::wrote) {
            (open ? sinceCreated : ends).push_back(written);
        }
    }
    // The last file may have had neither a rename nor a later created to settle it; without this
    // step its writes would be lost.
    ends.insert(ends.end(), sinceCreated.begin(), sinceCreated.end());
    return ends;
}

// Producers on four threads, the observer's first pass before them and its
// last pass after the stop: every event of every buffer in the journal in
// producer-sequence order, the metadata value changed once written twice,
// the digest the file's, the first live checkpoint whole; each write call
// hands the file whole lines, so a kill leaves whole records.
TEST(ProfilerJournal, StreamsEveryBufferAndEndsWithOnePassAfterTheStop) {
    // The list is global, so steps left from an earlier run of the test in the same process would
    // otherwise be counted.
    steps.clear();
    // Installed before the observer starts, so that the journal's very first write is seen too.
    jorvo::files::detail::set_step_observer(watchSteps);
    // The journal interval of 5000 ms is long on purpose: it keeps a second timed pass from
    // falling between the first one and the stop, which the flush counts below depend on.
    RecordingSession session(smallDetailed({{"XELU_PROFILE_MAX_THREADS", "6"},
                                            {"XELU_PROFILE_STREAM_CAPACITY", "4096"},
                                            {"XELU_PROFILE_STREAM_BYTES", "4521984"},
                                            {"XELU_PROFILE_JOURNAL_INTERVAL_MS", "5000"}}));
    XELU::ProfilerState& state = session.state();
    for (int i = 0; i < 3; ++i) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.Before", i, 0, 0);
    }
    PerformanceProfiler::setMetadata("test_key", "one");
    XELU::ProfilerDetail::startObservers(state);
    ASSERT_TRUE(waitFor([&] { return state.journalFlushCount.load() == 1; })) << "no first pass";
    // A second wait is needed because the flush count can reach 1 before the live file has been
    // written.
    ASSERT_TRUE(waitFor([&] { return fs::exists(state.livePath); }));

    // The first live checkpoint, written right after the first pass.
    std::uint64_t latest = 0;
    // The newest timestamp can't be known beforehand, so it is taken from the buffers. This has to
    // happen before the producers start, while it is still the value the checkpoint saw.
    for (const auto& buffer : state.threadBuffers) {
        latest = std::max(latest, buffer->lastTimestamp.load());
    }
    const std::string expectedLive =
        "{\n  \"schema\": \"xelu-performance-live-v1\",\n  \"generation\": 1,\n  \"journal\": \"" +
        state.journalPath.string() +
        "\",\n  \"journal_healthy\": true,\n  \"journal_events_written\": 3,\n  \"journal_flush_count\": 1,\n"
        "  \"recorded_events\": 3,\n  \"retained_events\": 3,\n  \"streamed_only_events\": 0,\n"
        "  \"dropped_events\": 0,\n  \"submission_integrity\": {\"status\":\"UNOBSERVED_REQUIRED_PRODUCERS\","
        "\"detected\":false,\"collapsed_sample_count\":0,\"onset_timestamp_ns\":0},\n  \"latest_timestamp_ns\": " +
        std::to_string(latest) + "\n}\n";
    // Compared as text, so field order, spacing and the final line feed are held as well as the
    // values.
    EXPECT_EQ(jorvo_test::read_text(state.livePath), expectedLive);
    // Twelve fields, one to a line, and the two braces make 14.
    EXPECT_EQ(lines(expectedLive).size(), 14u);

    // Set only after the first pass has written "one". Set earlier, it would replace that value
    // before any pass had seen it, and the journal would hold "two" alone.
    PerformanceProfiler::setMetadata("test_key", "two");
    constexpr int PerThread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads are already running.
        producers.emplace_back([t] {
            for (int i = 0; i < PerThread; ++i) {
                PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.Produced", i, t, 0);
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    // Holds only if the producers finish within the 5000 ms interval.
    EXPECT_EQ(state.journalFlushCount.load(), 1u) << "a pass before the stop";
    ASSERT_TRUE(XELU::ProfilerDetail::stopForFinish(state));
    // Removed after the stop and not before, so that the writes of the last pass are in the list.
    jorvo::files::detail::set_step_observer(nullptr);
    EXPECT_FALSE(state.checkpointThread.joinable());
    EXPECT_EQ(state.journalFlushCount.load(), 2u) << "exactly one pass after the stop";
    EXPECT_TRUE(state.journalHealthyAtEnd);
    EXPECT_FALSE(state.journalRunning.load());
    // 3 events from this thread and 4 times 500 from the producers make 2003; the header and the
    // metadata records are not in this count.
    EXPECT_EQ(state.journalEventsWritten.load(), 3u + 4 * PerThread);

    const std::string journal = jorvo_test::read_text(state.journalPath);
    ASSERT_TRUE(journal.starts_with(Header));
    const std::vector<std::size_t> ends = journalWriteEnds(steps);
    ASSERT_FALSE(ends.empty());
    // The last recorded write ended exactly at the end of the file, so no journal write escaped
    // the watcher.
    EXPECT_EQ(ends.back(), journal.size());
    for (const std::size_t end : ends) {
        // The range is tested first, so the index stays inside the text. An end of 94, for
        // example, looks at byte 93, which is the header's line feed.
        ASSERT_TRUE(end > 0 && end <= journal.size() && journal[end - 1] == '\n')
            << "a write call ended inside a line, at byte " << end;
    }
    // Pins the length, without the literal's terminating null, so that a change made to both the
    // constant and the writer is still noticed if it changes the size.
    EXPECT_EQ(std::string(Header).size(), 94u);
    EXPECT_TRUE(journal.ends_with("\n"));
    // Python reads every line: per event its producer and sequence, per
    // metadata record its key and value.
    const std::string parsed = jorvo_test::command_output(
        JORVO_TEST_PYTHON " -c 'import json,sys\nfor line in open(sys.argv[1]):\n r=json.loads(line)\n"
                          " if r[\"record\"]==\"event\": print(\"E\", r[\"producer_thread_id\"], "
                          "r[\"producer_sequence\"], r[\"name\"])\n"
                          " elif r[\"record\"]==\"metadata\": print(\"M\", r[\"key\"], r[\"value\"])\n"
                          " else: print(\"H\", r[\"schema\"])' " +
        quoted(state.journalPath));
    std::map<std::uint64_t, std::vector<std::uint64_t>> sequences;
    // A list per key instead of one value, so that a record written twice shows up.
    std::map<std::string, std::vector<std::string>> metadata;
    std::size_t records = 0;
    for (const std::string& line : lines(parsed)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // Counts the header's line too. A journal line that does not parse ends the Python script
        // early, and this count then falls short of the journal's lines.
        ++records;
        if (kind == "E") {
            std::uint64_t producer = 0, sequence = 0;
            fields >> producer >> sequence;
            sequences[producer].push_back(sequence);
        } else if (kind == "M") {
            std::string key, value;
            // Reads up to the first space, which is enough for the values checked below.
            fields >> key >> value;
            metadata[key].push_back(value);
        }
    }
    EXPECT_EQ(records, lines(journal).size()) << "every line parses";
    ASSERT_EQ(sequences.size(), 5u) << "the main thread and four producers";
    for (const auto& [producer, list] : sequences) {
        SCOPED_TRACE(producer);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Sequences start at 1: a producer's list must be 1 to 500 and this thread's 1 to 3. A
            // gap, a duplicate or a swap shows at the first index where it occurs.
            EXPECT_EQ(list[i], i + 1) << "each buffer's events in producer-sequence order, none missing";
        }
    }
    EXPECT_EQ(metadata["test_key"], (std::vector<std::string>{"one", "two"}));
    // One record although two passes ran: a value that has not changed is not written again.
    EXPECT_EQ(metadata["session_id"].size(), 1u);
    EXPECT_EQ(metadata["capture_durability"], std::vector<std::string>{"incremental_jsonl_journal"});
    // A second, independent parser; jq prints one line for each record, and wc counts them.
    EXPECT_EQ(jorvo_test::command_output("jq -c . " + quoted(state.journalPath) + " | wc -l"),
              std::to_string(lines(journal).size()) + "\n");
    // The cut keeps the 64 hex digits of the digest and drops the file name that sha256sum prints
    // after them.
    EXPECT_EQ(jorvo_test::command_output("sha256sum " + quoted(state.journalPath) + " | cut -c1-64"),
              state.journalDigest + "\n");
    EXPECT_EQ(state.journalDigestBytes, journal.size());
    EXPECT_EQ(jorvo_test::command_output("stat -c %s " + quoted(state.journalPath)),
              std::to_string(journal.size()) + "\n");
}

// A budget of 4096 bytes: the journal ends at its last whole line within
// it, the observer ends unhealthy, the live file says so, and finishing
// writes the rolling window as an incident snapshot.
TEST(ProfilerJournal, ADiskBudgetEndsTheJournalOnAWholeLine) {
    RecordingSession session(smallDetailed({{"XELU_PROFILE_DISK_BYTES", "4096"}}));
    XELU::ProfilerState& state = session.state();
    // Forty events are meant to need more room than the 4096 bytes allow, so that the limit is met
    // within a single pass.
    for (int i = 0; i < 40; ++i) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Cpu, "Test.Filling", i, 0, 0);
    }
    {
        // The observer is driven on this thread, without startObservers, so exactly one pass runs
        // and its return value can be checked. The block ends the observer before finishing
        // begins.
        XELU::CheckpointObserver observer(state);
        // Set by hand because startObservers is not called here.
        state.journalRunning = true;
        ASSERT_TRUE(observer.open());
        EXPECT_FALSE(observer.pass(false)) << "the budget ends the observer";
        EXPECT_FALSE(state.journalHealthy.load());
        EXPECT_EQ(state.journalEventsWritten.load(), 0u) << "an unhealthy pass is not counted";
        observer.close();
    }
    EXPECT_FALSE(state.journalHealthyAtEnd);
    const std::string journal = jorvo_test::read_text(state.journalPath);
    EXPECT_LE(journal.size(), 4096u);
    // The lower bound shows that the journal stopped near the budget, with less than 1096 bytes
    // left over, and not at the first record.
    EXPECT_GT(journal.size(), 3000u);
    EXPECT_TRUE(journal.ends_with("\n"));
    EXPECT_EQ(jorvo_test::command_output(JORVO_TEST_PYTHON " -c 'import json,sys; print(sum(1 for l in "
                                                           "open(sys.argv[1]) if json.loads(l)))' " +
                                         quoted(state.journalPath)),
              std::to_string(lines(journal).size()) + "\n");
    // The live file is written by the failing pass as well, as generation 1; Python prints the
    // JSON value false as False.
    EXPECT_EQ(jorvo_test::command_output(JORVO_TEST_PYTHON " -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                                           "print(d[\"journal_healthy\"], d[\"generation\"])' " +
                                         quoted(state.livePath)),
              "False 1\n");

    // Finishing succeeds although no observer thread was started, and the snapshot files checked
    // next exist only after it.
    ASSERT_TRUE(XELU::ProfilerDetail::stopForFinish(state));
    const std::string snapshot = (session.folder() / "run.json.snapshot-1.json").string();
    EXPECT_TRUE(fs::exists(snapshot + ".journal.jsonl"));
    EXPECT_TRUE(fs::exists(snapshot + ".summary.json"));
    std::lock_guard lock(state.metadataMutex);
    // Indexing a missing key creates an empty value, so an absent entry fails the comparison
    // instead of throwing.
    EXPECT_EQ(state.metadata["journal_failure_tail_snapshot"], "written");
    EXPECT_EQ(state.metadata["journal_failure_tail_generation"], "1");
}

TEST(ProfilerJournal, AFolderInTheJournalsPlaceIsReportedOnce) {
    RecordingSession session(smallDetailed());
    XELU::ProfilerState& state = session.state();
    // Makes the journal's own path a folder with something in it, which can neither be opened for
    // writing nor be deleted by a plain remove. The last check sees that its content was left
    // alone.
    fs::create_directories(state.journalPath / "inside");
    state.journalRunning = true;
    XELU::CheckpointObserver observer(state);
    xelu_profiler_test::StderrCapture capture;
    EXPECT_FALSE(observer.open());
    // Compared for equality with all the captured text, so a second report would fail as well.
    EXPECT_EQ(capture.text(), "XELU_PROFILE journal_open_failed=1 path=" + state.journalPath.string() + "\n");
    // The flag was set above, so it is the failed open that clears it.
    EXPECT_FALSE(state.journalRunning.load());
    EXPECT_FALSE(state.journalHealthy.load());
    EXPECT_TRUE(fs::is_directory(state.journalPath / "inside"));
}

} // namespace
} // namespace xelu_journal_test
