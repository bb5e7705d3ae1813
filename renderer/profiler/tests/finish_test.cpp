// The end of a profiled run in child processes: the finish table (the
// receipt read by Python's json, its artifacts against sha256sum and stat,
// the journal kept or dropped), a run that leaves through exit or
// quick_exit without calling finish, and children killed at each step of
// the publication.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jorvo/files/atomic_file.hpp"
#include "jorvo/files/exclusive_file.hpp"
#include "jorvo_test/reference_tool.hpp"
#include "jorvo_test/temp_folder.hpp"
#include "profiler_test_support.hpp"
#include "xelu/profiler/finish.hpp"
#include "xelu/profiler/observers.hpp"
#include "xelu/profiler/performance_profiler.hpp"
#include "xelu/profiler/profiler_startup.hpp"

namespace xelu_finish_test {
namespace {

namespace fs = std::filesystem;
using XELU::PerformanceCategory;
using XELU::PerformanceProfiler;
using xelu_profiler_test::Environment;

// The status is the raw value from waitpid, to be read with WIFEXITED, WEXITSTATUS and the like.
// The text holds everything written to standard error until the last writer closed it.
struct ChildRun {
    int status = 0;
    std::string error;
};

// Runs `body` in a child whose standard error the parent keeps.
ChildRun runChild(const std::function<void()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    // Empties the stdio buffers before the fork. Otherwise the child would inherit pending output
    // and its own flush would print it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        // The body may also end the process itself or replace it through exec. The redirected
        // descriptor 2 survives an exec, so the parent still receives the new program's standard
        // error.
        body();
        // _exit does not flush stdio, so it is done by hand. Leaving through _exit also skips exit
        // handlers, so a finish seen in the output came from the body and not from a handler.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t count;
    // Reads until end of file, which arrives once no process holds the write end, hence the parent
    // closed its own copy first. Waiting for the child before reading could hang both: a child
    // that fills the pipe blocks until someone reads.
    while ((count = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        run.error.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    ::waitpid(child, &run.status, 0);
    return run;
}

// A configured state over `environment` in `folder` ("run.json"), made the
// process's, its observers started.
XELU::ProfilerState& startIn(const fs::path& folder, Environment environment) {
    // Adds the output path only if the caller gave none. The environment is a copy, so a table
    // row's own map stays unchanged.
    environment.try_emplace("XELU_PROFILE_OUTPUT", (folder / "run.json").string());
    // Not deleted here: the profiler's static calls and the returned reference go on using the
    // state until the child ends.
    auto* state = new XELU::ProfilerState;
    XELU::ProfilerDetail::startUp(*state, xelu_profiler_test::lookupIn(environment));
    // Has to come before anything is recorded, because the static recording calls take no state
    // argument and work on the process's one.
    XELU::ProfilerDetail::replaceProcessState(state);
    XELU::ProfilerDetail::startObservers(*state);
    return *state;
}

// Records the given number of events with one name, numbered from 0, on a thread with a fixed
// name. The passive case counts them again in the trace, 20 for 20.
void recordFrames(int count) {
    PerformanceProfiler::setThreadName("Finisher");
    for (int i = 0; i < count; ++i) {
        PerformanceProfiler::recordCriticalInstant(PerformanceCategory::Frame, "Present.Submitted", i, 0, 0);
    }
}

// The receipt as Python reads it, and each artifact against its file:
// "name=match", "name=mismatch" or "name=missing".
constexpr char ReceiptCheck[] = R"PY(
import hashlib, json, os, sys
folder = sys.argv[1]
r = json.load(open(os.path.join(folder, "run.json.completion.json")))
files = {"trace": "run.json", "summary": "run.json.summary.json", "startup": "run.json.startup.json",
         "journal": "run.json.journal.jsonl"}
out = [str(r["trace_written"]), str(r["summary_written"]), str(r["trace_bytes"] > 0), str(r["summary_bytes"] > 0),
       str(r["content_verified"]), r["journal_disposition"], ",".join(r["artifacts"]),
       str([p["name"] for p in r["finalization"]["phases"]] == ["drain_and_snapshot", "summary_analysis_and_write",
                                                                "trace_write", "publish_and_size"])]
for name, artifact in r["artifacts"].items():
    path = os.path.join(folder, files[name])
    if not os.path.exists(path):
        out.append(name + "=missing")
        continue
    data = open(path, "rb").read()
    same = hashlib.sha256(data).hexdigest() == artifact["sha256"] and len(data) == artifact["bytes"]
    out.append(name + ("=match" if same else "=mismatch"))
for name in ("run.json", "run.json.summary.json"):
    path = os.path.join(folder, name)
    if os.path.exists(path): json.load(open(path))
print(" ".join(out))
)PY";

// Standard error is merged in, so when the script fails, for instance on a missing receipt, its
// traceback lands in the compared text and shows up in the test's message.
std::string receiptSummary(const fs::path& folder, const fs::path& script) {
    return jorvo_test::command_output(JORVO_TEST_PYTHON " '" + script.string() + "' '" + folder.string() + "' 2>&1");
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa".
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

// Leaves a partial file at the path it is given and reports failure. Finishing must not give that
// file the final name: the table expects the summary to be missing and the temporary file to be
// still there.
bool writesNothing(XELU::ProfilerState&, const std::vector<XELU::ThreadBuffer*>&, const fs::path& path,
                   XELU::ProfilerDetail::ContentDigest&) {
    jorvo_test::write_text(path, "partial");
    return false;
}

// Fails by exception before touching the path, so in contrast to the writer above no temporary
// file remains. The exception must not escape from finishing: the trace and the receipt are still
// expected.
bool throwsOutOfMemory(XELU::ProfilerState&, const std::vector<XELU::ThreadBuffer*>&, const fs::path&,
                       XELU::ProfilerDetail::ContentDigest&) {
    throw std::bad_alloc();
}

// Runs each row in its own child and folder, then compares four things: the line on standard
// error, the receipt as Python sees it, the reports, and which files remain. A journal may go only
// when the receipt calls it redundant; a failed summary, streamed-only or invalid events, or a
// missing startup document all keep it.
TEST(ProfilerFinish, TheTableOfEndings) {
    const jorvo_test::TempFolder scripts("xelu_finish_scripts");
    jorvo_test::write_text(scripts / "receipt.py", ReceiptCheck);
    const Environment detailed = xelu_profiler_test::smallDetailed({{"XELU_PROFILE_JOURNAL_INTERVAL_MS", "25"}});
    // Some checks below are chosen by matching the label's text, so rewording a label can change
    // what its row is tested for.
    struct Case {
        const char* label;
        Environment environment;
        std::function<void(XELU::ProfilerState&, const fs::path&)> before; // may be empty
        // Empty braces select the default writers. Rows that replace the summary writer take the
        // trace writer from a default object, so that just one of the two fails.
        XELU::ProfilerDetail::FinishWriters writers;
        int frames;
        // The words are, in order: trace written, summary written, trace has bytes, summary has
        // bytes, content verified, the journal's disposition, the artifact names, whether the four
        // phases came in order, then one result per artifact. A failed summary thus begins "True
        // False True False False REQUIRED". A dropped journal is still listed as an artifact and
        // reads "journal=missing".
        std::string receipt; // what receiptSummary prints
        bool journalKept;
    };
    const std::string all = "trace=match summary=match startup=match";
    // clang-format off
    const std::vector<Case> cases = {
        {"detailed, complete and verified", detailed, nullptr, {}, 20,
         "True True True True True REDUNDANT_MAY_REMOVE trace,summary,startup,journal True " + all + " journal=missing",
         false},
        {"passive", {}, nullptr, {}, 20,
         "True True True True True NOT_WRITTEN trace,summary,startup True " + all, false},
        {"gpu", {{"XELU_PROFILE_MODE", "gpu"}}, nullptr, {}, 20,
         "True True True True True NOT_WRITTEN trace,summary,startup True " + all, false},
        {"the summary writer fails", detailed, nullptr, {writesNothing, XELU::ProfilerDetail::FinishWriters{}.trace},
         20,
         "True False True False False REQUIRED trace,summary,startup,journal True trace=match summary=missing "
         "startup=match journal=match",
         true},
        {"the summary writer throws", detailed, nullptr,
         {throwsOutOfMemory, XELU::ProfilerDetail::FinishWriters{}.trace}, 20,
         "True False True False False REQUIRED trace,summary,startup,journal True trace=match summary=missing "
         "startup=match journal=match",
         true},
        {"streamed-only events", detailed, nullptr, {}, 1500,
         "True True True True True REQUIRED trace,summary,startup,journal True " + all + " journal=match", true},
        {"an invalid event", detailed,
         [](XELU::ProfilerState&, const fs::path&) {
             // A counter that is not a number makes the event invalid. The content still verifies,
             // yet the journal must be kept.
             PerformanceProfiler::recordCounter("Test.Invalid", std::nan(""), 0, 0, 0);
         },
         {}, 20, "True True True True True REQUIRED trace,summary,startup,journal True " + all + " journal=match",
         true},
        {"sound: only streamed callback events", detailed,
         [](XELU::ProfilerState&, const fs::path&) {
             // Five begin and end pairs of audio callbacks, which reach the journal by streaming.
             // They test that such events alone are enough to keep it.
             XELU::AudioProfile::start(1, 48000, 2);
             for (std::uint64_t callback = 1; callback <= 5; ++callback) {
                 XELU::AudioProfile::callbackBegin(1, callback, 512, 256);
                 XELU::AudioProfile::callbackEnd(1, callback, 0);
             }
         },
         {}, 20, "True True True True True REQUIRED trace,summary,startup,journal True " + all + " journal=match", true},
        {"the startup document deleted", detailed,
         [](XELU::ProfilerState&, const fs::path& folder) { fs::remove(folder / "run.json.startup.json"); }, {}, 20,
         "True True True True False REQUIRED trace,summary,startup,journal True trace=match summary=match "
         "startup=missing journal=match",
         true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const jorvo_test::TempFolder folder("xelu_finish");
        const ChildRun run = runChild([&] {
            XELU::ProfilerState& state = startIn(folder.path(), c.environment);
            recordFrames(c.frames);
            if (c.before) {
                // Runs after the frames are recorded and before finishing, so it can add events or
                // remove a file that the receipt has to account for.
                c.before(state, folder.path());
            }
            // Finishing is asked for three times, twice on the state and once through the public
            // call. Only the first may take effect, which the count of finished lines below
            // confirms.
            XELU::ProfilerDetail::finishState(state, c.writers);
            XELU::ProfilerDetail::finishState(state, c.writers);
            PerformanceProfiler::finish();
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << run.error;
        EXPECT_EQ(count(run.error, "XELU_PROFILE finished=1 "), 1u) << run.error;
        // Both rows with a replaced summary writer have "summary writer" in their label, and this
        // search relies on that.
        const bool summaryWritten = std::string(c.label).find("summary writer") == std::string::npos;
        EXPECT_NE(run.error.find(std::string("XELU_PROFILE finished=1 trace_written=1 summary_written=") +
                                 (summaryWritten ? "1" : "0") + " "),
                  std::string::npos)
            << run.error;
        EXPECT_EQ(receiptSummary(folder.path(), scripts / "receipt.py"), c.receipt + "\n");
        const std::string scope = jorvo_test::command_output("jq -r '.analysis_scope + \" \" + .diagnosis' '" +
                                                             (folder / "run.json.summary.json").string() + "'");
        if (std::string(c.label).starts_with("sound")) {
            // The summary reads no audio event: the run stays complete for it,
            // while the journal keeps the streamed events.
            EXPECT_TRUE(scope.starts_with("ALL_RECORDED_EVENTS ")) << scope;
            // The audio events must be reported as streamed only, so a count of 0 here would mean
            // that the row did not exercise its case.
            EXPECT_EQ(run.error.find(" streamed_only=0 "), std::string::npos) << run.error;
        }
        if (std::string(c.label) == "passive") {
            // The ring's events, through the synthetic buffer, in both reports.
            EXPECT_NE(run.error.find(" events=20 retained=20 streamed_only=0 dropped=0 "), std::string::npos)
                << run.error;
            EXPECT_EQ(jorvo_test::command_output("jq '[.traceEvents[] | select(.name == \"Present.Submitted\")] | "
                                                 "length' '" +
                                                 (folder / "run.json").string() + "'"),
                      "20\n");
        }
        // The passive and gpu rows write no journal at all, while the first detailed row writes
        // one and must see it removed.
        EXPECT_EQ(fs::exists(folder / "run.json.journal.jsonl"),
                  c.journalKept && c.environment.contains("XELU_PROFILE_MAX_EVENTS"));
        // Just the writer that returned false had already created the temporary file. The throwing
        // one never got that far, and successful rows must have none left.
        EXPECT_EQ(fs::exists(folder / "run.json.summary.json.final.tmp"),
                  std::string(c.label) == "the summary writer fails");
        EXPECT_FALSE(fs::exists(folder / "run.json.final.tmp"));
        EXPECT_FALSE(fs::exists(folder / "run.json.completion.json.tmp"));
    }

    // Profiling off: no file, no line.
    const jorvo_test::TempFolder off("xelu_finish_off");
    // An empty environment leaves profiling off. Finishing must then return without a line, so the
    // captured standard error is compared with the empty string.
    const ChildRun quiet = runChild([&] {
        auto* state = new XELU::ProfilerState;
        XELU::ProfilerDetail::startUp(*state, xelu_profiler_test::lookupIn({}));
        XELU::ProfilerDetail::replaceProcessState(state);
        PerformanceProfiler::finish();
    });
    EXPECT_EQ(quiet.error, "");
    EXPECT_TRUE(fs::is_empty(off.path()));
}

// The body of the exit-handler children, run in a fresh process of this
// program (its process state must start from the environment): records and
// leaves through exit or quick_exit without finishing.
TEST(ProfilerFinish, ExitHandlerChild) {
    // The variable is set just by the parent test below. In an ordinary run of the program this
    // test skips itself instead of ending the process.
    const char* mode = std::getenv("XELU_FINISH_EXIT_CHILD");
    if (mode == nullptr) {
        GTEST_SKIP() << "run by TheExitHandlersFinishARunThatDidNot";
    }
    recordFrames(10);
    if (std::string(mode) == "quick_exit") {
        // quick_exit runs the handlers registered with at_quick_exit and not those of atexit, so
        // finishing has to be reachable by both routes. The status 3 differs from a normal test
        // result and from the 127 used when exec fails.
        std::quick_exit(3);
    }
    std::exit(3);
}

TEST(ProfilerFinish, TheExitHandlersFinishARunThatDidNot) {
    const jorvo_test::TempFolder scripts("xelu_finish_scripts");
    jorvo_test::write_text(scripts / "receipt.py", ReceiptCheck);
    // The link gives the path of the running program however it was started, so the child can
    // execute the same binary with another filter.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const char* mode : {"exit", "quick_exit"}) {
        SCOPED_TRACE(mode);
        const jorvo_test::TempFolder folder("xelu_finish_exit");
        const ChildRun run = runChild([&] {
            ::setenv("XELU_FINISH_EXIT_CHILD", mode, 1);
            ::setenv("XELU_PROFILE_OUTPUT", (folder / "run.json").c_str(), 1);
            // Discards the child's test output on standard output. Standard error stays connected
            // to the parent's pipe, where the finished line is expected.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(self.c_str(), self.c_str(), "--gtest_filter=ProfilerFinish.ExitHandlerChild", nullptr);
            ::_exit(127);
        });
        ASSERT_TRUE(WIFEXITED(run.status)) << run.error;
        // A 3 shows that the child reached its own exit call and that finishing in the handler did
        // not change the exit status.
        EXPECT_EQ(WEXITSTATUS(run.status), 3) << run.error;
        EXPECT_EQ(count(run.error, "XELU_PROFILE finished=1 trace_written=1 summary_written=1 "), 1u) << run.error;
        EXPECT_EQ(receiptSummary(folder.path(), scripts / "receipt.py"),
                  "True True True True True NOT_WRITTEN trace,summary,startup True trace=match summary=match "
                  "startup=match\n");
    }
}

// The number of the counted step at which the process dies. Zero kills at none, because the
// counter is raised to at least 1 before it is compared.
int killAt = 0;
// Changed in the children and not in the parent, so each forked child starts counting from 0
// again.
int stepsSeen = 0;

// Data writes are left out of the count, so the numbering does not depend on how many writes a
// file takes. SIGKILL cannot be caught, so no handler or flush tidies up after the chosen step.
void killAtStep(jorvo::files::detail::WriteStep step, std::size_t) {
    if (step == jorvo::files::detail::WriteStep::wrote) {
        return;
    }
    if (++stepsSeen == killAt) {
        ::raise(SIGKILL);
    }
}

// Prints "receipt" or "none", then "ok" or the problems found. A missing file is no problem in
// itself, since the kill may have come before its rename. A missing journal without a receipt is
// one, because nothing would then vouch for the recorded data.
constexpr char KillCheck[] = R"PY(
import hashlib, json, os, sys
folder = sys.argv[1]
problems = []
for name in ("run.json", "run.json.summary.json", "run.json.completion.json", "run.json.live.json"):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        try: json.load(open(path))
        except Exception as e: problems.append(name + " not whole")
receipt = os.path.join(folder, "run.json.completion.json")
if os.path.exists(receipt):
    r = json.load(open(receipt))
    files = {"trace": "run.json", "summary": "run.json.summary.json", "startup": "run.json.startup.json",
             "journal": "run.json.journal.jsonl"}
    for name, artifact in r["artifacts"].items():
        path = os.path.join(folder, files[name])
        if os.path.exists(path):
            data = open(path, "rb").read()
            if hashlib.sha256(data).hexdigest() != artifact["sha256"]: problems.append(name + " differs")
elif not os.path.exists(os.path.join(folder, "run.json.journal.jsonl")):
    problems.append("the journal gone without a receipt")
print("receipt" if os.path.exists(receipt) else "none", "ok" if not problems else ";".join(problems))
)PY";

// A detailed run in `folder` whose checkpoint observer makes its first pass
// (journal and live checkpoint) and then none on its own: the next pass is
// the one finish asks for. So the durable writes finish makes, and their
// order, are the same in every run however loaded the machine is.
XELU::ProfilerState& startWithoutTimedPasses(const fs::path& folder) {
    Environment environment = xelu_profiler_test::smallDetailed();
    environment.try_emplace("XELU_PROFILE_OUTPUT", (folder / "run.json").string());
    auto* state = new XELU::ProfilerState;
    XELU::ProfilerDetail::startUp(*state, xelu_profiler_test::lookupIn(environment));
    // In milliseconds, 86,400,000, far longer than a child lives. Both intervals must be replaced
    // after startUp has configured the state and before the observers start.
    constexpr std::uint64_t Day = 24ull * 3600 * 1000;
    state->journalIntervalMs = Day;
    state->liveCheckpointIntervalMs = Day;
    XELU::ProfilerDetail::replaceProcessState(state);
    XELU::ProfilerDetail::startObservers(*state);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Waits for the first live checkpoint, so that its writes are over before the caller installs
    // the step observer and starts counting.
    while (state->liveGeneration.load() == 0) {
        if (!state->journalRunning.load() || std::chrono::steady_clock::now() > deadline) {
            // Gives up if the journal stops or two minutes pass. The status 4 reaches the parent
            // as an ordinary exit and fails its comparison with 0.
            std::fprintf(stderr, "the checkpoint observer made no first pass\n");
            ::_exit(4);
        }
        std::this_thread::yield();
    }
    return *state;
}

// Killed at each step of the publication (created, synced, renamed) of
// every file finishing writes: a final name holds nothing or a whole file,
// a receipt's digests are its files', the journal stays until a receipt.
TEST(ProfilerFinish, KilledAtEachStepOfThePublication) {
    const jorvo_test::TempFolder scripts("xelu_finish_scripts");
    jorvo_test::write_text(scripts / "kill.py", KillCheck);
    bool completed = false;
    int receipts = 0;
    // If finishing makes n counted steps, children 1 to n are killed and child n + 1 runs to its
    // end, which stops the loop. The limit of 40 keeps it finite and has to stay above n.
    for (int step = 1; step <= 40 && !completed; ++step) {
        SCOPED_TRACE(step);
        const jorvo_test::TempFolder folder("xelu_finish_kill");
        const ChildRun run = runChild([&] {
            XELU::ProfilerState& state = startWithoutTimedPasses(folder.path());
            recordFrames(30);
            killAt = step;
            // Installed after the first pass and after the frames, so step 1 is the first counted
            // step that follows, not one from starting up.
            jorvo::files::detail::set_step_observer(&killAtStep);
            XELU::ProfilerDetail::finishState(state, {});
        });
        completed = WIFEXITED(run.status);
        if (completed) {
            EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.error;
        } else {
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL);
        }
        const std::string report = jorvo_test::command_output(JORVO_TEST_PYTHON " '" + (scripts / "kill.py").string() +
                                                              "' '" + folder.path().string() + "' 2>&1");
        // The report must end in "ok" at every kill point. A crash of the script fails here too,
        // since its traceback is merged into the text.
        EXPECT_TRUE(report.ends_with(" ok\n")) << report;
        receipts += report.starts_with("receipt") ? 1 : 0;
    }
    EXPECT_TRUE(completed) << "every step was reached";
    // The run that completed supplies one receipt, so a second one proves that at least one killed
    // child had already published its own.
    EXPECT_GE(receipts, 2) << "killed after the receipt's rename too";
}

} // namespace
} // namespace xelu_finish_test
